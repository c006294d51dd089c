/*
 * Answers developer mode's page operations by forwarding them to a page host built over the tab
 * directory. Most are coroutines that pass the host's result on, some after converting it. Capture
 * changes for a loaded page instead go into a queue per tab, which one detached coroutine drains
 * in order. A mutex guards the map of queues, and a tab's entry lasts until its last job has
 * finished, which is what waiting for applied changes relies on. Navigation does not pass through
 * these queues.
 */
#include "devmode_pages.h"

#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <mutex>

#include "base/runtime.h"
#include "devmode/devmcp.h"
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/host.h"
#include "engine/scripts.h"
#include "tabs/directory.h"

namespace orvane_desktop {
namespace {

namespace srv = devtools::server;

engine::scripts::CaptureConfig config_of(const devmode::CaptureSetup& s) {
  engine::scripts::CaptureConfig c;
  c.slow_api_ms = s.slow_api_ms;
  c.bodies = s.bodies;
  c.full = s.full;
  return c;
}

// Goes by the prefix of the id alone and does not consult the directory's own streaming flag.
bool is_streaming(std::string_view tab) {
  return tab.starts_with(devmode::kMountedPrefix) || tab.starts_with(devmode::kAppWindowPrefix);
}

class EnginePages final : public devmode::Pages {
 public:
  EnginePages()
      : host_(tabs::tab_directory(), [](std::string_view tab) {
          // Fetched anew for each question because there may be no developer-mode state; without
          // one, no tab counts as shared.
          auto dev = devmode::state();
          return dev && dev->is_shared(std::string(tab));
        }) {}

