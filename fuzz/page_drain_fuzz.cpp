// The page drain reader: never crashes, keeps its list limits and caps, and
// every stored entry writes as JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "devtools/capture/drain.h"

namespace c = devtools::capture;

// Parses the bytes as one page drain and takes one of two ways. A refusal must carry a text; an
// accepted drain has its list sizes checked first, then its entries. JSON output is thrown away,
// since writing it without a failure is the whole test.
[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "page_drain_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The second argument is a constant, so the same bytes give the same result on each run.
  auto r = c::parse_page_drain(text, 1'800'000'000'000);
  auto* d = std::get_if<c::PageDrain>(&r);
  if (!d) {
    if (std::get<c::CaptureError>(r).text().empty()) fault("a refusal without a text");
    return 0;
  }
  if (d->net.size() > 1000 || d->con.size() > 1000 || d->errs.size() > 200 || d->pend.size() > 1000 ||
      d->navs.size() > 64)
    fault("a list past its limit");
  if (d->inflight > 10000) fault("inflight past its clamp");
  // Both lists hold the same entry type and must keep the same bounds.
  for (const auto* list : {&d->net, &d->pend})
    for (const auto& e : *list) {
      if (e.requestHeaders.size() > 64 || e.responseHeaders.size() > 64) fault("more than 64 headers");
      if (e.status > 999 || !(e.durationMs >= 0 && e.durationMs <= 3600000)) fault("a clamp failed");
      // The parser must leave seq at 0; a nonzero value here would mean it had numbered the entry
      // itself.
      if (e.seq != 0) fault("a number before stamping");
      (void)base::json::dump(c::to_json(e));
    }
  for (const auto& e : d->con) (void)base::json::dump(c::to_json(e));
  return 0;
}
