/*
 * Compares two text snapshots of an indented node tree and lists what was added, removed or
 * changed. parse_all turns each "- " line into a Line with a key: its ref when it has one,
 * otherwise its nearest ref'd ancestor, its text and a running number. diff matches the two
 * snapshots by key, then pairs leftover ref-less lines under the same parent as replacements, and
 * Diff::render prints the result up to a limit. The lookup tables hold views into the keys, so
 * both parsed snapshots must outlive them unchanged.
 */
#include "devtools/snapdiff/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace devtools::snapdiff {
namespace {

constexpr char kSep = '\x1F';
constexpr std::string_view kCutLine = "[truncated at ";  // the snapshot's own line after a cut

// text is a view into the snapshot passed to node_lines; parse_all copies it into a Line before
// that input can go away.
struct NodeLine {
  size_t depth;
  std::string_view text;
};

struct Parsed {
  std::vector<Line> lines;
  bool cut = false;
};

std::vector<NodeLine> node_lines(std::string_view text, bool& cut) {
  std::vector<NodeLine> out;
  // The bound includes text.size() so that a last line without a newline is still read; from then
  // becomes size + 1 and the loop ends.
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    from = end + 1;
    size_t spaces = line.find_first_not_of(' ');
    if (spaces == std::string_view::npos || line.substr(spaces, 2) != "- ") continue;
    std::string_view node = line.substr(spaces + 2);
    if (node.starts_with(kCutLine)) {
      cut = true;
      continue;
    }
    out.push_back({spaces / 2, node});
  }
  return out;
}

// The node's own ref marker: the first "[ref=e" outside double-quoted names
// and values and before the ": " that starts a value or inline text. A
// malformed first marker means no ref.
std::optional<std::string> ref_of(std::string_view text) {
  if (text.starts_with("text: ")) return std::nullopt;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ':' && i + 1 < text.size() && text[i + 1] == ' ') {
      return std::nullopt;
    } else if (text.substr(i).starts_with("[ref=e")) {
      // Points at the "e", so the ref keeps its letter: "[ref=e12]" gives "e12". A distance below
      // 2 to the bracket means there are no digits, as in "[ref=e]".
      size_t e = i + 5;
      size_t close = text.find(']', e);
      if (close == std::string_view::npos || close - e < 2) return std::nullopt;
      std::string_view ref = text.substr(e, close - e);
      if (!std::all_of(ref.begin() + 1, ref.end(), [](char d) { return d >= '0' && d <= '9'; })) return std::nullopt;
      return std::string(ref);
    }
  }
  return std::nullopt;
}

Parsed parse_all(std::string_view text) {
  Parsed out;
  std::vector<NodeLine> nodes = node_lines(text, out.cut);
  struct Open {
    size_t depth;
    std::optional<std::string> ref;
  };
  std::vector<Open> stack;
  std::unordered_map<std::string, size_t> seen;
  out.lines.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    Line line;
    line.depth = nodes[i].depth;
    std::string_view t = nodes[i].text;
    // The colon that introduces children is dropped, so a node that gains its first child or loses
    // its last does not count as changed text. A childless line keeps its colon.
    if (i + 1 < nodes.size() && nodes[i + 1].depth > line.depth && t.ends_with(':')) t.remove_suffix(1);
    line.text = std::string(t);
    while (!stack.empty() && stack.back().depth >= line.depth) stack.pop_back();
    // The stack now holds just the ancestors. Those without a ref are passed over, so parent is
    // the nearest ancestor that has one, or empty at the top.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (it->ref) {
        line.parent = it->ref;
        break;
      }
    line.ref = ref_of(line.text);
    if (line.ref) {
      line.key = *line.ref;
    } else {
      std::string pair = (line.parent ? *line.parent : std::string("root")) + kSep + line.text;
      // Numbering tells identical siblings apart: with three equal lines under e5 before and two
      // now, the first two keys match and the third counts as removed.
      size_t n = ++seen[pair];
      line.key = pair + kSep + std::to_string(n);
    }
    stack.push_back({line.depth, line.ref});
    out.lines.push_back(std::move(line));
  }
  return out;
}

std::string place(const std::optional<std::string>& parent) {
  return parent ? " (in " + *parent + ")" : std::string(" (at the top)");
}

}  // namespace

std::vector<Line> parse(std::string_view text) {
  return parse_all(text).lines;
}

