// URL, body and free-text redaction: a second pass changes nothing (for
// results the caps did not cut), and a marker is never doubled.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devtools/capture/text.h"
#include "devtools/redact.h"

namespace c = devtools::capture;

// Passes each redactor's output through the same redactor again and faults with both texts when
// they differ. Results that may have been cut are left out of the comparison, each by its own
// test: the length for a URL, the truncated flag for a body. Free text has no such exception.
[[noreturn]] static void fault(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "redact_web_fuzz: %s\n  once:  %.*s\n  twice: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

static size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string url = c::redact_url(text);
  // A URL of 2047 characters is compared; one of 2048 may have been cut at the cap and is skipped.
  if (count_chars(url) < 2048) {
    std::string again = c::redact_url(url);
    if (again != url) fault("redact_url twice differs", url, again);
  }
  auto body = c::redact_body(text);
  if (!body.truncated) {
    auto again = c::redact_body(body.text);
    if (again.text != body.text) fault("redact_body twice differs", body.text, again.text);
  }
  // This limit counts bytes, not characters, and holds for truncated bodies too.
  if (body.text.size() > 65536) fault("a body over 65,536 bytes", body.text, "");
  std::string once = devtools::redact::redact_text(text);
  std::string twice = devtools::redact::redact_text(once);
  if (twice != once) fault("redact_text twice differs", once, twice);
  return 0;
}
