/*
 * Exercises an MCP server over its local socket, through a ServerFixture that supplies the server,
 * its paths, its token and a FakeHost recording client events. A test opens bridges, which present
 * a token and get one reply line; admitted ones then speak JSON-RPC, one message per line. Session
 * counts and host events change outside the test's own calls, so they are waited for with
 * eventually(). To prove that nothing was sent, a test sends a ping and checks that the ping's
 * answer is the next line. A few tests call Shared or roots_of_answer directly.
 */
#include "devtools/server/server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server_fixture.h"

using namespace orvane_test;
namespace t = devtools::transport;
namespace policy = devtools::policy;
namespace capture = devtools::capture;

namespace {
const std::string kOk = R"({"ok":true})";
// reply_line() ends its text with a newline while Bridge::reply holds the line without one, so
// comparisons with it append "\n" to the reply.
std::string too_many() {
  return t::reply_line({false, std::string(t::kTooManySessions)});
}
}  // namespace

// Ids count admitted sessions, starting at 1. The refused fifth bridge uses none up, and closing
// session 2 does not free its number: the next admitted bridge becomes 5.
TEST(McpServer, FourSessionsAtOnceAndIdsAreNeverReused) {
  ServerFixture f;
  ASSERT_TRUE(f.server);
  std::vector<ServerFixture::Bridge> bridges;
  for (int i = 0; i < 4; ++i) {
    bridges.push_back(f.bridge());
    ASSERT_EQ(bridges.back().reply, kOk);
  }
  auto fifth = f.bridge();
  EXPECT_EQ(fifth.reply + "\n", too_many());
  EXPECT_TRUE(fifth.client->closed());
  auto clients = f.server->clients();
  ASSERT_EQ(clients.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(clients[i].sessionId, i + 1);
    EXPECT_FALSE(clients[i].name);  // not initialized yet
  }
  // A client that has not sent its name yet has no name key in the JSON at all, rather than a null
  // one. The doubled braces are fmt's escape for literal ones.
  EXPECT_EQ(clients[0].to_json().dump(), fmt::format(R"({{"sessionId":1,"connectedAt":{}}})", clients[0].connectedAt));
  bridges[1].client->close();
  // The slot is freed when the server notices the closed connection, not when close() returns;
  // connecting before that could still meet the limit of four.
  ASSERT_TRUE(eventually([&] { return f.sessions() == 3; }));
  auto next = f.bridge();
  ASSERT_EQ(next.reply, kOk);
  ASSERT_TRUE(eventually([&] { return f.server->clients().back().sessionId == 5; }));
}

TEST(McpServer, InitializedRightBehindInitializeSeesTheClient) {
  ServerFixture f;
  auto b = f.bridge();
  // Both messages go out in one write, so the second can already be waiting while the first is
  // handled. The name from initialize must be stored before the notification raises the host
  // event, or the event would lack "piped".
  b.client->write(base::json::dump(request(1, "initialize", {{"clientInfo", {{"name", "piped"}, {"version", "2"}}}})) +
                  "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n");
  ASSERT_TRUE(eventually([&] { return f.host->clients().size() == 1; }));
  EXPECT_EQ(f.host->clients()[0].clientName, "piped");
}

TEST(McpServer, WrongTokenLeavesTheTableAlone) {
  ServerFixture f;
  auto bad = f.bridge(std::string(64, '0'));
  EXPECT_EQ(bad.reply + "\n", t::reply_line({false, std::string(t::kBadToken)}));
  EXPECT_EQ(f.sessions(), 0u);
  // The id counter is still at 0, so a refused token costs neither a table entry nor a session
  // number.
  EXPECT_EQ(f.server->shared()->sessions().next.load(), 0u);
}

