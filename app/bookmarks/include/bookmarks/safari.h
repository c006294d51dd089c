#pragma once
// Safari's Bookmarks.plist, binary or XML.
#include <filesystem>
#include <string_view>
#include <vector>

#include "bookmarks/model.h"

namespace bookmarks::safari {

inline constexpr size_t kMaxDepth = 64;

Result<std::vector<ImportNode>> read(const std::filesystem::path& path);
// The same on the file's bytes.
Result<std::vector<ImportNode>> parse(std::string_view bytes);

}  // namespace bookmarks::safari
