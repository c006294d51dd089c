#pragma once
// Keeps a page's element nesting within what the HTML parser handles in
// reasonable time: past kMaxDepth open elements, further start tags are
// dropped (their content stays, as text of the deepest element).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vitrin::html {

inline constexpr size_t kMaxDepth = 512;

// The text to parse instead of `html`, or none when it can be parsed as it is.
std::optional<std::string> limit_depth(std::string_view html, size_t max_depth = kMaxDepth);

}  // namespace vitrin::html
