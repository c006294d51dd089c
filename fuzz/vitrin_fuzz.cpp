// The page-structure deriver on outside input: the first line is the page
// URL, the rest its HTML. Every input gives one record or one clear refusal,
// and the record is valid JSON text. The URL line also goes through the
// shareable-URL check and video recognition; the HTML through the fragment
// reader and the date, duration and number readers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vitrin/cache.h"
#include "vitrin/declared.h"
#include "vitrin/text.h"
#include "vitrin/time.h"
#include "vitrin/video.h"
#include "vitrin/vitrin.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "vitrin_fuzz: %s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void derive(std::string_view url, std::string_view html) {
  auto capture = vitrin::Capture::make(url, html, 1700000000);
  if (!capture) {
    std::string e = capture.error().text();
    if (e.rfind("not an absolute http(s) URL: ", 0) != 0 && e != "Page too large to refract: over 5 MB")
      fault("unexpected refusal", e);
    return;
  }
  vitrin::Derived d = vitrin::Vitrin{}.refract(*capture);
  if (vitrin::text::char_count(d.label()) > 120) fault("label over 120 characters", d.label());
  if (d.mark().signals.empty() || d.mark().signals.size() > 25) fault("signal count", d.label());
  vitrin::Json j = d.to_json();
  std::string text;
  try {
    text = j.dump();
  } catch (const std::exception& e) {
    fault("record is not valid JSON text", e.what());
  }
  if (!j.contains("vexa_type") || !j.contains("derived")) fault("record without its envelope", text);
}

void url_readers(std::string_view line) {
  if (auto u = vitrin::url::Url::parse(line)) {
    if (auto v = vitrin::video::resolve(*u)) {
      vitrin::video::PlayerOptions all{90, "http://127.0.0.1:1", "127.0.0.1", true, true};
      (void)v->player_url(all);
      (void)v->player_url({});
      (void)v->frame_origin();
    }
  }
  auto shared = vitrin::cache::shareable_url(line);
  if (shared && !vitrin::cache::shareable_url(shared->href()))
    fault("a shareable URL is refused again", shared->href());
}

void text_readers(std::string_view s) {
  (void)vitrin::time::unix_seconds(s);
  (void)vitrin::time::duration_seconds(s);
  (void)vitrin::text::lang_tag(s);
  (void)vitrin::text::name_id(s);
  if (auto n = vitrin::text::number(vitrin::Json(std::string(s)))) {
    if (*n != *n || *n - *n != 0) fault("non-finite number", s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view url = input.substr(0, nl);
  std::string_view html = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  derive(url, html);
  url_readers(url);
  if (size <= 4096) {
    text_readers(url);
    (void)vitrin::declared::fragment_text(html);
  }
  return 0;
}
