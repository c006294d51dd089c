// The assistant's events in real WebKit views under Xvfb: a whole web turn
// against a loopback gateway, and a browser step, reach the interface's own
// webview and no other view that listens, in its window or another.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "agent_events.h"
#include "agent_runtime/browser/agent.h"
#include "agent_runtime/commands.h"
#include "agent_runtime/mind.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "identity_broker/memory_backend.h"
#include "listening_app.h"

namespace {

using base::json::Json;
using gui_testing::page_eval;
using gui_testing::spin_for;
using gui_testing::spin_until;

// Checks that events sent through the agent's emit callback reach the view labelled "main" alone,
// though a second window and a child view listen for the same names. The suite setup builds it
// once: a loopback gateway, an app with two windows and a child, listen calls from all three
// views, then agent state whose callback is tied to the app. Each page pushes event names into
// window.events, and the test reads that array back as JSON, so order and repeats count as well as
// presence.
constexpr const char* kRecorder =
    "window.events = [];\n"
    "window.__orvaneDispatch = (e, p) => window.events.push(e);\n";

// "agent:error" is listened for although the test expects none: an event of that name would land
// in the recorded list and break the exact comparison.
const char* const kEvents[] = {"agent:searching", "agent:action_result", "agent:token",
                               "agent:response",  "agent:error",         "chat-browser:step"};

class AgentEvents : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    gateway_ = new gui_testing::FixtureServer();
    // The one canned answer holds both text and a web search block, so a single request feeds the
    // whole turn.
    gateway_->handle("/v1/chat", [](const httplib::Request&, httplib::Response& res) {
      Json items = Json::array({Json{{"title", "A page"}, {"url", "https://a.example/"}}});
      Json block{{"serviceId", "web"}, {"data", {{"type", "vexa:web_search"}, {"query", "pages"}, {"items", items}}}};
      res.set_content(base::json::dump(Json{{"content", "Found a page."}, {"data", Json::array({block})}}),
                      "application/json");
    });
    // Set before the mind is built further down, so the turn goes to the loopback server.
    setenv("ORVANE_GATEWAY_URL", gateway_->url("").c_str(), 1);

    // Only this fixture lets views other than "main" listen: the product's rules do not.
    framework::AccessTable access;
    access.add("plugin:event|listen", framework::Grant{std::nullopt, {"*"}, {"*"}, std::nullopt});
    // The child's document has a remote origin, so it gets its own grant, tied to that origin, the
    // window "main" and the view "child".
    access.add(
        "plugin:event|listen",
        framework::Grant{framework::UrlPattern::compile("http://child.test"), {"main"}, {"child"}, std::nullopt});
    app_ =
        listening_app::launch({{"main", "index.html", "Main", 700, 500}, {"second", "index.html", "Second", 400, 300}},
                              kRecorder, std::move(access));
    ASSERT_NE(app_, nullptr);
    for (const char* label : {"main", "second"}) {
      WebKitWebView* v = app_->webview(label);
      ASSERT_NE(v, nullptr);
      // window.calls exists only once the page's script has run; the listen calls below go through
      // it.
      ASSERT_TRUE(spin_until([v] { return page_eval(v, "return typeof window.calls") == "function"; }));
    }
    // A page of the main window, as a tab is, with a channel that may only listen.
    auto child = app_->create_child_webview("main", "child", "");
    ASSERT_TRUE(child) << child.error();
    app_->open_remote_channel(*child, "plugin:event|listen");
    // The base URL gives this document the origin that the second grant names.
    webkit_web_view_load_html(
        *child, (std::string("<!doctype html><script>") + listening_app::kCalls + kRecorder + "</script>").c_str(),
        "http://child.test/");
    ASSERT_TRUE(spin_until([v = *child] { return page_eval(v, "return typeof window.calls") == "function"; }));

    // Three views times six names makes 18 listen calls. Without them, an empty list in "second"
    // or "child" would prove nothing about routing.
    for (const char* label : {"main", "second", "child"})
      for (const char* event : kEvents) {
        auto answer = page_eval(app_->webview(label), std::string("return await window.calls('plugin:event|listen', "
                                                                  "JSON.stringify({event: '") +
                                                          event + "'}));");
        // A refused listen must stop the setup here, or that view's silence would look like a
        // pass.
        ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << label << " " << event << ": " << answer;
      }

    events_to_ =
        new std::shared_ptr<std::atomic<framework::App*>>(std::make_shared<std::atomic<framework::App*>>(app_));
    agent_runtime::MindOptions options;
    options.emit_main = orvane_desktop::agent_events(*events_to_);
    // Secrets live in memory, so the turn needs no system keyring.
    options.secrets = std::make_shared<const identity_broker::keystore::SecretStore>(
        std::make_shared<identity_broker::keystore::MemoryBackend>());
    state_ = new std::shared_ptr<agent_runtime::AgentState>(std::make_shared<agent_runtime::AgentState>(
        agent_runtime::AgentState{std::make_shared<agent_runtime::OrvaneMind>(std::move(options))}));
  }

  // Returns names without payloads, as JSON text; a page that recorded nothing gives "[]".
  static std::string events(const char* label) {
    return page_eval(app_->webview(label), "return JSON.stringify(window.events)");
  }

  static inline framework::App* app_ = nullptr;
  static inline gui_testing::FixtureServer* gateway_ = nullptr;
  static inline std::shared_ptr<std::atomic<framework::App*>>* events_to_ = nullptr;
  static inline std::shared_ptr<agent_runtime::AgentState>* state_ = nullptr;
};

TEST_F(AgentEvents, AWebTurnAndABrowserStepReachOnlyTheMainView) {
  ipc::CommandTable table;
  agent_runtime::register_commands(table, *state_);
  ipc::Call call;
  call.name = "agent_send_text";
  call.args = Json{{"content", "find pages"}, {"mode", "web"}, {"agentId", "orvane"}, {"demoMode", true}};
  call.caller = {"main", "main", "orvane://localhost/"};
  // Shared with the callback, so a reply that comes after a timed-out wait still writes to live
  // memory.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(table.dispatch(std::move(call), [replied](ipc::Reply) { replied->store(true); }));
  ASSERT_TRUE(spin_until([&] { return replied->load(); }, std::chrono::seconds(60)));

  // The closing bracket is left off so that the same prefix serves both expected lists, before and
  // after the browser step.
  const std::string turn = R"(["agent:searching","agent:action_result","agent:token","agent:response")";
  // The command's reply and the page's events arrive by separate routes, so the list needs a wait
  // of its own.
  ASSERT_TRUE(spin_until([&] { return events("main") == turn + "]"; })) << events("main");

  // The browser agent's step report goes the same way.
  auto deps = agent_runtime::browser::default_deps(*state_);
  ASSERT_TRUE(deps.emit_main);
  deps.emit_main("chat-browser:step", Json{{"chatId", "c1"}, {"turnId", "t1"}, {"index", 1}});
  const std::string want = turn + R"(,"chat-browser:step"])";
  ASSERT_TRUE(spin_until([&] { return events("main") == want; })) << events("main");
  // Absence cannot be waited for. The pause gives a repeated or misrouted event time to land
  // before the three lists are compared.
  spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events("main"), want);
  EXPECT_EQ(events("child"), "[]");
  EXPECT_EQ(events("second"), "[]");
}

}  // namespace
