/*
 * Runs the tests of a plan one after another and lets the run be stopped by its id. start_control
 * puts a control with a fresh id into the process-wide registry; run_planned then replays each
 * test through the TestPath, points the control at the replay in progress and turns the outcome
 * into an entry. A stop sets a lasting flag and also ends the current replay. At the end the
 * record gets its final status and is written as a report before the last progress event.
 */
#include "devtools/collections/run.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/runtime.h"
#include "devtools/capture/text.h"
#include "devtools/project/config.h"
#include "devtools/saved/find.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/storage.h"

namespace devtools::collections {
namespace fs = std::filesystem;

void CollectionControl::set_current(StopCurrent stop_current) {
  std::lock_guard lock(mutex_);
  current_ = std::move(stop_current);
  // Catches a stop that came after the loop's own check but before the callback was stored. stop()
  // raises the flag before it takes the lock, so either this line sees the flag or stop() finds
  // the callback; both can happen, so the callback must bear being called twice. It runs with
  // mutex_ held and must not call back into this control.
  if (current_ && stopped()) current_();
}

void CollectionControl::stop() {
  stop_requested_.store(true);
  std::lock_guard lock(mutex_);
  if (current_) current_();
}

bool Running::add(const std::shared_ptr<CollectionControl>& control) {
  std::lock_guard lock(mutex_);
  // An id already in use keeps its control, and the false result tells start_control to draw
  // another.
  return controls_.emplace(control->id(), control).second;
}

void Running::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  controls_.erase(id);
}

std::shared_ptr<CollectionControl> Running::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

std::vector<std::string> Running::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, c] : controls_) out.push_back(id);
  return out;
}

void Running::stop_all() {
  // The controls are copied out and stopped after the registry's lock is released, because stop()
  // runs a callback and a run that ends needs the same lock for remove().
  std::vector<std::shared_ptr<CollectionControl>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, c] : controls_) all.push_back(c);
  }
  for (const auto& c : all) c->stop();
}

Running& running() {
  static Running registry;
  return registry;
}

// Only asks for the stop; the id leaves the registry when the run itself ends. An unknown id is
// echoed in the error, cleaned and limited to 40.
base::Result<void> stop(const std::string& id) {
  auto control = running().find(id);
  if (!control) return base::fail(fmt::format("no running collection {}", capture::clean_text(id, 40, false)));
  control->stop();
  return {};
}

base::Result<std::shared_ptr<CollectionControl>> start_control() {
  // A repeat of a live id is astronomically unlikely from a working source;
  // a few draws rule it out without ever sharing one.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A failing random source returns at once; only a repeated id leads to another attempt.
    auto id = TRY(new_collection_run_id());
    auto control = CollectionControl::make(std::move(id));
    if (running().add(control)) return control;
  }
  return base::fail("could not make a collection run id: the random source keeps repeating running ids");
}

// Position 0 of "col-0a1b2c3d4e5f" gives "play-0a1b2c3d4e5f-1". An id without the prefix is used
// whole.
std::string replay_id(const std::string& collection_run_id, size_t position) {
  std::string_view digits = collection_run_id;
  if (digits.starts_with("col-")) digits.remove_prefix(4);
  return fmt::format("play-{}-{}", digits, position + 1);
}

namespace {

// The entry of a test that ran, from its record when it left one.
asio::awaitable<void> settle(CollectionTestResult& entry, TestPath& path, const std::string& replay,
                             const PreparedReplay& prepared, const std::optional<std::string>& error) {
  auto report_id = path.report_of(replay);
  auto root = path.test_runs_dir();
  // A readable report decides the entry, and the error from execute() is then ignored.
  if (report_id && root) {
    auto work = [root = *root, id = *report_id] { return testrun::read_report(root, id); };
    auto awaited = base::blocking(std::move(work));
    auto read = co_await std::move(awaited);
    if (read) {
      const auto& [report, folder] = *read;
      // A run marked as stopped counts as stopped whatever status its report carries.
      entry.status = report.stopped ? "stopped" : std::string(testrun::status_text(report.status));
      entry.run_id = report.id;
      entry.report_path = savedexec::display(folder / "report.html");
      entry.duration_ms = report.duration_ms;
      entry.reason.reset();
      if (report.error) entry.reason = project::first_chars(*report.error, 500);
      co_return;
    }
  }
  // Reached when there is no report id, no runs folder or no readable report.
  entry.status = prepared.stopped() ? "stopped" : "failed";
  // execute's error may hold what a page echoed of a typed secret
  const std::string why = error ? testrun::scrub(*error, prepared.secrets()) : "the test recorded no report";
  // Cut only after scrubbing: a secret split at the limit would no longer match and its first part
  // would stay.
  entry.reason = project::first_chars(why, 500);
}

}  // namespace

