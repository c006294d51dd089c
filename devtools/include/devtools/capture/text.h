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

// A URL without user information, with sensitive query values and secret-
// looking path segments and query values replaced; at most 2,048 characters
// plus "…". Text that does not parse still loses its query secrets.
std::string redact_url(std::string_view text);

struct RedactedBody {
  std::string text;  // at most 65,536 bytes
  bool truncated = false;
};
// JSON, form-encoded or free-text body with its secrets replaced.
RedactedBody redact_body(std::string_view body);

bool is_sensitive_header(std::string_view name);

}  // namespace devtools::capture
