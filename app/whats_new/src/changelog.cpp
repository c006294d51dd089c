/*
 * Turns changelog Markdown into release entries with plain-text items. parse walks the text line
 * by line with at most one open release and one open section; a new heading first closes what was
 * open, and releases without a filled section are dropped at the end. Item text goes through
 * strip_inline, which copies code spans and hands the text between them to strip_outside_code. The
 * helpers pass views into the caller's text, while the entries own copies.
 */
#include "whats_new/changelog.h"

#include "base/unicode.h"
#include "updater/semver.h"

namespace whats_new::changelog {
namespace {

std::string_view trim(std::string_view s) {
  return base::unicode::trim(s);
}

// trim returns a view into s, so the pointer difference is the number of leading bytes to keep: "
// ab " gives 2 + 2 = 4 and thus "  ab". The empty case is answered first, as an empty view need
// not point into s.
std::string_view trim_end(std::string_view s) {
  auto t = trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

std::string_view trim_start(std::string_view s) {
  auto t = trim(s);
  if (t.empty()) return {};
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

bool starts_with(std::string_view s, std::string_view p) {
  // substr clamps the length, so a string shorter than the prefix compares unequal.
  return s.substr(0, p.size()) == p;
}

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Drops a run of "-", "–" and "—" from the front.
std::string_view strip_dashes(std::string_view s) {
  for (;;) {
    // Both long dashes take three bytes in UTF-8, hence the larger step for them.
    if (starts_with(s, "-"))
      s.remove_prefix(1);
    else if (starts_with(s, "\u2013") || starts_with(s, "\u2014"))
      s.remove_prefix(3);
    else
      return s;
  }
}

// The release heading's entry, or none when it cannot be read.
std::optional<ReleaseEntry> read_heading(std::string_view line) {
  // The caller has matched "## ", so three bytes can be skipped. For example, "## [v1.2.0] - soon"
  // gives version "1.2.0" and date "soon": the date is free text, and only dashes in front of it
  // are dropped.
  auto rest = trim(line.substr(3));
  if (!starts_with(rest, "[")) return std::nullopt;
  auto close = rest.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  auto version = trim(rest.substr(1, close - 1));
  if (starts_with(version, "v")) version.remove_prefix(1);
  // A heading such as "[Unreleased]" ends here, and parse then skips the lines under it.
  if (!updater::Version::parse(version)) return std::nullopt;
  ReleaseEntry e;
  e.version = std::string(version);
  auto date = trim(strip_dashes(trim(rest.substr(close + 1))));
  if (!date.empty()) e.date = std::string(date);
  return e;
}

// Moves the open section into the release when both exist and it holds an item.
void close_section(std::optional<ReleaseEntry>& release, std::optional<ReleaseSection>& section) {
  if (release && section && !section->items.empty()) release->sections.push_back(std::move(*section));
  // Moving from an optional's value leaves the optional engaged, so it needs this reset.
  section.reset();
}

}  // namespace

base::json::Json to_json(const ReleaseEntry& entry) {
  auto sections = base::json::Json::array();
  for (const auto& s : entry.sections) sections.push_back({{"title", s.title}, {"items", s.items}});
  return {{"version", entry.version},
          {"date", entry.date ? base::json::Json(*entry.date) : base::json::Json(nullptr)},
          {"sections", std::move(sections)}};
}

std::vector<ReleaseEntry> parse(std::string_view text) {
  std::vector<ReleaseEntry> out;
  std::optional<ReleaseEntry> release;
  std::optional<ReleaseSection> section;
  auto finish_release = [&] {
    // The section goes first, because it can only be stored while the release is still here.
    close_section(release, section);
    if (release) out.push_back(std::move(*release));
    release.reset();
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // The last line may lack a newline. Adding 1 to npos would wrap to 0, and the loop would never
    // advance.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trim_end(raw);

    if (starts_with(line, "## ")) {
      finish_release();
      // An unreadable heading leaves no open release, so the lines below it are ignored until the
      // next good heading.
      release = read_heading(line);
      continue;
    }
    if (!release) continue;
    if (starts_with(line, "### ")) {
      // Assigning the new section without this would lose the items gathered so far.
      close_section(release, section);
      section = ReleaseSection{std::string(trim(line.substr(4))), {}};
      continue;
    }
    std::string_view stripped = trim_start(line);
    // Link reference definitions, such as "[1.2.0]: target", are not notes.
    if (starts_with(stripped, "[") && stripped.find("]: ") != std::string_view::npos) continue;
    // The indentation is already gone, so a nested bullet becomes an item of its own.
    if (starts_with(stripped, "- ") || starts_with(stripped, "* ")) {
      // Items that come before any "### " heading are gathered under this title.
      if (!section) section = ReleaseSection{"Changed", {}};
      auto item = strip_inline(trim(stripped.substr(2)));
      if (!item.empty()) section->items.push_back(std::move(item));
      continue;
    }
    // An indented line continues the last item: "- one" followed by "  two" gives "one two". Each
    // line is stripped separately, so a code span or link split over two lines is not recognised.
    if (!stripped.empty() && (line[0] == ' ' || line[0] == '\t') && section && !section->items.empty()) {
      section->items.back() += ' ';
      section->items.back() += strip_inline(stripped);
    }
  }
  finish_release();
  std::erase_if(out, [](const ReleaseEntry& e) { return e.sections.empty(); });
  return out;
}

std::string strip_inline(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    size_t tick = rest.find('`');
    if (tick == std::string_view::npos) {
      out += strip_outside_code(rest);
      break;
    }
    out += strip_outside_code(rest.substr(0, tick));
    // The whole run of backticks is the fence, and the span ends where the same run is next found.
    // So "`*a*` *b*" becomes "`*a*` b".
    size_t run = rest.find_first_not_of('`', tick);
    if (run == std::string_view::npos) run = rest.size();
    std::string_view fence = rest.substr(tick, run - tick);
    std::string_view after = rest.substr(run);
    size_t match = after.find(fence);
    out += fence;
    // Without a closing fence the backticks stay as ordinary text, and the scan goes on behind
    // them.
    if (match == std::string_view::npos) {
      rest = after;
      continue;
    }
    out += after.substr(0, match);
    out += fence;
    rest = after.substr(match + fence.size());
  }
  return std::string(trim(out));
}

std::string strip_outside_code(std::string_view s) {
  // Every character with a rule is ASCII, so a byte walk is a character walk
  // for UTF-8: continuation bytes never match them.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    bool has_next = i + 1 < s.size();
    char next = has_next ? s[i + 1] : '\0';
    switch (c) {
      case '*':
        ++i;
        continue;
      case '_':
      case '~':
        // Only doubled marks are dropped, so names such as snake_case keep their underscores.
        if (has_next && next == c) {
          i += 2;
          continue;
        }
        break;
      case '\\':
        if (has_next && is_ascii_punct(next)) {
          // The escaped character is copied without applying its own rule, so "\*" leaves an
          // asterisk.
          out += next;
          i += 2;
          continue;
        }
        break;
      case '!':
        // Dropping the mark lets the next round treat an image as a link, which leaves its
        // alternative text.
        if (has_next && next == '[') {
          ++i;
          continue;
        }
        break;
      case '<': {
        size_t gt = s.find('>', i + 1);
        if (gt != std::string_view::npos) {
          auto inner = s.substr(i + 1, gt - i - 1);
          // Web addresses lose just the angle brackets, mail links also their scheme. Anything
          // else, such as "<b>", is kept as written.
          if (inner.size() >= 7 &&
              (starts_with(inner, "http://") || starts_with(inner, "https://") || starts_with(inner, "mailto:"))) {
            while (starts_with(inner, "mailto:")) inner.remove_prefix(7);
            out += inner;
            i = gt + 1;
            continue;
          }
        }
        break;
      }
      case '[': {
        // Depth counting pairs nested brackets, so the text of "[a [b]](u)" is "a [b]". The scan
        // starts on the opening bracket, so depth is at least 1 before the first decrement.
        size_t depth = 0, close = std::string_view::npos;
        for (size_t j = i; j < s.size(); ++j) {
          if (s[j] == '[') ++depth;
          if (s[j] == ']' && --depth == 0) {
            close = j;
            break;
          }
        }
        // Leaving the switch here copies the bracket as plain text, so something like "[x]" with
        // no target survives.
        if (close == std::string_view::npos || close + 2 >= s.size()) break;
        char opener = s[close + 1];
        if (opener != '(' && opener != '[') break;
        size_t end = s.find(opener == '(' ? ')' : ']', close + 2);
        if (end == std::string_view::npos) break;
        // Link text may hold marks of its own. It is shorter than s, so the recursion ends.
        out += strip_outside_code(s.substr(i + 1, close - i - 1));
        i = end + 1;
        continue;
      }
      default:
        break;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace whats_new::changelog