  asio::awaitable<std::vector<srv::TabInfo>> list_tabs() override {
    auto awaited1 = host_.list_tabs();
    auto listed = co_await std::move(awaited1);
    std::vector<srv::TabInfo> out;
    // Converts between the two types by way of JSON; an entry that does not read back is left out
    // of the list.
    for (const auto& t : listed)
      if (auto info = srv::TabInfo::from_json(t.to_json())) out.push_back(std::move(*info));
    co_return out;
  }
  asio::awaitable<base::Result<srv::PageState>> page_state(std::string tab) override {
    auto awaited2 = host_.page_state(std::move(tab));
    co_return co_await std::move(awaited2);
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) override {
    auto awaited3 = host_.call_isolated(std::move(tab), std::move(op), std::move(args_json), timeout);
    co_return co_await std::move(awaited3);
  }
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(
      std::string tab, devtools::input::NativeInput input) override {
    auto awaited4 = host_.native_input(std::move(tab), std::move(input));
    co_return co_await std::move(awaited4);
  }
  asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) override {
    auto awaited5 = host_.screenshot(std::move(tab), full_page);
    auto png = co_await std::move(awaited5);
    if (!png) co_return tl::unexpected(png.error());
    co_return std::string(png->begin(), png->end());
  }
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) override {
    auto awaited6 = host_.fetch_dev_resource(std::move(url), kDevResourceCap);
    co_return co_await std::move(awaited6);
  }
  std::vector<devmode::TabView> tab_views() const override {
    std::vector<devmode::TabView> out;
    for (const auto& t : tabs::tab_directory()->tabs()) out.push_back({t.id, t.streaming});
    return out;
  }
  base::Result<void> install_capture(const std::string& tab, const std::string& key,
                                     const devmode::CaptureSetup& setup) override {
    auto script = engine::scripts::capture_source(key, config_of(setup));
    return engine::gtk::Gtk::install(host_.webview(tab), std::move(script),
                                     std::string(engine::scripts::agent_library()));
  }
  base::Result<void> uninstall_capture(const std::string& tab) override {
    return engine::gtk::Gtk::uninstall(host_.webview(tab));
  }
  // Picks one of two scripts. A setup for a page without the script runs the whole capture source.
  // Otherwise the object already in the page is reconfigured, with `{"enabled":false}` when there
  // is no setup, which turns capture off.
  void apply_capture(const std::string& tab, const std::string& key, bool had_script,
                     std::optional<devmode::CaptureSetup> setup) override {
    // Reads the property's descriptor rather than the property, so a getter the page defined under
    // that name is not run. The key and settings arrive as arguments, not spliced into the text.
    static constexpr const char* kConfigure =
        "const d = Object.getOwnPropertyDescriptor(window, key); if (d && d.value && typeof d.value.configure === "
        "'function') { d.value.configure(JSON.parse(cfg)); return true; } return false;";
    std::string body;
    engine::JsArgs args;
    if (setup && !had_script) {
      body = engine::scripts::capture_source(key, config_of(*setup)) + "\nreturn null;";
    } else {
      body = kConfigure;
      args = {{"key", key}, {"cfg", setup ? config_of(*setup).configure_json() : R"({"enabled":false})"}};
    }
    // One tab's page calls run in the order they were asked for, so a
    // quick unshare and share leaves the page with the last setup.
    {
      std::lock_guard lock(jobs_mutex_);
      auto& queue = jobs_[tab];
      // The view is looked up at queueing time and travels with the job.
      queue.jobs.push_back({host_.webview(tab), std::move(body), std::move(args)});
      // The coroutine already draining this tab will reach the new job; a second one could run the
      // two out of order.
      if (queue.running) return;
      // Set under the lock, before the coroutine starts, so that a concurrent call cannot start
      // another.
      queue.running = true;
    }
    asio::co_spawn(base::Runtime::instance().executor(), run_jobs(tab), asio::detached);
  }
  // Polls every 5 ms until the tab has no queue entry. A tab with nothing queued returns at once,
  // and jobs added meanwhile prolong the wait.
  asio::awaitable<void> capture_applied(std::string tab) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      {
        // Scoped so the lock is released before the wait below; held across it, it would block the
        // jobs being waited for.
        std::lock_guard lock(jobs_mutex_);
        if (!jobs_.contains(tab)) co_return;
      }
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string tab, std::string key) override {
    auto draining = host_.drain_page(std::move(tab), std::move(key));
    co_return co_await std::move(draining);
  }
  asio::awaitable<base::Result<void>> navigate(std::string tab, srv::NavAction action) override {
    using Kind = srv::NavAction::Kind;
    if (action.kind == Kind::Navigate) {
      // Only loading a new address is refused here; history steps and reloads still go through for
      // these tabs.
      if (is_streaming(tab)) co_return base::fail("navigate is not available on streaming tabs");
      auto load = [url = std::move(action.url)](WebKitWebView* v, engine::gtk::SlotPtr<void> slot) {
        webkit_web_view_load_uri(v, url.c_str());
        // Replies as soon as the load is requested, so success does not mean that the page has
        // loaded.
        engine::gtk::reply<void>(slot, {});
      };
      auto loading = engine::gtk::on_webview<void>(host_.webview(tab), std::chrono::seconds(2), std::move(load));
      co_return co_await std::move(loading);
    }
    if (action.kind == Kind::HardReload) {
      auto reloading = engine::hard_reload(host_.webview(tab));
      co_return co_await std::move(reloading);
    }
    // Navigate and HardReload have returned above, so the last branch stands for a plain reload.
    const auto step = action.kind == Kind::Back      ? engine::HistoryStep::Back
                      : action.kind == Kind::Forward ? engine::HistoryStep::Forward
                                                     : engine::HistoryStep::Reload;
    auto moving = engine::history(host_.webview(tab), step);
    co_return co_await std::move(moving);
  }

 private:
  struct Job {
    engine::View view;
    std::string body;
    engine::JsArgs args;
  };
  // `running` is true while a coroutine drains the queue, even when `jobs` is empty because the
  // last job is still being carried out.
  struct Queue {
    std::deque<Job> jobs;
    bool running = false;
  };
  asio::awaitable<void> run_jobs(std::string tab) {
    for (;;) {
      std::optional<Job> job;
      {
        // Held only to take a job, so others can be queued during the script call, which may last
        // three seconds.
        std::lock_guard lock(jobs_mutex_);
        auto& queue = jobs_[tab];
        if (queue.jobs.empty()) {
          // Erased under the same lock as the emptiness check. With a gap between them, a job
          // added there would see `running` set, start no coroutine and be lost with the entry.
          jobs_.erase(tab);
          co_return;
        }
        job.emplace(std::move(queue.jobs.front()));
        queue.jobs.pop_front();
      }
      auto running = engine::call_js(job->view, job->body, job->args, engine::World::Page, std::chrono::seconds(3));
      co_await std::move(running);  // no capture object, a page error or a timeout: dropped
    }
  }

  static constexpr size_t kDevResourceCap = 8u << 20;
  std::mutex jobs_mutex_;
  std::map<std::string, Queue> jobs_;
  engine::PageHost host_;
};

}  // namespace

std::shared_ptr<devmode::Pages> devmode_pages() {
  return std::make_shared<EnginePages>();
}

}  // namespace orvane_desktop
