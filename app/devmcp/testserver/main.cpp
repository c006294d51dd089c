// devmcp-test-server DIR DATA: the real McpServer and AuditLog on the
// developer socket in DIR, over a host built on the page engine with one real
// WebKit view per entry of DATA/tabs.json ({id, url, kind, shared}). Settings
// are read from DATA/devmcp-settings.json for every call; interface events
// are appended to DATA/events.jsonl; the audit log is DATA/devmcp-audit.log.
// Tool calls go to the real dispatcher (read_page through Vitrin).
// Standard input drives it, one command a line: "tools-changed",
// "resources-changed", "errors <tabId> <kind>", "updated <uri>",
// "disconnect-all", "drop-native on|off" (native input reported as sent but
// never delivered). It prints "ready" once listening and stops at the end of
// standard input.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/runtime.h"
#include "devmode/deriver.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/policy/settings.h"
#include "devtools/server/handler.h"
#include "devtools/server/server.h"
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/host.h"
#include "engine/tabs_list.h"
#include "gui_testing/gui_testing.h"

namespace fs = std::filesystem;
namespace srv = devtools::server;
namespace policy = devtools::policy;
using base::json::Json;
using base::json::SortedJson;

namespace {

constexpr const char* kNotHere = "not available in the test server";

// One tab of tabs.json. The view stays null after read_tabs and is filled in by main before the
// server starts.
struct TabEntry {
  std::string id, url;
  bool streaming = false, shared = false;
  WebKitWebView* view = nullptr;
};

// Maps between the ids of tabs.json and the window labels the engine asks for. Lookups return the
// first match, or null when there is none, so of two entries with the same id the second can't be
// reached.
class Views final : public engine::TabDirectory {
 public:
  // Complete before the server starts and not changed afterwards. That is what lets several
  // threads read it without a lock and keeps the pointers from entry() valid; growing it later
  // would break both.
  std::vector<TabEntry> entries;
  std::vector<Entry> tabs() const override {
    std::vector<Entry> out;
    for (const auto& e : entries) out.push_back({e.id, label_of(e.id), e.streaming});
    return out;
  }
  std::string label_of(std::string_view id) const override { return "orvane-tab-" + std::string(id); }
  Json profile_of(std::string_view) const override { return Json{{"kind", "default"}}; }
  std::optional<std::pair<double, double>> stored_position(std::string_view) const override { return std::nullopt; }
  WebKitWebView* find(std::string_view label) const override {
    // Compares built labels instead of cutting the prefix off: "orvane-tab-a" finds the entry with
    // id "a", and a label of another form finds nothing.
    for (const auto& e : entries)
      if (label_of(e.id) == label) return e.view;
    return nullptr;
  }
  const TabEntry* entry(std::string_view id) const {
    for (const auto& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  }
};

// Joins the server to the page engine: page operations are passed on to pages_, while application
// features get fixed answers or are written to the event file, where a test can read them.
class TestHost final : public srv::Host {
 public:
  TestHost(fs::path data, std::shared_ptr<Views> views)
      : data_(std::move(data)), views_(views), pages_(views, [views](std::string_view id) {
          // An unknown id counts as not shared. The lambda keeps its own reference to the views,
          // so it does not depend on this host's members.
          auto* e = views->entry(id);
          return e && e->shared;
        }) {}

