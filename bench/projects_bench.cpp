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
#include "devtools/savedexec/runs.h"
#include "devtools/testrun/storage.h"

namespace {
namespace fs = std::filesystem;
using namespace devtools;

// Shared input for the benchmarks, built once and then left in place. Tests go under root and run
// folders under runs. No test is saved in tmp, which the lookups and listings still receive as a
// second place.
struct World {
  fs::path dir, root, tmp, runs, history;
  std::vector<savedexec::KnownProject> known;
  World() {
    char tmpl[] = "/tmp/orv-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    dir = ::mkdtemp(tmpl);
    root = dir / "shop";
    tmp = dir / "tests";
    runs = dir / "test-runs";
    history = history::history_path(runs);
    for (int i = 0; i < 5000; ++i) {
      saved::Meta m;
      m.id = fmt::format("test-{:04}", i);
      m.name = fmt::format("Checkout step {}", i);
      // Tickets repeat after 97 tests: SHOP-0 belongs to tests 0, 97, 194 and so on.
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
      // A run of five steps; every fifth test runs often (test-0000, test-0005 …).
      testrun::Report r;
      // The suffix is the run's own number, not the id of its test: run 201 ends in test-0201 but
      // belongs to test-0005.
      r.id = fmt::format("20261104-{:06}-test-{:04}", i, i);
      r.name = fmt::format("Checkout step {}", i);
      // Multiples of seven fail, starting with run 0, so 143 of the 1,000 runs are failures.
      r.status = i % 7 ? testrun::Status::passed : testrun::Status::failed;
      r.started_at = 1700000000000 + i * 1000;
      r.duration_ms = 1200;
      // 200 tests share the 1,000 runs, five each. Runs 1, 201, 401, 601 and 801 all map to
      // test-0005, the test that TestGet looks up.
      r.test_id = fmt::format("test-{:04}", (i % 200) * 5);
      r.env = "dev";
      for (int s = 0; s < 5; ++s) {
        testrun::Step step;
        step.index = s + 1;
        step.name = fmt::format("step {}", s);
        step.status = testrun::Status::passed;
        r.steps.push_back(step);
      }
      r.recount();
      fs::create_directories(runs / r.id);
      std::ofstream(runs / r.id / "report.json") << testrun::report_text(r);
    }
    // The stream closes when the constructor returns, so the whole history is flushed before a
    // benchmark can read it.
    std::ofstream out(history);
    for (int i = 0; i < 10000; ++i) {
      history::HistoryEntry e;
      e.test_id = fmt::format("test-{:04}", i % 5000);
      // 5,000 is even, so both entries of a test share one environment: entries 1 and 5001 of
      // test-0001 are dev, entries 0 and 5000 of test-0000 are prod.
      e.env = i % 2 ? "dev" : "prod";
      // One entry in three spells the same root with a trailing slash, so a filter by project
      // meets two spellings of one folder.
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
    // The error_code overload keeps a failed removal from throwing out of a destructor. The
    // history copies made by the benchmarks also lie under dir and go with it.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The library may call a benchmark function several times while it settles on an iteration count.
// The static keeps the costly setup to one build, made at the first call and before that
// benchmark's timed loop.
World& world() {
  static World w;
  return w;
}

void FindTest(benchmark::State& state) {
  auto& w = world();
  int i = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 5,000, so the first 5,000 lookups hit each id once but out of
    // order: 0, 2919, 838 and so on.
    auto got = savedexec::find_test(fmt::format("test-{:04}", (i++ * 7919) % 5000), std::nullopt, w.known, w.tmp);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(FindTest)->Unit(benchmark::kMicrosecond);

// The listing as the tools make it: the last runs, then the tests.
std::vector<saved::TestBrief> listing(World& w) {
  // last_runs is called anew here, so the listing figures include the work that LastRunsWarm
  // measures alone.
  return savedexec::list_tests(w.known, w.tmp, savedexec::last_runs(w.runs), std::nullopt, std::nullopt);
}

// Every saved test and run record looks new to this process (a fresh mtime),
// so each is read and parsed again as after a start; the kernel's page cache
// stays warm.
void touch_all(World& w) {
  // The clock is read once per pass, so the files of a pass share one mtime, and a later pass
  // brings a later one.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& dir : {saved::project_tests_dir(w.root), w.runs})
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) fs::last_write_time(e.path(), now);
}

void TestsListWarm(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(listing(w));
}
BENCHMARK(TestsListWarm)->Unit(benchmark::kMillisecond);

void TestsListCold(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    // Touching thousands of files is setup, so the clock stands still for it.
    state.PauseTiming();
    touch_all(w);
    state.ResumeTiming();
    benchmark::DoNotOptimize(listing(w));
  }
}
// The count is fixed because the paused touching still takes real time, which a count chosen by
// the library could multiply.
BENCHMARK(TestsListCold)->Unit(benchmark::kMillisecond)->Iterations(5);

// test_get of a test with ten runs: the lookup, then its detail.
void TestGet(benchmark::State& state, bool cold) {
  auto& w = world();
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      touch_all(w);
      state.ResumeTiming();
    }
    // The result is dereferenced unchecked: this id must stay among those World saves.
    auto found = savedexec::find_test("test-0005", std::nullopt, w.known, w.tmp);
    benchmark::DoNotOptimize(savedexec::test_detail(found->test, found->root, w.runs));
  }
}
void LastRunsWarm(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(savedexec::last_runs(w.runs));
}
BENCHMARK(LastRunsWarm)->Unit(benchmark::kMillisecond);

// The last argument becomes `cold`, so one function gives both the warm and the cold figure.
BENCHMARK_CAPTURE(TestGet, Warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestGet, Cold, true)->Unit(benchmark::kMillisecond)->Iterations(5);

void HistoryAppend(benchmark::State& state) {
  auto& w = world();
  const fs::path file = w.dir / "append-history.jsonl";
  // Appending to a copy leaves the shared history at 10,000 entries for the query benchmarks.
  // Overwriting gives each call of this function the same starting file, whatever an earlier call
  // appended.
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
                          // With five repetitions this takes index 2, the third of the sorted
                          // values.
                          return c[c.size() / 2];
                        })
    ->Repetitions(5);

void HistoryQuery(benchmark::State& state) {
  auto& w = world();
  // World writes just two entries per test id, so the limit of 20 below is never reached.
  history::Filter f{"test-0042", "dev", std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(history::query(w.history, f, 20));
}
BENCHMARK(HistoryQuery)->Unit(benchmark::kMillisecond);

void HistoryRecentByTestOtherSpelling(benchmark::State& state) {
  auto& w = world();
  // A third spelling of the root: the entries hold it bare or with one slash, so none equals this
  // one as plain text.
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
  // Filled once, outside the timing, until it first exceeds the threshold, so it ends less than
  // one line's length above it.
  std::string big;
  while (big.size() <= history::kRewriteAbove) big += line;
  for (auto _ : state) {
    state.PauseTiming();
    // Truncating restores the full size after the previous append, so each timed append starts
    // above the threshold. The temporary stream closes at the end of this statement, before the
    // query reads the file.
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
