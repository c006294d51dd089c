#pragma once
// The Netscape bookmark file ("NETSCAPE-Bookmark-file-1"): a tolerant tag
// scanner that reads it, and the writer of the export.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/model.h"

namespace bookmarks::netscape {

// Folders nest at most this many levels; deeper lists dissolve into their parent.
inline constexpr size_t kMaxFrames = 64;

// Fails only with ParseError "not a Netscape bookmark file".
Result<std::vector<ImportNode>> parse(std::string_view text);

struct Written {
  std::string text;
  uint64_t links = 0;
};
Written write(const std::vector<BookmarkNode>& top);

std::string escape(std::string_view text);
std::string decode_entities(std::string_view text);
std::optional<int64_t> seconds_to_ms(std::string_view text);

}  // namespace bookmarks::netscape
