// Source-map decoding and lookup on an esbuild map of about 4.6 MiB (bundle +
// minify with sources content). Make one with
//   node devtools/tests/sourcemaps/oracle/make-bench-map.mjs /tmp/bench.map
// and pass it as ORVANE_SOURCEMAP_BENCH_MAP; without it a map of the same
// shape and size is generated here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "devtools/sourcemaps/lookup.h"

namespace sm = devtools::sourcemaps;

namespace {

// Appends one Base64 VLQ number: the sign goes into the lowest bit, then five bits per digit
// follow, lowest first, with 32 added to a digit when more follow. So -12 becomes 25 and gives
// "Z", while 16 becomes 32 and gives "gB".
void vlq(std::string& out, int64_t v) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t x = v < 0 ? (static_cast<uint64_t>(-v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  do {
    unsigned d = x & 31;
    x >>= 5;
    out.push_back(digits[d | (x ? 32 : 0)]);
  } while (x);
}

// Builds four generated lines of 100,000 segments each. Source index, source line and source
// column are deltas that carry on from one generated line to the next, and only the generated
// column starts again. The fixed seed yields the same map on each run.
std::string synthetic_map() {
  std::mt19937 rng(7);
  nlohmann::json doc = {
      {"version", 3}, {"sources", nlohmann::json::array()}, {"sourcesContent", nlohmann::json::array()}};
  std::string line = "  const items = (event.items || []).filter((item) => item.enabled && item.score > 3);\n";
  for (int s = 0; s < 244; ++s) {
    doc["sources"].push_back("../src/m" + std::to_string(s) + ".js");
    std::string content;
    while (content.size() < 9'600) content += line;
    doc["sourcesContent"].push_back(content);
  }
  std::string mappings;
  int64_t src = 0, sline = 0, scol = 0;
  for (int l = 0; l < 4; ++l) {
    int64_t col = 0;
    for (int i = 0; i < 100'000; ++i) {
      if (i) mappings.push_back(',');
      // The generated column grows by at least 1, so the segments of a line stay in ascending
      // order without duplicates.
      int64_t dcol = 1 + rng() % 8, dsrc = rng() % 50 == 0 ? 1 : 0, dline = rng() % 4,
              dscol = static_cast<int64_t>(rng() % 30) - 12;
      // Holds the source index at 243, the last of the 244 sources.
      if (src + dsrc > 243) dsrc = 0;
      // Stops the source column at zero: from column 5, a step of -12 is cut to -5.
      if (scol + dscol < 0) dscol = -scol;
      col += dcol, src += dsrc, sline += dline, scol += dscol;
      vlq(mappings, dcol), vlq(mappings, dsrc), vlq(mappings, dline), vlq(mappings, dscol);
    }
    mappings.push_back(';');
  }
  doc["mappings"] = mappings;
  return doc.dump();
}

// The text is made on first use and then shared by the benchmarks, so generating it is not
// repeated.
const std::string& map_text() {
  static const std::string text = [] {
    if (const char* path = std::getenv("ORVANE_SOURCEMAP_BENCH_MAP")) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      // A file that cannot be opened or is empty falls through to the generated map.
      if (!buf.str().empty()) return buf.str();
    }
    return synthetic_map();
  }();
  return text;
}

void BM_DecodeMap(benchmark::State& state) {
  const std::string& text = map_text();
  for (auto _ : state) {
    auto map = sm::DecodedMap::decode(text, "http://127.0.0.1:5173/dist/app.js.map");
    if (!map) state.SkipWithError(map.error().c_str());
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["map_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeMap)->Unit(benchmark::kMillisecond);

// Picks 4,096 one-based positions; the map must have at least one generated line, or the modulo
// divides by zero. A synthetic line spans about 450,000 columns (100,000 steps averaging 4.5), so
// columns up to 400,000 land inside it.
std::vector<std::pair<uint32_t, uint32_t>> spread(const sm::DecodedMap& map) {
  std::mt19937 rng(3);
  std::vector<std::pair<uint32_t, uint32_t>> at;
  for (int i = 0; i < 4096; ++i)
    at.emplace_back(1 + rng() % static_cast<uint32_t>(map.generated_lines()), 1 + rng() % 400'000);
  return at;
}

// The mapping entry of a generated position, at spread positions.
void BM_Lookup(benchmark::State& state) {
  auto map = sm::DecodedMap::decode(map_text(), "http://127.0.0.1:5173/dist/app.js.map").value();
  auto at = spread(map);
  size_t i = 0;
  for (auto _ : state) {
    // The positions are one-based, and lookup is given zero-based ones, unlike resolve below.
    benchmark::DoNotOptimize(map.lookup(at[i].first - 1, at[i].second - 1));
    i = (i + 1) % at.size();
  }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond);

// One error frame resolved: the lookup plus the cleaned file name and its
// three-line snippet.
void BM_Resolve(benchmark::State& state) {
  auto map = sm::DecodedMap::decode(map_text(), "http://127.0.0.1:5173/dist/app.js.map").value();
  auto at = spread(map);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = sm::resolve(map, at[i].first, at[i].second);
    found += r.has_value();
    benchmark::DoNotOptimize(r);
    i = (i + 1) % at.size();
  }
  // The share of positions that resolved, from 0 to 1.
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
