// The mind's completions against the loopback provider and gateway, with
// keys in an in-memory secret store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "agent_runtime/commands.h"
#include "agent_runtime/mind.h"
#include "base/runtime.h"
#include "chat_server.h"
#include "command_call.h"
#include "identity_broker/memory_backend.h"
#include "support.h"

namespace agent_runtime {
namespace {

using base::log::Level;
using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;
using llm_client::testing_support::ChatServer;
using namespace std::chrono_literals;

// Key entries are filed under this name in the store. It has to match the name the mind's client
// looks up, because a key stored under any other name goes unseen and the call then goes to the
// gateway.
constexpr const char* kByok = "dev.orvane.desktop.byok";
// One server plays both the provider and the gateway, so only these two paths tell the requests
// apart. Checks that the other side was never asked rely on them being different.
constexpr const char* kProviderPath = "/v1/chat/completions";
constexpr const char* kGatewayPath = "/v1/llm";

// Spawns the coroutine on the shared runtime and blocks the test thread until it ends. An
// exception thrown inside the task comes out of get() in the test. The time limit turns a hung
// call into a thrown error instead of a test run that never finishes.
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

std::string usage_text(const Completion& c) {
  return c.usage ? base::json::dump(*c.usage) : "";
}

// Wires a mind to one local server that stands for both ends: the gateway is found through the
// environment, the provider through the client options. No key is stored at the start, so calls go
// to the gateway until a test calls store_key().
class Calls : public ::testing::Test {
 protected:
  // The secret store is built over the shared backend_, not over a fixed key. Keys stored or read
  // failures set later in a test therefore reach the mind that is already built here.
  void SetUp() override {
    setenv("ORVANE_GATEWAY_URL", server_.origin().c_str(), 1);
    llm_client::ClientOptions client;
    client.base_urls[llm_client::Provider::OpenRouter] = server_.base_url();
    MindOptions options;
    options.llm = std::make_shared<const llm_client::LlmClient>(std::make_shared<SecretStore>(backend_), client);
    options.device_id = [] { return std::string("device-7"); };
    mind_ = std::make_shared<OrvaneMind>(std::move(options));
  }
  // The environment belongs to the whole process, so a leftover address would leak into later
  // tests, which would then call a server that has gone.
  void TearDown() override { unsetenv("ORVANE_GATEWAY_URL"); }
  void store_key() { backend_->put(kByok, "openrouter", "sk-or-test"); }
  // Fixes the model, the system text and the temperature. The temperature is a float, so 0.1f
  // appears in request bodies as 0.10000000149011612 once it is widened to double.
  Completion route(std::string user = "hello", ReplyLanguage language = ReplyLanguage::English) {
    return run(mind_->call_openrouter("openai/gpt-4o-mini", "system", std::move(user), 0.1f, language));
  }
  // The chat path: it passes neither model nor temperature, so the model comes from the mind's own
  // selection. With results_shown, an empty answer is acceptable because something is already on
  // the canvas.
  Completion reply(bool results_shown = false, ReplyLanguage language = ReplyLanguage::English) {
    return run(mind_->call_byok_openrouter("system", "hello", language, results_shown));
  }
  // Scripts one reply for the provider path. Calling it several times before the requests lines
  // the replies up, one for each call to come.
  void provider_answers(int status, std::string body, httplib::Headers headers = {}) {
    server_.script(kProviderPath, ChatServer::Reply{.status = status, .body = std::move(body), .headers = headers});
  }
  void gateway_answers(int status, std::string body) {
    server_.script(kGatewayPath, ChatServer::Reply{.status = status, .body = std::move(body)});
  }

