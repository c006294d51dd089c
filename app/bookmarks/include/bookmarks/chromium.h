#pragma once
// The "Bookmarks" JSON file of Chrome, Edge, Brave and Arc.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/model.h"

namespace bookmarks::chromium {

// Arrays and objects may nest this deep at most.
inline constexpr size_t kMaxJsonDepth = 127;

Result<std::vector<ImportNode>> read(const std::filesystem::path& path);
// The same on the file's text.
Result<std::vector<ImportNode>> parse(std::string_view text);

// "Local State": profile directory -> display name; empty on any problem.
std::map<std::string, std::string> profile_names(std::string_view local_state);

// Microseconds since 1601 as decimal text -> ms since 1970.
std::optional<int64_t> chrome_time(const std::optional<std::string>& text);

}  // namespace bookmarks::chromium
