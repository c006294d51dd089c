#pragma once
// Small UTF-8 text helpers.
#include <string_view>

namespace base::unicode {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Drops White_Space code points from both ends of UTF-8 text. Bytes that do
// not decode are not white space and stop the trim.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace base::unicode
