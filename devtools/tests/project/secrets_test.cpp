/*
 * Tests the secrets a test run can type: one-time codes, the text of keychain entries, the lookup
 * in keychain, environment and local file, and the writing of that local file. Independent tools
 * (oathtool, sha256sum, git) supply expected values or real conditions where they can, and a fake
 * keychain stands in for the system's. The lookup tests pin exact error texts and keep a keychain
 * value from leaving for an origin it was not saved for. The file tests require that a refused
 * write leaves the disk as it was.
 */
#include "devtools/project/secrets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "project_fixture.h"
#include "test_util.h"

namespace devtools::project {
namespace {
namespace fs = std::filesystem;
using project_test::git_repo;
using project_test::run_out;
using project_test::write;

const std::string kRfcSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"

// Codes are strings because leading zeros count, as in `081804`. The last time is above
// 4294967295, so a time cut to 32 bits would give another code.
TEST(Totp, Rfc6238Vectors) {
  struct Case {
    uint64_t t;
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& c : cases) EXPECT_EQ(*totp(kRfcSeed, c.t), c.code) << c.t;
}

// Case, spaces, hyphens, tabs, a no-break space and `=` padding do not change the seed. What is
// left must be base32 and hold at least one byte: a lone `A` carries just 5 bits and is refused,
// as are the digits 0, 1, 8 and 9, which the alphabet lacks.
TEST(Totp, SeedSpellingsAndSteps) {
  const std::string want = *totp(kRfcSeed, 59);
  for (const char* same : {"gezdgnbvgy3tqojqgezdgnbvgy3tqojq", "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ",
                           "GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ",
                           "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====", "GEZDGNBVGY3TQOJQ\tGEZDGNBVGY3TQOJQ\u00a0"})
    EXPECT_EQ(*totp(same, 59), want) << same;
  for (const char* bad :
       {"", "  ==--", "A", "GEZDGNBV1", "GEZDGNBV0", "GEZDGNBV8", "GEZDGNBV9", "GEZD_GNBV", "GEZD\xff"})
    EXPECT_EQ(totp(bad, 59).error(), "the OTP seed is not base32") << bad;
  // 30-second steps from the epoch.
  EXPECT_EQ(*totp(kRfcSeed, 30), *totp(kRfcSeed, 59));
  // 29 / 30 is step 0 and 30 / 30 is step 1, so the code changes exactly here.
  EXPECT_NE(*totp(kRfcSeed, 29), *totp(kRfcSeed, 30));
  EXPECT_EQ(*totp(kRfcSeed, 0), *totp(kRfcSeed, 29));
}

// Encodes without `=` padding. Bytes are shifted into `bits`, and each full group of five is taken
// from the top: the byte 0x66 (01100110) gives 01100, which is M, then the remaining 110 is filled
// with zeros to 11000, which is Y.
std::string base32(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t bits = 0;
  int n = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    n += 8;
    while (n >= 5) {
      n -= 5;
      out += alphabet[(bits >> n) & 31];
    }
    // Drops the bits already written. At most 4 remain, so adding a byte needs 12 and `bits`
    // cannot overflow.
    bits &= (1u << n) - 1;
  }
  // Fills the last group with zero bits on the right; skipped when the input length is a multiple
  // of 5.
  if (n > 0) out += alphabet[(bits << (5 - n)) & 31];
  return out;
}

// oathtool is the oracle on random seeds and times.
TEST(Totp, AgreesWithOathtool) {
  if (std::system("command -v oathtool >/dev/null") != 0) GTEST_SKIP() << "oathtool is not installed";
  // A fixed seed repeats the same cases in every run, so a failure can be reproduced.
  std::mt19937_64 rng(20261219);
  for (int i = 0; i < 1000; ++i) {
    // Draws 1 to 40 bytes. The rounding below goes up to the next multiple of 5 and appends zero
    // bytes: 7 becomes (7 + 4) / 5 * 5 = 10.
    std::string seed_bytes(1 + rng() % 40, '\0');
    for (auto& c : seed_bytes) c = static_cast<char>(rng());
    // oathtool decodes whole 8-symbol groups only: a length that is a multiple of 5.
    seed_bytes.resize((seed_bytes.size() + 4) / 5 * 5);
    const std::string seed = base32(seed_bytes);
    const uint64_t t = rng() % 4102444800ull;
    auto want = run_out("oathtool --totp -b " + seed + " -N @" + std::to_string(t));
    // oathtool ends its output with a newline, hence the one added here.
    ASSERT_EQ(*totp(seed, t) + "\n", want) << seed << " at " << t;
  }
}

// The written form is compact with `v` first, but reading takes either order and unknown keys.
// Both `v` and `origins` must be there with the right types, and a repeated key is refused. An
// empty value and an empty origin list are valid.
TEST(KeychainEntry, CompactTextAndStrictReading) {
  KeychainEntry e{"p\"w", {"https://a.example", "http://127.0.0.1:8080"}};
  EXPECT_EQ(e.to_text(), R"({"v":"p\"w","origins":["https://a.example","http://127.0.0.1:8080"]})");
  auto back = KeychainEntry::parse(e.to_text());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->v, e.v);
  EXPECT_EQ(back->origins, e.origins);
  EXPECT_TRUE(KeychainEntry::parse(R"({"origins":[],"x":1,"v":""})"));
  for (const char* bad : {R"({"v":"a"})", R"({"origins":[]})", R"({"v":1,"origins":[]})", R"({"v":"a","origins":[1]})",
                          R"({"v":"a","v":"b","origins":[]})", "[]", "pw"})
    EXPECT_FALSE(KeychainEntry::parse(bad)) << bad;
}

