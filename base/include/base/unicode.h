#pragma once
// Small UTF-8 text helpers.
#include <string>
#include <string_view>

namespace base::unicode {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Drops White_Space code points from both ends of UTF-8 text. Bytes that do
// not decode are not white space and stop the trim.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Unicode Alphabetic (letters, and the circled letters and combining vowel
// signs that count as alphabetic) or a number (general category Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// A combining mark: general category Mn, Mc or Me.
bool is_mark(char32_t c);

// Appends the full lower-case mapping of `c` from ICU's root-locale tables;
// one code point may give several ("İ" gives "i" and a combining dot above).
// Code points without a mapping are appended as they are.
void append_lower(std::string& out, char32_t c);

}  // namespace base::unicode
