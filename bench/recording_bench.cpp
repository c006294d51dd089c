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

}  // namespace

BENCHMARK_MAIN();
