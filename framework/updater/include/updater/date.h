#pragma once
// Date-times with a UTC offset, as release manifests carry them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct DateTime {
  int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;  // east of UTC
};

// RFC 3339 ("2025-01-31T12:00:00Z", "2025-01-31t12:00:00.5+01:00"); none when invalid.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// RFC 3339 text: a fraction only when not zero (trailing zeros dropped), "Z"
// for a zero offset. None when RFC 3339 cannot express the value (a year
// outside 0000..9999, an offset with seconds or beyond 23:59).
std::optional<std::string> format_rfc3339(const DateTime& dt);

}  // namespace updater
