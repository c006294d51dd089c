/*
 * Lets the dispatcher run against real WebKit views without the application around it. A test puts
 * its views into Views under tab ids, and PageBackedHost hands that same directory to an
 * engine::PageHost, which answers page state, script calls, input and screenshots. Operations that
 * need the rest of the application get fixed answers: an error, an empty value or nothing done.
 * Test-run events are kept as text for the test to read back. Views and the settings have no lock,
 * so fill them before work starts; the event list has its own mutex.
 */
#pragma once
// A devtools Host over the page engine's PageHost and real views, for the
// dispatcher's tests in real WebKit: tabs by id, page state, the agent
// library, native input (which a test can drop) and navigation.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devtools/savedexec/progress.h"
#include "devtools/server/host.h"
#include "engine/host.h"
#include "engine/tab_directory.h"

namespace dispatch_test {

namespace srv = devtools::server;

// Tabs "t1", "t2", … over the views a test registers.
class Views final : public engine::TabDirectory {
 public:
  // Borrowed pointers: the test that opens a view also closes it. The map sorts ids as text, so
  // "t10" is listed before "t2".
  std::map<std::string, WebKitWebView*> views;  // by tab id
  std::vector<Entry> tabs() const override {
    std::vector<Entry> out;
    for (const auto& [id, view] : views) out.push_back({id, "orvane-tab-" + id, false});
    return out;
  }
  // Works for an id that was not registered too; find() then answers null for that label.
  std::string label_of(std::string_view id) const override { return "orvane-tab-" + std::string(id); }
  base::json::Json profile_of(std::string_view) const override { return {{"kind", "default"}}; }
  std::optional<std::pair<double, double>> stored_position(std::string_view) const override { return std::nullopt; }
  // Rebuilds each label and compares, so "orvane-tab-t1" finds the view stored under "t1" and a
  // bare "t1" finds nothing. The prefix must stay the same here, in tabs() and in label_of().
  WebKitWebView* find(std::string_view label) const override {
    for (const auto& [id, view] : views)
      if ("orvane-tab-" + id == label) return view;
    return nullptr;
  }
};

class PageBackedHost final : public srv::Host {
 public:
  // Both members share one Views object, so a view registered after construction is still seen by
  // pages_. The predicate answers true for every id, which makes all tabs shared with AI.
  explicit PageBackedHost(std::shared_ptr<Views> views)
      : views_(views), pages_(views, [](std::string_view) { return true; }) {}

  // settings() returns a copy of this on each call, so a change made by the test shows at the next
  // call.
  devtools::policy::Settings settings_value;
  // Reports native input as delivered without sending it.
  std::atomic<bool> drop_native{false};

  devtools::policy::Settings settings() const override { return settings_value; }
  asio::awaitable<std::vector<srv::TabInfo>> list_tabs() override;
  asio::awaitable<base::Result<srv::PageState>> page_state(std::string tab) override {
    return pages_.page_state(std::move(tab));
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) override {
    return pages_.call_isolated(std::move(tab), std::move(op), std::move(args_json), timeout);
  }
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(
      std::string tab, devtools::input::NativeInput input) override;
  asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) override;
  // The URL is not looked at: this always fails, so a test gets no developer resources through
  // this host.
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string) override {
    co_return base::fail("not a local URL");
  }
  asio::awaitable<base::Result<std::string>> open_tab(std::string) override {
    co_return base::fail("Orvane did not open the tab within 15 s");
  }
  asio::awaitable<base::Result<void>> navigate(std::string tab, srv::NavAction action) override;
  // A success that holds no value, which is different from an error: there is simply nothing
  // captured for the page. secret_get() answers in the same way for a secret that is not there.
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string) override {
    co_return std::optional<std::string>{};
  }
  asio::awaitable<base::Result<std::optional<std::string>>> secret_get(std::string) override {
    co_return std::optional<std::string>{};
  }
  bool capture_full(const std::string&) const override { return false; }
  bool feed_full(const std::string&) const override { return false; }
  std::optional<std::filesystem::path> runs_dir;  // where test runs are saved; none by default
  std::optional<std::filesystem::path> test_runs_dir() const override { return runs_dir; }
  std::optional<std::filesystem::path> temp_tests;  // the temporary saved tests; none by default
  std::optional<std::filesystem::path> tests_dir() const override { return temp_tests; }
  std::vector<devtools::project::UserProject> user_projects() const override { return {}; }
  // Null here means the host has no capture hub.
  std::shared_ptr<devtools::capture::DevHub> hub() override { return nullptr; }
  base::Result<void> show_devtools(const devtools::ui::DevtoolsShow&) override { return {}; }
  void on_activity(const srv::Activity&) override {}
  void on_client(const srv::ClientEvent&) override {}
  void on_errors(const std::string&, const std::vector<devtools::capture::ErrorGroup>&) override {}
  void on_feed(const std::string&, const devtools::feed::Activity&) override {}
  void on_test_open(const devtools::savedexec::TestOpen& e) override { test_event("tests:open", e.to_text()); }
  void on_test_progress(const devtools::savedexec::TestProgress& e) override {
    test_event("tests:progress", e.to_text());
  }
  void on_test_finished(const devtools::savedexec::TestFinished& e) override {
    test_event("tests:finished", e.to_text());
  }
  // The Tests panel's events so far, each as "{event} {compact JSON}".
  std::vector<std::string> test_events() const {
    // Returns a copy made under the lock, so the caller can go through it while further events
    // arrive.
    std::lock_guard lock(events_mutex_);
    return test_events_;
  }
  void on_collection_progress(const devtools::collections::CollectionRun&) override {}
  // Runs the job inside the coroutine, so the awaiting caller's thread is held until the job ends.
  asio::awaitable<base::Result<void>> encode_video(VideoJob job) override { co_return job(); }

 private:
  // Joins name and text with one space, so a name "tests:open" with text "{}" is stored as
  // "tests:open {}". The lock keeps the entries whole and in order when callbacks come from
  // several threads.
  void test_event(std::string_view name, const std::string& text) {
    std::lock_guard lock(events_mutex_);
    test_events_.push_back(std::string(name) + " " + text);
  }
  // Mutable because test_events() is const and still has to lock it.
  mutable std::mutex events_mutex_;
  std::vector<std::string> test_events_;
  std::shared_ptr<Views> views_;
  engine::PageHost pages_;
};

}  // namespace dispatch_test