TEST(McpServer, ClientEventsOnlyForInitializedClients) {
  ServerFixture f;
  auto quiet = f.bridge();
  auto agent = f.bridge();
  // The name is 200 letters plus a line break and one more letter. The host must see it cut to 80
  // characters followed by an ellipsis, which is the three UTF-8 bytes E2 80 A6 checked below.
  auto init = ServerFixture::initialize(*agent.client, Json::object(), std::string(200, 'n') + "\nx");
  EXPECT_EQ(init["result"]["serverInfo"], (Json{{"name", "orvane"}, {"version", "0.2.1"}}));
  ASSERT_TRUE(eventually([&] { return f.host->clients().size() == 1; }));
  auto connected = f.host->clients()[0];
  EXPECT_EQ(connected.state, "connected");
  // The quiet bridge connected first and holds id 1, so the agent is session 2.
  EXPECT_EQ(connected.sessionId, 2u);
  EXPECT_EQ(*connected.clientName, std::string(80, 'n') + "\xE2\x80\xA6");
  EXPECT_EQ(*connected.clientVersion, "1.0");
  EXPECT_EQ(f.server->shared()->client_name(2), connected.clientName);
  EXPECT_FALSE(f.server->shared()->client_name(1));
  // A call that belongs to no session is attributed to the application itself, whereas an
  // uninitialized session such as 1 has no name.
  EXPECT_EQ(f.server->shared()->client_name(std::nullopt), "Orvane");
  quiet.client->close();
  agent.client->close();
  ASSERT_TRUE(eventually([&] { return f.sessions() == 0; }));
  // Two sessions end but the list grows by one event, from 1 to 2. The quiet session closes first,
  // so an event for it would show up as entry 1 with session id 1.
  ASSERT_TRUE(eventually([&] { return f.host->clients().size() == 2; }));
  auto gone = f.host->clients()[1];
  EXPECT_EQ(gone.state, "disconnected");
  EXPECT_EQ(gone.sessionId, 2u);
  // The disconnect event carries the session id without name or version; a receiver has to match
  // it to the earlier connected event by id.
  EXPECT_FALSE(gone.clientName);
  EXPECT_FALSE(gone.clientVersion);
}

