#pragma once
// File access of the bookmark area: whole-file reads that keep the errno,
// and the HTML path, read and atomic write of import and export.
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "bookmarks/model.h"

namespace bookmarks::files {

inline constexpr uint64_t kMaxHtmlBytes = 52'428'800;  // 50 MB

// The whole file, or the errno of the failure.
tl::expected<std::string, int> read_bytes(const std::filesystem::path& path);

// Trimmed absolute path ending in .html or .htm (any case), or InvalidInput.
Result<std::filesystem::path> checked_html_path(std::string_view text);
// At most 50 MB, regular files only; invalid UTF-8 becomes U+FFFD.
Result<std::string> read_html(const std::filesystem::path& path);
// Writes a temporary sibling created exclusively under a random name
// (never through a planted link), then renames it over the target.
Result<void> write_atomically(const std::filesystem::path& target, std::string_view bytes);

// The last component as text (invalid UTF-8 replaced), "" when none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace bookmarks::files
