// The developer-mode object over a real socket folder: starting, stopping and
// failing the server, the status it shows, and the chat agent's entries.
#include "devmode/devmcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "devmode/settings_file.h"
#include "devtools/capture/refresh.h"
#include "devtools/hub/hub.h"
#include "support.h"
#include "test_util.h"
#include "unused_pages.h"

namespace {

namespace fs = std::filesystem;
using devmode::DevMcp;
using devmode::Places;
using devtools::policy::Settings;
using orvane_test::run;

Places places_in(const fs::path& dir) {
  return {dir / "devmcp-settings.json", dir / "devmcp-audit.log", devtools::transport::DevPaths::in(dir / "dev")};
}

std::shared_ptr<DevMcp> make(Places p, Settings s = {}) {
  return std::make_shared<DevMcp>(std::move(p), s);
}

Settings on() {
  Settings s;
  s.enabled = true;
  return s;
}

// Goes through a full on and off cycle and checks the disk as well as the status, because the
// socket and its token must both vanish when the server stops.
TEST(DevMcp, OnStartsTheSocketAndOffRemovesSocketAndToken) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  auto dev = make(p);
  orvane_test::Events events;

  ASSERT_TRUE(run(dev->apply_settings(on())));
  EXPECT_TRUE(dev->status().listening);
  EXPECT_TRUE(fs::exists(p.paths->socket));
  EXPECT_TRUE(fs::exists(p.paths->token));
  // Read back through the ordinary loader, so the saved file must parse to the same record that
  // was applied.
  EXPECT_EQ(devmode::load_settings(p.settings_path), on());

  ASSERT_TRUE(run(dev->apply_settings(Settings{})));
  EXPECT_FALSE(dev->status().listening);
  EXPECT_FALSE(fs::exists(p.paths->socket));
  EXPECT_FALSE(fs::exists(p.paths->token));
  // One status event for each of the two applied settings.
  EXPECT_EQ(events.count("main devmcp:status"), 2u);
}

TEST(DevMcp, WithoutASocketFolderTheStatusCarriesTheReasonWithoutALog) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  // Takes away only the socket paths; the settings path stays, so saving still works and only the
  // start has a reason to fail.
  p.paths.reset();
  auto dev = make(p);
  int errors = 0;
  base::log::set_observer([&](const base::log::Record& r) { errors += r.level == base::log::Level::Error; });
  // Applying succeeds even though no server can start. The failure belongs to the status, not to
  // the result of the save.
  ASSERT_TRUE(run(dev->apply_settings(on())));
  // The observer refers to a local counter, so it is removed as soon as the watched call is over.
  base::log::set_observer({});
  auto s = dev->status();
  EXPECT_FALSE(s.listening);
  EXPECT_EQ(s.error, "no data directory for the MCP socket");
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(s.to_json().contains("socketPath"));
}

TEST(DevMcp, ABindFailureIsLoggedOnceAndShownUntilAStartSucceeds) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  // A regular file occupies the folder's path, which makes the socket folder impossible to create
  // and forces the start to fail.
  std::ofstream(p.paths->dir) << "a file where the socket folder goes";
  auto dev = make(p);
  std::vector<base::log::Record> logged;
  std::mutex m;
  // Records may arrive from the thread that runs the start, so the list is guarded by a mutex.
  base::log::set_observer([&](const base::log::Record& r) {
    std::lock_guard lock(m);
    if (r.level == base::log::Level::Error) logged.push_back(r);
  });
  ASSERT_TRUE(run(dev->apply_settings(on())));
  base::log::set_observer({});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message, "devmcp: could not start the MCP socket");
  ASSERT_EQ(logged[0].fields.size(), 1u);
  EXPECT_EQ(logged[0].fields[0].first, "error");
  auto failed = dev->status();
  EXPECT_FALSE(failed.listening);
  ASSERT_TRUE(failed.error);
  // The status must show the same text that went into the log, so the two cannot tell different
  // stories.
  EXPECT_EQ(*failed.error, logged[0].fields[0].second);
  EXPECT_TRUE(dev->settings().enabled);  // developer mode stays on

  fs::remove(p.paths->dir);
  // Applies the very same settings again: with the obstacle gone, an unchanged record must still
  // cause a new start, and success clears the old error.
  ASSERT_TRUE(run(dev->apply_settings(on())));
  EXPECT_TRUE(dev->status().listening);
  EXPECT_FALSE(dev->status().error);
}

