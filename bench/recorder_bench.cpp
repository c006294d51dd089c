// The frame recorder's own work per frame of 1280x800, without the snapshot
// and the encoding (the host's): the permission check with a settings copy,
// the private write of the frame file and its entry in the video record.
// Reports milliseconds per frame and the frame rate that work alone allows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "apng/png_fixture.h"
#include "devtools/policy/tools.h"
#include "devtools/testrun/private_file.h"
#include "devtools/testrun/records.h"

namespace {

namespace fs = std::filesystem;

// A 1280x800 frame of some texture, about the size a page screenshot has.
std::string frame_png() {
  png_fixture::Image img = png_fixture::rgb(1280, 800, 3);
  std::mt19937 rng(7);
  for (size_t i = 0; i < img.pixels.size(); i += 1499) img.pixels[i] = static_cast<char>(rng());
  return png_fixture::encode(img);
}

void BM_RecorderFrame(benchmark::State& state) {
  char tmpl[] = "/tmp/orv-recorder-bench-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "frames");
  const std::string png = frame_png();
  devtools::policy::Settings settings;
  settings.enabled = true;
  settings.groups.script = true;
  devtools::testrun::Video video;
  size_t n = 0;
  for (auto _ : state) {
    devtools::policy::Settings copy = settings;
    auto admitted = devtools::policy::authorize(copy, "screenshot", std::string_view("t1"),
                                                devtools::policy::TabFacts{devtools::policy::TabKind::Browser, true});
    benchmark::DoNotOptimize(admitted);
    std::string name = fmt::format("{:06}.png", ++n);
    if (!devtools::testrun::write_private(dir / "frames" / name, png)) state.SkipWithError("write failed");
    video.frames.push_back({"frames/" + name, int64_t(n) * 250});
  }
  state.counters["frame_KB"] = static_cast<double>(png.size()) / 1e3;
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// 240 frames: one minute of filming at 4 frames a second.
BENCHMARK(BM_RecorderFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

}  // namespace

BENCHMARK_MAIN();
