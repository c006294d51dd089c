/*
 * Decodes, encodes, checks and repairs UTF-8 in byte strings, keeping no state between calls.
 * decode reads one code point at an index, and back relies on it to step left. first_fault is the
 * single scanner behind both is_valid and sanitize.
 */
#include "base/utf8.h"

namespace base::utf8 {

// Needs i < s.size(). Every failure reports length 1, so a caller that adds len always moves
// forward.
Step decode(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
  if (len == 0 || s.size() - i < len) return {kReplacement, 1, false};
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by len: the smallest value needing that many bytes. E0 80 80 yields 0, below 0x800,
  // and is refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kReplacement, 1, false};
  return {c, len, true};
}

size_t back(std::string_view s, size_t i) {
  // Needs i > 0. The sequence found must end exactly at i; otherwise the step is a single byte.
  size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Step st = decode(s, start);
  return st.valid && start + st.len == i ? start : i - 1;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid(std::string_view s) {
  return !first_fault(s);
}

std::optional<Fault> first_fault(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // Narrowing the second byte's range excludes overlong forms, surrogates and values above
      // 0x10FFFF without computing the code point.
      lo = b0 == 0xE0 ? 0xA0 : 0x80;
      hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      lo = b0 == 0xF0 ? 0x90 : 0x80;
      hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
      return Fault{i, 1, false};
    }
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return Fault{i, k, true};
      auto b = static_cast<unsigned char>(s[i + k]);
      // k counts the lead byte and the continuations accepted so far: E2 82 41 gives 2, so
      // sanitize keeps the 41.
      if (b < lo || b > hi) return Fault{i, k, false};
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return std::nullopt;
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (auto f = first_fault(s)) {
    out.append(s.substr(0, f->index));
    out += "\xEF\xBF\xBD";
    s.remove_prefix(f->index + f->length);
  }
  out.append(s);
  return out;
}

}  // namespace base::utf8
