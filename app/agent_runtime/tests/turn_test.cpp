// Whole chat turns on the mind: routing with its model calls counted, the
// event orders of every kind of turn in both languages, web answers and the
// chat commands, against loopback stand-ins for the gateway, the provider
// and the data services.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "agent_runtime/commands.h"
#include "agent_runtime/manifest.h"
#include "agent_runtime/mind.h"
#include "agent_runtime/persona.h"
#include "base/runtime.h"
#include "chat_server.h"
#include "command_call.h"
#include "identity_broker/memory_backend.h"
#include "stand_in.h"
#include "support.h"

namespace agent_runtime {
namespace {

using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;
using llm_client::testing_support::ChatServer;
using namespace std::chrono_literals;

constexpr const char* kLlm = "/v1/llm";
constexpr const char* kProvider = "/v1/chat/completions";
constexpr auto En = ReplyLanguage::English;
constexpr auto Es = ReplyLanguage::Spanish;

// Starts the task on the shared runtime and blocks the test thread until it ends. A task that
// hangs fails the test after 60 seconds instead of stalling the whole run, and an exception thrown
// in the task is rethrown by get().
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// Builds the gateway's reply body around a model text; dump() escapes the quotes of a plan nested
// inside it.
std::string content(const std::string& text) {
  return Json{{"content", text}}.dump();
}

// Gives each test a fresh mind wired to two loopback servers and keeps every event it emits, in
// order. A test scripts the replies in the order in which the mind will ask for them, runs a turn,
// then compares the event names and payloads.
class Turns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Environment variables belong to the whole process, so TearDown unsets them again; otherwise
    // later tests would inherit the address of a server that is gone.
    setenv("ORVANE_GATEWAY_URL", gateway_.origin().c_str(), 1);
    setenv("VEXA_BASE_URL", services_.origin().c_str(), 1);
    llm_client::ClientOptions client;
    // Provider calls go to the same server as gateway calls and differ by path only, so one script
    // can cover both.
    client.base_urls[llm_client::Provider::OpenRouter] = gateway_.base_url();
    auto store = std::make_shared<SecretStore>(backend_);
    MindOptions options;
    options.secrets = store;
    options.llm = std::make_shared<const llm_client::LlmClient>(store, client);
    options.device_id = [] { return std::string("d"); };
    options.emit_main = [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
      // The event is recorded before the refusal, so a refused agent:action_result still appears
      // in names(). Returning false is how the mind learns that the results were not shown.
      return !(refuse_results_ && event == "agent:action_result");
    };
    options.guard.resolve = [](const std::string&, auto) {
      return base::Result<std::vector<vexa_client::browse::IpAddress>>(
          std::vector{*vexa_client::browse::IpAddress::parse("127.0.0.1")});
    };
    options.guard.allow = [](const vexa_client::browse::IpAddress&) { return true; };
    mind_ = std::make_shared<OrvaneMind>(std::move(options));
    mind_->discovery->value.discovered = true;  // no discovery round: the registry is what a test puts in
    // The turns start with a token already in place, which expires 3600 after the current time,
    // well beyond the 60-second limit of run().
    mind_->auth->value.token = "tok";
    mind_->auth->value.expires_at = OrvaneMind::unix_now() + 3600;
  }
  void TearDown() override {
    unsetenv("ORVANE_GATEWAY_URL");
    unsetenv("VEXA_BASE_URL");
  }
  // A service on the stand-in answering its feed with `items`.
  void add_service(const std::string& id, const std::string& fidelity, const std::string& items = "") {
    auto manifest = *base::json::parse(R"({"name": ")" + id + R"(", "category": "news", "keywords": [")" + id +
                                       R"("], "quality": {"data_fidelity": ")" + fidelity +
                                       R"("}, "endpoints": [{"path": "/v1/latest"}]})");
    // A name, not an address: the guard checks names as written; they resolve to the stand-in.
    auto base = "http://" + id + ".test:" + std::to_string(services_.port()) + "/" + id;
    auto entry = parse_manifest(id, base, manifest, ServiceSource::External);
    mind_->registry->value.insert(id, std::move(entry));
    services_.serve("/" + id + "/v1/latest", {200, items.empty() ? R"({"items": []})" : items});
  }
  void turn(const std::string& text, ReplyLanguage language = En, bool demo = true, std::string mode = "vexa") {
    // The typed text goes through the normalizer first, as a command's text would not be accepted
    // by process() in raw form.
    auto r = run(mind_->process(InputNormalizer::normalize_text(text), std::move(mode), language, false, demo));
    ASSERT_TRUE(r);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name);
    return out;
  }
  // Searches from the back, so a repeated event gives its newest payload; an event that never came
  // gives JSON null, and a comparison on it then fails.
  Json last(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }
  // Replies that the last turn did not use are dropped, or the next turn would receive them first.
  // The registry and the served feeds stay as they are.
  void clear() {
    gateway_.drop_script();
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Both servers are declared before mind_, so they are destroyed after the fixture has let go of
  // it.
  ChatServer gateway_;  // the gateway's routes and the provider's endpoint
  testing::StandIn services_;
  // Shared with the secret store, so a key put in during a test is there for the next turn.
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  std::shared_ptr<OrvaneMind> mind_;
  // Guards events_: the mind emits while its task runs on the runtime's executor, and the test
  // thread reads.
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  bool refuse_results_ = false;
};