// The id is the start of the SHA-256 of the resolved path, so a project reached through a symlink
// finds the same keychain entries as through its real folder.
TEST(RootId, SixteenHexOfTheRealPath) {
  orvane_test::TempDir dir;
  fs::create_directories(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "link");
  const std::string real = fs::canonical(dir.path / "real").string();
  // printf with '%s' adds no newline, which would change the hash.
  auto want = run_out("printf '%s' '" + real + "' | sha256sum").substr(0, 16);
  EXPECT_EQ(root_id(dir.path / "real"), want);
  EXPECT_EQ(root_id(dir.path / "link"), want);
  EXPECT_EQ(keychain_key(dir.path / "link", "admin.pw"), want + ":admin.pw");
  // A folder that is gone keeps its written path.
  auto gone = dir.path / "gone";
  EXPECT_EQ(root_id(gone), run_out("printf '%s' '" + gone.string() + "' | sha256sum").substr(0, 16));
}

// An in-memory keychain. A key that is not there is a successful read without a value, which is
// different from a failed read.
struct FakeKeychain {
  std::map<std::string, std::string> entries;
  // When set, each read fails with this text, whatever `entries` holds.
  std::optional<std::string> error;
  // The reader captures `this`: it must not outlive the object, and it sees entries or an error
  // set after it was made.
  KeychainReader reader() {
    return [this](const std::string& key) -> base::Result<std::optional<std::string>> {
      if (error) return base::fail(*error);
      auto it = entries.find(key);
      if (it == entries.end()) return std::optional<std::string>{};
      return std::optional<std::string>{it->second};
    };
  }
};

