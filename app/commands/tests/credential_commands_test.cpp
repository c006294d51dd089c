// The credential commands through the command table, on the real Secret
// Service; the local provider is stood in for on its own loopback port.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "base/crypto.h"
#include "chat_server.h"
#include "commands/registry.h"
#include "identity_broker/keystore.h"
#include "ipc/table.h"
#include "llm_client/client.h"

namespace {

using ipc::Json;

// Reads the keyring through a separate program, so a check does not depend on the store code under
// test. An entry that does not exist prints nothing and comes back as "", which the tests use as
// proof of absence.
std::string lookup(const std::string& service, const std::string& account) {
  std::string cmd = "secret-tool lookup service " + service + " username " + account + " 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The commands and the model client are given the same store, so a key saved by one command is
// visible to the others within a test.
class CredentialCommands : public testing::Test {
 protected:
  CredentialCommands() {
    auto secrets = identity_broker::keystore::SecretStore::system();
    register_credentials(table_, secrets, std::make_shared<const llm_client::LlmClient>(secrets));
  }

  // Makes the callback-style dispatch synchronous: the callback fulfils the promise and `get`
  // blocks until then, which also keeps the promise alive while the callback refers to it. A
  // command's own failure arrives inside the reply; the expectation only checks that the table
  // took the call.
  ipc::Reply call(const std::string& name, Json args) {
    std::promise<ipc::Reply> done;
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {"main", "main", "orvane://localhost/"};
    EXPECT_TRUE(table_.dispatch(std::move(c), [&](ipc::Reply r) { done.set_value(std::move(r)); }));
    return done.get_future().get();
  }

  ipc::CommandTable table_;
  // A new random name for each test object, so entries in the real keyring do not collide between
  // tests or runs.
  std::string key_ = "k-" + base::crypto::uuid_v4();
};

TEST_F(CredentialCommands, SecretSetAndDeleteReachTheKeyring) {
  ASSERT_EQ(call("secret_set", {{"scope", "vexa"}, {"key", key_}, {"value", "token-1"}}).value(), Json());
  EXPECT_EQ(lookup("dev.orvane.desktop.vexa", key_), "token-1");
  // The `__index` account lists the key names of the scope. Only a substring is looked for, since
  // the real keyring may hold other names too.
  EXPECT_NE(lookup("dev.orvane.desktop.vexa", "__index").find(key_), std::string::npos);
  ASSERT_EQ(call("secret_delete", {{"scope", "vexa"}, {"key", key_}}).value(), Json());
  EXPECT_EQ(lookup("dev.orvane.desktop.vexa", key_), "");
  EXPECT_EQ(lookup("dev.orvane.desktop.vexa", "__index").find(key_), std::string::npos);
  // Deleting a key that was never stored succeeds, so callers need not check for it first.
  EXPECT_EQ(call("secret_delete", {{"scope", "vexa"}, {"key", "never-" + key_}}).value(), Json());
}

TEST_F(CredentialCommands, SecretErrorsAreTexts) {
  EXPECT_EQ(call("secret_set", {{"scope", "plugin"}, {"key", "x"}, {"value", "v"}}).error(), "invalid scope");
  // `__index` is reserved for the list of names, so neither setting nor deleting may use it as a
  // key.
  EXPECT_EQ(call("secret_set", {{"scope", "byok"}, {"key", "__index"}, {"value", "groq"}}).error(), "invalid key");
  EXPECT_EQ(call("secret_delete", {{"scope", "byok"}, {"key", "__index"}}).error(), "invalid key");
  EXPECT_EQ(call("secret_set", {{"scope", "vexa"}, {"key", key_}, {"value", ""}}).error(), "value must not be empty");
  auto missing = call("secret_set", {{"scope", "vexa"}, {"key", key_}});
  ASSERT_FALSE(missing);
  // Only the start of the text is compared; the rest is the decoder's own wording. An absent value
  // is thus told apart from an empty one, which has its own message above.
  EXPECT_EQ(missing.error().rfind("invalid args `value` for command `secret_set`: ", 0), 0u) << missing.error();
  // Looks for a leftover entry after the refused calls with `key_`: a refusal must not store
  // anything.
  EXPECT_EQ(lookup("dev.orvane.desktop.vexa", key_), "");
}

TEST_F(CredentialCommands, HasKey) {
  EXPECT_EQ(call("byok_llm_has_key", {{"provider", "ollama"}}).value(), Json(false));
  // Provider names are case-sensitive: "Groq" is unknown, while "groq" is accepted by the
  // completion test below.
  EXPECT_EQ(call("byok_llm_has_key", {{"provider", "Groq"}}).error(), "unknown provider 'Groq'");
  ASSERT_TRUE(call("secret_set", {{"scope", "byok"}, {"key", "xai"}, {"value", "xai-key"}}));
  EXPECT_EQ(call("byok_llm_has_key", {{"provider", "xai"}}).value(), Json(true));
  // Unlike `key_`, "xai" is a fixed name, so it has to be removed or it would stay in the keyring
  // after the run.
  ASSERT_TRUE(call("secret_delete", {{"scope", "byok"}, {"key", "xai"}}));
}

TEST_F(CredentialCommands, CompleteWithoutKeySendsNothing) {
  EXPECT_EQ(call("byok_llm_complete", {{"provider", "groq"}, {"body", {{"model", "llama3"}}}}).error(),
            "no API key stored for provider 'groq' \u2014 set it via BYOK settings");
  EXPECT_EQ(call("byok_llm_complete", {{"provider", "nope"}, {"body", Json::object()}}).error(),
            "unknown provider 'nope'");
  // With no groq key stored, a numeric model still gets the model error, not the missing-key one:
  // the body is checked before the key is looked up.
  EXPECT_EQ(call("byok_llm_complete", {{"provider", "groq"}, {"body", {{"model", 3}}}}).error(),
            "a model id is required");
}

// The local provider's own port: skipped when a real model server holds it.
TEST_F(CredentialCommands, CompleteProbesTheLocalProvider) {
  httplib::Server server;
  std::string seen_body;
  // Starts as true so that the final check passes only if the handler really ran and found no such
  // header.
  bool saw_authorization = true;
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    saw_authorization = req.has_header("Authorization");
    res.set_content(R"({"choices":[{"message":{"content":"pong"}}]})", "application/json");
  });
  // Binding is separate from listening so that a taken port is noticed before the thread exists
  // and the test can be skipped.
  if (!server.bind_to_port("127.0.0.1", 11434)) GTEST_SKIP() << "127.0.0.1:11434 is in use";
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  Json body = {
      {"model", " llama3 "}, {"messages", Json::array({{{"role", "system"}, {"content", "x"}}})}, {"temperature", 1}};
  auto r = call("byok_llm_complete", {{"provider", "ollama"}, {"body", body}});
  // Stopping makes the blocking listen call return, so the join can finish. Both come before the
  // assertions, because leaving the test with a joinable thread would end the process.
  server.stop();
  t.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["choices"][0]["message"]["content"], "pong");
  // The caller's body is not passed through: " llama3 " is trimmed to "llama3", the message is
  // replaced by a fixed ping, and the temperature is dropped in favour of a five-token limit.
  EXPECT_EQ(Json::parse(seen_body),
            Json::parse(R"({"model":"llama3","messages":[{"role":"user","content":"ping"}],"max_tokens":5})"));
  EXPECT_FALSE(saw_authorization);
}

