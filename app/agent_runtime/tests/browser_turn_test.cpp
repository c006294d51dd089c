// Browser-agent turns against the loopback provider and the real in-process
// endpoint (grant checks, audit, sessions) over a scripted host.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../../../devtools/tests/server/fake_host.h"
#include "agent_runtime/browser/agent.h"
#include "agent_runtime/commands.h"
#include "base/runtime.h"
#include "chat_server.h"
#include "devmode/devmcp.h"
#include "identity_broker/memory_backend.h"

namespace agent_runtime::browser {
namespace {

namespace ip = devtools::inprocess;
namespace srv = devtools::server;
using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;
using llm_client::testing_support::ChatServer;
using orvane_test::FakeHost;
using namespace std::chrono_literals;

constexpr const char* kPath = "/v1/chat/completions";

// Blocks the test thread while the runtime's executor does the work. A coroutine that hangs
// becomes a test failure after 60 seconds, and an exception thrown inside it comes out of get().
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// The dispatcher's stand-in: navigate moves the page, wait_for takes 30 s.
asio::awaitable<base::Result<srv::Out>> run_tool(std::shared_ptr<FakeHost> host, srv::ToolCall call) {
  std::string name(call.spec->name);
  if (name == "navigate") host->set_page(call.tab_id, {call.args["url"].get<std::string>(), false});
  if (name == "wait_for") {
    // Far longer than the five seconds the stop test allows, so that test passes only if the stop
    // interrupts the wait.
    asio::steady_timer long_wait(co_await asio::this_coro::executor, 30s);
    co_await long_wait.async_wait(asio::use_awaitable);
  }
  // This tool answers with an error, which gives the tests a failed call inside a turn that
  // otherwise goes on.
  if (name == "find") co_return srv::Out::page_json_error("a find in tab t1", "no match", {{"n", 0}});
  co_return srv::Out::json({{"ran", name}});
}

// A provider answer with text and no tool calls, which ends the turn.
std::string answer_text(std::string text) {
  Json j = {{"choices", Json::array({Json::object({{"message", {{"role", "assistant"}, {"content", text}}}})})}};
  return base::json::dump(j);
}

// A provider answer that asks for tools, with ids c0, c1 and so on in list order. The arguments
// are plain strings and aren't parsed here, so a test can send broken JSON.
std::string answer_calls(const std::vector<std::pair<std::string, std::string>>& calls) {
  Json list = Json::array();
  int n = 0;
  for (const auto& [name, args] : calls)
    list.push_back(Json::object({{"id", "c" + std::to_string(n++)},
                                 {"type", "function"},
                                 {"function", Json::object({{"name", name}, {"arguments", args}})}}));
  Json j = {{"choices", Json::array({Json::object(
                            {{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}}}})})}};
  return base::json::dump(j);
}

