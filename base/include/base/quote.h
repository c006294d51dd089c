#pragma once
// Text quoted for messages and logs.
#include <string>
#include <string_view>

namespace base {

// Double-quoted, with quotes, backslashes and C0/C1 control characters
// escaped (\n, \r, \t, \0, otherwise \u{hex}).
std::string debug_quoted(std::string_view text);

// Text for HTML content and double-quoted attributes: & < > " as entities, and
// ' as &#39; when `apostrophe` is set (for single-quoted attributes too).
std::string html_escaped(std::string_view text, bool apostrophe = false);

}  // namespace base