// Computes the expected signature directly with OpenSSL, independently of the command. SHA-256
// fills all 32 bytes of `tag`, which gives 64 hex digits.
std::string hmac_hex(const std::string& key, const std::string& msg) {
  unsigned char tag[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), tag, &len);
  return base::crypto::to_hex(tag, len);
}

TEST_F(CredentialCommands, GatewaySign) {
  unsetenv("GATEWAY_API_KEY");
  EXPECT_EQ(call("gateway_sign", Json::object()).value(), Json(""));
  setenv("GATEWAY_API_KEY", "", 1);
  EXPECT_EQ(call("gateway_sign", Json::object()).value(), Json(""));
  // The surrounding spaces are deliberate: the key must be used exactly as set, so a trimmed key
  // would give a different signature below.
  setenv("GATEWAY_API_KEY", " gw-key ", 1);
  auto sig = call("gateway_sign", Json::object()).value().get<std::string>();
  // Cleared before the assertions, so a failing one cannot leave the variable set for later tests.
  unsetenv("GATEWAY_API_KEY");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sig, m, std::regex("^([0-9]+)\\.([0-9a-f]{64})$"))) << sig;
  // The digits before the dot are the signed message, so the signature can be recomputed from the
  // reply and the key alone.
  EXPECT_EQ(m[2].str(), hmac_hex(" gw-key ", m[1].str()));
}

}  // namespace