// Runs turns against a local chat server, a fake host and an in-memory key store. Chat state is
// reached through free functions keyed by chat id, so it isn't part of the fixture: every test
// gets a new id, and TearDown resets it. Tests script the provider's replies first, then run a
// turn and read back the requests and step events.
class BrowserTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored key comes back as the bearer token in the provider request.
    backend_->put("dev.orvane.desktop.byok", "openrouter", "sk-or-test");
    // One tab of each kind: t1 can be used by a chat, while s1 is a streaming tab that a turn must
    // refuse.
    host_->set_tabs(
        {srv::TabInfo{"t1", "", "https://a.example/start", devtools::policy::TabKind::Browser, false, true, {}},
         srv::TabInfo{"s1", "", "https://a.example/", devtools::policy::TabKind::Streaming, false, false, {}}});
    host_->set_page("t1", {"https://a.example/start", false});
    llm_client::ClientOptions options;
    // Sends the provider's traffic to the loopback server.
    options.base_urls[llm_client::Provider::OpenRouter] = server_.base_url();
    deps_.client = std::make_shared<const llm_client::LlmClient>(std::make_shared<SecretStore>(backend_), options);
    deps_.endpoint = [access = access_] { return base::Result<std::shared_ptr<ip::InProcess>>(access); };
    deps_.turn_started = [this](uint64_t s) { sessions_.push_back({"started", s}); };
    deps_.turn_ended = [this](uint64_t s) { sessions_.push_back({"ended", s}); };
    // Steps are emitted from the runtime's threads while a test may be polling events(), so both
    // sides take the mutex.
    deps_.emit_main = [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(event, "chat-browser:step");
      events_.push_back(payload);
    };
    chat_ = "chat-" + std::to_string(++serial_);
  }
  // A reset is refused while a turn is running, so a test that starts one in the background has to
  // see it end before this point, or the chat's history and grant stay behind.
  void TearDown() override { reset_chat(chat_, forget()); }
  // The cleanup that reset_chat runs when it accepts the reset: it drops the tabs and sites
  // granted to this chat. A refused reset doesn't run it.
  std::function<void()> forget() {
    return [this] { access_->forget(ip::Caller{chat_}); };
  }

  base::Result<BrowserTurnResult, TurnError> turn(std::optional<std::string> tab = "t1", std::string text = "go",
                                                  std::optional<std::string> model = std::nullopt) {
    return run(browser_turn(deps_, nullptr, chat_, std::move(tab), std::move(text), std::move(model)));
  }
  // Starts the turn and returns at once, so the test can stop it or compete with it. The callbacks
  // in deps_ hold this fixture's pointer and dropping the future doesn't wait, so the test must
  // wait for the result itself.
  std::future<base::Result<BrowserTurnResult, TurnError>> turn_later(std::optional<std::string> tab = "t1") {
    return asio::co_spawn(base::Runtime::instance().executor(),
                          browser_turn(deps_, nullptr, chat_, std::move(tab), "go", std::nullopt), asio::use_future);
  }
  // Replies are used in the order they were queued, one for each provider request, so a turn with
  // one round of tools needs two.
  void answers(std::string body, int status = 200) {
    server_.script(kPath, ChatServer::Reply{.status = status, .body = std::move(body)});
  }
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The body of the i-th request since the fixture was built, counted across all turns of the
  // test.
  Json request(size_t i) { return *base::json::parse(server_.seen(kPath).at(i).body); }
  // Joins index and status, as in "1running" and "1ok", so that one comparison covers the order of
  // the steps and how each ended.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : events())
      out.push_back(std::to_string(e["index"].get<int>()) + e["status"].get<std::string>());
    return out;
  }

  // Static because gtest builds a new fixture for every test; a plain member would give each of
  // them the same chat id.
  static inline int serial_ = 0;
  ChatServer server_;
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  // The runner holds its own shared pointer to the host, so a tool call in progress keeps it
  // alive.
  std::shared_ptr<ip::InProcess> access_ = std::make_shared<ip::InProcess>(
      host_, host_, nullptr, [h = host_](srv::Handler&, srv::ToolCall call) { return run_tool(h, std::move(call)); });
  BrowserDeps deps_;
  std::string chat_;
  std::mutex mutex_;
  std::vector<Json> events_;
  std::vector<std::pair<std::string, uint64_t>> sessions_;
};

