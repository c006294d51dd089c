// Reads a source map file and answers lookups for the oracle test: argv[1] is
// the map (or a script ending in ".js" whose inline map is read), argv[2] its
// URL; each stdin line "line col" (1-based) gets one JSON
// line: the resolved source, or null.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "devtools/sourcemaps/lookup.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (std::string_view(argv[1]).ends_with(".js")) {
    auto ref = devtools::sourcemaps::source_mapping_url(text);
    auto bytes = devtools::sourcemaps::inline_map_bytes(ref ? *ref : "");
    if (!bytes) {
      std::cout << nlohmann::json{{"error", bytes.error()}}.dump() << "\n";
      return 1;
    }
    text = std::move(*bytes);
  }
  auto map = devtools::sourcemaps::DecodedMap::decode(text, argv[2]);
  if (!map) {
    std::cout << nlohmann::json{{"error", map.error()}}.dump() << "\n";
    return 1;
  }
  uint32_t line = 0, col = 0;
  std::string out;
  while (std::cin >> line >> col) {
    auto r = devtools::sourcemaps::resolve(*map, line, col);
    nlohmann::json j = nullptr;
    if (r) {
      j = {{"file", r->file}, {"line", r->line}, {"col", r->col}};
      if (r->snippet) j["snippet"] = *r->snippet, j["snippetStart"] = *r->snippetStart;
    }
    out += j.dump();
    out += '\n';
  }
  std::cout << out;
  return 0;
}
