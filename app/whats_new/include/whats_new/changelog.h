#pragma once
// The release notes compiled into the program ("Keep a Changelog" Markdown)
// and their parser: release entries with plain-text items.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace whats_new::changelog {

struct ReleaseSection {
  std::string title;
  std::vector<std::string> items;  // never empty
};

struct ReleaseEntry {
  std::string version;  // a valid SemVer version, without a leading "v"
  std::optional<std::string> date;
  std::vector<ReleaseSection> sections;  // never empty
};

base::json::Json to_json(const ReleaseEntry& entry);

// Never fails: unreadable headings skip their release, unknown lines are ignored.
std::vector<ReleaseEntry> parse(std::string_view text);

// One line of item text to plain text; code spans are kept as written.
std::string strip_inline(std::string_view text);
// Text holding no code span to plain text.
std::string strip_outside_code(std::string_view text);

// The program's own release notes.
std::string_view release_notes();

}  // namespace whats_new::changelog
