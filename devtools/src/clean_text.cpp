/*
 * Makes page text fit for short display by dropping control and invisible characters and capping
 * its length in characters rather than bytes. Printable ASCII is copied in runs, and the rest is
 * decoded and judged one character at a time.
 */
#include <algorithm>

#include "ascii_run.h"
#include "base/utf8.h"
#include "devtools/capture/text.h"

namespace devtools::capture {
namespace {

bool dropped(char32_t c, bool keep_newlines) {
  // Tab and line feed survive only with keep_newlines; a carriage return is dropped either way.
  if (c <= 0x1F) return !(keep_newlines && (c == 0x09 || c == 0x0A));
  return (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string clean_text(std::string_view text, size_t max_chars, bool keep_newlines) {
  std::string out;
  out.reserve(std::min(max_chars > SIZE_MAX / 4 ? SIZE_MAX : 4 * max_chars, text.size()));
  size_t passed = 0;
  for (size_t i = 0; i < text.size();) {
    // A run of printable ASCII is copied at once, as far as the limit allows.
    size_t run = i;
    // Cannot wrap, as `passed` never exceeds max_chars. With no room left the run is empty and the
    // decoder below decides.
    const size_t room = max_chars - passed;
    const size_t stop = text.size() - i > room ? i + room : text.size();
    run += ascii::run<0x20>(text.data() + i, text.data() + stop);
    if (run > i) {
      out.append(text.data() + i, run - i);
      passed += run - i;
      i = run;
      continue;
    }
    base::utf8::Step st = base::utf8::decode(text, i);
    if (!dropped(st.c, keep_newlines)) {
      // The ellipsis needs a further kept character: with a limit of 3, "abcd" gives "abc…", while
      // "abc" followed by U+200B stays "abc".
      if (passed == max_chars) {
        out += "\u2026";
        break;
      }
      if (st.valid) {
        out.append(text.substr(i, st.len));
      } else {
        base::utf8::append(out, st.c);
      }
      ++passed;
    }
    i += st.len;
  }
  return out;
}

}  // namespace devtools::capture