TEST(ResolveSecret, EachPlaceAndItsTexts) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path;
  write(root / ".orvane/secrets.local.json", R"({"pw": "local-pw", "blank": "", "n": 5})");
  FakeKeychain kc;
  kc.entries[keychain_key(root, "ok")] = KeychainEntry{"kc-pw", {"https://a.example"}}.to_text();
  kc.entries[keychain_key(root, "noorigin")] = KeychainEntry{"x", {}}.to_text();
  // Has no `origins`, so KeychainEntry::parse refuses it.
  kc.entries[keychain_key(root, "junk")] = R"({"v":"x"})";
  ::setenv("ORVANE_TEST_SET", "env-pw", 1);
  ::setenv("ORVANE_TEST_EMPTY", "", 1);
  ::unsetenv("ORVANE_TEST_UNSET");
  using K = SecretRef::Kind;
  struct Case {
    SecretRef ref;
    const char* origin;
    bool ok;
    // The secret itself when `ok` is true, otherwise the full error text.
    std::string want;
    // Whether secret_status reports the secret as set. It takes no origin, so it stays true in
    // rows where resolve_secret refuses the origin.
    bool status;
  } cases[] = {
      {{K::Keychain, "ok"}, "https://a.example", true, "kc-pw", true},
      {{K::Keychain, "ok"},
       "https://A.example",
       false,
       "the keychain secret \"ok\" was saved for https://a.example and is never typed on https://A.example: save it "
       "again in Orvane to allow this origin",
       true},
      {{K::Keychain, "ok"},
       "https://a.example:443",
       false,
       "the keychain secret \"ok\" was saved for https://a.example and is never typed on https://a.example:443: save "
       "it again in Orvane to allow this origin",
       true},
      {{K::Keychain, "ok"},
       "http://a.example",
       false,
       "the keychain secret \"ok\" was saved for https://a.example and is never typed on http://a.example: save it "
       "again in Orvane to allow this origin",
       true},
      {{K::Keychain, "noorigin"},
       "https://a.example",
       false,
       "the keychain secret \"noorigin\" was saved for no origin and is never typed on https://a.example: save it "
       "again in Orvane to allow this origin",
       true},
      {{K::Keychain, "junk"},
       "https://a.example",
       false,
       "the keychain secret \"junk\" is not one Orvane saved: set it again in Orvane",
       false},
      {{K::Keychain, "absent"},
       "https://a.example",
       false,
       "the keychain secret \"absent\" is not set: set it in Orvane → Tests → Credentials",
       false},
      {{K::Env, "ORVANE_TEST_SET"}, "x", true, "env-pw", true},
      {{K::Env, "ORVANE_TEST_EMPTY"},
       "x",
       false,
       "the environment variable ORVANE_TEST_EMPTY is not set in Orvane's process",
       false},
      {{K::Env, "ORVANE_TEST_UNSET"},
       "x",
       false,
       "the environment variable ORVANE_TEST_UNSET is not set in Orvane's process",
       false},
      {{K::Local, "pw"}, "x", true, "local-pw", true},
      {{K::Local, "blank"}, "x", true, "", true},
      {{K::Local, "n"}, "x", false, ".orvane/secrets.local.json has no key \"n\"", false},
  };
  for (const auto& c : cases) {
    auto got = resolve_secret(root, c.ref, c.origin, kc.reader());
    // Both branches turn the result into a string, so a mismatch prints the error or a placeholder
    // instead of stopping on a missing value.
    if (c.ok)
      EXPECT_EQ(got.value_or("<error " + (got ? std::string() : got.error()) + ">"), c.want) << c.ref.text;
    else
      EXPECT_EQ(got ? "<value>" : got.error(), c.want) << c.ref.text;
    auto status = secret_status(root, c.ref, kc.reader());
    EXPECT_EQ(status.set, c.status) << c.ref.text;
    // Origins are reported just for keychain secrets that could be read; the other kinds are bound
    // to none.
    EXPECT_EQ(status.origins.has_value(), c.ref.kind == K::Keychain && c.status) << c.ref.text;
  }
  // An empty list means saved for no origin, which differs from having no list at all.
  EXPECT_EQ(*secret_status(root, {K::Keychain, "noorigin"}, kc.reader()).origins, std::vector<std::string>{});
  // A keychain failure must pass through unchanged and not turn into "is not set".
  kc.error = "could not read the keychain: locked";
  EXPECT_EQ(resolve_secret(root, {K::Keychain, "ok"}, "https://a.example", kc.reader()).error(),
            "could not read the keychain: locked");
  EXPECT_FALSE(secret_status(root, {K::Keychain, "ok"}, kc.reader()).set);
  ::unsetenv("ORVANE_TEST_SET");
  ::unsetenv("ORVANE_TEST_EMPTY");
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Walks one project through the life of its secrets file: refused while not ignored, created,
// edited, emptied and finally broken. The steps build on each other's files, so their order
// matters.
TEST(LocalSecrets, WritesOnlyAnIgnoredFileAndKeepsABrokenOne) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "p";
  git_repo(root);
  const fs::path file = root / ".orvane/secrets.local.json";
  const std::string not_ignored =
      ".orvane/secrets.local.json is not ignored by git: add `.orvane/secrets.local.json` to the project's "
      ".gitignore first (Orvane never creates a secrets file that could be committed)";
  EXPECT_EQ(write_local_secret(root, "pw", "x").error(), not_ignored);
  // nullopt asks for removal, and even that is refused first.
  EXPECT_EQ(write_local_secret(root, "pw", std::nullopt).error(), not_ignored);
  // The ignore check comes before any folder is created.
  EXPECT_FALSE(fs::exists(root / ".orvane"));

  write(root / ".gitignore", ".orvane/secrets.local.json\n");
  // A temporary left by a crashed save under a fixed name blocks nothing.
  fs::create_directories(root / ".orvane/secrets.local.json.tmp");
  EXPECT_EQ(write_local_secret(root, "a b", "x").error(), "a local secret key is 1-128 letters, digits, . _ : -");
  // One character over the limit of 128.
  EXPECT_EQ(write_local_secret(root, std::string(129, 'k'), "x").error(),
            "a local secret key is 1-128 letters, digits, . _ : -");
  ASSERT_TRUE(write_local_secret(root, "z", "last"));
  EXPECT_EQ(file_text(file), "{\n  \"z\": \"last\"\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The number under `n` is not a usable secret, so the next save drops it. The keys come out
  // sorted, whatever their order in the file.
  write(file, R"({"n": 1, "b": "bee", "a": "ay"})");
  ASSERT_TRUE(write_local_secret(root, "c", "sea"));
  EXPECT_EQ(file_text(file), "{\n  \"a\": \"ay\",\n  \"b\": \"bee\",\n  \"c\": \"sea\"\n}");
  // Removing a key that is not there succeeds.
  ASSERT_TRUE(write_local_secret(root, "missing", std::nullopt));
  ASSERT_TRUE(write_local_secret(root, "a", std::nullopt));
  ASSERT_TRUE(write_local_secret(root, "b", std::nullopt));
  ASSERT_TRUE(write_local_secret(root, "c", std::nullopt));
  EXPECT_EQ(file_text(file), "{}");

  // Valid JSON but not an object. Both reading and writing must fail, and the bytes must stay, so
  // that a user can still repair the file by hand.
  write(file, "[\"pw\"]");
  const std::string broken = ".orvane/secrets.local.json must be a JSON object of {\"<key>\": \"<value>\"}";
  EXPECT_EQ(read_local_secrets(root).error(), broken);
  EXPECT_EQ(write_local_secret(root, "pw", "x").error(), broken);
  EXPECT_EQ(file_text(file), "[\"pw\"]");
  // Asks whether the file is there, not whether it can be read as secrets.
  EXPECT_TRUE(secrets_local_exists(root));
  // No temporary is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / ".orvane")) ++entries;
  EXPECT_EQ(entries, 2u);  // the file and the crashed save's leftover
}

