// The resource drain reader over any JSON value: never crashes, keeps its
// limits and clamps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/capture/drain.h"

namespace c = devtools::capture;

// Parses the bytes as JSON first, because the drain reader takes a value and not text. The reader
// cannot refuse a value: it returns a drain each time, so the checks go straight to the list size
// and to the clamps of each entry.
[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "resource_drain_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = base::json::parse(text);
  if (!v) return 0;
  auto d = c::parse_resource_drain(*v, 1'800'000'000'000);
  if (d.resources.size() > 1000) fault("more than 1,000 resources");
  for (const auto& e : d.resources) {
    // Testing timing here makes the dereference below valid.
    if (e.kind != c::NetKind::Resource || !e.timing) fault("a resource entry without its timing");
    const auto& t = *e.timing;
    // Without detailed timing each phase must be exactly 0, so a dns of 5 faults although it is in
    // range.
    for (double x : {t.dns, t.connect, t.tls, t.ttfb, t.download, t.queue})
      if (!(x >= 0 && x <= 3600000) || (!t.detailed && x != 0)) fault("a phase outside its clamp");
    for (double x : {t.transferSize, t.encodedBodySize, t.decodedBodySize})
      if (!(x >= 0 && x <= 1e12)) fault("a size outside its clamp");
    (void)base::json::dump(c::to_json(e));
  }
  return 0;
}
