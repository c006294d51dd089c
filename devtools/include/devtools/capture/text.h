#pragma once
// Hygiene for page-derived text.
#include <cstddef>
#include <string>
#include <string_view>

namespace devtools::capture {

// Keeps at most `max_chars` characters (Unicode scalar values) and appends "…"
// when a further character would have passed. Drops control characters
// (tab and line feed survive with `keep_newlines`; carriage return never),
// zero-width characters, bidirectional controls and U+FEFF. Bytes that are not
// UTF-8 count as one U+FFFD each.
std::string clean_text(std::string_view text, size_t max_chars, bool keep_newlines);

}  // namespace devtools::capture
