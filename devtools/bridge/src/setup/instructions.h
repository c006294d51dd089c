#pragma once
// The marked Orvane section in AGENTS.md / GEMINI.md.
#include <optional>
#include <string>
#include <string_view>

#include "setup/context.h"

namespace bridge::setup::instructions {

inline constexpr std::string_view kBegin = "<!-- orvane:begin -->";
inline constexpr std::string_view kNotice =
    "<!-- Managed by `orvane-mcp setup --instructions`: edits between these markers are replaced on the next run. -->";
inline constexpr std::string_view kEnd = "<!-- orvane:end -->";

// The section shown to agents (84 lines).
std::string_view section();

// Markers, notice, section, end marker, each line ended by a newline.
std::string block(std::string_view section_text);

MergeResult merge(std::optional<std::string_view> existing, std::string_view section_text);

}  // namespace bridge::setup::instructions
