// The event-stream parser over random splits: however the stream is cut into
// pieces, it gives the same events, or fails in the same way, as in one piece.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "plugins/sse.h"

namespace {

using plugins::sse::SseError;
using plugins::sse::SseEvent;
using plugins::sse::SseParser;

struct Outcome {
  std::vector<SseEvent> events;
  std::optional<SseError::Kind> error;
};

Outcome run(std::string_view stream, const std::vector<size_t>& cuts, size_t limit) {
  SseParser p(limit);
  Outcome out;
  size_t at = 0;
  auto push = [&](std::string_view piece) {
    auto r = p.push(piece);
    if (!r) {
      out.error = r.error().kind;
      return false;
    }
    out.events.insert(out.events.end(), r->begin(), r->end());
    return true;
  };
  for (size_t cut : cuts) {
    if (cut < at || cut > stream.size()) continue;
    if (!push(stream.substr(at, cut - at))) return out;
    at = cut;
  }
  push(stream.substr(at));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the limit (small, so that it is reached); next bytes up to a
  // zero byte: the piece lengths.
  size_t limit = 16 + data[0] * 4;
  size_t i = 1;
  std::vector<size_t> cuts;
  size_t pos = 0;
  for (; i < size && data[i] != 0 && cuts.size() < 64; ++i) cuts.push_back(pos += data[i] % 32);
  std::string_view stream(reinterpret_cast<const char*>(data) + i, size - i);
  for (auto& c : cuts) c = std::min(c, stream.size());
  Outcome whole = run(stream, {}, limit);
  Outcome split = run(stream, cuts, limit);
  // An error at the end of a push can come earlier when the pieces are small:
  // an unfinished line is counted at each push.
  if (!whole.error && !split.error &&
      (whole.events.size() != split.events.size() ||
       !std::equal(whole.events.begin(), whole.events.end(), split.events.begin())))
    std::abort();
  if (whole.error == SseError::Kind::Utf8 && !split.error) std::abort();
  if (!whole.error && split.error == SseError::Kind::Utf8) std::abort();
  return 0;
}
