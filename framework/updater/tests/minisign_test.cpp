/*
 * Checks key parsing and signature verification against files made by the real minisign program.
 * The fixture makes a key pair and a small signed file in a temporary folder for each test. The
 * tests then alter one thing at a time, such as the content, the signature, the trusted comment or
 * the key, and expect a refusal. The parsing tests at the end need no fixture.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "support.h"

namespace updater::minisign {
namespace {

using testing::KeyPair;
using testing::TempDir;
namespace stdfs = std::filesystem;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = testing::make_keys(dir_.path());
    file_ = dir_.path() / "package";
    testing::write_text(file_, "the new program\n");
  }
  PublicKey key() const { return *PublicKey::from_base64(keys_.public_b64); }
  // Signs file_ anew on each call, in the legacy or the prehashed form.
  Signature sig_of(bool legacy) const { return *Signature::from_base64(testing::sign(keys_, file_, legacy)); }

  TempDir dir_;
  KeyPair keys_;
  stdfs::path file_;
};

// The text passed to verify() must equal what SetUp wrote, newline included, as both calls check
// the same signature.
TEST_F(Minisign, BothFormsVerifyInMemoryAndFromFile) {
  for (bool legacy : {false, true}) {
    auto sig = sig_of(legacy);
    EXPECT_EQ(sig.algorithm, legacy ? Algorithm::Legacy : Algorithm::Prehashed);
    EXPECT_TRUE(verify(key(), sig, "the new program\n")) << legacy;
    auto r = verify_file(key(), sig, file_);
    EXPECT_TRUE(r) << legacy << ": " << (r ? "" : r.error());
  }
}

// minisign writes the key id into the comment line of the public-key file, which gives an
// independent value to compare with.
TEST_F(Minisign, KeyIdIsPrintedAsMinisignDoes) {
  auto text = testing::read_text(keys_.public_file);
  EXPECT_NE(text.find(key_id_text(key().key_id)), std::string::npos) << text;
}

TEST_F(Minisign, TamperedInputIsRefused) {
  for (bool legacy : {false, true}) {
    auto good = sig_of(legacy);
    EXPECT_FALSE(verify(key(), good, "the new program!\n"));

    auto flipped = good;
    // Flips a single bit, the smallest possible change.
    flipped.signature[0] ^= 1;
    EXPECT_FALSE(verify(key(), flipped, "the new program\n"));

    // The trusted comment is covered by the global signature.
    auto comment = good;
    // The file's own signature still matches here, so only the global signature can catch the
    // edit. The error text is checked to prove which test failed.
    comment.trusted_comment = "timestamp:0\tfile:other";
    auto r = verify(key(), comment, "the new program\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("trusted comment"), std::string::npos);
  }
}

// Verification has two barriers, the key id and the signature itself, and each is tested alone.
TEST_F(Minisign, OtherKeyIsRefusedByKeyIdAndBySignature) {
  auto other = testing::make_keys(dir_.path(), "other");
  auto sig = sig_of(false);
  auto r = verify(*PublicKey::from_base64(other.public_b64), sig, "the new program\n");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("was made with key"), std::string::npos) << r.error();

  // Same key id, different key: the Ed25519 check itself refuses it.
  auto forged = *PublicKey::from_base64(other.public_b64);
  // Borrowing the expected id gets past the id comparison, leaving the signature check to refuse.
  forged.key_id = key().key_id;
  EXPECT_FALSE(verify(forged, sig, "the new program\n"));
  EXPECT_FALSE(verify_file(forged, sig, file_));
}

TEST(MinisignParse, MalformedTextIsAnError) {
  EXPECT_FALSE(PublicKey::from_base64("not base64!"));
  EXPECT_FALSE(PublicKey::parse(""));
  EXPECT_FALSE(PublicKey::parse("untrusted comment: x\nRWQ=\n"));
  EXPECT_FALSE(Signature::parse("untrusted comment: x\nabc\n"));
  EXPECT_FALSE(
      Signature::from_base64(base::crypto::base64_encode("untrusted comment: a\nRUQ=\ntrusted comment: b\nQQ==\n")));
}

TEST(MinisignParse, CompiledKeyParses) {
  // The shape of the production key in the application's settings.
  auto k = PublicKey::from_base64(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDI2NkM5QjA3Q0ZCMjY4RApSV1NOSnZ0OHNNbG1Rc3l4d1BkRHI4cV"
      "RsamhZVTlWUzJhVUUyQUFuZzJ6d2FyMDNoa2VMeVJIdgo=");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(key_id_text(k->key_id), "4266C9B07CFB268D");
}

}  // namespace
}  // namespace updater::minisign