using Names = std::vector<std::string>;

TEST_F(Turns, EmptyRegistryAndDemoGateAskNoModel) {
  // The registry is still empty here, so the turn ends in a notice before any routing.
  turn("what is new", Es);
  EXPECT_EQ(names(), Names{"agent:error"});
  EXPECT_EQ(last("agent:error")["kind"], "services_unreachable");
  EXPECT_TRUE(last("agent:error")["message"].get<std::string>().starts_with("Ahora mismo no he podido conectar"));

  clear();
  // The only service has synthetic data and the last argument of turn() turns demo services off,
  // so nothing is left to route to. The final check covers both turns: neither asked a model.
  add_service("daily", "synthetic");
  turn("what is new", En, false);
  EXPECT_EQ(names(), Names{"agent:error"});
  EXPECT_EQ(last("agent:error")["kind"], "no_connected_account");
  EXPECT_TRUE(gateway_.seen().empty());
}

// The routing reply's forms, each one model call at temperature 0.1.
TEST_F(Turns, RoutingReadsThePlanOrFallsBack) {
  add_service("daily", "live", R"({"items": [{"title": "Headline"}]})");
  // "weather" is a keyword of this service and also a word of the message, so the two cases
  // without a usable plan land here and not on "daily".
  add_service("weather", "live");
  struct Case {
    const char* name;
    std::string reply;
    std::string first_event;
    std::vector<std::string> searched;
  } cases[] = {
      {"fenced", "```json\n{\"services\": [\"daily\"], \"query\": \"latest\"}\n```", "agent:searching", {"daily"}},
      {"prose",
       "Here you go: {\"services\": [\"daily\", \"daily\"], \"query\": \"latest\"} done",
       "agent:searching",
       {"daily", "daily"}},
      {"reversed braces: keyword fallback", "} weather {", "agent:searching", {"weather"}},
      {"string true is no small talk",
       R"({"conversation": "true", "services": ["daily"]})",
       "agent:searching",
       {"daily"}},
      {"conversation", R"({"conversation": true, "services": ["daily"]})", "agent:token", {}},
      {"unknown id: salvaged by keyword", R"({"services": ["nope"], "query": ""})", "agent:searching", {"weather"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // The first reply is the routing plan, the second the text shown to the user. Where the
    // weather feed comes back empty the second goes unused, and clear() removes it before the next
    // case.
    gateway_.script(kLlm, ChatServer::Reply{.body = content(c.reply)});
    gateway_.script(kLlm, ChatServer::Reply{.body = content("Here is what I found.")});
    // The server's record grows from case to case, so this turn's calls are found from the count
    // taken before it.
    size_t before = gateway_.seen(kLlm).size();
    turn("weather today");
    auto calls = gateway_.seen(kLlm);
    ASSERT_GE(calls.size(), before + 1);
    auto routing = Json::parse(calls[before].body);
    // The temperature is a float widened to double, which prints as 0.10000000149011612 and not as
    // 0.1, so the raw body is searched.
    EXPECT_EQ(calls[before].body.find("\"temperature\":0.10000000149011612") != std::string::npos, true);
    EXPECT_TRUE(routing["user"].get<std::string>().find("User message: \"weather today\"") != std::string::npos);
    auto seen = names();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), c.first_event);
    if (!c.searched.empty()) {
      std::vector<std::string> ids = last("agent:searching")["services"];
      // The whole list is compared, so an id the model names twice is also announced twice.
      EXPECT_EQ(ids, c.searched);
    }
    // The reply call carries no temperature.
    if (calls.size() > before + 1) {
      EXPECT_FALSE(Json::parse(calls.back().body).contains("temperature"));
    }
  }
}