// Each case breaks one rule: the chat id, blank text, one byte over the 16000 limit, the model
// name, a tab of the wrong kind and an unknown tab. In the last one the line break is gone from
// the message, so "t\n9" is reported as t9. An empty want means that only the error code is
// checked.
TEST_F(BrowserTurn, RefusedBeforeAnyModelCall) {
  struct Case {
    std::string chat;
    std::optional<std::string> tab;
    std::string text;
    std::optional<std::string> model;
    std::string want;
  } cases[] = {
      {"bad id", "t1", "go", {}, "invalid_input: chatId must be 1-128 characters of A-Z, a-z, 0-9, - and _"},
      {"c", "t1", " \n\t", {}, "invalid_input: text must be 1 to 16000 bytes"},
      {"c", "t1", std::string(16001, 'x'), {}, "invalid_input: text must be 1 to 16000 bytes"},
      {"c", "t1", "go", "no spaces allowed", ""},
      {"c", "s1", "go", {}, "invalid_input: s1 is not a browser tab"},
      {"c", "t\n9", "go", {}, "invalid_input: t9 is not a browser tab"},
  };
  for (const auto& c : cases) {
    auto r = run(browser_turn(deps_, nullptr, c.chat, c.tab, c.text, c.model));
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().code(), std::string("invalid_input"));
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().display(), c.want);
    }
    // A refused turn must not leave the chat with access to a tab.
    EXPECT_TRUE(access_->grant(ip::Caller{c.chat}).tabs.empty());
  }
  EXPECT_TRUE(server_.seen().empty());
  // The arguments are valid this time, so the failure can only come from the endpoint. Its message
  // is passed on under llm_error.
  auto e = deps_;
  e.endpoint = [] {
    return base::Result<std::shared_ptr<ip::InProcess>>(base::fail("Developer mode is not initialised yet"));
  };
  auto r = run(browser_turn(e, nullptr, "c", "t1", "go", std::nullopt));
  EXPECT_EQ(r.error().display(), "llm_error: Developer mode is not initialised yet");
}

