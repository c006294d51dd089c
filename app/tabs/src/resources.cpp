/*
 * Sorts webview labels into kinds, builds the resource report for platforms without process
 * figures, and runs at most one current sampling watch. watch starts a coroutine that samples,
 * emits and sleeps in turn; a new watch replaces the old one, and unwatch stops it. The current
 * watch lives in g_watch under g_watch_mu, and its id lets an ending coroutine tell whether the
 * slot is still its own.
 */
#include "tabs/resources.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/runtime.h"
#include "tabs/browser.h"
#include "tabs/labels.h"
#include "tabs/profiles.h"

namespace tabs::resources {
namespace {

struct Task {
  explicit Task(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  // Declared before the timer, which is built from it. Timer use stays on this strand; the atomic
  // flag is what other threads may touch directly.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::atomic<bool> stopped{false};
};

struct Watch {
  uint64_t id;
  std::shared_ptr<Task> task;
};

std::mutex g_watch_mu;
std::optional<Watch> g_watch;
uint64_t g_last_id = 0;  // under g_watch_mu; never goes back

// Cancels the task where it sleeps; not waited for.
void abort(const std::shared_ptr<Task>& task) {
  // The flag must be set before the cancel is posted. If the task is sampling, cancelling the
  // timer does nothing and the flag ends the loop; if it sleeps, the cancel wakes it to see the
  // flag.
  task->stopped = true;
  asio::post(task->strand, [task] { task->timer.cancel(); });
}

asio::awaitable<void> run(std::shared_ptr<Task> task, uint64_t id, std::chrono::milliseconds interval,
                          WatchHooks hooks) {
  while (!task->stopped) {
    std::optional<Json> snap = co_await hooks.sample();
    if (!snap || task->stopped) break;
    if (!hooks.emit(*snap)) break;
    // The pause starts after the emit, so a full round lasts the interval plus the time taken to
    // sample and send.
    task->timer.expires_after(interval);
    asio::error_code ec;
    // A cancelled wait lands in ec instead of throwing, so the loop condition decides and the
    // cleanup below still runs.
    co_await task->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::lock_guard lock(g_watch_mu);
  // If watch 2 has replaced watch 1, the ending coroutine 1 sees id 2 here and leaves it alone.
  if (g_watch && g_watch->id == id) g_watch.reset();
}

}  // namespace

std::string_view kind_name(TabKind kind) {
  switch (kind) {
    case TabKind::Main:
      return "main";
    case TabKind::Browser:
      return "browser";
    case TabKind::Streaming:
      return "streaming";
    case TabKind::AppWindow:
      return "app-window";
    case TabKind::Pip:
      return "pip";
    case TabKind::Other:
      return "other";
  }
  return "other";
}

Classified classify_label(std::string_view label) {
  if (label == "main") return {TabKind::Main, std::nullopt};
  if (label == "pip") return {TabKind::Pip, std::nullopt};
  if (auto tab = labels::tab_of_label(label))
    return {tab->streaming ? TabKind::Streaming : TabKind::Browser, std::move(tab->id)};
  if (label.starts_with(labels::kAppWindowPrefix)) return {TabKind::AppWindow, std::nullopt};
  return {TabKind::Other, std::nullopt};
}

Json unsupported(const std::vector<std::string>& labels, const std::vector<std::string>& notes, uint64_t ts) {
  struct Row {
    std::string label;
    Classified c;
  };
  std::vector<Row> rows;
  for (const auto& l : labels) rows.push_back({l, classify_label(l)});
  // Rows follow the enum order of their kinds, then the label.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.c.kind != b.c.kind) return a.c.kind < b.c.kind;
    return a.label < b.label;
  });
  Json tabs = Json::array();
  for (const auto& r : rows) {
    tabs.push_back(Json{{"label", r.label},
                        {"tabId", r.c.tab_id ? Json(*r.c.tab_id) : Json(nullptr)},
                        {"kind", kind_name(r.c.kind)},
                        {"pid", nullptr},
                        {"sharedWith", Json::array()},
                        {"footprintBytes", nullptr},
                        {"cpuPercent", nullptr}});
  }
  return Json{{"ts", ts},
              {"totals", {{"footprintBytes", 0}, {"cpuPercent", nullptr}}},
              {"processes", Json::array()},
              {"tabs", std::move(tabs)},
              {"platformSupported", false},
              {"notes", notes}};
}

uint64_t now_ms() {
  return static_cast<uint64_t>(browser_profile::now_ms());
}

// An interval of 0 becomes kMinIntervalMs; watch returns the clamped value so its caller learns
// the real pace.
uint64_t effective_interval(uint64_t interval_ms) {
  return std::clamp(interval_ms, kMinIntervalMs, kMaxIntervalMs);
}

uint64_t watch(uint64_t interval_ms, WatchHooks hooks) {
  uint64_t interval = effective_interval(interval_ms);
  std::lock_guard lock(g_watch_mu);
  if (g_watch) abort(g_watch->task);
  uint64_t id = ++g_last_id;
  auto task = std::make_shared<Task>(base::Runtime::instance().executor());
  g_watch = Watch{id, task};
  asio::co_spawn(task->strand, run(task, id, std::chrono::milliseconds(interval), std::move(hooks)), asio::detached);
  return interval;
}

// Does not wait for the coroutine: an emit already under way may still finish after this returns.
bool unwatch() {
  std::optional<Watch> taken;
  {
    std::lock_guard lock(g_watch_mu);
    taken.swap(g_watch);
  }
  if (!taken) return false;
  abort(taken->task);
  return true;
}

std::optional<uint64_t> running_watch() {
  std::lock_guard lock(g_watch_mu);
  if (!g_watch) return std::nullopt;
  return g_watch->id;
}

}  // namespace tabs::resources
