// Source-map decoder and the inline-map helpers: never crash, and every
// answer of a decoded map stays inside the map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/sourcemaps/lookup.h"

namespace sm = devtools::sourcemaps;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "sourcemap_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = sm::source_mapping_url(text)) {
    // The reference must be a view into the script's own bytes, so the check compares addresses at
    // both ends; an equal copy elsewhere would fail.
    if (url->empty() || url->data() < text.data() || url->data() + url->size() > text.data() + text.size())
      fault("the map reference is not a slice of the script");
    (void)sm::decode_data_url(*url);
  }
  (void)sm::decode_data_url(text);
  auto map = sm::DecodedMap::decode(text, "http://127.0.0.1:5173/dist/app.js.map");
  if (!map) return 0;
  // The loop runs past the last generated line to probe out-of-range lookups, and the cap of 64
  // lines bounds the time spent on a large map.
  for (uint32_t line = 0; line <= map->generated_lines() + 1 && line < 64; ++line) {
    for (uint32_t col : {0u, 1u, 2u, 7u, 40u, 1000u, UINT32_MAX}) {
      auto m = map->lookup(line, col);
      if (m && m->source >= map->sources()) fault("a mapping names a source the map does not have");
      // lookup gets the line counted from 0 and resolve the same line counted from 1; the column
      // is passed unchanged to both.
      auto r = sm::resolve(*map, line + 1, col);
      if (r && (r->line == 0 || r->col == 0)) fault("a resolved position is not 1-based");
      // A snippet has to come with a start line, and that line counts from 1.
      if (r && r->snippet &&
          (r->snippet->empty() || r->snippet->size() > 3 || !r->snippetStart || *r->snippetStart == 0))
        fault("a snippet outside one to three lines");
    }
  }
  return 0;
}
