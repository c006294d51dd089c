#pragma once
// Date texts to Unix seconds and ISO 8601 durations to seconds.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vitrin::time {

// RFC 3339 with an offset, or a UTC date-time / date in ISO form; none otherwise.
std::optional<int64_t> unix_seconds(std::string_view text);
// "P…" durations with the units W, D and (after "T") H, M, S.
std::optional<uint64_t> duration_seconds(std::string_view text);

}  // namespace vitrin::time
