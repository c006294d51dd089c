/*
 * Runs the scoped `set` and `remove` commands against an in-memory backend and pins their exact
 * error texts, limits and stored results. A table of cases drives `set`: each case gets a new
 * backend and store, makes one call, then reads the backend directly instead of asking the store.
 * The plain tests cover what single calls do not show: injected backend failures, and removal
 * after several keys were stored. No state is shared between tests, so their order does not
 * matter.
 */
#include "identity_broker/secret_commands.h"

#include <gtest/gtest.h>

#include "identity_broker/memory_backend.h"

namespace identity_broker::secret_commands {
namespace {

using keystore::MemoryBackend;

// `name` also becomes the suffix of the generated test, so it must be unique in the table and made
// of letters and digits.
struct SetCase {
  const char* name;
  std::string scope;
  std::string key;
  std::string value;
  std::string error;  // empty: stored
  // GoogleTest finds this by argument-dependent lookup; without it a case would be printed as the
  // raw bytes of the struct.
  friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

class SecretSet : public testing::TestWithParam<SetCase> {
 protected:
  // Must stay above `store_`, whose initializer uses it: members are built in declaration order.
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  keystore::SecretStore store_{backend_};
};

TEST_P(SecretSet, ChecksInOrderThenStores) {
  const auto& c = GetParam();
  auto r = set(store_, c.scope, c.key, c.value);
  if (c.error.empty()) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(backend_->peek("dev.orvane.desktop." + c.scope, c.key), c.value);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // A refusal has to come before any write; even a lone index entry would make the size nonzero.
    EXPECT_EQ(backend_->size(), 0u);
  }
}

// Some cases break several rules at once to pin the order scope, key, value: ScopeFirst breaks all
// three and must report the scope, KeyBeforeValue breaks two and must report the key. Lengths are
// tried on both sides of each limit: 128 and 129 bytes for keys, 8192 and 8193 for values.
// IndexKey is refused because the store keeps its own list of key names under `__index`.
INSTANTIATE_TEST_SUITE_P(Cases, SecretSet,
                         testing::Values(SetCase{"Session", "session", "device_id", "v", ""},
                                         SetCase{"Byok", "byok", "groq", "gsk_1", ""},
                                         SetCase{"Vexa", "vexa", "a.b_c-D9", "v", ""},
                                         SetCase{"ScopeFirst", "nope", "bad key", "", "invalid scope"},
                                         SetCase{"PluginScope", "plugin", "p", "v", "invalid scope"},
                                         SetCase{"TestScope", "orvane-test", "p", "v", "invalid scope"},
                                         SetCase{"ScopeCase", "Byok", "groq", "v", "invalid scope"},
                                         SetCase{"KeyBeforeValue", "byok", "bad key", "", "invalid key"},
                                         SetCase{"EmptyKey", "byok", "", "v", "invalid key"},
                                         SetCase{"SlashInKey", "vexa", "a/b", "v", "invalid key"},
                                         SetCase{"NonAsciiKey", "vexa", "cl\u00e9", "v", "invalid key"},
                                         SetCase{"IndexKey", "byok", "__index", "groq\nopenai", "invalid key"},
                                         SetCase{"Key128", "vexa", std::string(128, 'k'), "v", ""},
                                         SetCase{"Key129", "vexa", std::string(129, 'k'), "v", "invalid key"},
                                         SetCase{"EmptyValue", "vexa", "k", "", "value must not be empty"},
                                         SetCase{"Value8192", "vexa", "k", std::string(8192, 'v'), ""},
                                         SetCase{"Value8193", "vexa", "k", std::string(8193, 'v'), "value is too long"},
                                         SetCase{"MultiByteValue", "vexa", "k",
                                                 [] {
                                                   std::string s;
                                                   // Each é takes two bytes in UTF-8, so 4096 of them
                                                   // make exactly 8192 bytes and still fit.
                                                   for (int i = 0; i < 4096; ++i) s += "\u00e9";
                                                   return s;
                                                 }(),
                                                 ""},
                                         SetCase{"MultiByteTooLong", "vexa", "k",
                                                 [] {
                                                   // The extra byte gives 1 + 4096 * 2 = 8193 bytes but
                                                   // only 4097 characters, so the refusal shows that
                                                   // the limit counts bytes.
                                                   std::string s = "x";
                                                   for (int i = 0; i < 4096; ++i) s += "\u00e9";
                                                   return s;
                                                 }(),
                                                 "value is too long"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecretCommands, StoreFailureIsTheKeyringText) {
  auto backend = std::make_shared<MemoryBackend>();
  keystore::SecretStore store(backend);
  // The injected text must come back whole behind the `keyring error: ` prefix, for a write here
  // and for a removal below.
  backend->fail(MemoryBackend::Op::Write, "", "Platform secure storage failure: locked");
  EXPECT_EQ(set(store, "vexa", "k", "v").error(), "keyring error: Platform secure storage failure: locked");
  backend->fail(MemoryBackend::Op::Remove, "", "Couldn't access platform secure storage: gone");
  EXPECT_EQ(remove(store, "vexa", "k").error(), "keyring error: Couldn't access platform secure storage: gone");
}

TEST(SecretCommands, DeleteChecksAndForgetsAbsentKeys) {
  auto backend = std::make_shared<MemoryBackend>();
  keystore::SecretStore store(backend);
  EXPECT_EQ(remove(store, "plugin", "x").error(), "invalid scope");
  EXPECT_EQ(remove(store, "byok", "__index").error(), "invalid key");
  // Removing a key that was never stored succeeds, so callers need not check for it first.
  EXPECT_TRUE(remove(store, "byok", "never-stored"));
  ASSERT_TRUE(set(store, "byok", "groq", "k1"));
  ASSERT_TRUE(set(store, "byok", "openai", "k2"));
  ASSERT_TRUE(remove(store, "byok", "groq"));
  EXPECT_EQ(backend->peek("dev.orvane.desktop.byok", "groq"), std::nullopt);
  // The index must shrink with the removal: it listed groq and openai, and only openai may remain.
  EXPECT_EQ(backend->peek("dev.orvane.desktop.byok", "__index"), "openai");
}

}  // namespace
}  // namespace identity_broker::secret_commands
