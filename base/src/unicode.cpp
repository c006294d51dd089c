#include "base/unicode.h"

#include "base/utf8.h"

namespace base::unicode {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    auto st = utf8::decode(text, 0);
    if (!st.valid || !is_white_space(st.c)) break;
    text.remove_prefix(st.len);
  }
  while (!text.empty()) {
    auto st = utf8::decode(text, utf8::back(text, text.size()));
    if (!st.valid || !is_white_space(st.c)) break;
    text.remove_suffix(st.len);
  }
  return text;
}

bool is_valid_utf8(std::string_view text) {
  return utf8::is_valid(text);
}

}  // namespace base::unicode
