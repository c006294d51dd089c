/*
 * Compares the hashing, HMAC, hex and Base64 functions with known answers, and checks random bytes
 * and UUIDs by size, shape and difference, since their values cannot be predicted. The larger
 * tables are parameterized suites: a case struct goes through one test body, which turns raw
 * digests into hex before comparing. Binary input is built with explicit lengths or by the two
 * small helpers, because a plain C string would end at the first NUL.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace base::crypto;

// Takes ints so that values such as 0xff can be listed without a narrowing error; each is cast to
// one byte, and zero bytes are kept.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The 25-byte key 0x01 to 0x19 that the fourth HMAC vector uses in both the SHA-256 and the SHA-1
// table.
std::string range_1_to_25() {
  std::string out;
  for (int i = 1; i <= 25; ++i) out += static_cast<char>(i);
  return out;
}

struct HmacCase {
  std::string name;
  std::string key;
  std::string data;
  std::string mac_hex;  // a prefix when the vector is truncated
};

// GoogleTest prints a failing parameter through this operator, so the report shows the case name
// and not the raw key bytes.
std::ostream& operator<<(std::ostream& os, const HmacCase& c) {
  return os << c.name;
}

class Rfc4231 : public testing::TestWithParam<HmacCase> {};

TEST_P(Rfc4231, HmacSha256) {
  const auto& c = GetParam();
  auto mac = to_hex(hmac_sha256(c.key, c.data));
  // Cuts the result to the length of the expected text: 32 hex digits for case5_truncated, all 64
  // for the others.
  EXPECT_EQ(mac.substr(0, c.mac_hex.size()), c.mac_hex);
}

// Cases 6 and 7 use a 131-byte key, longer than SHA-256's 64-byte block, so the key has to be
// hashed before use; the shorter keys are padded instead.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc4231,
    testing::Values(
        HmacCase{"case1", std::string(20, '\x0b'), "Hi There",
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{"case2", "Jefe", "what do ya want for nothing?",
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{"case3", std::string(20, '\xaa'), std::string(50, '\xdd'),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HmacCase{"case4", range_1_to_25(), std::string(50, '\xcd'),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HmacCase{"case5_truncated", std::string(20, '\x0c'), "Test With Truncation",
                 "a3b6167473100ee06e0c796c2955552b"},
        HmacCase{"case6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{"case7", std::string(131, '\xaa'),
                 "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                 "to be hashed before being used by the HMAC algorithm.",
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}));

TEST(Digest, Sha256AndSha1KnownAnswers) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: with the padding byte and the 8-byte length this makes 65, one more than a block
  // holds, so a second block is needed.
  EXPECT_EQ(to_hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The explicit length of 3 keeps the bytes after the NUL; a string and a view of the same bytes
  // must hash alike.
  EXPECT_EQ(to_hex(sha256(std::string("a\0b", 3))), to_hex(sha256(std::string_view("a\0b", 3))));
  EXPECT_NE(to_hex(sha256(std::string("a\0b", 3))), to_hex(sha256("a")));  // embedded NUL counts
  EXPECT_EQ(to_hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The script-hash form: Base64 of the raw digest.
  EXPECT_EQ(base64_encode(sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(Hex, LowercasePairsInOrder) {
  EXPECT_EQ(to_hex(""), "");
  // 0x0f must keep its leading zero, and 0xa5 and 0xff are negative where char is signed, so they
  // must not be sign-extended.
  EXPECT_EQ(to_hex(bytes_of({0x00, 0x0f, 0xa5, 0xff})), "000fa5ff");
  std::array<uint8_t, 3> a{0xde, 0xad, 0x01};
  EXPECT_EQ(to_hex(a), "dead01");
}

struct Base64Case {
  std::string plain;
  std::string encoded;
};

class Base64Vectors : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Vectors, EncodesAndDecodes) {
  EXPECT_EQ(base64_encode(GetParam().plain), GetParam().encoded);
  // The expected value is wrapped in an optional so that decoding to an empty string stays
  // distinct from a refusal, which is nullopt.
  EXPECT_EQ(base64_decode(GetParam().encoded), std::optional<std::string>(GetParam().plain));
}

// The lengths cover no padding, one and two "=" signs. The bytes 00 ff fe split into the 6-bit
// values 0, 15, 63 and 62, giving "AP/+" and so both non-alphanumeric characters.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                                         Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                                         Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                                         Base64Case{std::string("\0\xff\xfe", 3), "AP/+"},
                                         Base64Case{std::string("\0\0", 2), "AAA="}));

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Steps of 7 meet every remainder modulo 3 (0, 7 and 14 leave 0, 1 and 2), so each form of
  // padding occurs.
  for (size_t n = 0; n <= all.size(); n += 7) {
    auto part = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(part)), std::optional<std::string>(part)) << n;
  }
  auto random = random_bytes(1000);
  EXPECT_EQ(base64_decode(base64_encode(random)), std::optional<std::string>(random));
}

TEST(Base64, RefusesMalformedInput) {
  // Decoding is strict: missing, misplaced or surplus "=", whitespace, the URL-safe "-" and "_",
  // bytes outside the alphabet and two joined encodings are all refused, even where the data could
  // be guessed, as in "Zg".
  for (const char* bad : {"Z", "Zg", "Zg=", "Zm9", "Z===", "====", "=Zg=", "Zg=a", "Z=g=", "Zm9v\n", " Zm9v", "Zm 9",
                          "Zm9v====", "Zm-_", "Zm9\xc3\xa9", "Zg==Zg==", "Zm9vYg=\x01"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << '"' << bad << '"';
  }
}

TEST(Random, BytesAndUuids) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_EQ(random_bytes(33).size(), 33u);
  // Two equal draws of 128 random bits are too unlikely to make this test flaky.
  EXPECT_NE(random_bytes(16), random_bytes(16));

  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto u = uuid_v4();
    // Has to stop the test on failure, because fixed positions are indexed below.
    ASSERT_EQ(u.size(), 36u) << u;
    EXPECT_TRUE(is_uuid(u)) << u;
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), and index 19 that of the
    // fourth.
    EXPECT_EQ(u[14], '4') << u;                                          // version
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // RFC 4122 variant
    for (char c : u) EXPECT_FALSE(c >= 'A' && c <= 'F') << u;
    seen.insert(u);
  }
  // The set drops duplicates, so a size of 64 means that no UUID came twice.
  EXPECT_EQ(seen.size(), 64u);
}

// Each refused text breaks one thing: no hyphens, one digit short, one digit long, a wrong
// separator, a letter that is not hex.
TEST(Random, IsUuidChecksTheShape) {
  EXPECT_TRUE(is_uuid("123e4567-e89b-42d3-a456-426614174000"));
  EXPECT_FALSE(is_uuid(""));
  EXPECT_FALSE(is_uuid("123e4567e89b42d3a456426614174000"));
  EXPECT_FALSE(is_uuid("123e4567-e89b-42d3-a456-42661417400"));
  EXPECT_FALSE(is_uuid("123e4567-e89b-42d3-a456-4266141740000"));
  EXPECT_FALSE(is_uuid("123e4567-e89b-42d3-a456_426614174000"));
  EXPECT_FALSE(is_uuid("g23e4567-e89b-42d3-a456-426614174000"));
}

}  // namespace

// RFC 2202's HMAC-SHA-1 vectors (the one-time codes are built on it).
TEST(Rfc2202, HmacSha1) {
  // The expected values are full digests of 40 hex digits, also for the truncation text, so
  // nothing is cut before comparing. The 80-byte keys exceed SHA-1's 64-byte block and have to be
  // hashed first.
  struct Case {
    std::string key, data, mac_hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {range_1_to_25(), std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // The cases have no name, so the message data identifies a failing one.
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha1(c.key, c.data)), c.mac_hex) << c.data;
}
