// The secret store on the real Secret Service, checked with secret-tool as a
// user would.
#include <gtest/gtest.h>

#include "identity_broker/keystore.h"
#include "test_support.h"

namespace identity_broker::keystore {
namespace {

using testing_support::fresh_namespace;
using testing_support::run;

// Each test works in its own random namespace of the user's real keyring, so runs do not meet each
// other's items or the user's own.
class SecretServiceStore : public testing::Test {
 protected:
  // Clears by service alone, which also catches the index entry and items added by the tool. It
  // runs after a failed ASSERT too.
  void TearDown() override { run("secret-tool clear service " + service_); }
  // `secret-tool lookup` of (service, account); none when it finds nothing.
  std::optional<std::string> lookup(const std::string& account, const std::string& extra = "") {
    // The words go into the shell command unquoted, so accounts passed here must be plain words.
    auto out = run("secret-tool lookup service " + service_ + " username " + account + extra);
    if (out.status != 0) return std::nullopt;
    return out.text;
  }
  void store_with_tool(const std::string& account, const std::string& value, const std::string& extra = "") {
    // The value goes in through standard input. The attributes match those of the store's own
    // items, so both sides address the same item.
    auto out =
        run("secret-tool store --label=other service " + service_ + " username " + account + " target default" + extra,
            &value);
    ASSERT_EQ(out.status, 0) << "secret-tool store failed: is the keyring's default collection usable?";
  }
  size_t item_count(const std::string& account) {
    auto out = run("secret-tool search --all service " + service_ + " username " + account + " 2>&1");
    size_t n = 0;
    // Counts labels only at the start of a line. The search needs a preceding newline, so a label
    // opening the output is counted separately below.
    for (size_t pos = 0; (pos = out.text.find("\nlabel = ", pos)) != std::string::npos; ++pos) ++n;
    if (out.text.rfind("label = ", 0) == 0) ++n;
    return n;
  }

  SecretStore store_{real::secret_service()};
  std::string ns_ = fresh_namespace("real");
  // Built from `ns_`, so it must be declared after it.
  std::string service_ = "dev.orvane.desktop." + ns_;
};

TEST_F(SecretServiceStore, ItemsAreFoundBySecretTool) {
  ASSERT_TRUE(store_.set(ns_, "k1", "one"));
  ASSERT_TRUE(store_.set(ns_, "k2", "two"));
  ASSERT_TRUE(store_.set(ns_, "k3", "three"));
  EXPECT_EQ(lookup("k2"), "two");
  EXPECT_EQ(lookup("k1", " target default"), "one");
  // The index holds one key name per line, and a removal must take out just its own line.
  EXPECT_EQ(lookup("__index"), "k1\nk2\nk3");
  ASSERT_TRUE(store_.remove(ns_, "k2"));
  EXPECT_EQ(lookup("k2"), std::nullopt);
  EXPECT_EQ(lookup("__index"), "k1\nk3");
}

TEST_F(SecretServiceStore, ReadsAndReplacesAnItemOfAnotherClient) {
  store_with_tool("k", "from-tool");
  EXPECT_EQ(store_.get(ns_, "k")->value_or("<none>"), "from-tool");
  ASSERT_TRUE(store_.set(ns_, "k", "ours"));
  EXPECT_EQ(lookup("k"), "ours");
  // One item means that `set` replaced the tool's item; a second one would make later reads
  // ambiguous.
  EXPECT_EQ(item_count("k"), 1u);
}

TEST_F(SecretServiceStore, NonUtf8SecretIsAnError) {
  store_with_tool("bin", "\xff\xfe");
  auto v = store_.get(ns_, "bin");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), "keyring error: Data is not UTF-8 encoded");
}

TEST_F(SecretServiceStore, SeveralMatchingItemsAreRefusedOnReadAndAllDeleted) {
  // The differing `extra` attribute keeps the second store from replacing the first item. A search
  // by service and username then matches both.
  store_with_tool("dup", "a", " extra 1");
  store_with_tool("dup", "b", " extra 2");
  auto v = store_.get(ns_, "dup");
  ASSERT_FALSE(v);
  // Only the start is compared, because the text goes on with details of the matched items.
  EXPECT_EQ(v.error().message.rfind("Entry is matched by 2 credentials: [", 0), 0u) << v.error().message;
  ASSERT_TRUE(store_.remove(ns_, "dup"));
  EXPECT_EQ(lookup("dup"), std::nullopt);
}

TEST_F(SecretServiceStore, AttributesThatCannotTravelAreRefused) {
  // The explicit length 3 keeps the NUL and the `b`; built from the literal alone, the string
  // would end after `a`.
  auto nul = store_.set(ns_, std::string("a\0b", 3), "v");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "keyring error: Attribute username is invalid: it contains a NUL character");
  auto bad = store_.get("\xff", "k");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "keyring error: Attribute service is invalid: it is not UTF-8 text");
}

}  // namespace
}  // namespace identity_broker::keystore
