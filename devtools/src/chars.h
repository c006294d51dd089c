#pragma once
// Character counting for the MCP core's texts: Unicode scalar values, with
// each byte that is not UTF-8 counted (and written) as one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace devtools::chars {

// The first `n` characters of `text`.
inline std::string first(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    auto step = base::utf8::decode(text, i);
    if (step.valid)
      out.append(text.substr(i, step.len));
    else
      base::utf8::append(out, base::utf8::kReplacement);
    i += step.len;
  }
  return out;
}

}  // namespace devtools::chars