// The raw value 5 survives in the record, the status and the file, while the accessor that the
// code works with raises it to the floor of 100. Saving the clamped value instead would silently
// rewrite the user's choice.
TEST(DevMcp, OutOfRangeSlowThresholdIsStoredAndShownButUsedClamped) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  auto dev = make(p);
  Settings s;
  s.slowApiMs = 5;
  ASSERT_TRUE(run(dev->apply_settings(s)));
  EXPECT_EQ(dev->settings().slowApiMs, 5u);
  EXPECT_EQ(dev->settings().slow_api_ms(), 100u);
  EXPECT_EQ(dev->status().to_json()["settings"]["slowApiMs"], 5);
  EXPECT_EQ(devmode::load_settings(p.settings_path).slowApiMs, 5u);
}

TEST(DevMcp, AFailedSaveChangesNothing) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  // A folder at the settings path makes save_settings refuse with EISDIR, whose system text
  // appears in the expected message below.
  fs::create_directory(*p.settings_path);
  auto dev = make(p);
  orvane_test::Events events;
  auto r = run(dev->apply_settings(on()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not save Developer settings: Is a directory");
  // After a failed save the record in memory, the server and the window must all remain as they
  // were, so no event may be sent either.
  EXPECT_FALSE(dev->settings().enabled);
  EXPECT_FALSE(dev->status().listening);
  EXPECT_TRUE(events.seen().empty());
}

// Sixteen changes run at once and may finish in any order, so the test does not name a winner. It
// only requires that file, record and server agree on the same one afterwards.
TEST(DevMcp, OverlappingSetsEndWithTheFileAndRecordAgreeing) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  auto dev = make(p);
  std::vector<std::future<base::Result<void>>> calls;
  for (uint32_t i = 0; i < 16; ++i) {
    // A distinct threshold identifies each call, and every second call switches the server on, so
    // a mix of two calls would show up as a mismatch.
    Settings s;
    s.slowApiMs = 1000 + i;
    s.enabled = i % 2 == 0;
    calls.push_back(asio::co_spawn(base::Runtime::instance().executor(), dev->apply_settings(s), asio::use_future));
  }
  // Collects all the results first; comparing earlier could catch a change halfway.
  for (auto& c : calls) ASSERT_TRUE(c.get());
  const auto stored = dev->settings();
  EXPECT_EQ(devmode::load_settings(p.settings_path), stored);
  EXPECT_EQ(dev->status().listening, stored.enabled);
}

// No orvane-mcp sits beside this test program: the status says so.
TEST(DevMcp, StatusKeysAndTheConnectCommandWithoutABridge) {
  orvane_test::TempDir dir;
  auto p = places_in(dir.path);
  auto dev = make(p);
  auto j = dev->status().to_json();
  EXPECT_EQ(j["connectCommand"], "claude mcp add --scope user orvane -- orvane-mcp");
  EXPECT_FALSE(j.contains("bridgePath"));
  // Tests only the beginning of the warning, because the rest depends on where the test program
  // lies.
  EXPECT_EQ(j["bridgeWarning"].get<std::string>().rfind("orvane-mcp was not found next to Orvane (", 0), 0u);
  EXPECT_EQ(j["socketPath"], p.paths->socket.string());
  EXPECT_EQ(j["auditLogPath"], p.audit_path->string());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The complete key list, so adding or dropping a status key fails here. bridgePath is absent
  // because no bridge was found.
  EXPECT_EQ(keys, (std::vector<std::string>{"auditLogPath", "bridgeWarning", "clients", "connectCommand", "listening",
                                            "platformSupported", "settings", "sharedTabs", "socketPath"}));
  EXPECT_EQ(j["settings"].begin().key(), "compactTools");  // replies sort keys
}