asio::awaitable<CollectionRun> run_planned(Plan plan, CollectionRequest request, std::optional<std::string> started_by,
                                           std::chrono::milliseconds timeout,
                                           std::shared_ptr<CollectionControl> control, std::shared_ptr<TestPath> path) {
  CollectionRun run = initial(plan, control->id(), request.project_root, started_by, path->now_ms());
  path->progress(run);
  auto event = [&] {
    run.ts = path->now_ms();
    path->progress(run);
  };
  std::optional<std::string> tab;
  for (size_t i = 0; i < plan.tests.size(); ++i) {
    const auto& planned = plan.tests[i];
    auto& entry = run.per_test[i];
    // initial() has already set the status and the reason.
    if (planned.skip) continue;
    const std::string& test_id = planned.test.meta.id;
    // The loop goes on after a stop, so that the remaining tests are marked and none is left
    // pending.
    if (control->stopped()) {
      entry.status = "skipped";
      entry.reason = "the collection was stopped before this test";
      run.recount();
      continue;
    }
    if (path->test_running(test_id)) {
      entry.status = "skipped";
      entry.reason = fmt::format("{} was already running", test_id);
      run.recount();
      continue;
    }
    run.current = i;
    // tab is empty until a test has been prepared and then names the tab of the latest one, which
    // keeps the collection in a single tab.
    ReplayRequest req{replay_id(control->id(), i),
                      test_id,
                      request.project_root,
                      plan.env ? std::optional<std::string>(plan.env->name) : std::nullopt,
                      request.record,
                      request.slow_mo_ms,
                      tab,
                      control->id()};
    auto awaited = path->prepare(req, timeout);
    auto prepared = co_await std::move(awaited);
    // Any failure with a given tab is tried once more without it; a failure without a tab is final
    // for this test, and the loop moves on to the next.
    if (!prepared && req.tab_id) {
      // The user may have closed the collection's tab: a new one is opened.
      req.tab_id.reset();
      auto again = path->prepare(req, timeout);
      prepared = co_await std::move(again);
    }
    if (!prepared) {
      entry.status = "failed";
      entry.reason = prepared.error();
      run.recount();
      event();
      continue;
    }
    std::shared_ptr<PreparedReplay> replay = std::move(*prepared);
    tab = replay->tab_id();
    run.tab_id = tab;
    entry.status = "running";
    entry.replay_id = req.replay_id;
    event();
    // The callback owns a reference to the replay, so a stop from elsewhere cannot reach a
    // destroyed object. Clearing it after execute() drops that reference and keeps a late stop
    // away from a finished test.
    control->set_current([replay] { replay->stop(); });
    auto awaited_run = replay->execute();
    auto error = co_await std::move(awaited_run);
    control->set_current(nullptr);
    auto awaited_settle = settle(entry, *path, req.replay_id, *replay, error);
    co_await std::move(awaited_settle);
    run.recount();
    event();
  }
  run.recount();
  run.status = run.final_status(control->stopped());
  run.ended_at = path->now_ms();
  // A clock that was set back during the run gives 0 instead of wrapping to a huge unsigned
  // number.
  run.duration_ms = *run.ended_at > run.started_at ? static_cast<uint64_t>(*run.ended_at - run.started_at) : 0;
  if (auto root = path->test_runs_dir()) {
    // Works on a copy, which comes back with the report id and paths. If writing fails, run stays
    // as it was and the results are still delivered.
    auto work = [dir = collection_runs_dir(*root), copy = run]() mutable -> base::Result<CollectionRun> {
      auto written = write_report(dir, copy);
      if (!written) return base::fail(written.error().message);
      return copy;
    };
    base::Result<CollectionRun> written = base::fail(std::string("the report task did not run"));
    try {
      auto awaited_write = base::blocking(std::move(work));
      written = co_await std::move(awaited_write);
    } catch (const std::exception& e) {
      written = base::fail(std::string(e.what()));
    }
    if (written)
      run = std::move(*written);
    else
      spdlog::warn("devmcp: could not write a collection report (error: {})", written.error());
  }
  // Sent after the report is written, so listeners get the final status together with the report's
  // paths.
  event();
  co_return run;
}

}  // namespace devtools::collections
