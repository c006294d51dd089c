// A collection of 50 tests: its report (report.json and report.html written
// privately into a fresh folder, the older folders pruned) and one progress
// event's payload.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include "devtools/collections/record.h"

namespace {
namespace fs = std::filesystem;
using devtools::collections::CollectionRun;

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
    if (i == 7) t.reason = std::string(500, 'e');
    run.per_test.push_back(std::move(t));
  }
  run.total = 50;
  run.recount();
  run.status = run.final_status(false);
  return run;
}

void BM_CollectionReport(benchmark::State& state) {
  char tmpl[] = "/tmp/orv-collection-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const CollectionRun base = fifty();
  int64_t second = 0;
  for (auto _ : state) {
    CollectionRun run = base;
    run.started_at += 1000 * second++;
    auto written = devtools::collections::write_report(root, run);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CollectionReport)->Unit(benchmark::kMillisecond);

void BM_CollectionEvent(benchmark::State& state) {
  const CollectionRun run = fifty();
  for (auto _ : state) benchmark::DoNotOptimize(CollectionRun(run).compact());
}
BENCHMARK(BM_CollectionEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