TEST_F(BrowserTurn, ToolsRunAndTheHistoryKeepsTheTurn) {
  answers(answer_calls({{"navigate", R"({"tabId":"t1","url":"https://a.example/x"})"}, {"find", R"({"tabId":"t1"})"}}));
  answers(answer_text("  Done.  "));
  // Exactly the longest text allowed, the counterpart of the 16001 bytes refused above.
  auto r = turn("t1", std::string(16000, 'w'));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(
      base::json::dump(r->to_json()),
      R"({"message":"Done.","toolCalls":2,"model":"openai/gpt-4o-mini","tabId":"t1","origins":["https://a.example"]})");
  // The calls run one after the other: the first step closes before the second opens. The failed
  // find doesn't end the turn.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"1running", "1ok", "2running", "2error"}));
  auto ev = events();
  // The tab id is left out of the summary because the event carries it in a field of its own.
  EXPECT_EQ(ev[0]["args"], "url=https://a.example/x");
  EXPECT_EQ(ev[0]["tabId"], "t1");
  EXPECT_EQ(ev[0]["chatId"], chat_);
  EXPECT_EQ(ev[0]["turnId"].get<std::string>().size(), 12u);
  EXPECT_EQ(ev[3]["errorCode"], "tool_error");

  auto first = request(0);
  EXPECT_EQ(first["model"], "openai/gpt-4o-mini");
  EXPECT_EQ(first["tool_choice"], "auto");
  EXPECT_EQ(first["max_tokens"], 1500);
  EXPECT_DOUBLE_EQ(first["temperature"].get<double>(), 0.2);
  EXPECT_EQ(first["tools"].size(), 20u);  // open_tab is gone: the chat already has its tab
  EXPECT_TRUE(first["messages"][0]["content"].get<std::string>().ends_with(
      "Current tab: t1 (pass it as tabId). Allowed sites: https://a.example."));
  // Five messages: the system prompt, the user's text, the assistant's tool calls and one reply
  // for each of the two calls. The replies keep the order of the calls, so index 3 answers c0.
  auto second = request(1)["messages"];
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[2]["tool_calls"][1]["function"]["name"], "find");
  EXPECT_EQ(second[3]["tool_call_id"], "c0");
  EXPECT_TRUE(second[4]["content"].get<std::string>().starts_with("error (tool_error): ")) << second[4];
  EXPECT_EQ(server_.seen(kPath)[0].authorization, "Bearer sk-or-test");

  // Only the user's text and the final trimmed answer are kept for later turns; the tool calls and
  // their output are not.
  auto history = chat_history(chat_);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[1], Json::object({{"role", "assistant"}, {"content", "Done."}}));
  // The start and the end are reported once each and with the same session number.
  ASSERT_EQ(sessions_.size(), 2u);
  EXPECT_EQ(sessions_[0].first, "started");
  EXPECT_EQ(sessions_[1], std::make_pair(std::string("ended"), sessions_[0].second));
}

// Eleven turns make 22 messages, so the oldest question and its reply are dropped and the history
// begins at "ask 1".
TEST_F(BrowserTurn, HistoryStaysAtTwentyMessages) {
  for (int i = 0; i < 11; ++i) {
    answers(answer_text("reply " + std::to_string(i)));
    ASSERT_TRUE(turn(std::nullopt, "ask " + std::to_string(i)));
  }
  auto history = *chat_history(chat_);
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history[0]["content"], "ask 1");
  EXPECT_EQ(request(10)["messages"].size(), 22u);  // system, 20 earlier, the new text
}

TEST_F(BrowserTurn, PerStepAndPerTurnLimits) {
  std::vector<std::pair<std::string, std::string>> ten(10, {"list_tabs", "{}"});
  answers(answer_calls(ten));
  answers(answer_text("ok"));
  auto r = turn();
  ASSERT_TRUE(r) << r.error().display();
  // Ten calls are asked for and eight run. Each of those emits a running and a closing event,
  // which makes 16; the two left over emit none.
  EXPECT_EQ(r->tool_calls, 8u);
  EXPECT_EQ(events().size(), 16u);
  auto replies = request(1)["messages"];
  // Indexes 0 to 2 are the system prompt, the text and the assistant message, and 3 to 10 are the
  // eight results. The two calls that didn't run still get a reply each, at 11 and 12.
  EXPECT_EQ(replies[11]["content"], "not run: at most 8 tool calls per step. Call it again if it is still needed.");
  EXPECT_EQ(replies[12]["content"], replies[11]["content"]);

  server_.drop_script();
  // Four answers of eight calls ask for 32. Three of them reach 24, so the limit of 25 falls
  // inside the fourth.
  for (int i = 0; i < 4; ++i)
    answers(answer_calls(std::vector(8, std::pair<std::string, std::string>{"list_tabs", "{}"})));
  auto limited = turn();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().display(), "limit_reached: 25 tool calls in one turn");
  EXPECT_EQ(chat_history(chat_)->size(), 2u);  // the failed turn left the history alone
}

// The first argument string is valid JSON but an array, the second doesn't parse at all. Both give
// the same error, which goes back to the model as a tool reply, and both count as tool calls.
TEST_F(BrowserTurn, ArgumentsThatAreNoObject) {
  answers(answer_calls({{"click", "[1,2]"}, {"click", "{not json"}}));
  answers(answer_text(""));
  auto r = turn();
  ASSERT_TRUE(r) << r.error().display();
  // An empty final answer is replaced by this text, so the message isn't blank.
  EXPECT_EQ(r->message, "(no answer)");
  EXPECT_EQ(r->tool_calls, 2u);
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[1]["status"], "error");
  EXPECT_EQ(ev[1]["errorCode"], "tool_error");
  EXPECT_EQ(ev[1]["result"], "the arguments were not a JSON object");
  EXPECT_EQ(request(1)["messages"][3]["content"], "error (tool_error): the arguments were not a JSON object");
}

