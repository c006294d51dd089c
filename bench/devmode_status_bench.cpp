// The developer-mode status the settings panel asks for: the status record
// with the bridge beside the program, and the look at a current copy of a
// 20 MiB AppImage bridge that the status makes on every call; a capture sync
// over 200 tabs that changes nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/bridge.h"
#include "devmode/devmcp.h"
#include "unused_pages.h"

namespace {

namespace fs = std::filesystem;

void BM_Status(benchmark::State& state) {
  devmode::DevMcp dev(devmode::Places{}, devtools::policy::Settings{});
  for (auto _ : state) {
    auto s = dev.status();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond);

void BM_AppImageBridge20MiB(benchmark::State& state) {
  char tmpl[] = "/tmp/orv-status-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "mnt");
  std::ofstream(dir / "mnt" / "orvane-desktop") << "";
  std::string bytes(20u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(dir / "mnt" / "orvane-mcp", std::ios::binary) << bytes;
  const auto exe = dir / "mnt" / "orvane-desktop";
  auto first = clients::resolve_bridge_from(exe, true, dir / "data");  // the copy is made once
  if (!first.path || first.warning) state.SkipWithError("the bridge was not copied");
  for (auto _ : state) {
    auto loc = clients::resolve_bridge_from(exe, true, dir / "data");
    benchmark::DoNotOptimize(loc);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AppImageBridge20MiB)->Unit(benchmark::kMicrosecond);

// 200 tab webviews, every one already carrying the script it should.
class TabViews final : public orvane_test::UnusedPages {
 public:
  std::vector<devmode::TabView> views;
  std::vector<devmode::TabView> tab_views() const override { return views; }
};

void BM_SyncCapture200TabsNothingToChange(benchmark::State& state) {
  auto pages = std::make_shared<TabViews>();
  for (int i = 0; i < 200; ++i) pages->views.push_back({"t" + std::to_string(i), false});
  devtools::policy::Settings settings;
  settings.enabled = true;
  auto dev = std::make_shared<devmode::DevMcp>(devmode::Places{}, settings, pages);
  for (int i = 0; i < 200; i += 3) std::ignore = dev->set_tab_shared("t" + std::to_string(i), true);
  dev->sync_capture();
  for (auto _ : state) dev->sync_capture();
}
BENCHMARK(BM_SyncCapture200TabsNothingToChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
