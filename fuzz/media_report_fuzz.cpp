// Media report intake: any bytes as the report a streaming page sends. Nothing
// may crash, and every accepted state keeps the bounds the hub relies on.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "streaming/hub.h"
#include "streaming/intake.h"
#include "streaming/media_commands.h"

namespace {

// Tries the same bytes at three depths: as raw text for the cleaners, as JSON for the state
// reader, and as a full report for the hub. Input that is not JSON stops after the cleaners. The
// hub part has no checks of its own and only has to survive; it runs even when read_media_state
// refuses the value, and its clock carries on from one input to the next.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "media_report_fuzz: %s\n", what);
  std::abort();
}

// Steps by the decoded length, so a two-byte character counts once; the loop ends only because
// each step moves forward.
size_t chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += base::utf8::decode(s, i).len) ++n;
  return n;
}

void check_text(const std::string& t) {
  if (chars(t) > 200) fault("text longer than 200 characters");
  if (!base::utf8::is_valid(t)) fault("text not valid UTF-8");
  if (!t.empty() && (t.front() == ' ' || t.back() == ' ')) fault("text with outer spaces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_text(streaming::clean_text(text));
  // No artwork is a valid answer; only a returned address must be https and at most 2048 bytes
  // long.
  if (auto art = streaming::clean_artwork(text); art && (art->size() > 2048 || !art->starts_with("https://")))
    fault("artwork out of bounds");
  auto parsed = base::json::parse(text);
  if (!parsed) return 0;
  const auto& app = *config::app_for("youtube");
  if (auto s = streaming::read_media_state(*parsed, app)) {
    if (s->title.empty()) fault("empty title");
    check_text(s->title);
    check_text(s->artist);
    // The range is written as a negated condition so that NaN, which fails every comparison,
    // faults too. Zero is refused here but allowed for the position.
    if (s->duration && !(*s->duration > 0 && *s->duration <= streaming::kMaxSeconds)) fault("duration out of range");
    if (s->duration && s->live) fault("live stream with a duration");
    if (s->position && !(*s->position >= 0 && *s->position <= streaming::kMaxSeconds)) fault("position out of range");
    if (s->position && s->duration && *s->position > *s->duration) fault("position beyond the duration");
  }
  // Through the command body and the hub, with the webviews left out.
  static uint64_t now = 0;
  // Time moves on by 150 with each parsed input, so the hub never sees it stand still or run
  // backwards between reports.
  now += 150;
  streaming::Surfaces none;
  (void)streaming::handle_report(none, "orvane-tab-streaming-app-youtube", std::string("https://www.youtube.com/watch"),
                                 *parsed, now);
  (void)streaming::parse_local_state(*parsed);
  (void)streaming::current();
  return 0;
}