// An HTTP 200 can still be a failure, through an error object or an empty list of choices. The
// cases share one chat, so each also depends on the one before having released it.
TEST_F(BrowserTurn, ProviderFailures) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {200, R"({"error":{"message":"upstream\n  broke"}})", "llm_error: upstream broke"},
      {200, R"({"choices":[]})", "llm_error: the answer has no choices"},
      {404, R"({"error":{"message":"No endpoints found that support tool use"}})",
       "model_without_tools: openai/gpt-4o-mini cannot call tools; pick another model for browser mode"},
      {401, "bad key", "llm_error: the provider answered HTTP 401: bad key"},
  };
  for (const auto& c : cases) {
    answers(c.body, c.status);
    auto r = turn();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.want);
  }
  // A key that isn't there and a store that can't be read are different errors with different
  // codes.
  backend_->remove("dev.orvane.desktop.byok", "openrouter");
  EXPECT_EQ(turn().error().code(), std::string("no_byok_key"));
  backend_->fail(MemoryBackend::Op::Read, "openrouter", "the keyring is locked");
  EXPECT_EQ(turn().error().code(), std::string("keychain_unavailable"));
  EXPECT_FALSE(*stop_chat(chat_));  // every failed turn released its busy mark
}

TEST_F(BrowserTurn, StopOnAStalledProviderClosesTheConnection) {
  server_.script(kPath, ChatServer::Reply{.stall = true});
  auto pending = turn_later();
  // Waiting for the request to arrive makes sure the stop hits a turn that is already talking to
  // the provider.
  ASSERT_TRUE(server_.wait_requests(1));
  EXPECT_TRUE(*stop_chat(chat_));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error().display(), "stopped: the user stopped the chat");
  // Stopping must also close the connection, not just give up on the answer.
  EXPECT_TRUE(server_.wait_hang_up(5s));
  // stop_chat says whether it found a turn to stop. A finished turn and a chat that never ran both
  // give false, not an error.
  EXPECT_FALSE(*stop_chat(chat_));
  EXPECT_FALSE(*stop_chat("never-ran"));
}

TEST_F(BrowserTurn, StopMidToolLeavesALoneRunningEvent) {
  answers(answer_calls({{"wait_for", R"({"tabId":"t1","text":"x"})"}}));
  auto pending = turn_later();
  // Waits up to five seconds for the first event, the sign that the tool has started.
  for (int i = 0; i < 500 && events().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Developer mode's disconnect stops every turn through the installed hook.
  ipc::CommandTable table;
  register_commands(table, nullptr);
  devmode::stop_chat_turns();
  // The tool would take 30 seconds by itself, so ending within five shows that the stop reached
  // it.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error().code(), std::string("stopped"));
  // The interrupted step gets no closing event, so a reader of the events can't count on one for
  // every running step.
  EXPECT_EQ(statuses(), std::vector<std::string>{"1running"});
  EXPECT_FALSE(*stop_chat(chat_));
}

// Calls run_turn directly because browser_turn takes no limits, and a one-second budget keeps the
// test short. The provider stalls, so the deadline has to cut off a request in progress. The
// message is fixed wording and doesn't follow the budget set here.
TEST_F(BrowserTurn, DeadlineEndsTheLoop) {
  server_.script(kPath, ChatServer::Reply{.stall = true});
  auto model = std::make_shared<ByokModel>("m/x", deps_.client);
  auto tools = std::make_shared<const ChatTools>(ChatTools{ip::Caller{chat_}, access_});
  TurnLimits limits;
  limits.budget = 1s;
  auto r = run(run_turn(
      "m/x", "sys", {}, "go", [](StepUpdate) {}, model, tools, std::make_shared<llm_client::StopToken>(), limits));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit_reached: 5 minutes in one turn");
  EXPECT_TRUE(server_.wait_hang_up(5s));
}

TEST_F(BrowserTurn, BusyTurnLeavesTheGrantAlone) {
  server_.script(kPath, ChatServer::Reply{.stall = true});
  auto pending = turn_later();
  ASSERT_TRUE(server_.wait_requests(1));
  // Taken while the first turn is running, to compare with the grant after the refused calls.
  auto before = access_->grant(ip::Caller{chat_});
  // The tab moved to another site; asking for it again must not add that site.
  host_->set_tabs({srv::TabInfo{"t1", "", "https://b.example/", devtools::policy::TabKind::Browser, false, true, {}}});
  // The busy check has to come before the tab's site is granted. In the other order this refused
  // turn would still add b.example to the sites the running turn may use.
  auto second = turn("t1");
  EXPECT_EQ(second.error().display(), "busy: this chat is already working on a browser turn");
  EXPECT_EQ(access_->grant(ip::Caller{chat_}).allowed, before.allowed);
  // The refused reset must not run its callback either, or the running turn would lose its tabs.
  EXPECT_EQ(reset_chat(chat_, forget()).error().display(), "busy: this chat is already working on a browser turn");
  EXPECT_EQ(access_->grant(ip::Caller{chat_}).tabs, before.tabs);
  // The turn has to be over before TearDown, whose reset would otherwise be refused, and before
  // the fixture its callbacks point to is destroyed.
  stop_chat(chat_);
  pending.wait();
}

TEST_F(BrowserTurn, ResetForgetsTheChat) {
  answers(answer_text("first"));
  ASSERT_TRUE(turn("t1"));
  ASSERT_TRUE(reset_chat(chat_, forget()));
  EXPECT_FALSE(chat_history(chat_));
  answers(answer_text("second"));
  // With no tab given, the result could only show a tab or a site if the old grant had survived
  // the reset.
  auto r = turn(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->tab_id);
  EXPECT_TRUE(r->origins.empty());
  auto messages = request(1)["messages"];
  // Just the system prompt and the new text, so nothing of the first turn is sent again.
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0]["content"].get<std::string>().ends_with("Allowed sites: the first site you open."));
  // Resetting a chat that doesn't exist succeeds, and the callback may be null.
  EXPECT_TRUE(reset_chat("unknown-chat", nullptr));
}

