// The token vault on the real Secret Service, checked with secret-tool.
#include "plugins/vault.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/crypto.h"
#include "identity_broker/memory_backend.h"

namespace plugins::vault {
namespace {

using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;

// Must equal the service attribute the vault stores under, since lookup() finds a token written by
// vault_.set() only through this value and the id.
constexpr const char* kService = "dev.orvane.desktop.plugin";

// Returns the raw status of std::system, where 0 is success; for a pipeline that is the status of
// its last command.
int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Gives an empty string both when no item matches and when secret-tool fails, because the exit
// status from pclose is dropped.
std::string lookup(const std::string& id) {
  std::FILE* p =
      popen(("secret-tool lookup service " + std::string(kService) + " username " + id + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[600];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Each test works on a fresh random id, so runs can't see each other's items, and TearDown clears
// that id even after a failed ASSERT.
class KeychainVaultTest : public testing::Test {
 protected:
  void TearDown() override { shell("secret-tool clear service " + std::string(kService) + " username " + id_); }
  KeychainVault vault_{SecretStore::system()};
  std::string id_ = "t" + base::crypto::uuid_v4();
};

TEST_F(KeychainVaultTest, SetGetDeleteOnTheKeychain) {
  auto none = vault_.get(id_);
  ASSERT_TRUE(none) << none.error().message();
  // A missing token is a success that holds nothing; the outer result reports only storage
  // failures.
  EXPECT_FALSE(*none);
  auto token = *Token::parse("tok_0123456789abcdef");
  ASSERT_TRUE(vault_.set(id_, token));
  EXPECT_EQ(lookup(id_), "tok_0123456789abcdef");
  auto back = vault_.get(id_);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, token);
  ASSERT_TRUE(vault_.remove(id_));
  EXPECT_EQ(lookup(id_), "");
  // Removing an entry that is already gone succeeds.
  EXPECT_TRUE(vault_.remove(id_));
}

TEST_F(KeychainVaultTest, UnusableStoredTextReadsAsNone) {
  // The first text has 15 characters, one fewer than the 16-character token parsed below; the
  // second has 20 but contains spaces.
  for (std::string text : {std::string(15, 'a'), std::string("with a space 0123456")}) {
    ASSERT_EQ(
        shell("printf '%s' '" + text + "' | secret-tool store --label=t service " + kService + " username " + id_), 0);
    auto got = vault_.get(id_);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got) << text;
    // Reading unusable text must leave it in the keychain unchanged.
    EXPECT_EQ(lookup(id_), text);
  }
}

TEST(TokenVaultTest, InvalidIdNeverReachesTheKeychain) {
  auto backend = std::make_shared<MemoryBackend>();
  KeychainVault vault(std::make_shared<SecretStore>(backend));
  auto token = *Token::parse("0123456789abcdef");
  // The capital letter makes the id invalid; the lowercase "notes" in the next test gets through
  // to the backend.
  auto g = vault.get("Notes");
  auto s = vault.set("Notes", token);
  auto d = vault.remove("Notes");
  ASSERT_FALSE(g);
  ASSERT_FALSE(s);
  ASSERT_FALSE(d);
  for (const auto* e : {&g.error(), &s.error(), &d.error()})
    EXPECT_EQ(e->message(), "storage error: invalid plugin id");
  EXPECT_EQ(backend->calls(MemoryBackend::Op::Read) + backend->calls(MemoryBackend::Op::Write) +
                backend->calls(MemoryBackend::Op::Remove),
            0u);
}

TEST(TokenVaultTest, KeychainFailuresAreStorageErrors) {
  auto backend = std::make_shared<MemoryBackend>();
  // All three operations are armed to fail, so each vault call meets its own backend error.
  for (auto op : {MemoryBackend::Op::Read, MemoryBackend::Op::Write, MemoryBackend::Op::Remove})
    backend->fail(op, {}, "locked");
  KeychainVault vault(std::make_shared<SecretStore>(backend));
  auto token = *Token::parse("0123456789abcdef");
  auto g = vault.get("notes");
  auto s = vault.set("notes", token);
  auto d = vault.remove("notes");
  ASSERT_FALSE(g);
  ASSERT_FALSE(s);
  ASSERT_FALSE(d);
  for (const auto* e : {&g.error(), &s.error(), &d.error()}) {
    EXPECT_EQ(e->kind(), PluginError::Kind::storage);
    EXPECT_TRUE(e->message().starts_with("storage error: ")) << e->message();
  }
}

}  // namespace
}  // namespace plugins::vault