  // Members are destroyed in reverse order, so the mind goes before the server it talks to. Keep
  // the server declared first.
  ChatServer server_;
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  std::shared_ptr<OrvaneMind> mind_;
};

// One gateway reply and the completion it must become. An empty usage means that no record may be
// present. The name becomes the test's suffix, so it must be unique in the table and hold no
// spaces or punctuation.
struct GatewayCase {
  const char* name;
  int status;
  std::string body;
  ReplyLanguage language;
  std::string text;
  bool failed;
  std::string usage;
};

class GatewayAnswers : public Calls, public ::testing::WithParamInterface<GatewayCase> {};

TEST_P(GatewayAnswers, BecomeOneReplyOrOneFailureText) {
  const auto& c = GetParam();
  gateway_answers(c.status, c.body);
  auto out = route("hello", c.language);
  EXPECT_EQ(out.text, c.text);
  EXPECT_EQ(out.failed, c.failed);
  EXPECT_EQ(usage_text(out), c.usage);
  // No key stored: the provider is not asked, the gateway once.
  EXPECT_TRUE(server_.seen(kProviderPath).empty());
  ASSERT_EQ(server_.seen(kGatewayPath).size(), 1u);
}

// The leading space lets the hint be joined straight onto a message that has been trimmed: " Out
// of juice " becomes "Out of juice" and then the hint. It is added unless the reply says byok_hint
// is false, and it stays English even for a Spanish turn.
const std::string kHint = " Add your own OpenRouter API key in Settings → API Keys to chat without limits.";
// Covers more than a failed connection: a 5xx status and a 200 whose body is not JSON end in this
// text too.
const std::string kUnreachable = "Could not reach Orvane's service. Please check your connection and try again.";
// Unlike the unreachable text, this one is the same in both languages, which the Spanish 429 case
// pins.
const std::string kBusy = "Orvane is handling a lot of requests right now. Wait a moment and try again.";
constexpr auto En = ReplyLanguage::English;
constexpr auto Es = ReplyLanguage::Spanish;

// Missing usage fields are filled in: 3 prompt and 2 completion tokens give a total of 5, while a
// sent total of 9 is kept even though both parts are 0. Model and tier have defaults as well. The
// tier is trimmed (" op " becomes "op") but the reply text is not. Content that is only spaces, or
// is not a string, such as 5, counts as no text and fails the reply, and a failed reply carries no
// usage, even where the body had a usage object.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayAnswers,
    ::testing::Values(
        GatewayCase{
            "Content", 200,
            R"({"content": "Hi", "model": "m1", "usage": {"prompt_tokens": 3, "completion_tokens": 2}})", En, "Hi",
            false,
            R"({"prompt_tokens":3,"completion_tokens":2,"total_tokens":5,"cost_usd":0.0,"model":"m1","tier":"orvane_free"})"},
        GatewayCase{
            "ContentKeptAsSent", 200, R"({"content": " Hi ", "tier": " op ", "usage": {"total_tokens": 9}})", En,
            " Hi ", false,
            R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":9,"cost_usd":0.0,"model":"orvane-gateway","tier":"op"})"},
        GatewayCase{"NoUsage", 200, R"({"content": "Hi"})", En, "Hi", false, ""},
        GatewayCase{"BlankContent", 200, R"({"content": "   ", "usage": {}})", En,
                    "Orvane's service replied without any text. Please try again.", true, ""},
        GatewayCase{"BlankContentSpanish", 200, R"({"content": 5})", Es,
                    "El servicio de Orvane ha respondido sin ningún texto. Vuelve a intentarlo.", true, ""},
        GatewayCase{"QuotaNoHint", 402, R"({"message": " Out of juice ", "byok_hint": false})", En, "Out of juice",
                    true, ""},
        GatewayCase{"QuotaHint", 402, R"({"message": "Out of juice", "scope": "day"})", Es, "Out of juice" + kHint,
                    true, ""},
        GatewayCase{"QuotaUnreadable", 402, "<html>", En, "You've used up Orvane's free allowance for now." + kHint,
                    true, ""},
        GatewayCase{"RateLimitedBothLanguages", 429, "{}", Es, kBusy, true, ""},
        GatewayCase{"ServerError", 500, "boom", En, kUnreachable, true, ""},
        GatewayCase{"ServerErrorSpanish", 503, "", Es,
                    "No se ha podido conectar con el servicio de Orvane. Comprueba tu conexión y vuelve a intentarlo.",
                    true, ""},
        GatewayCase{"NotJson", 200, "<html>", En, kUnreachable, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Calls, GatewayRequestCarriesTheTextsAndTheDeviceButNoModel) {
  gateway_answers(200, R"({"content": "Hi"})");
  route("what is up");
  auto seen = server_.seen(kGatewayPath);
  ASSERT_EQ(seen.size(), 1u);
  // The whole body is compared, so any added field, a model included, breaks this test. The long
  // number is 0.1f written as a double.
  EXPECT_EQ(seen[0].body, R"({"system":"system","user":"what is up","temperature":0.10000000149011612})");
  // The value comes from the device_id callback given to the mind in SetUp.
  EXPECT_EQ(seen[0].headers.find("X-Orvane-Device-Id")->second, "device-7");
  EXPECT_EQ(seen[0].headers.count("X-Gateway-Sig"), 0u);
}

TEST_F(Calls, GatewayUnreachable) {
  {
    // The inner scope ends the server before the call while its address stays in the environment,
    // so the mind is sent to a port where that server no longer listens. TearDown removes the
    // address.
    ChatServer gone;
    setenv("ORVANE_GATEWAY_URL", gone.origin().c_str(), 1);
  }
  auto out = route();
  EXPECT_EQ(out.text, kUnreachable);
  EXPECT_TRUE(out.failed);
}

// One provider reply and its completion. There is no language, as the cases run in English. An
// empty text with failed false is a valid outcome on this path.
struct ProviderCase {
  const char* name;
  int status;
  std::string body;
  std::string text;
  bool failed;
};

class ProviderAnswers : public Calls, public ::testing::WithParamInterface<ProviderCase> {};

// A stored key: the provider answers or its failure is named; the gateway is
// never asked then.
TEST_P(ProviderAnswers, NameTheirCauseAndNeverFallBack) {
  const auto& c = GetParam();
  // The stored key is what moves the call from the gateway to the provider.
  store_key();
  // The header goes out with each status in the table, 200 included, so the single-request check
  // below also covers replies that invite a retry.
  provider_answers(c.status, c.body, {{"Retry-After", "7"}});
  auto out = route();
  EXPECT_EQ(out.text, c.text);
  EXPECT_EQ(out.failed, c.failed);
  EXPECT_TRUE(server_.seen(kGatewayPath).empty());
  auto seen = server_.seen(kProviderPath);
  // Exactly one request, even for 429 and 500 with Retry-After set: the failure is reported at
  // once and not tried again.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer sk-or-test");
}

// 401, 402 and 429 have their own wording and drop the provider's message. 400, 404, 422 and 500
// quote the status and the message, and a plain-text body is quoted on one line:
// "unprocessable\nentity" becomes "unprocessable entity". A 200 that is not JSON reads as
// unreachable. Empty content or an empty choices list succeeds with empty text here; the chat path
// treats that differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderAnswers,
    ::testing::Values(
        ProviderCase{"Content", 200, R"({"choices": [{"message": {"content": "Hola"}}]})", "Hola", false},
        ProviderCase{"EmptyStaysEmptyForRouting", 200, R"({"choices": [{"message": {"content": ""}}]})", "", false},
        ProviderCase{"NoChoices", 200, R"({"choices": []})", "", false},
        ProviderCase{"BadRequest", 400, R"({"error": {"message": "max_tokens too large"}})",
                     "OpenRouter answered HTTP 400: max_tokens too large", true},
        ProviderCase{"KeyRefused", 401, R"({"error": {"message": "No auth credentials found"}})",
                     "OpenRouter refused your API key. Check it in Settings → API Keys.", true},
        ProviderCase{"NoCredit", 402, R"({"error": {"message": "Insufficient credits"}})",
                     "Your OpenRouter account has run out of credit. Add credit at OpenRouter and try again.", true},
        ProviderCase{"NoSuchModel", 404, R"({"error": {"message": "No endpoints found for x/y"}})",
                     "OpenRouter answered HTTP 404: No endpoints found for x/y", true},
        ProviderCase{"Unprocessable", 422, "unprocessable\nentity",
                     "OpenRouter answered HTTP 422: unprocessable entity", true},
        ProviderCase{"RateLimited", 429, R"({"error": {"message": "Rate limit exceeded"}})",
                     "OpenRouter is limiting requests on your key right now. Wait a moment and try again.", true},
        ProviderCase{"ServerError", 500, R"({"error": {"message": "Internal Server Error"}})",
                     "OpenRouter answered HTTP 500: Internal Server Error", true},
        ProviderCase{"NotJson", 200, "<html>", "Could not reach OpenRouter. Please check your connection.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Calls, ProviderRequestAndUsage) {
  store_key();
  provider_answers(200, R"({"model": "openai/gpt-4o-mini", "choices": [{"message": {"content": "Hi"}}],
                          "usage": {"prompt_tokens": 10, "completion_tokens": 5, "cost": 0.00012}})");
  auto out = route("plan this");
  // The total is worked out, 10 + 5 = 15, because the provider sent none, and its "cost" is
  // carried over as cost_usd. The record's provider field holds "openai", not OpenRouter.
  EXPECT_EQ(
      usage_text(out),
      R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cost_usd":0.00012,"model":"openai/gpt-4o-mini","provider":"openai"})");
  auto seen = server_.seen(kProviderPath);
  ASSERT_EQ(seen.size(), 1u);
  // usage.include asks OpenRouter to send token counts and cost with the answer. The exact text
  // also pins the 300-token limit and the order of the two messages.
  EXPECT_EQ(
      seen[0].body,
      R"({"model":"openai/gpt-4o-mini","messages":[{"role":"system","content":"system"},{"role":"user","content":"plan this"}],"max_tokens":300,"usage":{"include":true},"temperature":0.10000000149011612})");
}

TEST_F(Calls, ProviderUnreachable) {
  std::string dead;
  {
    // Started only to obtain a real local address; the server is gone again when the scope closes.
    ChatServer gone;
    dead = gone.base_url();
  }
  // The provider address is part of the client options, so pointing it at the dead server takes a
  // new client and a new mind in place of the one from SetUp.
  llm_client::ClientOptions client;
  client.base_urls[llm_client::Provider::OpenRouter] = dead;
  MindOptions options;
  options.llm = std::make_shared<const llm_client::LlmClient>(std::make_shared<SecretStore>(backend_), client);
  mind_ = std::make_shared<OrvaneMind>(std::move(options));
  store_key();
  for (auto language : {En, Es}) {
    auto out = route("hello", language);
    EXPECT_EQ(out.text, language == En ? "Could not reach OpenRouter. Please check your connection."
                                       : "No se ha podido conectar con OpenRouter. Comprueba tu conexión.");
    EXPECT_TRUE(out.failed);
  }
  // The gateway address still leads to the live server_, so an empty list proves that no fallback
  // was tried, not merely that it could not arrive.
  EXPECT_TRUE(server_.seen(kGatewayPath).empty());
}

TEST_F(Calls, UnreadableKeyStoreFallsBackAndMarksTheRecord) {
  // A read error is not the same as a missing key. Both lead to the gateway, but only the error
  // marks the usage record and logs a warning, so a user with a key can learn why it was not used.
  backend_->fail(MemoryBackend::Op::Read, "openrouter", "locked");
  gateway_answers(200, R"({"content": "Hi", "model": "m1", "usage": {"prompt_tokens": 1}})");
  testing::LogCapture logs;
  auto out = route();
  EXPECT_EQ(out.text, "Hi");
  EXPECT_EQ(out.usage->value("byok_fallback", ""), "keychain_unavailable");
  // Comparing the full list means exactly one warning for the turn, with the store's own reason
  // inside it.
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"[mind] BYOK keychain unavailable (keychain error: keyring error: locked) — "
                                     "falling back to the Orvane gateway free tier"});

