// Snapshot diff: never crash, the count line matches the entries, the render
// keeps to its maximum, and a snapshot with unique keys has no changes against
// itself.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "devtools/snapdiff/diff.h"

namespace sd = devtools::snapdiff;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "snapdiff_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks a maximum from 0 to 15: a byte of 35 gives 3. The remaining bytes are the
  // snapshots.
  size_t max = data[0] % 16;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Previous and current snapshot, split at the first NUL.
  size_t split = rest.find('\0');
  // Without a NUL, split is npos, so the whole rest becomes the previous snapshot and the current
  // one is empty.
  std::string_view previous = rest.substr(0, split);
  std::string_view current = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  sd::Diff d = sd::diff(previous, current);
  std::string text = d.render(max);
  size_t entries = d.added.size() + d.removed.size() + d.changed.size();
  if (entries == 0) {
    if (text != "no changes since your last snapshot of this tab") fault("an empty diff with changes");
  } else {
    // The added list may hold lines without the "+ " mark, and the count line leaves those out:
    // three lines with two marked must read "2 added". Removed and changed count by size, as their
    // marks are required below.
    size_t plus = 0;
    for (const std::string& a : d.added) plus += a.starts_with("+ ");
    if (!text.starts_with(fmt::format("{} added, {} removed, {} changed", plus, d.removed.size(), d.changed.size())))
      fault("the count line does not match the entries");
    // The bound is the count line, max lines of entries and one line more: a maximum of 3 permits
    // 5 lines.
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (lines > 1 + max + 1) fault("more lines than the maximum");
  }
  for (const std::string& r : d.removed)
    if (!r.starts_with("- ")) fault("a removed line without its mark");
  for (const std::string& c : d.changed)
    if (!c.starts_with("~ ")) fault("a changed line without its mark");

  std::unordered_set<std::string> keys;
  bool unique = true;
  // One repeated key makes unique false for good, and the comparison with itself is then skipped.
  for (const sd::Line& l : sd::parse(previous)) unique = unique && keys.insert(l.key).second;
  if (unique && !sd::diff(previous, previous).render(200).starts_with("no changes"))
    fault("a snapshot differs from itself");
  return 0;
}