// The order matters: if sessions ended before the token changed, a bridge that reconnects at once
// with the old token could get back in. The looping thread tries to hit exactly that gap.
TEST(McpServer, DisconnectAllRotatesThenEndsEverySession) {
  ServerFixture f;
  std::string old = f.token();
  auto a = f.bridge();
  auto b = f.bridge();
  ServerFixture::initialize(*b.client);
  // A bridge that reconnects in a loop with the token it read once.
  std::atomic<bool> stop{false};
  std::atomic<int> admitted_after{0};
  std::atomic<bool> rotated{false};
  std::thread looper([&] {
    while (!stop) {
      // Read before connecting, so an attempt that began before the rotation and was admitted in
      // time is not counted as a failure.
      bool after = rotated;
      auto again = f.bridge(old);
      if (after && again.reply == kOk) ++admitted_after;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(f.server->disconnect_all());
  rotated = true;
  // Leaves time for attempts that start after the rotation; without them the zero checked below
  // would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  // Joining before the session count is checked makes sure that no further bridge from the loop
  // can appear.
  looper.join();
  EXPECT_EQ(admitted_after.load(), 0);
  EXPECT_TRUE(a.client->closed());
  EXPECT_TRUE(b.client->closed());
  ASSERT_TRUE(eventually([&] { return f.sessions() == 0; }));
  EXPECT_NE(f.token(), old);
  EXPECT_EQ(f.bridge(old).reply + "\n", t::reply_line({false, std::string(t::kBadToken)}));
  EXPECT_EQ(f.bridge().reply, kOk);
}

TEST(McpServer, DisconnectAllEndsSessionsEvenWhenTheTokenCannotBeWritten) {
  ServerFixture f;
  auto a = f.bridge();
  ASSERT_EQ(a.reply, kOk);
  // A directory where the temporary token file goes makes the write fail.
  std::filesystem::create_directory(f.paths.dir / ".token.tmp");
  auto r = f.server->disconnect_all();
  // The failure is reported to the caller, yet the sessions are closed all the same: ending them
  // does not depend on the new token reaching the disk.
  EXPECT_FALSE(r);
  EXPECT_TRUE(a.client->closed());
  ASSERT_TRUE(eventually([&] { return f.sessions() == 0; }));
}

TEST(McpServer, StopLeavesNoSocketOrToken) {
  ServerFixture f;
  auto a = f.bridge();
  ASSERT_EQ(a.reply, kOk);
  // By the time stop() returns, the client is closed and both files are gone, so the checks that
  // follow need no waiting.
  f.server->stop();
  EXPECT_TRUE(a.client->closed());
  EXPECT_FALSE(std::filesystem::exists(f.paths.socket));
  EXPECT_FALSE(std::filesystem::exists(f.paths.token));
  EXPECT_LT(raw_connect(f.paths.socket), 0);
}

TEST(McpServer, LiveSocketIsNeverTakenOver) {
  ServerFixture first;
  ASSERT_TRUE(first.server);
  // Starts on the paths the first server is already using. The attempt must fail without touching
  // the live socket, which the later bridge to the first server confirms.
  auto second = srv::McpServer::start(first.host, first.paths, nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), first.paths.socket.string() + " is in use by another running Orvane");
  EXPECT_EQ(first.bridge().reply, kOk);
  // Once the first one is gone its socket is dead and replaced.
  TempDir tmp;
  auto paths = t::DevPaths::in(tmp.path / "dev");
  ASSERT_TRUE(t::prepare_dir(paths));
  // Closing a listening Unix socket leaves its file behind. This makes the state a crashed process
  // would leave: the path exists but nobody answers on it, so start() may replace it.
  int dead = raw_listen(paths.socket);
  ::close(dead);
  auto third = srv::McpServer::start(first.host, paths, nullptr);
  ASSERT_TRUE(third) << third.error().display();
}

TEST(McpServer, ListChangedReachesOnlyInitializedSessions) {
  ServerFixture f;
  auto started = f.bridge();
  auto waiting = f.bridge();
  ServerFixture::initialize(*started.client);
  // The initialized notification has no reply, so the host event is the sign that the server has
  // handled it. Notifying earlier could miss the session.
  ASSERT_TRUE(eventually([&] { return !f.host->clients().empty(); }));
  f.server->notify_tools_changed();
  f.server->notify_resources_changed();
  EXPECT_EQ(*started.client->line(), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  EXPECT_EQ(*started.client->line(), R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed"})");
  // The uninitialized session got nothing: its first line is the answer to a ping.
  waiting.client->send(request(1, "ping"));
  EXPECT_EQ(*waiting.client->line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// A notification needs a subscription to the tab's errors, developer mode on, a tab visible under
// the current scope, and at least one group whose kind is switched on. The table breaks one
// condition at a time.
TEST(McpServer, ErrorNotificationsOnlyWhenTheTabIsVisibleAndTheKindIsOn) {
  ServerFixture f;
  policy::Settings on;
  on.enabled = true;
  f.host->set_settings(on);
  f.host->set_tabs({srv::TabInfo{"t1", "", "http://127.0.0.1/", policy::TabKind::Browser, true, true, {}}});
  auto follower = f.bridge();
  auto other = f.bridge();
  ServerFixture::initialize(*follower.client);
  ServerFixture::initialize(*other.client);
  follower.client->send(request(1, "resources/subscribe", {{"uri", "orvane://tabs/t1/errors"}}));
  ASSERT_EQ(*follower.client->line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");

  capture::ErrorGroup console{"g1", capture::ErrorKind::Console, 1, "boom"};
  capture::ErrorGroup http{"g2", capture::ErrorKind::Http, 1, "500"};
  // The variants are copies of the working settings with one field changed, so a differing result
  // can be put down to that field.
  policy::Settings off = on;
  off.enabled = false;
  policy::Settings browser = on;
  browser.scope = policy::Scope::Browser;
  policy::Settings no_console = on;
  no_console.groups.console = false;
  struct Case {
    const char* name;
    policy::Settings settings;
    bool streaming, shared;
    std::vector<capture::ErrorGroup> groups;
    bool sent;
  };
  const Case cases[] = {
      {"developer mode off", off, false, true, {console}, false},
      {"streaming under browser", browser, true, true, {console}, false},
      {"not shared under shared", on, false, false, {console}, false},
      {"no groups", on, false, true, {}, false},
      {"console kinds with console off", no_console, false, true, {console}, false},
      {"network kind with console off", no_console, false, true, {console, http}, true},
      {"shared browser tab", on, false, true, {console}, true},
  };
  // The same session runs through the whole table, so each round must read every line it caused.
  // In the mixed case, console is off but the http group alone is enough to send.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.host->set_settings(c.settings);
    f.server->notify_errors("t1", c.streaming, c.shared, c.groups);
    // A ping after the call shows whether a notification came first.
    follower.client->send(request("p", "ping"));
    auto first = follower.client->line();
    if (c.sent) {
      EXPECT_EQ(
          *first,
          R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"orvane://tabs/t1/errors"}})");
      // The notification came first, so the ping's answer is still unread; leaving it would shift
      // the lines of the next case.
      first = follower.client->line();
    }
    EXPECT_EQ(*first, R"({"jsonrpc":"2.0","id":"p","result":{}})");
  }
  other.client->send(request("q", "ping"));
  // This session is initialized but never subscribed. Its first line after seven cases, two of
  // which notified the follower, is the answer to its own ping.
  EXPECT_EQ(*other.client->line(), R"({"jsonrpc":"2.0","id":"q","result":{}})");
}

TEST(Shared, RootsOfEverySessionAndOfOne) {
  TempDir tmp;
  auto project = tmp.path / "proj";
  std::filesystem::create_directories(project / ".git");
  auto plain = tmp.path / "plain";
  std::filesystem::create_directories(plain);
  ServerFixture f;
  auto a = f.bridge();
  ServerFixture::initialize(*a.client, {{"roots", Json::object()}});
  // The client is asked for its roots once it reports itself initialized.
  auto ask = a.client->message();
  ASSERT_TRUE(ask);
  ASSERT_EQ((*ask)["method"], "roots/list");
  // Five URIs go in and two come out: the plain file URI and the localhost one, both naming the
  // project. Another host, the https scheme and the directory without .git are dropped.
  Json roots = Json::array();
  for (auto uri :
       {"file://" + project.string(), "file://localhost" + project.string(), "file://elsewhere" + project.string(),
        "https://example.com" + project.string(), "file://" + plain.string()})
    roots.push_back(Json{{"uri", uri}});
  // The answer must repeat the id of the server's own request, since that is how JSON-RPC pairs
  // the two.
  a.client->send({{"jsonrpc", "2.0"}, {"id", (*ask)["id"]}, {"result", {{"roots", roots}}}});
  ASSERT_TRUE(eventually([&] { return f.server->shared()->all_client_roots().size() == 2; }));
  // The same directory given twice is listed twice; the result is not deduplicated.
  EXPECT_EQ(f.server->shared()->all_client_roots(), (std::vector<std::filesystem::path>{project, project}));
  // A client without the capability is never asked; roots/list_changed asks anyway.
  auto b = f.bridge();
  ServerFixture::initialize(*b.client);
  b.client->send(request(1, "ping"));
  EXPECT_EQ(*b.client->line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  b.client->send({{"jsonrpc", "2.0"}, {"method", "notifications/roots/list_changed"}});
  auto asked = b.client->message();
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["method"], "roots/list");
}

TEST(Roots, FirstTwentyFileUrisInClientOrder) {
  Json roots = Json::array();
  for (int i = 0; i < 30; ++i) roots.push_back(Json{{"uri", fmt::format("file:///r{}", i)}});
  // The two unusable entries are put in front of r0 to r29. They do not count towards the limit of
  // 20, so the last one kept is r19 and not r17.
  roots.insert(roots.begin(), Json{{"uri", "https://example.com/x"}});
  roots.insert(roots.begin(), Json{{"name", "no uri"}});
  auto kept = srv::roots_of_answer({{"roots", roots}});
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "/r0");
  EXPECT_EQ(kept.back(), "/r19");
  // A roots value that is not a list gives an empty result instead of an error.
  EXPECT_TRUE(srv::roots_of_answer(Json{{"roots", "x"}}).empty());
}

TEST(Shared, DetachedSessionsAreNamedAndForgotten) {
  auto host = std::make_shared<FakeHost>();
  auto shared = srv::Shared::detached(host, nullptr);
  EXPECT_EQ(shared->paths().dir, std::filesystem::temp_directory_path() / "orvane-inprocess-unused");
  // The directory is a mere placeholder path: creating a detached Shared must not make it on disk.
  EXPECT_FALSE(std::filesystem::exists(shared->paths().dir));
  EXPECT_EQ(shared->token().get(), "");
  shared->name_session(srv::kInProcessBase, "orvane-chat:c1");
  EXPECT_EQ(shared->client_name(srv::kInProcessBase), "orvane-chat:c1");
  shared->forget_session(srv::kInProcessBase);
  // After forgetting, the id has no name, just like one that was never named.
  EXPECT_FALSE(shared->client_name(srv::kInProcessBase));
}

// A replay held at a gate must not outlive the server that runs it.
TEST(McpServer, StoppingStopsEveryRegisteredReplay) {
  ServerFixture f;
  ASSERT_TRUE(f.server);
  // The test keeps its own pointers to both controls, so their state can still be read after the
  // server has stopped.
  auto held = devtools::savedexec::RunControl::make("play-00000000000a", "login", 0, true);
  auto other = devtools::savedexec::RunControl::make("play-00000000000b", "cart", 0, false);
  f.server->shared()->controls().register_control(held);
  f.server->shared()->controls().register_control(other);
  f.server->stop();
  EXPECT_TRUE(held->stopped());
  EXPECT_TRUE(other->stopped());
}