  // With the failure lifted, the same gateway reply gives an unmarked record, so the mark belongs
  // to the one turn and does not stick to the mind.
  backend_->clear_failures();
  gateway_answers(200, R"({"content": "Hi", "model": "m1", "usage": {"prompt_tokens": 1}})");
  EXPECT_FALSE(route().usage->contains("byok_fallback"));  // no key stored
}

TEST_F(Calls, ChatReplyUsesTheSelectedModelWithoutTemperature) {
  store_key();
  // Three replies are lined up first and used in order by the three calls below.
  provider_answers(200, R"({"choices": [{"message": {"content": "ok"}}]})");
  provider_answers(200, R"({"choices": [{"message": {"content": "ok"}}]})");
  provider_answers(200, R"({"choices": [{"message": {"content": "ok"}}]})");
  // Nothing has been selected yet, so this call shows the default model.
  reply();
  run(mind_->set_model("google/gemini-2.5-flash"));
  reply();
  run(mind_->set_model("gateway"));  // no model of the user's own: the default
  reply();
  auto seen = server_.seen(kProviderPath);
  ASSERT_EQ(seen.size(), 3u);
  std::vector<std::string> models;
  for (const auto& s : seen) {
    auto body = Json::parse(s.body);
    models.push_back(body["model"]);
    // The chat path leaves the temperature out altogether, while route() sends one.
    EXPECT_FALSE(body.contains("temperature"));
  }
  EXPECT_EQ(models, (std::vector<std::string>{"openai/gpt-4o-mini", "google/gemini-2.5-flash", "openai/gpt-4o-mini"}));
}

TEST_F(Calls, FreeTierReplyNamesTheModelThatWasAskedFor) {
  // The extra field appears only when the user chose a model and another one answered. Here "m1"
  // answers: choosing deepseek/deepseek-chat names it as requested, choosing "m1" matches and adds
  // nothing, and "gateway" or no choice asks for no model in particular.
  struct Case {
    std::optional<std::string> selected;
    bool requested;
  } cases[] = {{std::nullopt, false}, {"deepseek/deepseek-chat", true}, {"m1", false}, {"gateway", false}};
  for (const auto& c : cases) {
    // The selection lives on in the mind between rows, so a row without one has to clear it.
    if (c.selected)
      run(mind_->set_model(*c.selected));
    else
      run(mind_->clear_model());
    gateway_answers(200, R"({"content": "Hi", "model": "m1", "usage": {"prompt_tokens": 1}})");
    auto out = reply();
    // Stops the test before the lines below dereference a record that is not there.
    ASSERT_TRUE(out.usage);
    EXPECT_EQ(out.usage->contains("requested_model"), c.requested) << c.selected.value_or("(none)");
    if (c.requested) {
      EXPECT_EQ((*out.usage)["requested_model"], *c.selected);
    }
  }
}

// An empty reply is the panels text only where results are on the canvas.
TEST_F(Calls, EmptyChatReply) {
  store_key();
  // Only a truly empty string counts as no reply: a single space is passed on as it came, whereas
  // the gateway path treats blank content as a failure.
  struct Case {
    std::string content;
    bool results_shown;
    ReplyLanguage language;
    std::string text;
    bool failed;
  } cases[] = {
      {"", true, En, "I found some results! Check the panels.", false},
      {"", false, En, "Your OpenRouter model replied without any text. Please try again.", true},
      {"", false, Es, "Tu modelo de OpenRouter ha respondido sin ningún texto. Vuelve a intentarlo.", true},
      {" ", false, En, " ", false},
  };
  for (const auto& c : cases) {
    // Builds {"choices":[{"message":{"content":...}}],"usage":{...}}. Each reply carries usage, so
    // a record missing from the result was dropped by the mind.
    provider_answers(200, Json{{"choices", Json::array({Json{{"message", Json{{"content", c.content}}}}})},
                               {"usage", Json{{"prompt_tokens", 4}}}}
                              .dump());
    auto out = reply(c.results_shown, c.language);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.failed, c.failed);
    // A failed reply has no usage record, even though the provider reported 4 prompt tokens.
    EXPECT_EQ(out.usage.has_value(), !c.failed);
  }
}

