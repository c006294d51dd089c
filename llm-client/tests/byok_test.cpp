/*
 * Tests the stored-key functions: reading the model from a request body, building the small probe
 * request, asking whether a key exists, and probing a provider. Keys live in a MemoryBackend, and
 * probes go to a ChatServer on the loopback address, so a test can check both the returned text
 * and what was really sent.
 */
#include "llm_client/byok.h"

#include <gtest/gtest.h>

#include "async_support.h"
#include "chat_server.h"
#include "identity_broker/memory_backend.h"

namespace llm_client::byok {
namespace {

using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;
using testing_support::run_async;

constexpr const char* kByok = "dev.orvane.desktop.byok";

struct ModelCase {
  const char* name;
  Json body;
  std::string expected;  // the model, or the error text
  bool ok;
  friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }
};

class ValidatedModel : public testing::TestWithParam<ModelCase> {};

TEST_P(ValidatedModel, TakesTheModelString) {
  auto r = validated_model(GetParam().body);
  if (GetParam().ok) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, GetParam().expected);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().expected);
  }
}

// Anything but a string under "model" counts as no model, including a body that is an array or
// null. "Bad" shows that a string that is present still goes through the model id rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedModel,
    testing::Values(ModelCase{"Trimmed", Json{{"model", " llama3 "}}, "llama3", true},
                    ModelCase{"Number", Json{{"model", 7}}, "a model id is required", false},
                    ModelCase{"Missing", Json{{"messages", Json::array()}}, "a model id is required", false},
                    ModelCase{"NotAnObject", Json::array({"model"}), "a model id is required", false},
                    ModelCase{"Null", Json(), "a model id is required", false},
                    ModelCase{"Bad", Json{{"model", "a..b"}}, "model id contains invalid characters", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeBody, IsTheMinimalCompletion) {
  EXPECT_EQ(base::json::dump(probe_body("gpt-4o")),
            R"({"model":"gpt-4o","messages":[{"role":"user","content":"ping"}],"max_tokens":5})");
}

// The store is built on backend_, so a key put or a failure set on the backend shows up in store_.
// backend_ must be declared first because store_ is initialised from it.
class Byok : public testing::Test {
 protected:
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  std::shared_ptr<SecretStore> store_ = std::make_shared<SecretStore>(backend_);
};

TEST_F(Byok, HasKey) {
  EXPECT_EQ(has_key(*store_, "ollama").value(), false);  // needs none, has none
  backend_->put(kByok, "groq", "");
  EXPECT_EQ(has_key(*store_, "groq").value(), true);  // the empty text counts
  EXPECT_EQ(has_key(*store_, "Groq").error(), "unknown provider 'Groq'");
  // A failed read has to surface as an error; reported as false, it would look like a missing key.
  backend_->fail(MemoryBackend::Op::Read, "", "Platform secure storage failure: x");
  EXPECT_EQ(has_key(*store_, "groq").error(), "keyring error: Platform secure storage failure: x");
}

class ByokProbe : public Byok {
 protected:
  // Points every provider at the local server, so the choice of provider affects the key and the
  // checks but not the destination. run_async blocks until the probe ends, which keeps the local
  // client alive for the coroutine.
  base::Result<Json> probe_with(const std::string& provider, const Json& body) {
    ClientOptions options;
    for (Provider p : kProviders) options.base_urls[p] = server_.base_url();
    LlmClient client(store_, options);
    return run_async(probe(client, provider, body));
  }
  testing_support::ChatServer server_;
};

TEST_F(ByokProbe, SendsOnlyTheProbeBodyWithTheTrimmedModel) {
  backend_->put(kByok, "mistral", "key-1");
  // The messages and temperature are there to be dropped: just the model, trimmed to
  // "mistral-small", may reach the server.
  Json body = {{"model", "  mistral-small  "}, {"messages", Json::array({{{"role", "system"}}})}, {"temperature", 2}};
  auto r = probe_with("mistral", body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["id"], "cmpl-1");  // the answer, unchanged
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Compared as parsed JSON, so the order of the members does not matter.
  EXPECT_EQ(Json::parse(seen[0].body), probe_body("mistral-small"));
  EXPECT_EQ(seen[0].authorization, "Bearer key-1");
}

TEST_F(ByokProbe, ErrorsAreTheirTexts) {
  // The empty object has no model either, so this text proves that the provider is checked before
  // the model.
  EXPECT_EQ(probe_with("nope", Json::object()).error(), "unknown provider 'nope'");  // provider first
  EXPECT_EQ(probe_with("groq", Json{{"model", 1}}).error(), "a model id is required");
  // Provider and model are valid here, so the call gets as far as the key lookup.
  EXPECT_EQ(probe_with("groq", Json{{"model", "m"}}).error(),
            "no API key stored for provider 'groq' \u2014 set it via BYOK settings");
  // The three failures above must all happen before anything is sent.
  EXPECT_TRUE(server_.seen().empty());
  server_.respond(401, "");
  // ollama needs no key, so this request does go out; the empty 401 body leaves the text ending
  // after the colon and space.
  EXPECT_EQ(probe_with("ollama", Json{{"model", "m"}}).error(), "provider returned HTTP 401: ");
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].authorization, std::nullopt);
}

}  // namespace
}  // namespace llm_client::byok