TEST(DevMcp, ChatTurnsListTheChatOnceAndAnUnstartedEndIsSilent) {
  orvane_test::TempDir dir;
  auto dev = make(places_in(dir.path));
  orvane_test::Events events;
  // Ending a turn that was not started must do nothing, not even send an event.
  dev->chat_turn_ended(7);
  EXPECT_TRUE(events.seen().empty());
  dev->chat_turn_started(7);
  // The second start of the same id adds no second client, and a single end then clears the entry,
  // so starts are not counted up. Each start does send its own event, which gives three events
  // with the end.
  dev->chat_turn_started(7);
  auto clients = dev->status().clients;
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].name, "Orvane chat");
  EXPECT_FALSE(clients[0].version);
  dev->chat_turn_ended(7);
  EXPECT_TRUE(dev->status().clients.empty());
  auto seen = events.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "main devmcp:client");
  EXPECT_EQ(seen[0].second["clientName"], "Orvane chat");
  // The closing event carries the state but no client name, so a receiver cannot rely on the name
  // being there.
  EXPECT_EQ(seen[2].second["state"], "disconnected");
  EXPECT_FALSE(seen[2].second.contains("clientName"));
  EXPECT_EQ(events.count("main devmcp:status"), 0u);
}

}  // namespace

namespace {

// The real Secret Service of the test session: an absent key is no error.
TEST(DevMcp, SecretGetReadsTheTestNamespaceOfTheKeychain) {
  orvane_test::TempDir dir;
  auto store = identity_broker::keystore::SecretStore::system();
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), Settings{}, nullptr, true, store);
  // The process id in the key keeps test runs that overlap from touching each other's entry.
  const std::string key = "0123456789abcdef:pw-" + std::to_string(::getpid());
  // Stored and read through separate routes: written straight to the store, then fetched through
  // the object, which must look in the same namespace and return the text unchanged.
  ASSERT_TRUE(store->set("orvane-test", key, R"({"v":"hunter2","origins":["http://127.0.0.1:1"]})"));
  auto got = run(dev->secret_get(key));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, R"({"v":"hunter2","origins":["http://127.0.0.1:1"]})");
  ASSERT_TRUE(store->remove("orvane-test", key));
  auto gone = run(dev->secret_get(key));
  // The call itself succeeds and the optional inside is empty, so a missing key can be told apart
  // from a failing keychain.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Without the page engine every page operation names why, and nothing waits.
TEST(DevMcp, PageOperationsWithoutTheEngineFailClearly) {
  orvane_test::TempDir dir;
  // No page operations are passed in, so calls on a page must fail with a message at once, while
  // listing tabs gives an empty list instead of an error.
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), Settings{});
  EXPECT_EQ(run(dev->page_state("t1")).error(), "the page engine is not available in this build");
  EXPECT_EQ(run(dev->navigate("t1", devtools::server::NavAction::reload())).error(),
            "the page engine is not available in this build");
  EXPECT_TRUE(run(dev->list_tabs()).empty());
}

// Page operations that hand out one queued drain and record the keys asked for.
class DrainPages final : public orvane_test::UnusedPages {
 public:
  std::vector<std::string> keys;
  std::optional<std::string> next;
  // Answers with the same empty resource list whatever is asked, so that part of a refresh
  // succeeds without adding data.
  asio::awaitable<base::Result<std::string>> call_isolated(std::string, std::string, std::string,
                                                           std::chrono::milliseconds) override {
    co_return std::string(R"({"ok":true,"value":{"resources":[]}})");
  }
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string, std::string key) override {
    keys.push_back(std::move(key));
    // Taking the text out leaves nothing behind, so one queued drain is delivered once and later
    // calls report no data.
    auto text = std::exchange(next, std::nullopt);
    co_return text;
  }
};