TEST_F(BrowserTurn, ATurnStartedDuringAResetIsRefused) {
  answers(answer_text("first"));
  ASSERT_TRUE(turn("t1"));
  // Stays empty until the callback runs, so the check after the reset also shows that it did run.
  std::optional<base::Result<BrowserTurnResult, TurnError>> during;
  // The chat counts as busy while the callback runs, so no turn can start between clearing the
  // history and dropping the grant. turn() blocks in here, so reset_chat must not hold a lock at
  // this point that a starting turn needs.
  ASSERT_TRUE(reset_chat(chat_, [&] {
    during = turn("t1");
    access_->forget(ip::Caller{chat_});
  }));
  ASSERT_TRUE(during);
  EXPECT_EQ(during->error().display(), "busy: this chat is already working on a browser turn");
  // The one request belongs to the first turn; the refused one didn't reach the provider.
  EXPECT_EQ(server_.seen(kPath).size(), 1u);
  EXPECT_FALSE(chat_history(chat_));
}

// Each command gets a chat id and a text, so the refusal comes from who is calling and not from a
// missing argument. The caller is tab-1, and having "main" as its second value doesn't let it
// through.
TEST(BrowserCommands, MainWindowOnly) {
  ipc::CommandTable table;
  register_commands(table, nullptr);
  for (const char* name : {"agent_browser_turn", "agent_browser_stop", "agent_browser_reset"}) {
    ipc::Call c;
    c.name = name;
    c.args = ipc::Json::object({{"chatId", "c"}, {"text", "go"}});
    c.caller = {"tab-1", "main", "https://a.example/"};
    // The reply arrives through a callback, possibly on another thread, so a promise hands it to
    // the test and the wait is bounded.
    std::promise<ipc::Reply> done;
    auto f = done.get_future();
    table.dispatch(std::move(c), [&done](ipc::Reply r) { done.set_value(std::move(r)); });
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto reply = f.get();
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), "Developer mode commands are only available to Orvane's main window") << name;
  }
}

}  // namespace
}  // namespace agent_runtime::browser