// The user's words reach DEBUG only; INFO and above say how long they are.
TEST_F(Calls, NoLineAboveDebugHoldsTheMessage) {
  // The text is 21 characters but 23 bytes in UTF-8, as ñ and ú take two each. The lengths logged
  // below must therefore be counted in characters.
  const std::string secret = "zanzibar quokka ñandú";
  testing::LogCapture logs;
  gateway_answers(500, "{}");
  // Without a key this turn ends at the gateway; the second one, after store_key(), ends at the
  // provider. Both fail, so the failure lines are searched for the user's words as well.
  route(secret);
  store_key();
  provider_answers(500, "{}");
  route(secret);
  for (auto level : {Level::Info, Level::Warn, Level::Error})
    for (const auto& line : logs.messages(level)) {
      EXPECT_EQ(line.find("zanzibar"), std::string::npos) << line;
      EXPECT_EQ(line.find("quokka"), std::string::npos) << line;
    }
  // One gateway line for two turns: the provider's failure in the second turn does not lead to the
  // gateway.
  EXPECT_EQ(logs.count_containing("[mind] → orvane gateway /v1/llm: 21 characters"), 1u);
  // The own key is tried first in both turns.
  EXPECT_EQ(logs.count_containing("[mind] → openrouter (openai/gpt-4o-mini): 21 characters"), 2u);
  // One preview goes with each attempt: provider and gateway in the first turn, provider alone in
  // the second, 3 in all.
  EXPECT_EQ(logs.count_containing("zanzibar quokka ñandú..."), 3u);  // the DEBUG previews
}