// Four threads write five different keys each, so 20 must remain. Each write reads the file, adds
// a key and saves the whole, so without a lock around all three steps one thread would overwrite
// another's key.
TEST(LocalSecrets, ConcurrentWritesLoseNoKey) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "p";
  git_repo(root);
  write(root / ".gitignore", ".orvane/\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto r = write_local_secret(root, "k" + std::to_string(t) + "-" + std::to_string(i), "v");
        EXPECT_TRUE(r) << r.error();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_local_secrets(root)->size(), 20u);
}

// Tries a symlink first as the folder and then as the file. Following either would put a secret in
// a place the project's ignore rules say nothing about.
TEST(LocalSecrets, ARefusedFolderOrFileIsNeverWritten) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "p";
  git_repo(root);
  // Matches by file name. A rule `.orvane/` would not fit here, since git does not treat a symlink
  // as a folder.
  write(root / ".gitignore", "*.json\n");
  // A valid, empty secrets file: a write that followed the link would succeed and show up as a
  // changed text.
  write(dir.path / "elsewhere/secrets.local.json", "{}");
  fs::create_directory_symlink(dir.path / "elsewhere", root / ".orvane");
  auto refused = write_local_secret(root, "pw", "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is a symlink"), std::string::npos);
  EXPECT_EQ(file_text(dir.path / "elsewhere/secrets.local.json"), "{}");
  // Removes the link itself; the folder it points to stays for the second half.
  fs::remove(root / ".orvane");
  fs::create_directories(root / ".orvane");
  fs::create_symlink(dir.path / "elsewhere/secrets.local.json", root / ".orvane/secrets.local.json");
  EXPECT_EQ(write_local_secret(root, "pw", "x").error(),
            (root / ".orvane/secrets.local.json").string() + " is a symlink: not read");
  EXPECT_EQ(file_text(dir.path / "elsewhere/secrets.local.json"), "{}");
}

}  // namespace
}  // namespace devtools::project
