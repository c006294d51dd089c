#pragma once
// Field readers shared by the drain and error-event readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "devtools/errors/event.h"

namespace devtools::capture {

using base::json::Json;

// The key's number as a double; 0 when absent, not a number or not finite.
double num(const Json& value, std::string_view key);
// The key's string through clean_text; nothing when absent or not a string.
std::optional<std::string> string(const Json& value, std::string_view key, size_t max, bool keep_newlines = false);
// At most 64 valid (name, value) pairs: names trimmed and lower-cased,
// sensitive values "[redacted]", others cleaned and redacted.
errors::HeaderList headers(const Json& value, std::string_view key);
// The lower-cased header name of a pair's first element, or nothing when it
// cannot name a header.
std::optional<std::string> header_name(std::string_view raw);

// A page time stamp in (now - 30 days, now + 60 s), else now.
int64_t page_time(const Json& value, std::string_view key, int64_t now);
// The upper-cased method when it is 1 to 16 ASCII letters, else "GET".
std::string method_of(const Json& value, std::string_view key);
// min(max(x, lo), hi).
inline double clamp(double x, double lo, double hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}
// The object member, or nullptr when `value` is no object or lacks it.
const Json* member(const Json& value, std::string_view key);

}  // namespace devtools::capture
