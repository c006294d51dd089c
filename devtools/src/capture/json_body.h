#pragma once
// Redaction of JSON bodies, shared with the tests.
#include <optional>
#include <string>
#include <string_view>

namespace devtools::capture::detail {

// A JSON text redacted by member names as redact_json_at does
// and written back compact with every object's members in byte order; none
// when it does not parse (bytes that are not UTF-8 included) or nests deeper than 512 levels. One pass builds a
// flat tree whose strings point into the text.
std::optional<std::string> redact_json_text(std::string_view text);

// The same through the JSON library's value tree; slower, kept for tests.
std::optional<std::string> redact_json_text_dom(std::string_view text);

}  // namespace devtools::capture::detail