  // The file is read anew on each call, so a test can change settings between two tool calls
  // without a restart. A file that is absent or does not parse gives the default settings.
  policy::Settings settings() const override {
    std::ifstream in(data_ / "devmcp-settings.json");
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto s = policy::settings_from_text(text.str());
    return s ? *s : policy::Settings{};
  }
  asio::awaitable<std::vector<srv::TabInfo>> list_tabs() override {
    auto awaited1 = pages_.list_tabs();
    auto listed = co_await std::move(awaited1);
    std::vector<srv::TabInfo> out;
    for (auto& t : listed) {
      // A kind the policy does not know is passed on as Browser. The profile likewise keeps its
      // default value when the engine's JSON can't be read as one.
      srv::TabInfo info{t.id,     t.title,  t.url, policy::parse_tab_kind(t.kind).value_or(policy::TabKind::Browser),
                        t.shared, t.active, {}};
      if (auto p = srv::TabProfile::from_json(t.profile)) info.profile = *p;
      out.push_back(std::move(info));
    }
    co_return out;
  }
  asio::awaitable<base::Result<srv::PageState>> page_state(std::string tab) override {
    auto awaited2 = pages_.page_state(tab);
    auto st = co_await std::move(awaited2);
    if (!st) co_return base::fail(st.error());
    co_return srv::PageState{st->url, st->loading};
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op, std::string args,
                                                           std::chrono::milliseconds timeout) override {
    auto awaited3 = pages_.call_isolated(std::move(tab), std::move(op), std::move(args), timeout);
    co_return co_await std::move(awaited3);
  }
  // Atomic because the standard input thread sets it while tool calls read it.
  std::atomic<bool> drop_native{false};

  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(
      std::string tab, devtools::input::NativeInput input) override {
    // Answers as if the input had been sent, without touching the page, so a test can see what the
    // tools do when a reported event has no effect.
    if (drop_native) co_return devtools::input::NativeReport{true, true, true};
    auto awaited4 = pages_.native_input(std::move(tab), std::move(input));
    co_return co_await std::move(awaited4);
  }
  asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) override {
    auto awaited5 = pages_.screenshot(std::move(tab), full_page);
    auto png = co_await std::move(awaited5);
    if (!png) co_return base::fail(png.error());
    // Built from the iterator range, so zero bytes inside the PNG are kept; a C string would end
    // at the first one.
    co_return std::string(png->begin(), png->end());
  }
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) override {
    auto awaited6 = pages_.fetch_dev_resource(std::move(url), size_t{8} << 20);
    co_return co_await std::move(awaited6);
  }
  asio::awaitable<base::Result<std::string>> open_tab(std::string) override { co_return base::fail(kNotHere); }
  asio::awaitable<base::Result<void>> navigate(std::string tab, srv::NavAction action) override {
    using Kind = srv::NavAction::Kind;
    engine::View view = pages_.webview(tab);
    if (action.kind == Kind::Navigate) {
      // The slot is answered right after the load is started. Success therefore means that the
      // load was asked for, not that the page arrived, and a caller that needs the page must watch
      // page_state.
      auto load = [url = std::move(action.url)](WebKitWebView* v, engine::gtk::SlotPtr<void> slot) {
        webkit_web_view_load_uri(v, url.c_str());
        engine::gtk::reply<void>(slot, {});
      };
      auto loading = engine::gtk::on_webview<void>(view, std::chrono::seconds(2), std::move(load));
      co_return co_await std::move(loading);
    }
    if (action.kind == Kind::HardReload) {
      auto reloading = engine::hard_reload(view);
      co_return co_await std::move(reloading);
    }
    // Navigate and HardReload have returned by now. What is neither Back nor Forward becomes a
    // plain reload, so a new kind needs its own branch above.
    const auto step = action.kind == Kind::Back      ? engine::HistoryStep::Back
                      : action.kind == Kind::Forward ? engine::HistoryStep::Forward
                                                     : engine::HistoryStep::Reload;
    auto moving = engine::history(view, step);
    co_return co_await std::move(moving);
  }
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string) override {
    // Success with nothing in it, which a caller can tell from an error.
    co_return std::optional<std::string>{};
  }
  // Keychain reads block: they run on the blocking pool.
  asio::awaitable<base::Result<std::optional<std::string>>> secret_get(std::string key) override {
    auto read = [key = std::move(key)]() -> base::Result<std::optional<std::string>> {
      (void)key;
      // No key has a value here: the result is a success holding an empty optional, still
      // delivered by way of the blocking pool.
      return std::optional<std::string>{};
    };
    auto awaited7 = base::blocking(std::move(read));
    co_return co_await std::move(awaited7);
  }
  bool capture_full(const std::string&) const override { return false; }
  bool feed_full(const std::string&) const override { return false; }
  std::optional<fs::path> test_runs_dir() const override { return data_ / "test-runs"; }
  std::optional<fs::path> tests_dir() const override { return data_ / "tests"; }
  std::vector<devtools::project::UserProject> user_projects() const override { return {}; }
  std::shared_ptr<devtools::capture::DevHub> hub() override { return nullptr; }
  base::Result<void> show_devtools(const devtools::ui::DevtoolsShow& show) override {
    event("devmcp:devtools-show", show.to_json());
    return {};
  }
  void on_activity(const srv::Activity& a) override { event("devmcp:activity", a.to_json()); }
  void on_client(const srv::ClientEvent& e) override { event("devmcp:client", e.to_json()); }
  void on_errors(const std::string&, const std::vector<devtools::capture::ErrorGroup>&) override {}
  void on_feed(const std::string&, const devtools::feed::Activity&) override {}
  void on_test_open(const devtools::savedexec::TestOpen&) override {}
  void on_test_progress(const devtools::savedexec::TestProgress&) override {}
  void on_test_finished(const devtools::savedexec::TestFinished&) override {}
  void on_collection_progress(const devtools::collections::CollectionRun&) override {}
  asio::awaitable<base::Result<void>> encode_video(VideoJob job) override {
    auto awaited8 = base::blocking(std::move(job));
    co_return co_await std::move(awaited8);
  }

 private:
  // Appends one JSON object per line. The stream is declared after the lock and so is destroyed
  // first: the line is flushed and the file closed before another thread may write, which keeps
  // lines whole.
  void event(std::string_view name, Json payload) {
    std::lock_guard lock(events_);
    std::ofstream out(data_ / "events.jsonl", std::ios::app);
    out << base::json::dump(Json{{"event", name}, {"payload", std::move(payload)}}) << "\n";
  }

  fs::path data_;
  std::shared_ptr<Views> views_;
  engine::PageHost pages_;
  // Guards events.jsonl, not a member.
  std::mutex events_;
};