// The refresh cycle reaches the page through the object's capture key and
// stores into the hub the object hands out, which is the one its drawer reads.
TEST(DevMcp, ARefreshDrainsThePageIntoTheObjectsOwnHub) {
  orvane_test::TempDir dir;
  auto pages = std::make_shared<DrainPages>();
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), on(), pages);
  ASSERT_TRUE(dev->hub());
  EXPECT_EQ(dev->hub(), dev->capture_hub());
  ASSERT_TRUE(dev->set_tab_shared("t1", true));
  // One request, one console entry and one exception, so each of the three stores checked below
  // should receive exactly one item.
  pages->next = R"({"net":[{"kind":"fetch","url":"http://127.0.0.1:9/api","method":"GET","status":200}],)"
                R"("con":[{"level":"warn","text":"careful"}],"errs":[{"kind":"exception","message":"boom"}]})";
  // The closure is a temporary that the coroutine still uses, so run has to complete it within
  // this same expression.
  run([&]() -> asio::awaitable<bool> {
    co_await devtools::server::refresh_capture(*dev, "t1");
    co_return true;
  }());
  // Comparing the whole list proves two things: the page was drained exactly once, and with the
  // object's own key.
  ASSERT_EQ(pages->keys, std::vector<std::string>{dev->capture_key()});
  auto [net, next] = dev->hub()->network("t1", {});
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].url, "http://127.0.0.1:9/api");
  EXPECT_EQ(dev->hub()->console("t1", {}).first.size(), 1u);
  EXPECT_EQ(dev->capture_hub()->errors().list("t1", 0).groups.size(), 1u);
}

