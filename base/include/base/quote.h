#pragma once
// Text quoted for messages and logs.
#include <string>
#include <string_view>

namespace base {

// Double-quoted, with quotes, backslashes and C0/C1 control characters
// escaped (\n, \r, \t, \0, otherwise \u{hex}).
std::string debug_quoted(std::string_view text);

}  // namespace base
