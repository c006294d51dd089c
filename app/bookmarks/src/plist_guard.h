#pragma once
// The property-list reader recurses once per nesting level and copies shared
// objects of a binary list for every reference: both are checked before it
// runs, so a hostile file cannot exhaust the stack or the memory.
#include <cstddef>
#include <string_view>

namespace bookmarks::plist_guard {

inline constexpr size_t kMaxNesting = 4096;
// Values the reader would build, shared objects counted once per reference.
inline constexpr size_t kMaxExpanded = 8'000'000;

enum class Verdict { Ok, TooDeep, TooLarge, Malformed };
Verdict check(std::string_view bytes, size_t max_nesting = kMaxNesting, size_t max_expanded = kMaxExpanded);

}  // namespace bookmarks::plist_guard