// Error batches of one tab within a window fold into one later event that
// carries the newest group and the counts of that moment; the feed's changes
// reach the drawer only while it watches the tab.
TEST(DevMcp, TheDrawersErrorAndActivityEvents) {
  orvane_test::TempDir dir;
  orvane_test::Events events;
  auto dev = make(places_in(dir.path), on());
  namespace er = devtools::errors;
  // Stores one error in the object's inbox and turns the changed groups into the type that
  // on_errors takes. The cast of the kind relies on both enums numbering their values alike.
  auto ingest = [&](std::string message) {
    er::ErrorEvent e;
    e.kind = er::ErrorKind::Exception;
    e.ts = 1000;
    e.message = message;
    auto changed = dev->capture_hub()->errors().ingest("t1", {e});
    std::vector<devtools::capture::ErrorGroup> groups;
    for (const auto& g : changed)
      groups.push_back({g.id, static_cast<devtools::capture::ErrorKind>(g.kind), g.count, g.message});
    return groups;
  };
  // A batch without groups is no news, so no event may go out.
  dev->on_errors("t1", {});
  EXPECT_EQ(events.count("main devtools:errors"), 0u);
  dev->on_errors("t1", ingest("first"));
  dev->on_errors("t1", ingest("second"));
  dev->on_errors("t1", ingest("third"));
  // The first batch is sent at once; the second and third fall into its window and are held back,
  // so the count is still one here.
  ASSERT_EQ(events.count("main devtools:errors"), 1u);
  // Waits up to 200 x 10 ms, about two seconds, for the window to close and the folded event to
  // arrive.
  for (int i = 0; i < 200 && events.count("main devtools:errors") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<base::json::Json> sent;
  for (const auto& [name, payload] : events.seen())
    if (name == "main devtools:errors") sent.push_back(payload);
  // Exactly two events for three batches. The first reports the state at its time, total 1, and
  // the folded one names the third message and counts all three errors.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["latest"]["message"], "first");
  EXPECT_EQ(sent[0]["total"], 1);
  EXPECT_EQ(sent[1]["latest"]["message"], "third");
  EXPECT_EQ(sent[1]["total"], 3);
  EXPECT_EQ(sent[1]["unseen"], 3);
  EXPECT_EQ(sent[1]["tabId"], "t1");

  devtools::feed::Activity activity;
  activity.navigations.push_back({});
  dev->on_feed("t1", activity);
  // Nobody watches the tab yet, so the change is dropped; the same change sent after set_watched
  // gets through.
  EXPECT_EQ(events.count("main devtools:activity"), 0u);
  ASSERT_TRUE(dev->set_watched("t1", true));
  dev->on_feed("t1", activity);
  ASSERT_EQ(events.count("main devtools:activity"), 1u);
  for (const auto& [name, payload] : events.seen())
    if (name == "main devtools:activity") {
      EXPECT_EQ(payload["tabId"], "t1");
      EXPECT_EQ(payload["navigations"].size(), 1u);
      // Kinds without changes are left out of the payload instead of being sent as empty lists.
      EXPECT_FALSE(payload.contains("requests"));
    }
}

// Tab webviews whose capture installs, removals and page calls are recorded.
class CapturePages final : public orvane_test::UnusedPages {
 public:
  std::vector<devmode::TabView> views;
  std::vector<std::string> calls;  // "install t1 full bodies", "uninstall t1", "apply t1 new|configure|stop"
  std::string url;                 // the pages' URL; empty: unreadable
  // The tabs drained, from any thread.
  std::vector<std::string> drained() const {
    std::lock_guard lock(drained_mutex_);
    return drained_;
  }
  // Polls for at most 500 x 2 ms, about a second, and returns silently if the drains do not come,
  // so callers still have to check the result themselves.
  void wait_drains(size_t n) const {
    for (int i = 0; i < 500 && drained().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Lets a test discard drains caused by its preparation, so that later counts start from zero.
  void forget_drains() {
    std::lock_guard lock(drained_mutex_);
    drained_.clear();
  }
  asio::awaitable<base::Result<devtools::server::PageState>> page_state(std::string) override {
    if (url.empty()) co_return base::fail("no page");
    co_return devtools::server::PageState{url, false};
  }
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string tab, std::string) override {
    {
      // The lock is held only for the push and released before the coroutine returns its empty
      // answer.
      std::lock_guard lock(drained_mutex_);
      drained_.push_back(std::move(tab));
    }
    co_return std::optional<std::string>{};
  }
  std::vector<devmode::TabView> tab_views() const override { return views; }
  base::Result<void> install_capture(const std::string& tab, const std::string&,
                                     const devmode::CaptureSetup& s) override {
    calls.push_back("install " + tab + (s.full ? " full" : " errors") + (s.bodies ? " bodies" : ""));
    return {};
  }
  base::Result<void> uninstall_capture(const std::string& tab) override {
    calls.push_back("uninstall " + tab);
    return {};
  }
  // Turns the arguments into one word: no setup means stop, a setup for a document that already
  // had the script means configure, and otherwise the script is new.
  void apply_capture(const std::string& tab, const std::string&, bool had_script,
                     std::optional<devmode::CaptureSetup> setup) override {
    calls.push_back("apply " + tab + (!setup ? " stop" : had_script ? " configure" : " new"));
  }

 private:
  mutable std::mutex drained_mutex_;
  std::vector<std::string> drained_;
};

// Which tabs carry the capture script, in which mode, by settings, sharing,
// watching and kind; a second sync with nothing changed touches no webview.
TEST(DevMcp, SyncCapturePutsTheScriptWhereTheSettingsSay) {
  using devtools::policy::Scope;
  // Each row is one combination of settings and tab state, with the install expected for it, or
  // null where the tab must stay without a script.
  struct Row {
    const char* what;
    bool enabled;
    Scope scope;
    bool shared, watched, streaming, network;
    const char* install;  // none: no script
  };
  // Sharing or watching gives the full mode, and bodies need the network group or a watching
  // drawer. An enabled but unshared tab gets errors only under the shared scope. Streaming
  // surfaces get a script only under browser_and_streaming, even when watched.
  for (const Row& r : {
           Row{"a shared tab", true, Scope::Shared, true, false, false, true, "install t1 full bodies"},
           Row{"network group off", true, Scope::Shared, true, false, false, false, "install t1 full"},
           Row{"watched and shared, network off", true, Scope::Shared, true, true, false, false,
               "install t1 full bodies"},
           Row{"an unshared tab", true, Scope::Shared, false, false, false, true, "install t1 errors"},
           Row{"off but watched", false, Scope::Shared, false, true, false, true, "install t1 full bodies"},
           Row{"off", false, Scope::Shared, false, false, false, true, nullptr},
           Row{"a streaming surface under browser", true, Scope::Browser, false, false, true, true, nullptr},
           Row{"a streaming surface, watched, under shared", true, Scope::Shared, false, true, true, true, nullptr},
           Row{"a streaming surface under browser_and_streaming", true, Scope::BrowserAndStreaming, false, false, true,
               true, "install t1 full bodies"},
           Row{"any browser tab under browser", true, Scope::Browser, false, false, false, true,
               "install t1 full bodies"},
       }) {
    orvane_test::TempDir dir;
    auto pages = std::make_shared<CapturePages>();
    pages->views = {{"t1", r.streaming}};
    Settings s;
    s.enabled = r.enabled;
    s.scope = r.scope;
    s.groups.network = r.network;
    auto dev = std::make_shared<DevMcp>(places_in(dir.path), s, pages);
    if (r.shared) std::ignore = dev->set_tab_shared("t1", true);
    if (r.watched) std::ignore = dev->set_watched("t1", true);
    // Sharing and watching already sync by themselves; this call covers the rows that do neither,
    // as a tab's creation would.
    dev->sync_capture();
    auto installed = dev->capture_installed("t1");
    std::string got = installed ? std::string("install t1 ") + (installed->full ? "full" : "errors") +
                                      (installed->bodies ? " bodies" : "")
                                : "";
    EXPECT_EQ(got, r.install ? r.install : "") << r.what;
    if (r.install) {
      ASSERT_FALSE(pages->calls.empty()) << r.what;
      // Index 1 holds even for the tab that is shared and then watched: its calls are install,
      // apply new, install, apply configure, so the first apply is still the second call.
      EXPECT_EQ(pages->calls[1], "apply t1 new") << r.what;  // the first script runs in the loaded document
    } else {
      EXPECT_TRUE(pages->calls.empty()) << r.what;
    }
    pages->calls.clear();
    dev->sync_capture();
    // A repeated sync with the same inputs must make no page call, otherwise each sync would
    // reconfigure every loaded document.
    EXPECT_TRUE(pages->calls.empty()) << r.what;
    // The feed counts as full exactly where the expected mode says full; a tab with errors only,
    // or without a script, must answer false.
    EXPECT_EQ(dev->feed_full("t1"), r.install && std::string_view(r.install).find("full") != std::string_view::npos)
        << r.what;
  }
}

// Many tabs in no order: each gets the mode its own sharing and watching say;
// tabs that are gone lose their entry and the others are left alone.
TEST(DevMcp, SyncCaptureKeepsEachTabsOwnModeAcrossManyTabs) {
  orvane_test::TempDir dir;
  auto pages = std::make_shared<CapturePages>();
  // The order is mixed, and t1, t10 and t11 share a beginning, so a lookup that matched by prefix
  // or position would give a tab the wrong mode.
  pages->views = {{"t3", false}, {"t10", false}, {"t1", false}, {"t2", true}, {"t20", false}, {"t11", false}};
  Settings s;
  s.enabled = true;
  // With the network group off, only watched tabs keep bodies, which makes sharing and watching
  // tell apart: t10 is shared and gets full, t11 is watched and gets full bodies.
  s.groups.network = false;
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), s, pages);
  for (const char* tab : {"t10", "t20", "t2"}) ASSERT_TRUE(dev->set_tab_shared(tab, true));
  for (const char* tab : {"t11", "t20"}) ASSERT_TRUE(dev->set_watched(tab, true));
  auto mode = [&](const std::string& tab) -> std::string {
    auto installed = dev->capture_installed(tab);
    if (!installed) return "none";
    return std::string(installed->full ? "full" : "errors") + (installed->bodies ? " bodies" : "");
  };
  const std::pair<const char*, const char*> first[] = {
      {"t1", "errors"},       {"t10", "full"},  {"t11", "full bodies"}, {"t2", "none"},  // a streaming surface
      {"t20", "full bodies"}, {"t3", "errors"},
  };
  for (auto [tab, want] : first) EXPECT_EQ(mode(tab), want) << tab;

  // t10, t20 and t2 disappear, t30 is new, and the remaining three keep their state.
  pages->views = {{"t3", false}, {"t1", false}, {"t30", false}, {"t11", false}};
  pages->calls.clear();
  dev->sync_capture();
  const std::pair<const char*, const char*> second[] = {
      {"t1", "errors"}, {"t10", "none"}, {"t11", "full bodies"}, {"t20", "none"}, {"t3", "errors"}, {"t30", "errors"},
  };
  for (auto [tab, want] : second) EXPECT_EQ(mode(tab), want) << tab;
  // Only the new tab causes calls. Vanished webviews get no uninstall, since there is nothing left
  // to remove a script from, and unchanged tabs are not touched.
  EXPECT_EQ(pages->calls, (std::vector<std::string>{"install t30 errors", "apply t30 new"}));
}

