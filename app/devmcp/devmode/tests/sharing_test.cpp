// Tab labels, agent reach under each scope, sharing and closing tabs, and
// what a connected agent hears over the real socket.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "devmode/devmcp.h"
#include "devmode/labels.h"
#include "devtools/transport.h"
#include "mcp/line_client.h"
#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using base::json::Json;
using devmode::DevMcp;
using devtools::policy::Scope;
using devtools::policy::Settings;
using orvane_test::run;

// Keeps the settings file, the audit log and the dev folder under the one directory the test
// passes in.
devmode::Places places_in(const fs::path& dir) {
  return {dir / "devmcp-settings.json", dir / "devmcp-audit.log", devtools::transport::DevPaths::in(dir / "dev")};
}

TEST(Labels, OnlyLabelsThatMapBackAreTabs) {
  // Stands in for the lookup of known app labels. The two orvane-app- ids below differ only in its
  // answer: the known one is its own label, the other has none.
  const auto knows = [](std::string_view l) { return l == "orvane-app-known"; };
  struct Case {
    std::string id;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"t1", "orvane-tab-t1"},
      {"streaming-app-x", "orvane-tab-streaming-app-x"},
      {"orvane-app-known", "orvane-app-known"},
      {"orvane-app-other", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(devmode::label_of_tab(c.id, knows), c.label);
  }
  // The way back refuses a label without the tab prefix, and also the bare prefix, which would
  // otherwise give an empty id.
  EXPECT_FALSE(devmode::tab_of_label("main"));
  EXPECT_FALSE(devmode::tab_of_label("orvane-tab-"));
  EXPECT_TRUE(devmode::tab_of_label("orvane-tab-streaming-app-x")->streaming);
}

TEST(Sharing, AgentReachFollowsScopeEnabledAndTheSharedSet) {
  struct Case {
    bool enabled;
    Scope scope;
    const char* tab;
    bool reachable;
  };
  // The shared set decides only under Scope::Shared: "other" is never shared, yet Browser reaches
  // it. A streaming tab needs BrowserAndStreaming even when it is shared, and enabled = false
  // overrides scope and sharing alike.
  const Case cases[] = {
      {true, Scope::Shared, "shared", true},
      {true, Scope::Shared, "other", false},
      {true, Scope::Shared, "streaming-app-x", false},  // shared, but streaming
      {true, Scope::Browser, "other", true},
      {true, Scope::Browser, "streaming-app-x", false},
      {true, Scope::BrowserAndStreaming, "other", true},
      {true, Scope::BrowserAndStreaming, "streaming-app-x", true},
      {true, Scope::BrowserAndStreaming, "", false},
      {true, Scope::BrowserAndStreaming, "orvane-app-unknown", false},
      {false, Scope::BrowserAndStreaming, "shared", false},
      {false, Scope::Shared, "shared", false},
  };
  orvane_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tab) + " " + std::string(devtools::policy::scope_name(c.scope)));
    Settings s;
    s.enabled = c.enabled;
    s.scope = c.scope;
    DevMcp dev(places_in(dir.path), s);
    // Sharing has to succeed in the disabled rows too, so that their false comes from the switch
    // and not from a tab that was never shared.
    ASSERT_TRUE(dev.set_tab_shared("shared", true));
    ASSERT_TRUE(dev.set_tab_shared("streaming-app-x", true));
    EXPECT_EQ(dev.agent_reachable(c.tab), c.reachable);
    // Without an errors-only capture the agents' log keeps what they may reach.
    EXPECT_EQ(dev.capture_full(c.tab), c.reachable);
  }
}

