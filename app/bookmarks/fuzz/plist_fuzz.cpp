// libFuzzer target: the Safari property-list reader, binary and XML.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bookmarks/safari.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = bookmarks::safari::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  // Folders never nest deeper than the cap.
  std::vector<std::pair<const std::vector<bookmarks::ImportNode>*, size_t>> work{{&*r, 0}};
  while (!work.empty()) {
    auto [list, depth] = work.back();
    work.pop_back();
    for (const auto& n : *list)
      if (n.folder) {
        if (depth + 1 > bookmarks::safari::kMaxDepth - 1) std::abort();
        work.push_back({&n.children, depth + 1});
      }
  }
  return 0;
}
