/*
 * Turns a Safari bookmarks property list into a tree of import nodes. The bytes are first checked
 * for size and nesting, then parsed by libplist, and the root must be a bookmark list before its
 * children are converted. The walk copies text out of the parsed tree, which is freed when parsing
 * returns, so the resulting nodes don't depend on it. Items of an unknown type or without the
 * needed fields are skipped instead of failing the import.
 */
#include "bookmarks/safari.h"

#include <plist/plist.h>

#include <limits>
#include <memory>

#include "bookmarks/files.h"
#include "plist_guard.h"

namespace bookmarks::safari {

namespace {

constexpr int64_t kMacEpochOffset = 978'307'200;  // seconds from 1970 to 2001

// plist_t is a plain void pointer, so the unique_ptr needs this deleter. Freeing the root frees
// the whole tree; nodes looked up inside it are borrowed and must not be freed on their own.
struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The view points into the node's own storage and is valid only while the tree lives. A missing
// node or another type gives nullopt, which callers can tell from an empty string.
std::optional<std::string_view> string_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t len = 0;
  const char* p = plist_get_string_ptr(node, &len);
  if (!p) return std::string_view();
  return std::string_view(p, len);
}

bool is_dict(plist_t node) {
  return node && plist_get_node_type(node) == PLIST_DICT;
}

std::string display_title(std::string_view title) {
  if (title == "BookmarksBar") return "Favorites";
  if (title == "BookmarksMenu") return "Bookmarks Menu";
  if (title == "com.apple.ReadingList") return "Reading List";
  return std::string(title);
}

std::optional<int64_t> date_added(plist_t item) {
  plist_t rl = plist_dict_get_item(item, "ReadingList");
  if (!is_dict(rl)) return std::nullopt;
  plist_t date = plist_dict_get_item(rl, "DateAdded");
  if (!date || plist_get_node_type(date) != PLIST_DATE) return std::nullopt;
  int32_t sec = 0, usec = 0;
  plist_get_date_val(date, &sec, &usec);
  // Widened to 64 bits before adding, since a large 32-bit value plus the offset would overflow.
  // With sec = 0 and usec = 500000 the result is 978307200500 ms.
  int64_t s = static_cast<int64_t>(sec) + kMacEpochOffset;
  int64_t ms = s * 1000 + usec / 1000;
  // A date before 1970 is dropped: sec = -978307201 gives s = -1 and ms = -1000, so the link has
  // no date.
  if (ms < 0) return std::nullopt;
  return ms;
}

// The converted items of a dictionary's "Children", walked with an explicit stack.
std::vector<ImportNode> children(plist_t root) {
  std::vector<ImportNode> out;
  struct Frame {
    plist_t array;
    uint32_t next;
    uint32_t size;
    std::vector<ImportNode>* sink;
    size_t depth;
  };
  std::vector<Frame> stack;
  // A dictionary without a "Children" array pushes no frame, so its folder simply stays empty.
  auto push = [&](plist_t dict, std::vector<ImportNode>* sink, size_t depth) {
    plist_t kids = plist_dict_get_item(dict, "Children");
    if (!kids || plist_get_node_type(kids) != PLIST_ARRAY) return;
    stack.push_back({kids, 0, plist_array_get_size(kids), sink, depth});
  };
  push(root, &out, 1);
  while (!stack.empty()) {
    // This reference dies as soon as push() grows the stack, so sink and depth are copied out
    // below and `f` isn't touched after a push. The index is advanced before that, which lets the
    // parent resume at its next item.
    Frame& f = stack.back();
    if (f.next >= f.size) {
      stack.pop_back();
      continue;
    }
    plist_t item = plist_array_get_item(f.array, f.next++);
    if (!is_dict(item)) continue;
    auto type = string_of(plist_dict_get_item(item, "WebBookmarkType"));
    if (!type) continue;
    if (*type == "WebBookmarkTypeList") {
      std::string title = display_title(string_of(plist_dict_get_item(item, "Title")).value_or(""));
      std::vector<ImportNode>* sink = f.sink;
      const size_t depth = f.depth;
      // Below the limit a folder gets its own node, and its frame fills that node's child list.
      // The pointer to that list stays valid because the parent's list grows again only after the
      // child frame is popped. At the limit no folder is made: its title is dropped and its links
      // land in the enclosing list.
      if (depth < kMaxDepth) {
        sink->push_back(ImportNode::make_folder(std::move(title)));
        push(item, &sink->back().children, depth + 1);
      } else {
        push(item, sink, depth + 1);
      }
    } else if (*type == "WebBookmarkTypeLeaf") {
      auto url = string_of(plist_dict_get_item(item, "URLString"));
      if (!url) continue;
      std::string title;
      plist_t uri = plist_dict_get_item(item, "URIDictionary");
      if (is_dict(uri)) title = std::string(string_of(plist_dict_get_item(uri, "title")).value_or(""));
      f.sink->push_back(ImportNode::link(std::move(title), std::string(*url), date_added(item)));
    }
  }
  return out;
}

}  // namespace

Result<std::vector<ImportNode>> parse(std::string_view bytes) {
  // plist_from_memory takes a 32-bit length, so a longer input would be cut by the cast below.
  if (bytes.size() > std::numeric_limits<uint32_t>::max())
    return tl::unexpected(BookmarkError::parse_error("property list too large"));
  // The property-list reader recurses; refuse nesting that would exhaust the stack.
  switch (plist_guard::check(bytes)) {
    case plist_guard::Verdict::Ok:
      break;
    case plist_guard::Verdict::TooDeep:
      return tl::unexpected(BookmarkError::parse_error("property list nested too deeply"));
    case plist_guard::Verdict::TooLarge:
      return tl::unexpected(BookmarkError::parse_error("property list too large"));
    case plist_guard::Verdict::Malformed:
      return tl::unexpected(BookmarkError::parse_error("not a property list"));
  }
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  // Owned before the checks that follow, so each early return frees the tree.
  PlistPtr root(raw);
  if (!raw) return tl::unexpected(BookmarkError::parse_error("not a property list"));
  if (!is_dict(raw)) return tl::unexpected(BookmarkError::parse_error("plist root is not a dictionary"));
  auto type = string_of(plist_dict_get_item(raw, "WebBookmarkType"));
  if (!type || *type != "WebBookmarkTypeList")
    return tl::unexpected(BookmarkError::parse_error("not a Safari bookmarks file"));
  return children(raw);
}

Result<std::vector<ImportNode>> read(const std::filesystem::path& path) {
  auto bytes = TRY(files::read_bytes(path), source_read_error);
  return parse(bytes);
}

}  // namespace bookmarks::safari
