// Local plugins: the event-stream parser, the manifest reader and a registry
// scan of 50 live plugins.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/conformance.h"
#include "plugins/manifest.h"
#include "plugins/registry.h"
#include "plugins/sse.h"

namespace {

std::string state_stream(size_t bytes) {
  const std::string event =
      "event: state\ndata: {\"vexa_type\":\"vexa:playback_state\",\"id\":\"s1\",\"ts\":1700000000,\"playing\":true,"
      "\"position_s\":42.5,\"item\":{\"id\":\"t1\",\"title\":\"A song with a long enough title\",\"creator\":{\"name\":"
      "\"Band\"},\"duration_s\":215}}\n\n";
  std::string out;
  while (out.size() < bytes) out += event;
  return out;
}

void feed(benchmark::State& st, const std::string& stream, size_t piece) {
  for (auto _ : st) {
    plugins::sse::SseParser p;
    size_t events = 0;
    for (size_t i = 0; i < stream.size(); i += piece) {
      auto r = p.push(std::string_view(stream).substr(i, piece));
      if (!r) st.SkipWithError("stream refused");
      events += r->size();
    }
    benchmark::DoNotOptimize(events);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(stream.size()));
}

// States as a plugin streams them, in 4 KiB pieces.
void BM_SseStatesIn4KiB(benchmark::State& st) {
  feed(st, state_stream(4 << 20), 4096);
}
BENCHMARK(BM_SseStatesIn4KiB);

// One event of 1 MiB arriving in 1 KiB pieces.
void BM_SseOneMiBEventIn1KiB(benchmark::State& st) {
  feed(st, "event: state\ndata: " + std::string((1 << 20) - 64, 'q') + "\n\n", 1024);
}
BENCHMARK(BM_SseOneMiBEventIn1KiB)->Unit(benchmark::kMillisecond);

// A 14 KB music manifest: read, checked and held against its contract.
std::string manifest_14k() {
  std::string endpoints, actions;
  for (int i = 0; i < 120; ++i) {
    std::string name = "extra.action" + std::to_string(i);
    actions += ",\"" + name + "\"";
    endpoints += ",{\"path\":\"/vexa/v1/extra/" + std::to_string(i) + "\",\"method\":\"GET\",\"action\":\"" + name +
                 "\",\"scope\":\"library:read\",\"description\":\"an extra endpoint\"}";
  }
  return R"({"service_id":"music","service_name":"Music","vexa_version":"1","category":"vexa:streaming",)"
         R"("base_url":"/","actions":["playback.state","playback.control")" +
         actions +
         R"(],"endpoints":[{"path":"/vexa/v1/playback","method":"GET","action":"playback.state"},)"
         R"({"path":"/vexa/v1/playback/control","method":"POST","action":"playback.control",)"
         R"("body_params":{"action":"play|pause|toggle|next|previous"}})" +
         endpoints +
         R"(],"auth":{"type":"orvane_plugin_token","scopes":["player:read"]},)"
         R"("realtime":[{"transport":"sse","endpoint":"/vexa/v1/events","event_types":["playback_state"]}],)"
         R"("plugin":{"protocol":"orvane-plugin/1","type":"music"}})";
}

void BM_Manifest14KB(benchmark::State& st) {
  std::string body = manifest_14k();
  for (auto _ : st) {
    auto m = plugins::manifest::PluginManifest::parse(body, "music", "music");
    if (!m) st.SkipWithError("manifest refused");
    auto gaps = plugins::conformance::conformance(*m);
    benchmark::DoNotOptimize(gaps);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_Manifest14KB)->Unit(benchmark::kMicrosecond);

// The registry folder of 50 live plugins, read at every discovery round.
void BM_RegistryScan50(benchmark::State& st) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  for (int i = 0; i < 50; ++i) {
    std::string id = "plugin" + std::to_string(i);
    std::ofstream(dir / (id + ".json")) << R"({"orvane_plugin":1,"id":")" << id << R"(","type":"music","pid":)"
                                        << ::getpid() << R"(,"port":)" << 7000 + i << "}";
  }
  for (auto _ : st) {
    auto scan = plugins::registry::scan(dir);
    if (scan.entries.size() != 50) st.SkipWithError("scan lost an entry");
    benchmark::DoNotOptimize(scan);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RegistryScan50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