// The dispatcher. Unless DATA/dispatcher exists, run_script is a stand-in
// that reports three progress steps, for the server core's progress tests.
srv::Runner runner(bool real_scripts) {
  auto dispatcher = devtools::dispatch::Dispatcher::make(devmode::vitrin_deriver());
  // One dispatcher serves the calls of this runner. The lambda is a coroutine, and its captures
  // live in the lambda object rather than in the coroutine's frame, so the runner must outlive the
  // calls it has started.
  return
      [dispatcher, real_scripts](srv::Handler& handler, srv::ToolCall call) -> asio::awaitable<base::Result<srv::Out>> {
        if (!real_scripts && call.spec->name == std::string_view("run_script")) {
          for (const char* step : {"step 1", "step 2", "step 3"})
            if (call.progress) call.progress->push(step);
          co_return srv::Out::json({{"result", "done"}});
        }
        auto awaited = dispatcher->run(handler, std::move(call));
        co_return co_await std::move(awaited);
      };
}

std::optional<std::vector<TabEntry>> read_tabs(const fs::path& file) {
  std::ifstream in(file);
  // No file means a server without tabs. A file that is not a list of objects with text ids gives
  // nullopt instead, and main then stops with status 2.
  if (!in) return std::vector<TabEntry>{};
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = base::json::parse(text.str());
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<TabEntry> out;
  for (const auto& t : *parsed) {
    // One bad entry rejects the whole list. Only the id is required: {"id": "a"} gives an empty
    // url, a tab that is neither streaming nor shared, and no view yet.
    if (!t.is_object() || !t.contains("id") || !t["id"].is_string()) return std::nullopt;
    out.push_back(TabEntry{t["id"].get<std::string>(), t.value("url", ""), t.value("kind", "browser") == "streaming",
                           t.value("shared", false), nullptr});
  }
  return out;
}