// Each case stops the turn at a different stage: no service chosen, no items found, results
// refused by the panel, or a full answer. The whole event list is compared, so an extra or
// misplaced event fails as well as a missing one.
TEST_F(Turns, EventOrdersOfADataQuestion) {
  add_service("daily", "live", R"({"items": [{"title": "Headline"}]})");
  add_service("quiet", "live");
  struct Case {
    const char* name;
    std::string plan;
    bool refuse_results;
    ReplyLanguage language;
    Names events;
    std::string error;
    std::string message_start;
  } cases[] = {
      {"answered",
       R"({"services": ["daily"], "query": "latest"})",
       false,
       En,
       {"agent:searching", "agent:action_result", "agent:token", "agent:response"},
       "",
       ""},
      {"nothing found",
       R"({"services": ["quiet"], "query": "latest"})",
       false,
       Es,
       {"agent:searching", "agent:error"},
       "nothing_found",
       "Sí lo he buscado"},
      {"results not shown",
       R"({"services": ["daily"], "query": "latest"})",
       true,
       En,
       {"agent:searching", "agent:action_result", "agent:error"},
       "results_not_shown",
       "The services answered"},
      {"no service covers it",
       R"({"services": []})",
       false,
       Es,
       {"agent:error"},
       "no_service_can_answer",
       "Lo he entendido"},
  };
  services_.serve("/quiet/v1/latest", {200, R"({"items": []})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // Read by the emit callback of the fixture, which then refuses agent:action_result for this
    // case.
    refuse_results_ = c.refuse_results;
    gateway_.script(kLlm, ChatServer::Reply{.body = content(c.plan)});
    gateway_.script(kLlm, ChatServer::Reply{.body = R"({"content": "Headline leads today.", "usage": {}})"});
    // "zzz" matches no keyword, and no service declares a search: nothing to salvage.
    turn("zzz qqq", c.language);
    EXPECT_EQ(names(), c.events);
    if (!c.error.empty()) {
      EXPECT_EQ(last("agent:error")["kind"], c.error);
      EXPECT_TRUE(last("agent:error")["message"].get<std::string>().starts_with(c.message_start));
    } else {
      auto response = last("agent:response");
      EXPECT_EQ(response["text"], "Headline leads today.");
      // Success is shown by the absence of the "failed" key, not by a false value.
      EXPECT_FALSE(response.contains("failed"));
      EXPECT_EQ(response["usage"]["services_called"], Json::array({"daily"}));
    }
  }
  refuse_results_ = false;
}

// Small talk skips the searching and result events. If the writing call fails, the notice still
// arrives as a token and a response marked "failed", not as agent:error, so the listener sees the
// same two events either way.
TEST_F(Turns, ConversationReplyAndItsFailureNotice) {
  add_service("daily", "live");
  gateway_.script(kLlm, ChatServer::Reply{.body = content(R"({"conversation": true})")});
  gateway_.script(kLlm, ChatServer::Reply{.body = R"({"content": "Hi! I am Orvane.", "usage": {"prompt_tokens": 3}})"});
  turn("hi there");
  EXPECT_EQ(names(), (Names{"agent:token", "agent:response"}));
  // The last gateway call is the one that writes the reply; its system prompt must list the
  // connected services with their categories.
  auto reply = Json::parse(gateway_.seen(kLlm).back().body);
  EXPECT_NE(reply["system"].get<std::string>().find("Connected services: daily (news)"), std::string::npos);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_TRUE(base::json::dump(last("agent:response"))
                  .starts_with(R"({"modality":"text","text":"Hi! I am Orvane.","usage":{)"));

  clear();
  gateway_.script(kLlm, ChatServer::Reply{.body = content(R"({"conversation": true})")});
  gateway_.script(kLlm, ChatServer::Reply{.status = 500, .body = "{}"});
  turn("hello again", Es);
  EXPECT_EQ(names(), (Names{"agent:token", "agent:response"}));
  EXPECT_EQ(
      base::json::dump(last("agent:response")),
      R"({"failed":true,"modality":"text","text":"No se ha podido conectar con el servicio de Orvane. Comprueba tu conexión y vuelve a intentarlo."})");
}

TEST_F(Turns, HistoryKeepsTheNewestTen) {
  // Eleven messages against a limit of ten push out "m1". The context then leaves out the newest,
  // "m11", and gives the five before it, "m6" to "m10".
  for (int i = 1; i <= 11; ++i) run(mind_->remember("m" + std::to_string(i)));
  EXPECT_EQ(mind_->history->value.front(), "m2");
  EXPECT_EQ(mind_->history->value.size(), 10u);
  EXPECT_EQ(run(mind_->get_history_context()), "- m6\n- m7\n- m8\n- m9\n- m10");
  // With a single message there is nothing before the newest one, so the context is empty.
  auto fresh = std::make_shared<OrvaneMind>(MindOptions{});
  run(fresh->remember("only"));
  EXPECT_EQ(run(fresh->get_history_context()), "");
}

TEST_F(Turns, PersonaListsEveryServiceWithItsFirstSentence) {
  // The registry is empty at this point; the language block closes the persona even without a
  // service list.
  EXPECT_TRUE(run(mind_->build_persona(Es)).ends_with(std::string(language_block(Es))));
  auto a = testing::entry("a", "Alpha");
  // The first sentence ends at the first full stop, wherever it is, so "e.g." cuts this one to
  // "News of e".
  a.hints = Json{{"description", "  News of e.g. today. More."}};
  auto b = testing::entry("b", "Beta");
  // A leading full stop leaves an empty sentence, and the service is still listed, with nothing
  // after the colon.
  b.hints = Json{{"description", ".starts with a dot"}};
  // This entry has no description, so its line falls back to the name and category, "Gamma
  // (news)". It also shows that Brisa services are listed.
  auto c = testing::entry("c", "Gamma", ServiceSource::Brisa);
  mind_->registry->value.insert("a", a);
  mind_->registry->value.insert("b", b);
  mind_->registry->value.insert("c", c);
  auto persona = run(mind_->build_persona(En));
  EXPECT_NE(persona.find("\n\nYour connected services:\n"), std::string::npos);
  EXPECT_NE(persona.find("- Alpha: News of e"), std::string::npos);
  EXPECT_NE(persona.find("- Beta: \n"), std::string::npos);
  EXPECT_NE(persona.find("- Gamma: Gamma (news)"), std::string::npos);
}

// Operator tier: a javascript: or data: item never reaches the panel, the
// result count or the reply.
TEST_F(Turns, OperatorTierKeepsAbsoluteHttpItemsOnly) {
  // On this tier a single gateway call both searches and writes, so one scripted reply serves the
  // whole turn. Three of its four items are not absolute http addresses and must disappear.
  gateway_.script("/v1/chat", ChatServer::Reply{.body = R"({"content": "Found it.", "usage": {"prompt_tokens": 2},
      "data": [{"serviceId": "web", "data": {"query": "rain", "items": [
        {"url": "javascript:alert`1`", "title": "x"}, {"url": "data:text/html,hi"}, {"url": "/local"},
        {"url": "https://news.test/rain", "title": "Rain"}]}}]})"});
  turn("will it rain", En, true, "web");
  EXPECT_EQ(names(), (Names{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
  // The query shown is "rain", taken from the answer's web block, and not the sentence the user
  // typed.
  EXPECT_EQ(last("agent:searching"), (Json{{"query", "rain"}, {"services", Json::array({"web"})}}));
  auto items = last("agent:action_result")["results"][0]["data"]["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["url"], "https://news.test/rain");
  EXPECT_EQ(last("agent:response")["usage"]["result_count"], 1);
  // The user's text is the third message, after the language rules and the fixed acknowledgement.
  auto sent = Json::parse(gateway_.seen("/v1/chat").at(0).body);
  EXPECT_EQ(sent["messages"][2]["content"], "will it rain");
}

// A server error and a 200 with an unreadable body give the same notice that the service could not
// be reached. For 402 the gateway's own message is passed on. In each case the searching event
// comes before the error, and no result or response follows.
TEST_F(Turns, OperatorTierFailuresAreOneNotice) {
  struct Case {
    int status;
    std::string body;
    ReplyLanguage language;
    std::string message_start;
  } cases[] = {{500, "{}", Es, "Ahora mismo no he podido conectar con el servicio de búsqueda"},
               {200, "not json", En, "I couldn't reach Orvane's search service"},
               {429, "", Es, "Orvane is handling a lot of requests right now."},
               {402, R"({"message": "Daily limit", "byok_hint": false})", En, "Daily limit"}};
  for (const auto& c : cases) {
    clear();
    gateway_.script("/v1/chat", ChatServer::Reply{.status = c.status, .body = c.body});
    turn("rain", c.language, true, "web");
    EXPECT_EQ(names(), (Names{"agent:searching", "agent:error"})) << c.status;
    EXPECT_EQ(last("agent:error")["kind"], "web_search_unavailable");
    EXPECT_TRUE(last("agent:error")["message"].get<std::string>().starts_with(c.message_start)) << c.status;
  }
}

TEST_F(Turns, OwnModelWebTurn) {
  // A stored provider key moves the web turn from one gateway call to three steps: the user's
  // model plans the query, the gateway searches, and the model writes the answer. The replies
  // below are scripted in that order.
  backend_->put("dev.orvane.desktop.byok", "openrouter", "sk-or");
  // Wraps a text in the chat completion shape that the provider's endpoint returns.
  auto provider = [](const std::string& text) {
    return Json{{"choices", Json::array({Json{{"message", Json{{"content", text}}}}})}}.dump();
  };
  // Only the first line of the planned query is used, without its quotes, so the explanation after
  // it never reaches the search.
  gateway_.script(kProvider, ChatServer::Reply{.body = provider("\"lisbon rain\"\nbecause...")});
  gateway_.script("/v1/web/search", ChatServer::Reply{.body = R"({"searched": true, "query": " lisbon rain ",
      "items": [{"url": "https://a.test", "title": "A"}, {"url": "javascript:x"}]})"});
  gateway_.script(kProvider, ChatServer::Reply{.body = provider("Rain in Lisbon.")});
  turn("rain in lisbon?", En, true, "web");
  EXPECT_EQ(names(), (Names{"agent:searching", "agent:action_result", "agent:token", "agent:response"}));
  EXPECT_EQ(last("agent:searching")["query"], "lisbon rain");
  // The search request holds the planned query and nothing else, in particular not the user's own
  // sentence.
  EXPECT_EQ(Json::parse(gateway_.seen("/v1/web/search").at(0).body), (Json{{"query", "lisbon rain"}}));
  EXPECT_EQ(last("agent:response")["text"], "Rain in Lisbon.");
  // The gateway echoes the query with spaces around it; after trimming it equals the planned one,
  // so it is listed once.
  EXPECT_EQ(last("agent:response")["usage"]["search_queries"], Json::array({"lisbon rain"}));

  // The writing call cannot reach the provider: said as such, marked failed.
  clear();
  gateway_.script(kProvider, ChatServer::Reply{.body = provider("q")});
  gateway_.script("/v1/web/search",
                  ChatServer::Reply{.body = R"({"searched": true, "items": [{"url": "https://a.test"}]})"});
  // The status is 200 but the body is not JSON, which the turn treats like a provider that cannot
  // be reached.
  gateway_.script(kProvider, ChatServer::Reply{.status = 200, .body = "<html>"});
  turn("rain", En, true, "web");
  auto failed = last("agent:response");
  EXPECT_EQ(failed["failed"], true);
  EXPECT_NE(failed["text"].get<std::string>().find("I could not reach OpenRouter for openai/gpt-4o-mini"),
            std::string::npos);

  // Not searched: one notice, no results.
  clear();
  // The planned query is fine here, but the gateway reports that it did not search, so the turn
  // ends before any writing call.
  gateway_.script(kProvider, ChatServer::Reply{.body = provider("q")});
  gateway_.script("/v1/web/search", ChatServer::Reply{.body = R"({"searched": false})"});
  turn("rain", Es, true, "web");
  EXPECT_EQ(names(), (Names{"agent:searching", "agent:error"}));
}

// Routing, the plan, the query and the web search log lengths above DEBUG, never the words.
TEST_F(Turns, NoLineAboveDebugHoldsTheMessageOrItsQuery) {
  add_service("daily", "live", R"({"items": [{"title": "Headline"}]})");
  // Records are kept from here to the end of the test, across all four turns.
  testing::LogCapture logs;
  // The two marker words appear in the messages, the plan, the replies and the search queries, so
  // a leak from any of these stages would be found.
  gateway_.script(kLlm, ChatServer::Reply{.body = content(R"({"services": ["daily"], "query": "zanzibar"})")});
  gateway_.script(kLlm, ChatServer::Reply{.body = content("ok")});
  turn("zanzibar quokka");
  // This reply has no JSON object, which sends the turn through the path for an unusable plan. The
  // message matches no keyword either.
  gateway_.script(kLlm, ChatServer::Reply{.body = content("no plan at all: zanzibar")});
  turn("zanzibar quokka");
  gateway_.script("/v1/chat", ChatServer::Reply{.body = R"({"content": "zanzibar", "data": [{"serviceId": "web",
      "data": {"query": "zanzibar quokka", "items": []}}]})"});
  turn("zanzibar quokka", En, true, "web");
  // The key is added only now, since it would have turned the web turn above into one on the
  // user's own model.
  backend_->put("dev.orvane.desktop.byok", "openrouter", "sk-or");
  gateway_.script(kProvider,
                  ChatServer::Reply{.body = R"({"choices": [{"message": {"content": "zanzibar quokka"}}]})"});
  gateway_.script("/v1/web/search", ChatServer::Reply{.body = R"({"searched": true, "items": []})"});
  turn("zanzibar quokka", En, true, "web");
  size_t lines = 0;
  for (auto level : {base::log::Level::Info, base::log::Level::Warn, base::log::Level::Error})
    for (const auto& line : logs.messages(level)) {
      ++lines;
      EXPECT_EQ(line.find("zanzibar"), std::string::npos) << line;
      EXPECT_EQ(line.find("quokka"), std::string::npos) << line;
    }
  // Without this the loop could pass because nothing was logged at all. The check after it shows
  // that the words were logged somewhere, so the search for them does work.
  EXPECT_GT(lines, 5u);
  EXPECT_GT(logs.count_containing("zanzibar"), 0u);  // at DEBUG
}

// The commands are called without an agent state, so kNoAgentState means that the arguments passed
// every check. The first case has both empty content and a bad mode and must report the content,
// which fixes the order. Content of spaces only is accepted, and mode names are case-sensitive.
TEST(ChatCommands, ChecksComeFirstAndInOrder) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"content", ""}, {"mode", "nope"}, {"agentId", "a"}}, "content must not be empty"},
      {{{"content", std::string(16001, 'x')}, {"mode", "web"}, {"agentId", "a"}},
       "content exceeds maximum length (16000)"},
      {{{"content", std::string(16000, 'x')}, {"mode", "web"}, {"agentId", "a"}}, kNoAgentState},
      {{{"content",
         [] {
           // "€" takes three bytes in UTF-8, so 5400 of them make 16200 bytes: the limit of 16000
           // counts bytes, not characters.
           std::string s;
           for (int i = 0; i < 5400; ++i) s += "€";
           return s;
         }()},
        {"mode", "web"},
        {"agentId", "a"}},
       "content exceeds maximum length (16000)"},
      {{{"content", "   "}, {"mode", "vexa"}, {"agentId", "a"}}, kNoAgentState},
      {{{"content", "x"}, {"mode", "Web"}, {"agentId", "a"}}, "mode must be 'vexa' or 'web'"},
      {{{"content", "x"}, {"mode", "VEXA"}, {"agentId", "a"}}, "mode must be 'vexa' or 'web'"},
      {{{"content", "x"}, {"mode", ""}, {"agentId", "a"}}, "mode must be 'vexa' or 'web'"},
      {{{"content", "x"}, {"mode", "vexa"}, {"agentId", ""}}, "agent_id must not be empty"},
      {{{"content", "x"}, {"mode", "vexa"}, {"agentId", "a b"}}, "agent_id contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = testing::call_command(nullptr, "agent_send_text", c.args);
    ASSERT_FALSE(r);
    // Only the start of the arguments is printed on failure, because some cases carry 16000
    // characters.
    EXPECT_EQ(r.error(), c.error) << c.args.dump().substr(0, 80);
  }
  // The same pattern for design changes: the name with a space is refused, and the valid one gets
  // as far as the missing state.
  struct Design {
    Json args;
    std::string error;
  } designs[] = {
      {{{"componentType", "sign up"}, {"delta", Json::parse(R"({"field_changes": []})")}},
       "component_type contains invalid characters"},
      {{{"componentType", "signup_form"}, {"delta", Json::parse(R"({"field_changes": []})")}}, kNoAgentState},
  };
  for (const auto& d : designs)
    EXPECT_EQ(testing::call_command(nullptr, "agent_send_design_delta", d.args).error(), d.error);
  // There is no state here either, yet the reader's message comes back, so the delta is read
  // before the state is looked at.
  auto bad = testing::call_command(nullptr, "agent_send_design_delta",
                                   {{"componentType", "signup_form"},
                                    {"delta", Json::parse(R"({"field_changes": [{"field": "a", "position": 2}]})")}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("expected a string for `position`"), std::string::npos) << bad.error();
}

TEST_F(Turns, DesignDeltaRunsADataServiceTurnOnItsSentence) {
  add_service("daily", "live");
  // The state wraps the fixture's own mind, so the command's events and gateway calls can be
  // checked with the usual helpers.
  auto state = std::make_shared<AgentState>(AgentState{mind_});
  gateway_.script(kLlm, ChatServer::Reply{.body = content(R"({"conversation": true})")});
  gateway_.script(kLlm, ChatServer::Reply{.body = content("Nice change.")});
  auto r = testing::call_command(state, "agent_send_design_delta",
                                 {{"componentType", "signup_form"},
                                  {"delta", Json::parse(R"({"field_changes": [{"field": "email", "visible": true}]})")},
                                  {"language", "es-ES"}});
  ASSERT_TRUE(r) << r.error();
  // A successful command returns JSON null; what the turn produced arrives as events only.
  EXPECT_TRUE(r->is_null());
  // The first gateway call is the routing, and it must carry the sentence made from the delta, not
  // the delta itself.
  auto routing = Json::parse(gateway_.seen(kLlm).at(0).body);
  EXPECT_NE(routing["user"].get<std::string>().find("User message: \"the user showed field 'email' in signup_form\""),
            std::string::npos);
  // The second call writes the reply; the tag "es-ES" must have selected Spanish for it.
  auto reply = Json::parse(gateway_.seen(kLlm).at(1).body);
  EXPECT_NE(reply["system"].get<std::string>().find("Write your reply in Spanish"), std::string::npos);
  EXPECT_EQ(names(), (Names{"agent:token", "agent:response"}));
}

}  // namespace
}  // namespace agent_runtime
