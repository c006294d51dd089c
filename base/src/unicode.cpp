#include "base/unicode.h"

#include <optional>

namespace base::unicode {
namespace {

struct Decoded {
  char32_t c;
  size_t len;
};

// Decodes one code point at `s`; none for a malformed or overlong sequence.
std::optional<Decoded> decode_at(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
  if (len == 0 || s.size() < len) return std::nullopt;
  char32_t c = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, len};
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  while (true) {
    auto d = decode_at(text);
    if (!d || !is_white_space(d->c)) break;
    text.remove_prefix(d->len);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point (at most 4 bytes).
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(text.substr(start));
    if (!d || start + d->len != text.size() || !is_white_space(d->c)) break;
    text.remove_suffix(d->len);
  }
  return text;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto d = decode_at(text);
    if (!d) return false;
    text.remove_prefix(d->len);
  }
  return true;
}

}  // namespace base::unicode
