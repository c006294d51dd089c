#pragma once
// Text helpers for everything a page puts into a record. Characters are
// Unicode scalar values; whitespace is Unicode White_Space.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vitrin::text {

using Json = base::json::SortedJson;  // the page record keeps its keys in byte order

// Words joined by one space, ends trimmed.
std::string squash(std::string_view text);
// `squash`, none when empty.
std::optional<std::string> clean(std::string_view text);
// At most `limit` characters: longer texts keep limit-1 characters, lose
// their trailing whitespace and end in "…".
std::string truncate_chars(std::string_view text, size_t limit);
// Seconds of reading at 230 words a minute, rounded up; none without words.
std::optional<uint64_t> read_time_s(std::string_view text);
// A JSON number, or a decimal text ("1,299.00", "12,99"); finite values only.
std::optional<double> number(const Json& value);
// A `number` that is whole and not negative; saturates at the largest count.
std::optional<uint64_t> count(const Json& value);
// "name:" + a lower-case slug of the name, or "name:unknown".
std::string name_id(std::string_view name);
// A normalised language tag ("en_us" -> "en-US"), none when malformed.
std::optional<std::string> lang_tag(std::string_view text);

// Full Unicode lower-casing.
std::string lower(std::string_view text);
// Characters (scalar values) in a UTF-8 text; a byte that does not decode counts as one.
size_t char_count(std::string_view text);
// char_count(squash(text)), without making the squashed text.
size_t squashed_chars(std::string_view text);
// A finite decimal float spanning the whole text (optional sign, digits with an
// optional point and exponent); no words for infinity or not-a-number.
std::optional<double> parse_float(std::string_view text);
// Float to count: rounds half away from zero, negative to 0, saturating.
uint64_t saturate_u64(double value);

}  // namespace vitrin::text
