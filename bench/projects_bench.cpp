// Saved tests and run history at size: 5,000 saved tests in one project,
// 1,000 run folders beside them, a history of 10,000 runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "devtools/history/history.h"
#include "devtools/saved/find.h"
#include "devtools/saved/saved.h"

namespace {
namespace fs = std::filesystem;
using namespace devtools;

struct World {
  fs::path dir, root, tmp, runs, history;
  std::vector<savedexec::KnownProject> known;
  World() {
    char tmpl[] = "/tmp/orv-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root = dir / "shop";
    tmp = dir / "tests";
    runs = dir / "test-runs";
    history = history::history_path(runs);
    for (int i = 0; i < 5000; ++i) {
      saved::Meta m;
      m.id = fmt::format("test-{:04}", i);
      m.name = fmt::format("Checkout step {}", i);
      m.ticket = fmt::format("SHOP-{}", i % 97);
      m.credentials = {"shopper"};
      m.created_at = 1700000000000 + i;
      m.updated_at = m.created_at;
      std::string script;
      for (int s = 0; s < 20; ++s)
        script += fmt::format("await orvane.step('step {}', async () => {{ await orvane.click('#b{}'); }});\n", s, s);
      saved::write(saved::project_tests_dir(root), m, script, false);
    }
    for (int i = 0; i < 1000; ++i) {
      fs::create_directories(runs / fmt::format("20261104-{:06}-test-{:04}", i, i));
      std::ofstream(runs / fmt::format("20261104-{:06}-test-{:04}", i, i) / "report.json")
          << fmt::format(R"({{"id":"x","status":"passed","name":"n","testId":"test-{:04}"}})", i);
    }
    std::ofstream out(history);
    for (int i = 0; i < 10000; ++i) {
      history::HistoryEntry e;
      e.test_id = fmt::format("test-{:04}", i % 5000);
      e.env = i % 2 ? "dev" : "prod";
      e.project_root = (root.string() + (i % 3 ? "" : "/"));
      e.status = i % 5 ? "passed" : "failed";
      e.run_id = fmt::format("20261104-{:06}-test", i);
      e.at = 1700000000000 + i;
      e.duration_ms = 1200;
      out << base::json::dump(e.to_json()) << "\n";
    }
    known = savedexec::known_projects({}, {root});
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void FindTest(benchmark::State& state) {
  auto& w = world();
  int i = 0;
  for (auto _ : state) {
    auto got = savedexec::find_test(fmt::format("test-{:04}", (i++ * 7919) % 5000), std::nullopt, w.known, w.tmp);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(FindTest)->Unit(benchmark::kMicrosecond);

void TestsListWarm(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto got = savedexec::list_tests(w.known, w.tmp, {}, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(TestsListWarm)->Unit(benchmark::kMillisecond);

void HistoryAppend(benchmark::State& state) {
  auto& w = world();
  const fs::path file = w.dir / "append-history.jsonl";
  fs::copy_file(w.history, file, fs::copy_options::overwrite_existing);
  history::HistoryEntry e;
  e.test_id = "test-0001";
  e.status = "passed";
  e.run_id = "20261104-153012-test";
  e.at = 1;
  e.duration_ms = 5;
  for (auto _ : state) benchmark::DoNotOptimize(history::append(file, e));
}
BENCHMARK(HistoryAppend)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("median",
                        [](const std::vector<double>& v) {
                          auto c = v;
                          std::sort(c.begin(), c.end());
                          return c[c.size() / 2];
                        })
    ->Repetitions(5);

void HistoryQuery(benchmark::State& state) {
  auto& w = world();
  history::Filter f{"test-0042", "dev", std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(history::query(w.history, f, 20));
}
BENCHMARK(HistoryQuery)->Unit(benchmark::kMillisecond);

void HistoryRecentByTestOtherSpelling(benchmark::State& state) {
  auto& w = world();
  history::Filter f{std::nullopt, std::nullopt, fs::path(w.root.string() + "/./")};
  for (auto _ : state) benchmark::DoNotOptimize(history::recent_by_test(w.history, f, 5));
}
BENCHMARK(HistoryRecentByTestOtherSpelling)->Unit(benchmark::kMillisecond);

void HistoryRewrite(benchmark::State& state) {
  auto& w = world();
  const fs::path file = w.dir / "big-history.jsonl";
  history::HistoryEntry e;
  e.test_id = "test-0001";
  e.project_root = w.root.string();
  e.env = "dev";
  e.status = "passed";
  e.run_id = "20261104-153012-test-0001-with-a-longer-run-id";
  e.report_id = e.run_id;
  e.at = 1;
  e.duration_ms = 5;
  const std::string line = base::json::dump(e.to_json()) + "\n";
  std::string big;
  while (big.size() <= history::kRewriteAbove) big += line;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << big;
    // The history was read before (the Tests panel shows it): a warm reader.
    benchmark::DoNotOptimize(history::query(file, {}, 1));
    state.ResumeTiming();
    benchmark::DoNotOptimize(history::append(file, e));
  }
}
BENCHMARK(HistoryRewrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
