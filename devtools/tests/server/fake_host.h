/*
 * Lets server code run without a browser. The setters and the overridden host methods meet in one
 * set of fields behind a single mutex: a test puts state in, the methods answer from it and note
 * what they were asked, and the getters return copies of those notes. Calls that act on a tab
 * generally fail unless it is in the tab list, so set_tabs or a successful open has to come first.
 * The coroutines never wait inside, so no lock is held across a suspension.
 */
#pragma once
// A Host for unit tests: settings, tabs and page answers set by the test,
// every notification and request recorded. Thread-safe.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devtools/savedexec/progress.h"
#include "devtools/server/host.h"

namespace orvane_test {

namespace srv = devtools::server;

class FakeHost : public srv::Host, public devtools::inprocess::InProcessHost {
 public:
  // The agent library's answer to one call_isolated, or its failure.
  using Answer = std::function<base::Result<std::string>(const std::string& tab, const std::string& op,
                                                         const std::string& args_json)>;

  // ---- set by the test ----
  void set_settings(devtools::policy::Settings s) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(s);
  }
  // Replaces the whole list, so tabs added by an earlier open become unknown. Their page states
  // stay stored and count again if the id returns.
  void set_tabs(std::vector<srv::TabInfo> tabs) {
    std::lock_guard lock(mutex_);
    tabs_ = std::move(tabs);
  }
  // This does not make the tab known: page_state still fails until the id is in the tab list too.
  void set_page(const std::string& tab, srv::PageState state) {
    std::lock_guard lock(mutex_);
    pages_[tab] = std::move(state);
  }
  void set_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void set_test_runs_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    test_runs_dir_ = std::move(dir);
  }
  void set_tests_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    tests_dir_ = std::move(dir);
  }
  void set_user_projects(std::vector<devtools::project::UserProject> projects) {
    std::lock_guard lock(mutex_);
    user_projects_ = std::move(projects);
  }
  // The id the next open_tab / open_tab_for answers, or its failure.
  void set_open_tab(base::Result<std::string> next) {
    // The value is not used up: later opens give the same id or failure until it is set again. A
    // test that opens two tabs should set a new id in between, or the list holds the id twice.
    std::lock_guard lock(mutex_);
    open_tab_ = std::move(next);
  }
  // A failure set here still leaves the navigation in the record, but the page's URL stays as it
  // was.
  void set_navigate_result(base::Result<void> r) {
    std::lock_guard lock(mutex_);
    navigate_ = std::move(r);
  }
  void set_screenshot(base::Result<std::string> png) {
    std::lock_guard lock(mutex_);
    screenshot_ = std::move(png);
  }
  void set_secret(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    secrets_[key] = std::move(value);
  }

  // ---- recorded ----
  struct IsolatedCall {
    std::string tab, op, args_json;
    std::chrono::milliseconds timeout{0};
  };
  // Takes the lock itself, so a caller must not already hold the mutex, which is not recursive.
  // The copy is made before the lock is released, and a test can walk through it while other
  // threads go on recording.
  template <class T>
  std::vector<T> copy(const std::vector<T>& v) const {
    std::lock_guard lock(mutex_);
    return v;
  }
  std::vector<srv::Activity> activities() const { return copy(activities_); }
  std::vector<srv::ClientEvent> clients() const { return copy(clients_); }
  std::vector<IsolatedCall> isolated_calls() const { return copy(isolated_); }
  std::vector<std::pair<std::string, srv::NavAction>> navigations() const { return copy(navigations_); }
  std::vector<std::pair<std::string, std::string>> opened() const {
    return copy(opened_);
  }  // url, chat id ("" for MCP)
  std::vector<devtools::ui::DevtoolsShow> shown() const { return copy(shown_); }
  // The Tests panel's events, each as "{event} {compact JSON}".
  std::vector<std::string> test_events() const { return copy(test_events_); }
  int list_tabs_calls() const {
    std::lock_guard lock(mutex_);
    return list_tabs_calls_;
  }

  // ---- Host ----
  devtools::policy::Settings settings() const override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  asio::awaitable<std::vector<srv::TabInfo>> list_tabs() override {
    std::vector<srv::TabInfo> tabs;
    {
      std::lock_guard lock(mutex_);
      ++list_tabs_calls_;
      tabs = tabs_;
    }
    co_return tabs;
  }
  asio::awaitable<base::Result<srv::PageState>> page_state(std::string tab) override { co_return page_state_now(tab); }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      // Noted before the tab is checked, so a call for an unknown tab is recorded as well.
      isolated_.push_back({tab, op, args_json, timeout});
      if (!known(tab)) co_return unknown_tab(tab);
      // The function is copied and then called without the lock. An answer may therefore use this
      // host's setters and getters, which would otherwise deadlock.
      answer = answer_;
    }
    // Without set_answer, a call on a known tab fails with this text.
    if (!answer) co_return base::fail("the page returned nothing");
    co_return answer(tab, op, args_json);
  }
  // Reports success for a known tab and records nothing, so a test cannot learn from this host
  // which input was sent.
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(std::string tab,
                                                                            devtools::input::NativeInput) override {
    std::lock_guard lock(mutex_);
    if (!known(tab)) co_return unknown_tab(tab);
    co_return devtools::input::NativeReport{true, true, true};
  }
  asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool) override {
    std::lock_guard lock(mutex_);
    if (!known(tab)) co_return unknown_tab(tab);
    co_return screenshot_;
  }
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string) override {
    co_return base::fail("not a local URL");
  }
  // An empty chat id marks an open that comes from MCP; open reads it to decide whether the tab is
  // shared.
  asio::awaitable<base::Result<std::string>> open_tab(std::string url) override { co_return open(url, ""); }
  asio::awaitable<base::Result<std::string>> open_tab_for(std::string url, std::string chat_id) override {
    co_return open(url, chat_id);
  }
  asio::awaitable<base::Result<void>> navigate(std::string tab, srv::NavAction action) override {
    std::lock_guard lock(mutex_);
    if (!known(tab)) co_return unknown_tab(tab);
    navigations_.emplace_back(tab, action);
    // Only a successful Navigate changes the URL; the other kinds are just recorded. The new URL
    // goes to the page state alone, so list_tabs keeps showing the one the tab came with.
    if (navigate_ && action.kind == srv::NavAction::Kind::Navigate) pages_[tab].url = action.url;
    co_return navigate_;
  }
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string) override {
    co_return std::optional<std::string>{};
  }
  asio::awaitable<base::Result<std::optional<std::string>>> secret_get(std::string key) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(key);
    // A key that is not there is a success with no value, which callers can tell apart from a
    // failed lookup.
    if (it == secrets_.end()) co_return std::optional<std::string>{};
    co_return std::optional<std::string>{it->second};
  }
  bool capture_full(const std::string&) const override { return true; }
  bool feed_full(const std::string&) const override { return false; }
  std::optional<std::filesystem::path> test_runs_dir() const override {
    std::lock_guard lock(mutex_);
    return test_runs_dir_;
  }
  std::optional<std::filesystem::path> tests_dir() const override {
    std::lock_guard lock(mutex_);
    return tests_dir_;
  }
  std::vector<devtools::project::UserProject> user_projects() const override {
    std::lock_guard lock(mutex_);
    return user_projects_;
  }
  // Reads the_hub without the lock, so a test should set it before other threads use the host.
  std::shared_ptr<devtools::capture::DevHub> hub() override { return the_hub; }
  std::shared_ptr<devtools::capture::DevHub> the_hub;  // none: no capture hub

  base::Result<void> show_devtools(const devtools::ui::DevtoolsShow& show) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(show);
    return {};
  }
  void on_activity(const srv::Activity& a) override {
    std::lock_guard lock(mutex_);
    activities_.push_back(a);
  }
  void on_client(const srv::ClientEvent& e) override {
    std::lock_guard lock(mutex_);
    clients_.push_back(e);
  }
  void on_errors(const std::string&, const std::vector<devtools::capture::ErrorGroup>&) override {}
  void on_feed(const std::string&, const devtools::feed::Activity&) override {}
  void on_test_open(const devtools::savedexec::TestOpen& e) override { test_event("tests:open", e.to_text()); }
  void on_test_progress(const devtools::savedexec::TestProgress& e) override {
    test_event("tests:progress", e.to_text());
  }
  void on_test_finished(const devtools::savedexec::TestFinished& e) override {
    test_event("tests:finished", e.to_text());
  }
  void on_collection_progress(const devtools::collections::CollectionRun&) override {}
  // Runs the job at once within the coroutine, so the video is done, or has failed, when the
  // caller resumes.
  asio::awaitable<base::Result<void>> encode_video(VideoJob job) override { co_return job(); }

 private:
  void test_event(std::string_view name, const std::string& text) {
    std::lock_guard lock(mutex_);
    test_events_.push_back(std::string(name) + " " + text);
  }
  // Takes no lock: the caller must already hold mutex_.
  bool known(const std::string& tab) const {
    for (const auto& t : tabs_)
      if (t.id == tab) return true;
    return false;
  }
  static tl::unexpected<std::string> unknown_tab(const std::string& tab) {
    return base::fail("tab " + tab + " does not exist or is not shared with AI");
  }
  // A state given by set_page or left by a navigation wins. Otherwise the tab's own URL from the
  // list is used, so a test that only sets tabs still gets a page.
  base::Result<srv::PageState> page_state_now(const std::string& tab) const {
    std::lock_guard lock(mutex_);
    if (!known(tab)) return unknown_tab(tab);
    auto it = pages_.find(tab);
    if (it != pages_.end()) return it->second;
    for (const auto& t : tabs_)
      if (t.id == tab) return srv::PageState{t.url, false};
    // Not reached in practice, since known() has found the tab under the same lock.
    return srv::PageState{};
  }
  // The request is recorded even when the open fails. On success the tab joins the list with a
  // page state, so later calls can use it: with the id "t2" set, opening a URL makes
  // page_state("t2") answer that URL.
  base::Result<std::string> open(const std::string& url, const std::string& chat_id) {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url, chat_id);
    if (!open_tab_) return open_tab_;
    srv::TabInfo tab;
    tab.id = *open_tab_;
    tab.url = url;
    // A tab opened for a chat is not marked as shared; one opened through MCP is.
    tab.shared = chat_id.empty();
    tabs_.push_back(tab);
    pages_[tab.id] = srv::PageState{url, false};
    return open_tab_;
  }

  // Mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  devtools::policy::Settings settings_;
  std::vector<srv::TabInfo> tabs_;
  std::map<std::string, srv::PageState> pages_;
  Answer answer_;
  std::optional<std::filesystem::path> test_runs_dir_;
  std::optional<std::filesystem::path> tests_dir_;
  std::vector<devtools::project::UserProject> user_projects_;
  // Opening fails until a test supplies an id, so a tab never appears unasked.
  base::Result<std::string> open_tab_ = base::fail("Orvane did not open the tab within 15 s");
  // Holds success from the start, so navigation works without any setup.
  base::Result<void> navigate_;
  // Just the eight-byte PNG signature, with no image behind it. It is enough while the bytes are
  // only passed on or counted, but a test that decodes the picture has to set a real one.
  base::Result<std::string> screenshot_ = std::string("\x89PNG\r\n\x1a\n", 8);
  std::map<std::string, std::string> secrets_;
  std::vector<srv::Activity> activities_;
  std::vector<srv::ClientEvent> clients_;
  std::vector<IsolatedCall> isolated_;
  std::vector<std::pair<std::string, srv::NavAction>> navigations_;
  std::vector<std::pair<std::string, std::string>> opened_;
  std::vector<std::string> test_events_;
  std::vector<devtools::ui::DevtoolsShow> shown_;
  int list_tabs_calls_ = 0;
};

}  // namespace orvane_test