// Share, unshare, share: the script is reconfigured in place, never run twice
// in a document; closing the last reason removes it and forgets the tab.
TEST(DevMcp, SharingChangesReconfigureTheLoadedScript) {
  orvane_test::TempDir dir;
  auto pages = std::make_shared<CapturePages>();
  pages->views = {{"t1", false}};
  Settings s = on();
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), s, pages);
  ASSERT_TRUE(dev->set_tab_shared("t1", true));
  ASSERT_TRUE(dev->set_tab_shared("t1", false));
  ASSERT_TRUE(dev->set_tab_shared("t1", true));
  // Only the first apply is new. Unsharing drops the tab to errors and sharing raises it again,
  // both as configure, because the document already runs the script.
  EXPECT_EQ(pages->calls,
            (std::vector<std::string>{"install t1 full bodies", "apply t1 new", "install t1 errors",
                                      "apply t1 configure", "install t1 full bodies", "apply t1 configure"}));
  EXPECT_TRUE(dev->capture_full("t1"));
  // Leaves an error in the inbox, so the last check has something that must have been cleared.
  dev->capture_hub()->errors().ingest("t1", {devtools::errors::ErrorEvent{}});
  pages->calls.clear();
  pages->views.clear();  // the webview went
  dev->sync_capture();
  EXPECT_TRUE(pages->calls.empty());
  EXPECT_FALSE(dev->capture_installed("t1"));
  // The webview returns and gets its script again, which gives the switch-off below something to
  // uninstall.
  pages->views = {{"t1", false}};
  dev->sync_capture();
  pages->calls.clear();
  ASSERT_TRUE(run(dev->apply_settings(Settings{})));  // developer mode off
  // Both steps are needed: uninstalling keeps the script out of later documents, and stop ends the
  // one in the loaded document.
  EXPECT_EQ(pages->calls, (std::vector<std::string>{"uninstall t1", "apply t1 stop"}));
  EXPECT_FALSE(dev->capture_installed("t1"));
  EXPECT_TRUE(dev->capture_hub()->errors().list("t1", 0).groups.empty());
}

