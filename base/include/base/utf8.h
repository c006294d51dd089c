#pragma once
// The first ill-formed sequence of UTF-8 bytes, measured as the Encoding
// Standard's decoder does (the maximal subpart of a valid sequence).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

struct Fault {
  size_t index;    // where the bad sequence starts
  size_t length;   // bytes it covers (1 to 3)
  bool truncated;  // the text ends inside a sequence
};

std::optional<Fault> first_fault(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitize(std::string_view bytes);

}  // namespace base::utf8
