// libFuzzer target: the Netscape bookmark file reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bookmarks/netscape.h"

namespace {

// Walks with an explicit stack, so deep nesting cannot exhaust the call stack; a top-level folder
// counts as 1, no folders as 0.
size_t folder_depth(const std::vector<bookmarks::ImportNode>& nodes) {
  size_t deepest = 0;
  std::vector<std::pair<const std::vector<bookmarks::ImportNode>*, size_t>> work{{&nodes, 0}};
  while (!work.empty()) {
    // Copies the pair, since the pop destroys the original.
    auto [list, depth] = work.back();
    work.pop_back();
    for (const auto& n : *list)
      if (n.folder) {
        deepest = std::max(deepest, depth + 1);
        work.push_back({&n.children, depth + 1});
      }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = bookmarks::netscape::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // A parse error passes; with kMaxFrames at 64, depth 63 passes and 64 aborts.
  if (r && folder_depth(*r) > bookmarks::netscape::kMaxFrames - 1) std::abort();
  return 0;
}