Diff diff(std::string_view previous_text, std::string_view current_text) {
  const Parsed prev = parse_all(previous_text);
  const Parsed cur = parse_all(current_text);
  Diff d;

  std::unordered_map<std::string_view, const Line*> prev_index;
  for (const Line& l : prev.lines) prev_index[l.key] = &l;
  std::unordered_set<std::string_view> cur_keys;
  for (const Line& l : cur.lines) cur_keys.insert(l.key);

  // Ref-less lines are skipped because their key already contains parent and text, so a match
  // leaves nothing to report. A ref'd line whose text and parent both changed gets one entry, for
  // the text.
  if (!prev_index.empty())
    for (const Line& l : cur.lines) {
      if (!l.ref) continue;
      auto it = prev_index.find(l.key);
      if (it == prev_index.end()) continue;
      const Line& was = *it->second;
      if (was.text != l.text)
        d.changed.push_back(fmt::format("~ {} → {}", was.text, l.text));
      else if (was.parent != l.parent)
        d.changed.push_back(fmt::format("~ {} moved{}", *l.ref, place(l.parent)));
    }

  // A cut current snapshot says nothing of the previous lines past the last
  // one it still shows.
  size_t considered = prev.lines.size();
  if (cur.cut) {
    considered = 0;
    // If the last previous line still found is at index 6, considered becomes 7 and the lines
    // after it are not reported as removed.
    for (size_t i = 0; i < prev.lines.size(); ++i)
      if (cur_keys.contains(prev.lines[i].key)) considered = i + 1;
  }

  std::unordered_set<std::string_view> removed_keys;
  for (size_t i = 0; i < considered; ++i)
    if (!cur_keys.contains(prev.lines[i].key)) removed_keys.insert(prev.lines[i].key);

  // Ref-less removed lines wait, per parent ("" for the top), for a ref-less
  // replacement under the same parent.
  std::unordered_map<std::string, std::deque<const Line*>> pending;
  std::vector<std::string> pending_order;
  if (!removed_keys.empty())
    for (size_t i = 0; i < considered; ++i) {
      const Line& l = prev.lines[i];
      if (!removed_keys.contains(l.key)) continue;
      // A ref'd line's key is its ref, so parent can be looked up directly. Lines under a removed
      // node are covered by that node's entry.
      if (l.parent && removed_keys.contains(*l.parent)) continue;
      if (l.ref) {
        d.removed.push_back(fmt::format("- {}{}", l.text, place(l.parent)));
        continue;
      }
      std::string group = l.parent.value_or("");
      auto [it, fresh] = pending.try_emplace(group);
      if (fresh) pending_order.push_back(group);
      it->second.push_back(&l);
    }

  std::unordered_set<std::string_view> added_keys;
  for (const Line& l : cur.lines)
    if (!prev_index.contains(l.key)) added_keys.insert(l.key);

  if (!added_keys.empty()) {
    bool run = false;
    long run_depth = 0;
    for (const Line& l : cur.lines) {
      if (!added_keys.contains(l.key)) {
        run = false;
        continue;
      }
      // Extra indent below the "+" line that opened the run: for a run opened at depth 2, depth 3
      // gives 0 and depth 4 gives 1. Signed arithmetic keeps a shallower line negative, which
      // sends it to an entry of its own.
      const long inner = static_cast<long>(l.depth) - run_depth - 1;
      if (run && l.parent && added_keys.contains(*l.parent) && inner >= 0) {
        std::string indent;
        for (long k = 0; k < inner; ++k) indent += "  ";
        d.added.push_back("  " + indent + l.text);
        continue;
      }
      // Reached after the run check, so a line inside an added subtree does not use up a waiting
      // removed line. Waiting lines are taken in document order.
      if (!l.ref) {
        auto it = pending.find(l.parent.value_or(""));
        if (it != pending.end() && !it->second.empty()) {
          const Line* was = it->second.front();
          it->second.pop_front();
          d.changed.push_back(fmt::format("~ {} → {}{}", was->text, l.text, place(l.parent)));
          run = false;
          continue;
        }
      }
      d.added.push_back(fmt::format("+ {}{}", l.text, place(l.parent)));
      run = true;
      run_depth = static_cast<long>(l.depth);
    }
  }

  // Whatever found no replacement above is a real removal.
  for (const std::string& group : pending_order)
    for (const Line* l : pending[group]) d.removed.push_back(fmt::format("- {}{}", l->text, place(l->parent)));
  std::sort(d.removed.begin(), d.removed.end());
  return d;
}

std::string Diff::render(size_t max) const {
  if (added.empty() && removed.empty() && changed.empty()) return "no changes since your last snapshot of this tab";
  // Lines nested in an added subtree start with spaces and are left out of this count, though each
  // still uses up one of the max entries below.
  size_t plus = std::count_if(added.begin(), added.end(), [](const std::string& s) { return s.starts_with("+ "); });
  std::string out = fmt::format("{} added, {} removed, {} changed", plus, removed.size(), changed.size());
  size_t written = 0, total = 0;
  for (const auto* list : {&changed, &removed, &added})
    for (const std::string& entry : *list) {
      ++total;
      if (written == max) continue;
      out += '\n';
      out += entry;
      ++written;
    }
  if (written < total) out += fmt::format("\n… {} more change lines: take a full snapshot", total - written);
  return out;
}

}  // namespace devtools::snapdiff