TEST(Sharing, ShareUnshareAndCloseEmitWhatTheInterfaceNeeds) {
  orvane_test::TempDir dir;
  DevMcp dev(places_in(dir.path), Settings{});
  // Attached after dev is built, so the counts below start from zero with the first sharing call.
  orvane_test::Events events;

  // The message is the id followed by " is not a tab", hence the leading space for an empty id.
  EXPECT_EQ(dev.set_tab_shared("", true).error(), " is not a tab");
  EXPECT_EQ(dev.set_tab_shared("orvane-app-x", true).error(), "orvane-app-x is not a tab");
  EXPECT_TRUE(events.seen().empty());

  ASSERT_TRUE(dev.set_tab_shared("b", true));  // no tab open with that id: still shared
  ASSERT_TRUE(dev.set_tab_shared("a", true));
  // "b" was shared before "a", so this also pins that the list is sorted by id and not by time of
  // sharing.
  EXPECT_EQ(dev.status().sharedTabs, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(dev.set_tab_shared("never-shared", false));  // no error, events still sent
  auto seen = events.seen();
  // Three accepted calls send two events each, 3 x 2 = 6, and the refused ones none. Indexes 4 and
  // 5 therefore belong to the "never-shared" call.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[4].first, "main devmcp:tab-shared");
  EXPECT_EQ(seen[4].second, (Json{{"tabId", "never-shared"}, {"shared", false}}));
  EXPECT_EQ(seen[5].first, "main devmcp:status");
  EXPECT_EQ(seen[5].second["sharedTabs"], (Json{"a", "b"}));

  dev.tab_closed("unrelated");
  EXPECT_EQ(events.seen().size(), 6u);  // a tab that was not shared: no status
  dev.tab_closed("a");
  seen = events.seen();
  // Closing a shared tab adds a single event, 6 + 1 = 7, which carries the remaining list.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[6].second["sharedTabs"], (Json{"b"}));
  EXPECT_FALSE(dev.is_shared("a"));
}

// An agent over the real socket: its session survives a group change and a
// share, and it hears each list change.
TEST(Sharing, AConnectedAgentHearsListChangesAndKeepsItsSession) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  auto dev = std::make_shared<DevMcp>(p, Settings{});
  Settings s;
  s.enabled = true;
  ASSERT_TRUE(run(dev->apply_settings(s)));
  // Created only after the settings were applied: an event sent by that call would upset the exact
  // counts of one below.
  orvane_test::Events events;

  int fd = orvane_test::raw_connect(p.paths->socket);
  ASSERT_GE(fd, 0);
  orvane_test::LineClient c(fd);
  // The hello line with the token goes out before any JSON-RPC. Its answer is consumed by line(),
  // so that the later message() calls start at the initialize answer.
  c.write(devtools::transport::hello_line({1, *devtools::transport::read_token(*p.paths)}));
  ASSERT_TRUE(c.line());
  c.send({{"jsonrpc", "2.0"},
          {"id", 0},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-06-18"},
            {"capabilities", Json::object()},
            {"clientInfo", {{"name", "test-agent"}, {"version", "2.1"}}}}}});
  auto init = c.message();
  ASSERT_TRUE(init && init->contains("result")) << (init ? init->dump() : "no answer");
  c.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  // The connect event refreshes the remembered clients without a status request;
  // the status event follows the client event.
  for (int i = 0; i < 500 && (events.count("main devmcp:client") == 0 || events.count("main devmcp:status") == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop waits at most 500 x 10 ms = 5 s for both events. A timeout shows up here as a count
  // of 0, a repeated event as 2.
  ASSERT_EQ(events.count("main devmcp:client"), 1u);
  EXPECT_EQ(events.count("main devmcp:status"), 1u);
  auto status = dev->status();
  ASSERT_EQ(status.clients.size(), 1u);
  EXPECT_EQ(status.clients[0].name, "test-agent");
  EXPECT_EQ(status.clients[0].version, "2.1");

  s.groups.evaluate = true;
  ASSERT_TRUE(run(dev->apply_settings(s)));
  // Reads two messages and compares them in order. One that does not come leaves the vector short,
  // so the comparison fails.
  std::vector<std::string> methods;
  for (int i = 0; i < 2; ++i)
    if (auto m = c.message()) methods.push_back(m->value("method", ""));
  EXPECT_EQ(methods,
            (std::vector<std::string>{"notifications/tools/list_changed", "notifications/resources/list_changed"}));

  // Sharing a tab changes the resources but not the tools, so a tools notification arriving first
  // would fail the check.
  ASSERT_TRUE(dev->set_tab_shared("t1", true));
  auto m = c.message();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value("method", ""), "notifications/resources/list_changed");

  // The answer on the same connection shows that the session outlived both changes. A surplus
  // notification would be read in place of the answer and fail the id check.
  c.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
  auto pong = c.message();
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["id"], 1);

  ASSERT_TRUE(run(dev->disconnect()));
  EXPECT_TRUE(dev->status().clients.empty());
  EXPECT_FALSE(c.message());  // the session was ended
}

}  // namespace
