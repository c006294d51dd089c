// The developer-mode commands through a real command table: the caller and
// start-up checks, the settings commands and start-up from the saved file.
// Each test runs in its own process, so each starts before init().
#include "devmode/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "base/fs.h"
#include "devmode/devmcp.h"
#include "devtools/capture/drain.h"
#include "devtools/hub/hub.h"
#include "ipc/table.h"
#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using ipc::Json;

// The constructor only registers the commands and leaves init() to each test, so a test can look
// at the replies on both sides of start-up.
class DevModeCommands : public testing::Test {
 protected:
  DevModeCommands() { devmode::register_commands(table_); }

  // Builds the same paths from the temporary folder on each call, so a test can hand one copy to
  // init() and use another to look for the files.
  devmode::Places places() const {
    return {dir_.path / "devmcp-settings.json", dir_.path / "devmcp-audit.log",
            devtools::transport::DevPaths::in(dir_.path / "dev")};
  }

  // Sends one command under the given webview label and blocks on a future until the reply
  // arrives, so it works whether the handler answers inline or from another thread. The callback
  // refers to the local promise, which stays alive because get() waits here.
  ipc::Reply call(const std::string& name, Json args = Json::object(), const std::string& webview = "main") {
    std::promise<ipc::Reply> done;
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {webview, webview, "orvane://localhost/"};
    EXPECT_TRUE(table_.dispatch(std::move(c), [&](ipc::Reply r) { done.set_value(std::move(r)); }));
    return done.get_future().get();
  }

  orvane_test::TempDir dir_;
  ipc::CommandTable table_;
};

// Runs before init() on purpose. A foreign webview must get the caller error although start-up is
// also missing, which proves the order of the two checks; the main window then gets the start-up
// error.
TEST_F(DevModeCommands, EveryCommandChecksTheCallerFirstThenStartUp) {
  // The arguments are filled in for each command, so that a complaint about a missing argument
  // cannot hide the two errors being compared.
  const std::pair<const char*, Json> commands[] = {
      {"devmcp_get_settings", Json::object()},
      {"devmcp_set_settings", Json{{"settings", Json::object()}}},
      {"devmcp_status", Json::object()},
      {"devmcp_disconnect", Json::object()},
      {"devmcp_set_tab_shared", Json{{"tabId", "t1"}, {"shared", true}}},
      {"devtools_watch", Json{{"tabId", "t1"}, {"on", true}}},
      {"devtools_errors_list", Json{{"tabId", "t1"}}},
      {"devtools_errors_summary", Json::object()},
      {"devtools_errors_mark_seen", Json{{"tabId", "t1"}}},
      {"devtools_errors_clear", Json{{"tabId", "t1"}}},
  };
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, args, "orvane-tab-1").error(),
              "Developer mode commands are only available to Orvane's main window");
    EXPECT_EQ(call(name, args).error(), "Developer mode is not initialised yet");
  }
}

TEST_F(DevModeCommands, SettingsAreRefusedWholeBeforeTheBodyRuns) {
  devmode::init(places());
  // In order: a string where a boolean belongs, an unknown scope name, an array instead of an
  // object, and no settings key at all.
  const Json bad[] = {
      Json{{"settings", Json{{"enabled", "yes"}}}},
      Json{{"settings", Json{{"scope", "everything"}}}},
      Json{{"settings", Json::array()}},
      Json::object(),
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(call("devmcp_set_settings", args));
  }
  // A refused call must leave no trace: no file on disk, and enabled still at its default of
  // false.
  EXPECT_FALSE(fs::exists(*places().settings_path));
  EXPECT_EQ(call("devmcp_get_settings").value()["enabled"], false);
}

// Sends a single key and expects the rest to be filled with defaults, both in the answer and in
// the file.
TEST_F(DevModeCommands, SettingEnabledAloneWritesEveryKeyAndAnswersTheStatus) {
  devmode::init(places());
  orvane_test::Events events;
  auto status = call("devmcp_set_settings", Json{{"settings", Json{{"enabled", true}}}}).value();
  EXPECT_EQ(status["listening"], true);
  EXPECT_EQ(status["settings"]["scope"], "shared");
  auto file = base::fs::read_file(*places().settings_path).value();
  // rfind with position 0 tests for a prefix, which pins the two-space indent and the order of the
  // first keys. The next check pins that the text ends without a newline.
  EXPECT_EQ(file.rfind("{\n  \"enabled\": true,\n  \"scope\": \"shared\",\n  \"groups\": {\n", 0), 0u) << file;
  EXPECT_NE(file.back(), '\n');
  EXPECT_EQ(events.count("main devmcp:status"), 1u);
  auto got = call("devmcp_get_settings").value();
  EXPECT_EQ(got["enabled"], true);
  EXPECT_EQ(got.begin().key(), "compactTools");  // replies sort keys; the file does not
  EXPECT_EQ(call("devmcp_status").value()["listening"], true);
  EXPECT_EQ(call("devmcp_disconnect").value(), Json());
  // One event came from the settings change and one from the disconnect; the two reads in between,
  // devmcp_get_settings and devmcp_status, sent none.
  EXPECT_EQ(events.count("main devmcp:status"), 2u);
  auto off = call("devmcp_set_settings", Json{{"settings", Json{{"enabled", false}}}}).value();
  EXPECT_EQ(off["listening"], false);
  // Switching off must also remove the socket from disk, not just report that listening has
  // stopped.
  EXPECT_FALSE(fs::exists(places().paths->socket));
}

