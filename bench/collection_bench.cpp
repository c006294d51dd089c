// A collection of 50 tests: its report (report.json and report.html written
// privately into a fresh folder, the older folders pruned), one progress
// event's payload, and the run loop's own work per test over a path whose
// replays take no time but leave real one-step records to read back (the
// plan read from real files, 102 events, the report written); divide by 50.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <map>

#include "devtools/collections/run.h"
#include "devtools/saved/saved.h"
#include "devtools/testrun/storage.h"

namespace {
namespace fs = std::filesystem;
using devtools::collections::CollectionRun;

// Builds a finished run with 48 passed tests, number 7 failed and number 9 stopped. The names
// contain < > and &, which the HTML report has to escape.
CollectionRun fifty() {
  CollectionRun run;
  run.collection_run_id = "col-0a1b2c3d4e5f";
  run.collection_id = "regression";
  run.name = "Regression <all>";
  run.project_root = "/home/user/code/shop";
  run.env = "staging";
  run.base_url = "https://staging.shop.example/";
  run.is_protected = true;
  run.started_by = "Orvane";
  run.started_at = 1766192400000;
  for (int i = 1; i <= 50; ++i) {
    devtools::collections::CollectionTestResult t;
    t.id = fmt::format("test-{:02}", i);
    t.name = fmt::format("Checkout step {} & totals", i);
    t.read_only = true;
    t.status = i == 7 ? "failed" : i == 9 ? "stopped" : "passed";
    t.run_id = fmt::format("20251220-0100{:02}-test-{:02}", i % 60, i);
    t.replay_id = fmt::format("play-0a1b2c3d4e5f-{}", i);
    t.report_path = fmt::format("/home/user/.local/share/orvane/test-runs/{}/report.html", *t.run_id);
    t.duration_ms = 1200 + i;
    // Only the failed test carries a reason, a long one of 500 characters.
    if (i == 7) t.reason = std::string(500, 'e');
    run.per_test.push_back(std::move(t));
  }
  run.total = 50;
  // The tests must all be in place before the recount, and the final status is asked for after it.
  run.recount();
  run.status = run.final_status(false);
  return run;
}

void BM_CollectionReport(benchmark::State& state) {
  // mkdtemp writes the folder name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/orv-collection-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const CollectionRun base = fifty();
  int64_t second = 0;
  for (auto _ : state) {
    CollectionRun run = base;
    // Each report starts one second after the one before, so the iterations do not all write a run
    // with the same start time.
    run.started_at += 1000 * second++;
    auto written = devtools::collections::write_report(root, run);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CollectionReport)->Unit(benchmark::kMillisecond);

void BM_CollectionEvent(benchmark::State& state) {
  const CollectionRun run = fifty();
  // The copy keeps the source run unchanged for the next iteration, and its cost is in the figure.
  for (auto _ : state) benchmark::DoNotOptimize(CollectionRun(run).compact());
}
BENCHMARK(BM_CollectionEvent)->Unit(benchmark::kMicrosecond);

// `execute` completes at once with no text to report, so what remains to be timed is the work of
// the run loop around it.
struct InstantReplay : devtools::collections::PreparedReplay {
  fs::path runs;
  std::string run_id;
  std::string tab_id() const override { return "panel-mcp-1"; }
  void stop() override {}
  bool stopped() const override { return false; }
  asio::awaitable<std::optional<std::string>> execute() override { co_return std::nullopt; }
  std::vector<std::string> secrets() const override { return {}; }
};

// One instance serves all iterations: the reports are filled in before the loop and only looked up
// later, while `events` keeps adding up.
struct InstantPath : devtools::collections::TestPath {
  fs::path runs;
  std::map<std::string, std::string> reports;
  size_t events = 0;
  bool test_running(const std::string&) override { return false; }
  asio::awaitable<base::Result<std::shared_ptr<devtools::collections::PreparedReplay>>> prepare(
      devtools::collections::ReplayRequest, std::chrono::milliseconds) override {
    auto replay = std::make_shared<InstantReplay>();
    co_return std::shared_ptr<devtools::collections::PreparedReplay>(replay);
  }
  // Maps a replay id to the id of the run folder written for it; an unknown replay gives nullopt.
  std::optional<std::string> report_of(const std::string& replay) override {
    auto it = reports.find(replay);
    if (it == reports.end()) return std::nullopt;
    return it->second;
  }
  std::optional<fs::path> test_runs_dir() override { return runs; }
  void progress(const CollectionRun& run) override { events += run.per_test.size(); }
  // Time stands still here, so durations worked out from this clock are zero.
  int64_t now_ms() override { return 1766192400000; }
};

void BM_CollectionLoopPerTest(benchmark::State& state) {
  char tmpl[] = "/tmp/orv-collection-loop-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path root = dir / "shop";
  auto path = std::make_shared<InstantPath>();
  path->runs = dir / "test-runs";
  std::string tests;
  // Every test needs three things that agree: a saved plan in the project, a passed report in its
  // own run folder, and the link from replay id to that folder.
  for (int i = 1; i <= 50; ++i) {
    devtools::saved::Meta meta;
    meta.id = fmt::format("test-{:02}", i);
    meta.name = "Test " + meta.id;
    meta.read_only = true;
    fs::create_directories(devtools::saved::project_tests_dir(root));
    (void)devtools::saved::write(devtools::saved::project_tests_dir(root), meta, "orvane.step('a', () => {});", true);
    tests += fmt::format("{}\"{}\"", i > 1 ? "," : "", meta.id);
    devtools::testrun::Report r;
    r.id = fmt::format("20251220-010000-{}", meta.id);
    r.name = meta.name;
    r.status = devtools::testrun::Status::passed;
    devtools::testrun::Step step;
    step.index = 1;
    step.name = "a";
    step.status = devtools::testrun::Status::passed;
    r.steps.push_back(step);
    fs::create_directories(path->runs / r.id);
    (void)devtools::testrun::write_report(path->runs / r.id, r, {}, true);
    // The replay index counts from 0 while test ids count from 1, so test-01 belongs to index 0.
    // The collection run id must be the one given to the control below, or `report_of` would not
    // find the reports.
    path->reports[devtools::collections::replay_id("col-0a1b2c3d4e5f", i - 1)] = r.id;
  }
  fs::create_directories(root / ".orvane");
  // The stream is a temporary, closed at the end of this statement, so the configuration is on
  // disk before the first plan is read.
  std::ofstream(root / ".orvane/config.json")
      << R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:9"}}, "collections": {"all": {"name": "All", "tests": [)"
      << tests << "]}}}";
  asio::io_context io;
  for (auto _ : state) {
    // The plan is made anew each time, because the run below moves it away; reading its files is
    // therefore part of the time.
    auto plan = devtools::collections::plan_collection(root, "all", std::nullopt);
    if (!plan) state.SkipWithError(plan.error().c_str());
    devtools::collections::CollectionRequest req{root, "all", std::nullopt, std::nullopt, 0};
    auto control = devtools::collections::CollectionControl::make("col-0a1b2c3d4e5f");
    std::optional<CollectionRun> out;
    // The coroutine refers to locals of this iteration. That holds because `io.run()` returns only
    // when no work is left, before those locals go away.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto running = devtools::collections::run_planned(std::move(*plan), req, std::string("Orvane"),
                                                            std::chrono::seconds(120), control, path);
          out = co_await std::move(running);
        },
        asio::detached);
    // An io_context that has run out of work counts as stopped; without the restart, the run of
    // the second iteration would return at once.
    io.restart();
    io.run();
    // `out` stays empty if the coroutine ended without a result, so both that and a test that did
    // not pass are reported.
    if (!out || out->passed != 50) state.SkipWithError("the run did not pass");
  }
  fs::remove_all(dir);
}
// Wall-clock time is used, so waiting on files counts and not only processor time.
BENCHMARK(BM_CollectionLoopPerTest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
