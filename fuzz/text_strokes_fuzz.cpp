// Text strokes: never crash; the strokes type exactly the text (line breaks as
// Enter in a multi-line field, dropped in a single-line one) in runs of at
// most 64 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "devtools/input/keys.h"

namespace in = devtools::input;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "text_strokes_fuzz: %s\n", what);
  std::abort();
}

static size_t chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += base::utf8::decode(s, i).len) ++n;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool multiline = data[0] & 1;
  // Repeating the input reaches the run form (over 500 characters).
  int copies = (data[0] >> 1) % 8 + 1;
  std::string text;
  for (int i = 0; i < copies; ++i) text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = base::utf8::sanitize(text);

  auto strokes = in::text_strokes(text, multiline);
  if (!strokes) {
    if (!strokes.error().starts_with("the text contains the control character U+")) fault("unexpected refusal");
    return 0;
  }
  std::string want;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' && i > 0 && text[i - 1] == '\r') continue;
    if (c == '\r' || c == '\n') {
      if (multiline) want += '\r';
      continue;
    }
    want += c;
  }
  std::string typed;
  for (const in::KeyStroke& k : *strokes) {
    if (chars(k.text) > 64) fault("a run longer than 64 characters");
    if (k.text != k.key_text) fault("text and key_text differ");
    typed += k.text;
    (void)in::gdk_key(k);
  }
  if (typed != want) fault("the strokes do not type the text");
  return 0;
}
