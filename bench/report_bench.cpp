// report.json and report.html of a record at twice the step cap, written and
// read back: 200 steps, each with 10 actions, 40 request lines, 10 failing
// requests with 2 KB bodies and 30 console lines (~17 MB of report.json),
// masked against 20 secrets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include "devtools/testrun/storage.h"

namespace {

namespace fs = std::filesystem;
using devtools::testrun::Json;

// `steps` steps, each with 10 actions, 40 request lines, `failing` failing
// requests with 2 KB bodies and `console` console lines.
struct BigRun {
  fs::path root;
  devtools::testrun::Report report;
  std::vector<std::string> secrets;
  // The defaults give the large finished run that three benchmarks share; the live benchmark
  // passes smaller numbers and leaves its run open.
  explicit BigRun(uint64_t steps = 200, int failing = 10, int console = 30, bool finished = true) {
    char tmpl[] = "/tmp/orv-report-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    using namespace devtools::testrun;
    for (int i = 0; i < 20; ++i) secrets.push_back(fmt::format("s3cret-{:02}-pa55word", i));
    report.id = "20261104-153012-big";
    report.name = "checkout with many steps";
    report.script_run_id = "bench";
    std::string body(2000, 'b');
    // Each replacement puts 21 characters in place of 22, so the ten of them, at 0, 200 and on to
    // 1800, shorten the body from 2,000 to 1,990 bytes. Their quotes also have to be escaped once
    // the body is a JSON string.
    for (size_t at = 0; at + 40 < body.size(); at += 200) body.replace(at, 22, "{\"password\":\"hunter\"}");
    for (uint64_t n = 1; n <= steps; ++n) {
      Step s;
      s.index = n;
      s.name = fmt::format("step {} — fill the form", n);
      // Every tenth step fails, 20 of the default 200.
      s.status = n % 10 ? Status::passed : Status::failed;
      for (int a = 0; a < 10; ++a) {
        Action act;
        act.tool = "type";
        act.target = fmt::format("textbox \"Field {}\"", a);
        // One action in each step carries a secret, and twenty steps in a row go through all of
        // them: step 1 takes secrets[1], step 20 takes secrets[0].
        act.detail = a == 3 ? secrets[n % 20] : "Jane Doe";
        act.ok = true;
        act.ms = 12;
        act.caption = "type «Jane Doe» into «Field»";
        act.point = Point{640.0, 400.5, 1280.0, 800.0, 120.0, 32.0, 580.0, 384.0};
        s.actions.push_back(act);
      }
      NetEvidence net;
      // A fixed figure, not a count of the 40 lines added below; `failed` does match the number of
      // failing requests.
      net.total = 45;
      net.failed = uint64_t(failing);
      for (int l = 0; l < 40; ++l)
        net.lines.push_back(fmt::format("POST /api/items/{}?token={} → 500 (12.5 ms)", l, n));
      for (int f = 0; f < failing; ++f) {
        Json req = Json::object();
        req["durationMs"] = 12.5;
        req["method"] = "POST";
        // The body is stored twice per request. At the defaults that is 200 x 10 x 2 x 1,990
        // bytes, about 8 MB before escaping and so a large part of the file.
        req["requestBody"] = body;
        req["responseBody"] = body;
        req["seq"] = f;
        req["status"] = 500;
        req["url"] = fmt::format("http://127.0.0.1:8080/api/items/{}", f);
        net.failing.push_back(req);
      }
      s.evidence.network = net;
      // With 30 lines the first ten secrets appear twice in a step and the others once; with 10
      // lines only the first ten appear.
      for (int c = 0; c < console; ++c)
        s.evidence.console.push_back({"error", std::nullopt,
                                      fmt::format("request {} failed: 500 for user {}", c, secrets[c % 20]),
                                      "http://127.0.0.1:8080/app.js:3:14"});
      report.steps.push_back(std::move(s));
    }
    // Called after the last step is added; an unfinished run skips it and stays open, as the live
    // benchmark needs.
    if (finished) report.finish(1767225612345);
  }
  ~BigRun() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on first use and shared by the write and read benchmarks, so the setup is paid once and
// stays out of their timed loops.
BigRun& big_run() {
  static BigRun run;
  return run;
}

void BM_WriteReport(benchmark::State& state) {
  auto& run = big_run();
  // The folder must bear the report's id, because read_report is given only the root and that id.
  auto folder = run.root / run.report.id;
  fs::create_directories(folder);
  for (auto _ : state) {
    auto written = devtools::testrun::write_report(folder, run.report, run.secrets);
    if (!written) state.SkipWithError("write failed");
  }
  // Taken from the file that the last iteration left, in units of a million bytes.
  state.counters["MB"] = static_cast<double>(fs::file_size(folder / "report.json")) / 1e6;
}
// Wall-clock time is used because waiting for the disk does not show in CPU time.
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WriteReportWithHtml(benchmark::State& state) {
  auto& run = big_run();
  auto folder = run.root / run.report.id;
  fs::create_directories(folder);
  for (auto _ : state) {
    // The last argument asks for report.html as well, whose size is read after the loop.
    auto written = devtools::testrun::write_report(folder, run.report, run.secrets, true);
    if (!written) state.SkipWithError("write failed");
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(folder / "report.json")) / 1e6;
  state.counters["html_MB"] = static_cast<double>(fs::file_size(folder / "report.html")) / 1e6;
}
BENCHMARK(BM_WriteReportWithHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ReadReport(benchmark::State& state) {
  auto& run = big_run();
  auto folder = run.root / run.report.id;
  fs::create_directories(folder);
  // Writes its own input before the timing starts, so this benchmark also works when it is the
  // only one selected.
  if (!devtools::testrun::write_report(folder, run.report, run.secrets)) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto read = devtools::testrun::read_report(run.root, run.report.id);
    // The 200 is BigRun's default step count and has to change with it; a record that comes back
    // short counts as a failure.
    if (!read || read->first.steps.size() != 200) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The live write after an action at step 100 of a run still open: about
// 1.5 MB of report.json, no report.html.
void BM_LiveWriteAtStep100(benchmark::State& state) {
  // A separate run with its own temporary folder: the report id is the same as in big_run, but the
  // files cannot collide.
  static BigRun run(100, 1, 10, false);
  auto folder = run.root / run.report.id;
  fs::create_directories(folder);
  for (auto _ : state) {
    // The copy is made inside the timed loop, so its cost is part of the figure.
    devtools::testrun::Report copy = run.report;
    auto written = devtools::testrun::write_report(folder, copy, run.secrets);
    if (!written) state.SkipWithError("write failed");
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(folder / "report.json")) / 1e6;
}
BENCHMARK(BM_LiveWriteAtStep100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