TEST_F(DevModeCommands, EnabledAloneInTheFileStartsTheServerAtLaunch) {
  std::ofstream(*places().settings_path) << R"({"enabled":true})";
  devmode::init(places());
  auto dev = devmode::state();
  ASSERT_TRUE(dev);
  // The server may come up after init() has returned, so this polls for at most 200 x 10 ms, about
  // two seconds, and leaves the verdict to the check below.
  for (int i = 0; i < 200 && !dev->listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(dev->listening());
  EXPECT_TRUE(fs::exists(places().paths->socket));
  // Start-up fills the missing keys in memory only; the short text written above must still be
  // there byte for byte.
  EXPECT_EQ(base::fs::read_file(*places().settings_path).value(), R"({"enabled":true})");
  // A second init changes nothing.
  devmode::init(devmode::Places{});
  EXPECT_EQ(devmode::state(), dev);
}

// The counter shows how far each call got: 0 after the foreign webview is turned away, 1 after a
// main window call that still fails for want of init(), and 2 after the call that succeeds.
TEST_F(DevModeCommands, DisconnectStopsTheChatTurnsBeforeStartUpIsChecked) {
  int stopped = 0;
  devmode::set_chat_stopper([&] { ++stopped; });
  EXPECT_EQ(call("devmcp_disconnect", Json::object(), "orvane-tab-1").error(),
            "Developer mode commands are only available to Orvane's main window");
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(call("devmcp_disconnect").error(), "Developer mode is not initialised yet");
  EXPECT_EQ(stopped, 1);
  devmode::init(places());
  EXPECT_TRUE(call("devmcp_disconnect"));
  EXPECT_EQ(stopped, 2);
  // The stopper holds a reference to the local counter, so it has to be removed before the test
  // returns.
  devmode::set_chat_stopper({});
}

// Before init() the tools are an error; afterwards repeated requests must hand out the same
// object, since grants are read back from it below.
TEST_F(DevModeCommands, TheChatToolsExistFromStartUpAndOpenTheChatsTabsHere) {
  EXPECT_EQ(devmode::in_process().error(), "Developer mode is not initialised yet");
  orvane_test::Events events;
  devmode::init(places());
  auto tools = devmode::in_process();
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(devmode::in_process().value(), *tools);

  // The chat's open_tab reaches this object's tab request with the chat as owner.
  const devtools::inprocess::Caller chat{"c9"};
  // open_tab does not finish until the tab is reported as created, so it runs on the shared
  // executor while this thread plays the part of the window that creates the tab.
  auto opening = asio::co_spawn(base::Runtime::instance().executor(),
                                (*tools)->call(chat, "open_tab", {{"url", "https://a.test/"}}), asio::use_future);
  std::string tab;
  // Looks for the request event for up to 400 x 5 ms, about two seconds, and takes the new tab's
  // id from its payload.
  for (int i = 0; i < 400 && tab.empty(); ++i) {
    for (const auto& [name, payload] : events.seen())
      if (name == "main devmcp:open-tab-request") tab = payload["tabId"];
    if (tab.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(tab.starts_with("panel-chat-")) << tab;
  // This is what lets the waiting open_tab finish; without it the get() below would have no reply
  // to collect.
  devmode::state()->tab_created(tab);
  auto reply = opening.get();
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ((*tools)->grant(chat).tabs, std::set<std::string>{tab});
  // The tab belongs to the chat's own grant, and opening it that way must not share it with
  // outside clients.
  EXPECT_FALSE(devmode::state()->is_shared(tab));
}

TEST_F(DevModeCommands, TheDrawersErrorInboxListsMarksAndClears) {
  devmode::init(places());
  auto& store = devmode::state()->capture_hub()->errors();
  EXPECT_EQ(call("devtools_errors_summary").value(), (Json{{"tabs", Json::array()}}));
  auto event = [](std::string message) {
    devtools::errors::ErrorEvent e;
    e.kind = devtools::errors::ErrorKind::Exception;
    e.ts = 1000;
    e.message = std::move(message);
    e.pageUrl = "https://shop.test/";
    return e;
  };
  store.ingest("t1", {event("alpha failed"), event("beta failed")});
  store.ingest("t2", {event("gamma failed")});
  // The cursor after the newest group: passing it back as sinceSeq must return nothing, as checked
  // below.
  const uint64_t next = store.list("t1", 0).nextSeq;

  auto all = call("devtools_errors_list", Json{{"tabId", "t1"}}).value();
  EXPECT_EQ(all["groups"].size(), 2u);
  EXPECT_EQ(all["nextSeq"], next);
  EXPECT_TRUE(call("devtools_errors_list", Json{{"tabId", "t1"}, {"sinceSeq", next}}).value()["groups"].empty());
  EXPECT_EQ(call("devtools_errors_list", Json{{"tabId", "none"}}).value()["groups"], Json::array());

  ASSERT_TRUE(call("devtools_errors_mark_seen", Json{{"tabId", "t1"}}));
  // Marking an unknown tab succeeds but must not create an entry; the summary that follows still
  // holds exactly two tabs.
  ASSERT_TRUE(call("devtools_errors_mark_seen", Json{{"tabId", "none"}}));
  auto tabs = call("devtools_errors_summary").value()["tabs"];
  ASSERT_EQ(tabs.size(), 2u);
  for (const Json& t : tabs) {
    // t1 had two errors and was marked, so it shows total 2 and unseen 0. t2 was not touched and
    // shows 1 and 1, so marking leaves the total alone and stays within its tab.
    EXPECT_EQ(t["total"], t["tabId"] == "t1" ? 2u : 1u) << t.dump();
    EXPECT_EQ(t["unseen"], t["tabId"] == "t1" ? 0u : 1u) << t.dump();
  }
  ASSERT_TRUE(call("devtools_errors_clear", Json{{"tabId", "t2"}}));
  EXPECT_TRUE(call("devtools_errors_list", Json{{"tabId", "t2"}}).value()["groups"].empty());
  devmode::state()->tab_closed("t1");  // a closed tab's inbox goes with it
  EXPECT_TRUE(call("devtools_errors_list", Json{{"tabId", "t1"}}).value()["groups"].empty());
  EXPECT_EQ(call("devtools_errors_list", Json{{"tabId", "t1"}}, "pip").error(),
            "Developer mode commands are only available to Orvane's main window");
}

// The drawer's feed commands: cursors, limits, the clearing choice checked
// before the object, and unknown tabs answering empty.
TEST_F(DevModeCommands, TheDrawersFeedListsAndClears) {
  // Still before init(), so getting the complaint about the choice shows that it is checked first.
  // The capital N shows that the match is case-sensitive.
  EXPECT_EQ(call("devtools_activity_clear", Json{{"tabId", "t1"}, {"what", "Network"}}).error(),
            "what must be 'network', 'console', 'perf' or 'all', not \"Network\"");
  EXPECT_EQ(call("devtools_network_list", Json{{"tabId", "t1"}}).error(), "Developer mode is not initialised yet");
  devmode::init(places());
  auto hub = devmode::state()->capture_hub();
  // The sample drain holds one navigation, two requests and three console entries, which are the
  // row counts the table below expects.
  auto parsed = devtools::capture::parse_page_drain(
      R"({"navs":[{"kind":"load","url":"https://a.example/","ts":1000}],)"
      R"("net":[{"kind":"fetch","url":"https://a.example/one","method":"GET","status":200,"ts":1100},)"
      R"({"kind":"xhr","url":"https://a.example/two","method":"POST","status":500,"ts":1200}],)"
      R"("con":[{"level":"log","text":"a","ts":1100},{"level":"warn","text":"b","ts":1150},)"
      R"({"level":"error","text":"c","ts":1190}]})",
      2000);
  auto& drain = std::get<devtools::capture::PageDrain>(parsed);
  hub->stamp_page(drain);
  devtools::feed::ErrorLinks links;
  hub->feed().ingest_page("t1", drain, true, links);

  auto net = call("devtools_network_list", Json{{"tabId", "t1"}}).value();
  ASSERT_EQ(net["requests"].size(), 2u);
  // The request list's last sequence number. The cases below also pass it to the navigation list
  // and expect no rows there either, so it works as a cursor for both.
  const uint64_t last = net["lastSeq"].get<uint64_t>();
  EXPECT_GT(last, 0u);
  struct Case {
    const char* command;
    Json args;
    const char* list;  // none: the answer is the list
    size_t rows;
  };
  // A limit of 0 is raised to 1 rather than meaning none or unlimited, so two requests or three
  // console entries come back as one row. An unknown tab gives an empty list, not an error.
  for (const Case& c : {
           Case{"devtools_network_list", Json{{"tabId", "t1"}, {"sinceSeq", last}}, "requests", 0},
           Case{"devtools_network_list", Json{{"tabId", "t1"}, {"limit", 0}}, "requests", 1},
           Case{"devtools_network_list", Json{{"tabId", "none"}}, "requests", 0},
           Case{"devtools_console_list", Json{{"tabId", "t1"}}, "entries", 3},
           Case{"devtools_console_list", Json{{"tabId", "t1"}, {"limit", 0}}, "entries", 1},
           Case{"devtools_navigations_list", Json{{"tabId", "t1"}}, nullptr, 1},
           Case{"devtools_navigations_list", Json{{"tabId", "t1"}, {"sinceSeq", last}}, nullptr, 0},
           Case{"devtools_perf_list", Json{{"tabId", "t1"}}, "records", 0},
       }) {
    auto got = call(c.command, c.args);
    ASSERT_TRUE(got) << c.command << " " << got.error();
    // Navigations come back as a bare array, while the other lists sit under a key next to their
    // cursor.
    const Json& rows = c.list ? (*got)[c.list] : *got;
    EXPECT_EQ(rows.size(), c.rows) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(call("devtools_network_list", Json{{"tabId", "none"}}).value()["lastSeq"], 0);
  // A cut list keeps its newest end: of a, b and c only c is left.
  auto newest = call("devtools_console_list", Json{{"tabId", "t1"}, {"limit", 0}}).value()["entries"];
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["text"], "c");

  // Clearing one kind must leave the others alone, so both requests are still listed afterwards.
  ASSERT_TRUE(call("devtools_activity_clear", Json{{"tabId", "t1"}, {"what", "console"}}));
  EXPECT_TRUE(call("devtools_console_list", Json{{"tabId", "t1"}}).value()["entries"].empty());
  EXPECT_EQ(call("devtools_network_list", Json{{"tabId", "t1"}}).value()["requests"].size(), 2u);

  std::vector<devtools::perf::PerfRecord> loads;
  // Thirty loads of one URL, one second apart and with distinct ids, so that there are more than
  // the largest answer the command gives.
  for (int i = 0; i < 30; ++i) {
    devtools::perf::PerfRecord r;
    r.url = "https://a.example/";
    r.nav_id = static_cast<uint64_t>(i + 1);
    r.ts = r.updated_ts = 1000 * (i + 1);
    r.id = "doc" + std::to_string(i);
    loads.push_back(r);
  }
  hub->feed().remember_perf("t9", loads);
  const size_t kept = hub->feed().perf_history("https://a.example/", 1000).size();
  // The store itself must hold at least 20 records, otherwise the case with limit 500 could give a
  // short answer for the wrong reason.
  ASSERT_GE(kept, 20u);
  // Null stands for leaving the limit out, which gives 10. Otherwise the limit is held between 1
  // and 20: 0 gives 1, 500 gives 20, and 3 stays 3.
  for (auto [limit, rows] : {std::pair<Json, size_t>{Json(), 10}, {Json(0), 1}, {Json(500), 20}, {Json(3), 3}}) {
    Json args{{"url", "https://a.example/"}};
    if (!limit.is_null()) args["limit"] = limit;
    EXPECT_EQ(call("devtools_perf_history", args).value().size(), rows) << args.dump();
  }
}

TEST_F(DevModeCommands, TheDrawerWatchNeedsATabOnlyToStart) {
  devmode::init(places());
  auto dev = devmode::state();
  struct Case {
    const char* tab;
    bool on;
    std::string error;
    bool watched;  // afterwards
  };
  // Starting on an app window label is refused, yet stopping on the same label succeeds, so a
  // drawer can always let go. Repeating a start, or stopping a tab that was not watched, succeeds
  // too.
  for (const Case& c : {
           Case{"orvane-app-x", true, "orvane-app-x is not a tab", false},
           Case{"orvane-app-x", false, "", false},
           Case{"t1", true, "", true},
           Case{"t1", true, "", true},
           Case{"t1", false, "", false},
           Case{"t2", false, "", false},
       }) {
    auto r = call("devtools_watch", Json{{"tabId", c.tab}, {"on", c.on}});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->is_null());
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(dev->is_watched(c.tab), c.watched) << c.tab << " " << c.on;
  }
  ASSERT_TRUE(call("devtools_watch", Json{{"tabId", "t3"}, {"on", true}}));
  // Closing the tab must drop the watch by itself, with no stop command sent.
  dev->tab_closed("t3");
  EXPECT_FALSE(dev->is_watched("t3"));
}

}  // namespace