// Which tabs each pump pass drains: watched tabs on every counted pass, every
// tab with the script on each eighth pass while developer mode is on, nothing
// (and no count) while it is off and no drawer is open.
TEST(DevMcp, ThePumpDrainsWhatTheSettingsAndTheDrawerSay) {
  struct Row {
    const char* what;
    bool enabled;
    bool watch_t2;
    const char* drains;  // "pass:tab,tab" for each pass that drained something
    uint32_t ticks;
  };
  // Ten passes contain one eighth pass. Without a drawer that is the only one that drains; with t2
  // watched it drains t2 along with the others, once and not twice. When off and unwatched, the
  // tick stays at 0.
  for (const Row& r : {
           Row{"off, no drawer", false, false, "", 0},
           Row{"off, t2 watched", false, true, "1:t2 2:t2 3:t2 4:t2 5:t2 6:t2 7:t2 8:t2 9:t2 10:t2", 10},
           Row{"on, no drawer", true, false, "8:t1,t2,t3", 10},
           Row{"on, t2 watched", true, true, "1:t2 2:t2 3:t2 4:t2 5:t2 6:t2 7:t2 8:t1,t2,t3 9:t2 10:t2", 10},
       }) {
    orvane_test::TempDir dir;
    auto pages = std::make_shared<CapturePages>();
    pages->views = {{"t1", false}, {"t2", false}, {"t3", false}};
    Settings s;
    s.enabled = r.enabled;
    auto dev = std::make_shared<DevMcp>(places_in(dir.path), s, pages);
    dev->sync_capture();  // as the tabs' creation does
    if (r.watch_t2) {
      ASSERT_TRUE(dev->set_watched("t2", true));
      // Starting the watch drains the tab outside the pump. Waiting for that drain and then
      // forgetting it keeps it out of the total compared at the end.
      pages->wait_drains(1);  // the watch's own first drain
      EXPECT_EQ(pages->drained(), std::vector<std::string>{"t2"}) << r.what;
      pages->forget_drains();
    }
    std::string got;
    for (int pass = 1; pass <= 10; ++pass) {
      auto tabs = run(dev->pump_pass());
      if (tabs.empty()) continue;
      // Builds the same notation as the table, for example 8:t1,t2,t3, and passes that drained
      // nothing are left out.
      got += (got.empty() ? "" : " ") + std::to_string(pass) + ":";
      for (size_t i = 0; i < tabs.size(); ++i) got += (i ? "," : "") + tabs[i];
    }
    EXPECT_EQ(got, r.drains) << r.what;
    EXPECT_EQ(dev->pump_tick(), r.ticks) << r.what;
    // Every drained tab was drained through the page, one after another.
    size_t drains = 0;
    // Each tab name in the expected text contains one t and nothing else there does, so counting
    // that letter gives the number of drains: the last row has nine passes of one tab and one of
    // three, which makes 12.
    for (char c : std::string(r.drains)) drains += c == 't';
    EXPECT_EQ(pages->drained().size(), drains) << r.what;
  }
}

