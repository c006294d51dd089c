#pragma once
#include <string>
#include <string_view>

namespace vexa_client {

// Double-quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace vexa_client
