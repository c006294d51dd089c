#pragma once
// Differences between two accessibility snapshots of one page, as short lines
// an agent reads instead of a whole new snapshot. Pure text processing; no
// input is an error.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devtools::snapdiff {

// One node line ("- " after two spaces per level) of a snapshot.
struct Line {
  size_t depth = 0;                   // half the leading spaces, rounded down
  std::string text;                   // after "- ", without the ":" that announces children
  std::optional<std::string> ref;     // "e12" from the node's own marker
  std::optional<std::string> parent;  // ref of the nearest enclosing node that has one
  std::string key;                    // the ref, else parent/text/occurrence
  bool operator==(const Line&) const = default;
};

// The node lines in document order. The ref is read only from a " [ref=e…]"
// outside quoted names and values (page text cannot fake one), and the line
// the snapshot writes when it was cut short ("- [truncated at …") is no node.
std::vector<Line> parse(std::string_view text);

struct Diff {
  std::vector<std::string> added;    // "+ …" and the context lines ("  …") of added subtrees
  std::vector<std::string> removed;  // "- …", in byte order
  std::vector<std::string> changed;  // "~ …"
  // "no changes since your last snapshot of this tab", or the count line and
  // at most `max` entry lines, then "… {} more change lines: take a full
  // snapshot" when some were left out. No final line break.
  std::string render(size_t max) const;
};

// `previous` first. When `current` was cut short, previous lines past the
// last one it still shows are not reported as removed.
Diff diff(std::string_view previous, std::string_view current);

}  // namespace devtools::snapdiff
