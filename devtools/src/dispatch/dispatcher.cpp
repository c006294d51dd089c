/*
 * Maps a tool name to the coroutine that carries it out and keeps the per-tab state those
 * coroutines share. A call enters through the runner, is matched by name against a fixed table,
 * and is wrapped in a Call that the chosen arm takes by reference. Names known but not yet served,
 * and unknown names, end in an error rather than a result. Arms store the page state from before
 * an action and the latest snapshot here, and later calls read them back; one mutex guards both
 * maps.
 */
#include "devtools/dispatch/dispatcher.h"

#include <fmt/format.h>

#include <array>

#include "devtools/server/script_job.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {
namespace {

// One tool name and the arm that serves it.
struct Route {
  std::string_view name;
  Arm arm;
};

// Adapts the script job to the arm signature. Besides the arguments, it passes on the call's
// cancel and progress, so a running script can be stopped and can report.
asio::awaitable<base::Result<Out>> run_script(Call& c) {
  auto job = server::run_script(c.handler, c.args, c.call.cancel, c.call.progress);
  co_return co_await std::move(job);
}

// A tool can be run only if it has an entry here. The search takes the first match, so names must
// be unique, and the array's size follows from the list.
constexpr std::array kRoutes = {
    Route{"list_tabs", list_tabs},
    Route{"snapshot", snapshot},
    Route{"snapshot_diff", snapshot_diff},
    Route{"read_page", read_page},
    Route{"devtools_show", devtools_show},
    Route{"open_tab", open_tab},
    Route{"screenshot", screenshot},
    Route{"evaluate", evaluate},
    Route{"click", click},
    Route{"scroll", scroll},
    Route{"find", find},
    Route{"navigate", navigate},
    Route{"back", back},
    Route{"forward", forward},
    Route{"reload", reload},
    Route{"hard_reload", hard_reload},
    Route{"wait_for", wait_for},
    Route{"verify_url", verify_url},
    Route{"type", type},
    Route{"select", select},
    Route{"press_key", press_key},
    Route{"verify_text_visible", verify_text_visible},
    Route{"verify_element", verify_element},
    Route{"verify_value", verify_value},
    Route{"batch", batch},
    Route{"network_requests", network_requests},
    Route{"network_stats", network_stats},
    Route{"console_messages", console_messages},
    Route{"error_detail", error_detail},
    Route{"run_script", run_script},
    Route{"test_list", test_list},
    Route{"test_get", test_get},
    Route{"test_save", test_save},
    Route{"test_run", test_run},
    Route{"test_delete", test_delete},
    Route{"test_history", test_history},
    Route{"test_runs_list", test_runs_list},
    Route{"test_run_get", test_run_get},
    Route{"orvane_project_info", orvane_project_info},
    Route{"collections_list", collections_list},
    Route{"collection_run", collection_run},
    Route{"errors", errors},
    Route{"page_performance", page_performance},
};

// Tools whose service is not part of this build yet, with what they need.
struct Missing {
  std::string_view name;
  std::string_view needs;
};
// Looked at only after kRoutes. Once a tool gets a route its entry here no longer has any effect
// and can go.
constexpr std::array kMissing = {
    Missing{"test_open_in_orvane", kNeedsProjects},
};

}  // namespace

std::string not_available(std::string_view tool, std::string_view needs) {
  return fmt::format("{} is not available in this build of Orvane yet: it needs {}", tool, needs);
}

// The returned function holds a shared pointer to the dispatcher and so keeps it alive. The
// dispatcher must itself be owned by a shared_ptr, or shared_from_this() throws.
server::Runner Dispatcher::runner() {
  return [self = shared_from_this()](server::Handler& handler, server::ToolCall call) {
    return self->run(handler, std::move(call));
  };
}

asio::awaitable<base::Result<Out>> Dispatcher::run(server::Handler& handler, server::ToolCall call) {
  std::string_view name = call.spec->name;
  for (const Route& r : kRoutes) {
    if (r.name != name) continue;
    // Lives in this coroutine's frame. The arm holds a reference to it, so the arm must be awaited
    // here and not returned as an unfinished awaitable.
    Call c{handler, *this, call, base::json::Json(call.args)};
    auto awaited45 = r.arm(c);
    co_return co_await std::move(awaited45);
  }
  for (const Missing& m : kMissing)
    if (m.name == name) co_return base::fail(not_available(name, m.needs));
  co_return base::fail(fmt::format("{} is not implemented", name));
}

// Goes straight to the typing arm, past the route table, for callers that set the options
// themselves; the "type" route derives them from the call's credential. Both options and call are
// held by value, because the arm only borrows them.
asio::awaitable<base::Result<Out>> Dispatcher::type_text_with(server::Handler& handler, server::ToolCall call,
                                                              TypeOptions options) {
  Call c{handler, *this, call, base::json::Json(call.args)};
  auto awaited = dispatch::type_text_with(c, options);
  co_return co_await std::move(awaited);
}

// Keeps just the latest state for each tab.
void Dispatcher::remember(const std::string& tab, nav::Before before) {
  std::lock_guard lock(mutex_);
  before_[tab] = std::move(before);
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<nav::Before> Dispatcher::last_action(const std::string& tab) const {
  std::lock_guard lock(mutex_);
  auto it = before_.find(tab);
  if (it == before_.end()) return std::nullopt;
  return it->second;
}

// The key is the session and tab together, so two sessions do not overwrite each other's snapshot
// of one tab. Calls without a session share slot 0.
void Dispatcher::remember_snapshot(std::optional<uint64_t> session, const std::string& tab, SnapState state) {
  std::lock_guard lock(mutex_);
  snapshots_[{session.value_or(0), tab}] = std::move(state);
}

// Must turn a missing session into 0 just as remember_snapshot() does, or such snapshots would not
// be found.
std::optional<SnapState> Dispatcher::snapshot_of(std::optional<uint64_t> session, const std::string& tab) const {
  std::lock_guard lock(mutex_);
  auto it = snapshots_.find({session.value_or(0), tab});
  if (it == snapshots_.end()) return std::nullopt;
  return it->second;
}

}  // namespace devtools::dispatch
