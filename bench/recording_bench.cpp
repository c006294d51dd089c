// The animated PNG of a recorded run at the recorder's cap: 1,200 frame files
// of 1280x800 (about 117 KB each, some 140 MB) joined into one recording.png.
// Reports frames per second and the process's peak memory, which must stay
// near one frame's size above the start: frames are never all held at once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "apng/png_fixture.h"
#include "devtools/apng/apng.h"
#include "devtools/testrun/storage.h"

namespace {

namespace fs = std::filesystem;

struct Frames {
  fs::path dir;
  std::vector<devtools::apng::Frame> list;
  size_t bytes = 0;
  Frames() {
    char tmpl[] = "/tmp/orv-apng-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    for (size_t i = 0; i < 1200; ++i) list.push_back({dir / fmt::format("{:06}.png", i + 1), 250});
    // Made in a child process, so the peak memory measured here is the writer's own.
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::abort();
    pid_t child = ::fork();
    if (child == 0) {
      size_t total = make_files();
      (void)!::write(pipe_fd[1], &total, sizeof total);
      ::_exit(0);
    }
    (void)!::read(pipe_fd[0], &bytes, sizeof bytes);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_fd[0]);
    ::close(pipe_fd[1]);
  }
  size_t make_files() {
    size_t total = 0;
    // A page-like picture: flat areas under a band of noise, so each frame compresses to ~117 KB.
    std::vector<std::string> distinct;
    std::mt19937 rng(7);
    for (uint32_t seed = 0; seed < 6; ++seed) {
      png_fixture::Image img;
      img.width = 1280;
      img.height = 800;
      img.pixels.assign(size_t{1280} * 800 * 3, static_cast<char>(0xf0 - seed));
      for (size_t i = 0; i < size_t{1280} * 3 * 27; ++i) img.pixels[i] = static_cast<char>(rng());
      img.level = 1;
      img.idat_blocks = 12;
      distinct.push_back(png_fixture::encode(img));
    }
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& bytes_of = distinct[i % distinct.size()];
      std::ofstream(list[i].path, std::ios::binary) << bytes_of;
      total += bytes_of.size();
    }
    return total;
  }
  ~Frames() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

long peak_kb() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

void BM_AssembleCap(benchmark::State& state) {
  static Frames frames;
  long before = peak_kb();
  state.counters["frame KB"] = static_cast<double>(frames.bytes) / 1200 / 1e3;
  uint64_t written = 0;
  for (auto _ : state) {
    // A run writes its recording once: no earlier file to replace.
    state.PauseTiming();
    fs::remove(frames.dir / "recording.png");
    state.ResumeTiming();
    auto done = devtools::apng::assemble(frames.list, frames.dir / "recording.png");
    if (!done || done->frames != 1200) state.SkipWithError("assemble failed");
    written = done ? done->bytes : 0;
  }
  state.counters["frames/s"] = benchmark::Counter(1200.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["MB in"] = static_cast<double>(frames.bytes) / 1e6;
  state.counters["MB out"] = static_cast<double>(written) / 1e6;
  state.counters["peak MB above start"] = static_cast<double>(peak_kb() - before) / 1e3;
}
BENCHMARK(BM_AssembleCap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A record at twice the step cap: 200 steps, each with 10 actions, 40 request
// lines, 10 failing requests with 2 KB bodies and 30 console lines (~17 MB of
// report.json), masked against 20 secrets.
struct BigRun {
  fs::path root;
  devtools::testrun::Report report;
  std::vector<std::string> secrets;
  BigRun() {
    char tmpl[] = "/tmp/orv-report-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    using namespace devtools::testrun;
    for (int i = 0; i < 20; ++i) secrets.push_back(fmt::format("s3cret-{:02}-pa55word", i));
    report.id = "20261104-153012-big";
    report.name = "checkout with many steps";
    report.script_run_id = "bench";
    std::string body(2000, 'b');
    for (size_t at = 0; at + 40 < body.size(); at += 200) body.replace(at, 22, "{\"password\":\"hunter\"}");
    for (uint64_t n = 1; n <= 200; ++n) {
      Step s;
      s.index = n;
      s.name = fmt::format("step {} — fill the form", n);
      s.status = n % 10 ? Status::passed : Status::failed;
      for (int a = 0; a < 10; ++a) {
        Action act;
        act.tool = "type";
        act.target = fmt::format("textbox \"Field {}\"", a);
        act.detail = a == 3 ? secrets[n % 20] : "Jane Doe";
        act.ok = true;
        act.ms = 12;
        act.caption = "type «Jane Doe» into «Field»";
        act.point = Point{640.0, 400.5, 1280.0, 800.0, 120.0, 32.0, 580.0, 384.0};
        s.actions.push_back(act);
      }
      NetEvidence net;
      net.total = 45;
      net.failed = 10;
      for (int l = 0; l < 40; ++l)
        net.lines.push_back(fmt::format("POST /api/items/{}?token={} → 500 (12.5 ms)", l, n));
      for (int f = 0; f < 10; ++f) {
        Json req = Json::object();
        req["durationMs"] = 12.5;
        req["method"] = "POST";
        req["requestBody"] = body;
        req["responseBody"] = body;
        req["seq"] = f;
        req["status"] = 500;
        req["url"] = fmt::format("http://127.0.0.1:8080/api/items/{}", f);
        net.failing.push_back(req);
      }
      s.evidence.network = net;
      for (int c = 0; c < 30; ++c)
        s.evidence.console.push_back({"error", std::nullopt,
                                      fmt::format("request {} failed: 500 for user {}", c, secrets[c % 20]),
                                      "http://127.0.0.1:8080/app.js:3:14"});
      report.steps.push_back(std::move(s));
    }
    report.finish(1767225612345);
  }
  ~BigRun() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BigRun& big_run() {
  static BigRun run;
  return run;
}

void BM_WriteReport(benchmark::State& state) {
  auto& run = big_run();
  auto folder = run.root / run.report.id;
  fs::create_directories(folder);
  for (auto _ : state) {
    auto written = devtools::testrun::write_report(folder, run.report, run.secrets);
    if (!written) state.SkipWithError("write failed");
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(folder / "report.json")) / 1e6;
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ReadReport(benchmark::State& state) {
  auto& run = big_run();
  auto folder = run.root / run.report.id;
  fs::create_directories(folder);
  if (!devtools::testrun::write_report(folder, run.report, run.secrets)) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto read = devtools::testrun::read_report(run.root, run.report.id);
    if (!read || read->first.steps.size() != 200) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