// Opening the drawer on a tab puts a first navigation mark for the page's URL
// into the feed (told to the drawer once) and drains the tab; a load that
// starts drains only tabs carrying the script.
TEST(DevMcp, TheWatchMarksAndDrainsAndALoadDrainsCapturedTabs) {
  orvane_test::TempDir dir;
  orvane_test::Events events;
  auto pages = std::make_shared<CapturePages>();
  pages->views = {{"t1", false}, {"t2", false}};
  // The query carries a token value so that the test can check that it does not reach the stored
  // mark.
  pages->url = "http://127.0.0.1:9/app?token=abcdef123456";
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), Settings{}, pages);
  ASSERT_TRUE(dev->set_watched("t1", true));
  pages->wait_drains(1);
  // The mark may be announced after the drain was seen, so the event gets its own wait of about
  // one second.
  for (int i = 0; i < 200 && events.count("main devtools:activity") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto marks = dev->capture_hub()->feed().navigations("t1", 0);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].url.find("abcdef123456"), std::string::npos) << marks[0].url;
  ASSERT_EQ(events.count("main devtools:activity"), 1u);
  for (const auto& [name, payload] : events.seen())
    if (name == "main devtools:activity") {
      EXPECT_EQ(payload["tabId"], "t1");
      EXPECT_EQ(payload["navigations"].size(), 1u);
    }
  // Watching again adds no second mark.
  ASSERT_TRUE(dev->set_watched("t1", false));
  ASSERT_TRUE(dev->set_watched("t1", true));
  // The earlier drain was not forgotten, so two means that watching again caused one more drain.
  // The mark count must nevertheless stay at one.
  pages->wait_drains(2);
  EXPECT_EQ(dev->capture_hub()->feed().navigations("t1", 0).size(), 1u);
  pages->forget_drains();

  // Developer mode is off and only t1 is watched, so t2 has no script. It goes first, so that a
  // wrong drain would have every chance to be recorded.
  dev->page_load_started("t2");  // no script on it
  dev->page_load_started("t1");
  pages->wait_drains(1);
  // Waiting for one drain would miss a late second one, so a short pause gives an unwanted drain
  // of t2 time to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pages->drained(), std::vector<std::string>{"t1"});
}

}  // namespace