TEST(MindEnvironment, TestProviderAddressIsLoggedAsATestSetting) {
  {
    // The scope ends this capture before the next one starts, so each sees the lines of its own
    // from_environment() call.
    testing::LogCapture logs;
    auto options = MindOptions::from_environment();
    // With the variable unset, from_environment() leaves the client empty and logs no warning.
    EXPECT_FALSE(options.llm);
    EXPECT_EQ(logs.messages(Level::Warn).size(), 0u);
  }
  setenv("ORVANE_TEST_OPENROUTER_URL", "http://127.0.0.1:9/v1", 1);
  testing::LogCapture logs;
  auto options = MindOptions::from_environment();
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // address set for later tests.
  unsetenv("ORVANE_TEST_OPENROUTER_URL");
  ASSERT_TRUE(options.llm);
  // The variable holds the base address with its version part; the client adds /chat/completions.
  // No request is sent here, so nothing has to listen on that port.
  EXPECT_EQ(options.llm->endpoint(llm_client::Provider::OpenRouter), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"[mind] ORVANE_TEST_OPENROUTER_URL is set: OpenRouter calls go to "
                                     "http://127.0.0.1:9/v1 (a test setting)"});
}

TEST(ModelCommands, TheListExactly) {
  // A null state is enough: the list does not depend on a mind, unlike agent_set_model, which
  // refuses one.
  auto list = testing::call_command(nullptr, "agent_get_models", ipc::Json::object());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(
      base::json::dump(*list),
      R"([{"id":"openai/gpt-4o-mini","name":"GPT-4o mini","provider":"OpenRouter","requires_api_key":true,"is_local":false,"context_window":128000},)"
      R"({"id":"anthropic/claude-sonnet-4.5","name":"Claude Sonnet 4.5","provider":"OpenRouter","requires_api_key":true,"is_local":false,"context_window":200000},)"
      R"({"id":"google/gemini-2.5-flash","name":"Gemini 2.5 Flash","provider":"OpenRouter","requires_api_key":true,"is_local":false,"context_window":1000000},)"
      R"({"id":"meta-llama/llama-3.3-70b-instruct","name":"Llama 3.3 70B","provider":"OpenRouter","requires_api_key":true,"is_local":false,"context_window":128000},)"
      R"({"id":"deepseek/deepseek-chat","name":"DeepSeek Chat","provider":"OpenRouter","requires_api_key":true,"is_local":false,"context_window":64000}])");
}

