// Text hygiene and redaction: never crash, keep line breaks, and clean_text
// keeps its character cap and removes what it must.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devtools/capture/text.h"
#include "devtools/redact.h"

namespace r = devtools::redact;

// Runs two independent groups of checks on the same text. The first byte sets the options of
// clean_text, whose result is searched for what it must not hold; the three redactors then work on
// the uncleaned text and must keep its number of line breaks. The last two calls only have to
// return.
[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "redact_fuzz: %s\n", what);
  std::abort();
}

static size_t count_newlines(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Skips UTF-8 continuation bytes, so the two bytes C3 A9 count as one character.
static size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The cap and the keep flag share this byte: 0xC5 is 197, which gives a cap of 197 % 80 = 37
  // and, with its top bit set, keep = true.
  size_t cap = data[0] % 80;
  bool keep = data[0] & 0x80;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string clean = devtools::capture::clean_text(text, cap, keep);
  // One character over the cap is accepted, so a cap of 0 may still give one.
  if (count_chars(clean) > cap + 1) fault("clean_text exceeds its cap");
  // A carriage return is refused in both modes, a newline only when keep is false.
  if (clean.find('\r') != std::string::npos || (!keep && clean.find('\n') != std::string::npos))
    fault("clean_text kept a control character");
  if (clean.find("\u200b") != std::string::npos || clean.find("\ufeff") != std::string::npos)
    fault("clean_text kept an invisible character");

  std::string red = r::redact_text(text);
  if (count_newlines(red) != count_newlines(text)) fault("redact_text changed the line breaks");
  std::string config = r::redact_config_text(text);
  if (count_newlines(config) != count_newlines(text)) fault("redact_config_text changed the line breaks");
  std::string values = r::redact_secret_values(text);
  if (count_newlines(values) != count_newlines(text)) fault("redact_secret_values changed the line breaks");
  (void)r::looks_secret(text);
  (void)r::body_key_rule(text);
  return 0;
}
