/*
 * Classifies, trims and lower-cases text by Unicode code point, reading UTF-8 through the utf8
 * helpers and taking character properties from ICU.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/utf8.h"

namespace base::unicode {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    auto st = utf8::decode(text, 0);
    // An invalid sequence ends the trimming and stays in the text. The same holds at the back.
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

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // The alphabetic property covers more than letters, but not digits, so the number categories are
  // tested after it.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  UChar in[2];
  int32_t in_len = 0;
  UBool overflow = false;
  // Code points above U+FFFF take two UTF-16 units, hence the array of two. A value that can't be
  // encoded sets overflow and is appended unchanged below.
  U16_APPEND(in, in_len, 2, static_cast<UChar32>(c), overflow);
  UChar lowered[8];  // the longest full lower-case mapping is three code points
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects the root rules, so the result does not depend on the user's language.
  int32_t n = overflow ? 0 : u_strToLower(lowered, 8, in, in_len, "", &status);
  if (overflow || U_FAILURE(status) || n > 8) {
    utf8::append(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(lowered, i, n, cp);
    utf8::append(out, static_cast<char32_t>(cp));
  }
}

}  // namespace base::unicode