TEST(ModelCommands, SetModelStoresClearsOrRefuses) {
  auto mind = std::make_shared<OrvaneMind>(MindOptions{});
  auto state = std::make_shared<AgentState>(AgentState{mind});
  auto stored = [&] {
    auto slot = mind->selected_model;
    return slot->value;
  };
  // The rows run in order on one mind, so "after" depends on the rows before it. A refused row
  // must leave the earlier value in place: "bad..id" still shows deepseek/deepseek-chat. Outer
  // spaces are trimmed, and an empty or blank model clears the selection, while "gateway" is
  // stored as a value of its own.
  struct Case {
    const char* agent;
    std::string model;
    const char* error;  // "" succeeds
    std::optional<std::string> after;
  } cases[] = {
      {"a1", "  google/gemini-2.5-flash ", "", "google/gemini-2.5-flash"},
      {"a2", "deepseek/deepseek-chat", "", "deepseek/deepseek-chat"},  // one value for every agent
      {"a1", "bad..id", "model id contains invalid characters", "deepseek/deepseek-chat"},
      {"a1", std::string(129, 'm'), "model id is too long", "deepseek/deepseek-chat"},
      {"a b", "x/y", "agent_id contains invalid characters", "deepseek/deepseek-chat"},
      {"", "x/y", "agent_id must not be empty", "deepseek/deepseek-chat"},
      {"a1", "gateway", "", "gateway"},
      {"a1", "   ", "", std::nullopt},
      {"a1", "x/y", "", "x/y"},
      {"a1", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = testing::call_command(state, "agent_set_model", {{"agentId", c.agent}, {"model", c.model}});
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.agent << " " << c.model;
    // Success answers with JSON null and no data; the new selection shows only in the mind.
    if (r) {
      EXPECT_TRUE(r->is_null());
    }
    EXPECT_EQ(stored(), c.after) << c.agent << " " << c.model;
  }
  // 129 characters, one over the limit of 128 that the message names.
  auto long_agent =
      testing::call_command(state, "agent_set_model", {{"agentId", std::string(129, 'a')}, {"model", "x/z"}});
  EXPECT_EQ(long_agent.error(), "agent_id exceeds maximum length (128)");
  // Valid arguments with no state give the fixed error, so the refusal comes from the missing
  // state alone.
  EXPECT_EQ(testing::call_command(nullptr, "agent_set_model", {{"agentId", "a"}, {"model", "x/y"}}).error(),
            kNoAgentState);
}

}  // namespace
}  // namespace agent_runtime