// Runs on the standard input thread, one line at a time, split at white space. A mistake is
// reported on standard error and the server carries on; a blank line is ignored.
void command(srv::McpServer& server, TestHost& host, const Views& views, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "tools-changed") {
    server.notify_tools_changed();
  } else if (verb == "resources-changed") {
    server.notify_resources_changed();
  } else if (verb == "errors") {
    std::string tab, kind;
    words >> tab >> kind;
    auto parsed = devtools::capture::parse_error_kind(kind);
    const TabEntry* e = views.entry(tab);
    // A missing word leaves its string empty and is caught here with the unknown ones, before e is
    // used.
    if (!parsed || !e) {
      std::cerr << "devmcp-test-server: unknown tab or error kind: " << line << "\n";
      return;
    }
    server.notify_errors(tab, e->streaming, e->shared, {{"g1", *parsed, 1, "an error"}});
  } else if (verb == "updated") {
    std::string uri;
    words >> uri;
    server.shared()->notify_subscribed(uri);
  } else if (verb == "drop-native") {
    std::string on;
    words >> on;
    // Any word other than "on", or none, turns it off.
    host.drop_native = on == "on";
  } else if (verb == "disconnect-all") {
    if (auto r = server.disconnect_all(); !r) std::cerr << "devmcp-test-server: " << r.error().display() << "\n";
  } else if (!verb.empty()) {
    std::cerr << "devmcp-test-server: unknown command: " << line << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: devmcp-test-server DIR DATA\n";
    return 2;
  }
  fs::path dir = argv[1], data = argv[2];
  // GTK must be initialised before the first view is created, and this thread is registered as the
  // main one before work can be posted to it.
  gtk_init(nullptr, nullptr);
  base::set_main_thread();
  auto entries = read_tabs(data / "tabs.json");
  if (!entries) {
    std::cerr << "devmcp-test-server: " << (data / "tabs.json").string() << " is not a list of tabs\n";
    return 2;
  }
  auto views = std::make_shared<Views>();
  views->entries = std::move(*entries);
  // By reference, since the view is stored in the entry itself. A page that fails to load is only
  // reported; its tab stays in the list with its view.
  for (auto& e : views->entries) {
    e.view = gui_testing::new_view();
    if (!e.url.empty() && !gui_testing::load(e.view, e.url))
      std::cerr << "devmcp-test-server: could not load " << e.url << "\n";
  }
  auto host = std::make_shared<TestHost>(data, views);
  auto audit = std::make_shared<srv::AuditLog>(data / "devmcp-audit.log");
  // The dispatcher file is looked for once, here, so creating it later does not change how
  // run_script behaves.
  auto started = srv::McpServer::start(host, devtools::transport::DevPaths::in(dir), audit,
                                       runner(fs::exists(data / "dispatcher")));
  if (!started) {
    std::cerr << "devmcp-test-server: " << started.error().display() << "\n";
    return 1;
  }
  std::shared_ptr<srv::McpServer> server = std::move(*started);
  // endl flushes, which matters when the output is a pipe: a parent waiting for the word would
  // otherwise not see it yet. It comes after a successful start, so a client may connect at once.
  std::cout << "ready" << std::endl;

  // A plain bool is enough: the input thread does not set it but posts the change, so it is
  // written and read on the main thread alone.
  bool done = false;
  // getline blocks, and the main thread has to keep the GTK loop turning for the views, so input
  // gets its own thread. Its captures by reference hold because the thread is joined before main's
  // locals go.
  std::thread input([&] {
    for (std::string line; std::getline(std::cin, line);) command(*server, *host, *views, line);
    // Posting also wakes the loop below, which sleeps inside the iteration when there is nothing
    // to do.
    base::post_main([&] { done = true; });
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  // Joined before the stop, so no command can reach a server that is already stopped.
  input.join();
  server->stop();
  return 0;
}
