// The format-preserving TOML merge: never crashes; a merged file parses, holds
// the entry, equals the old document apart from it, merges again to no
// change, and an inserted table leaves every old byte in place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "setup/tomlmerge.h"

namespace tomlm = bridge::setup::tomlmerge;
using Kind = bridge::setup::MergeResult::Kind;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "setup_tomlmerge_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = tomlm::merge(text, "orvane", "/opt/orvane-mcp", {});
  if (r.kind != Kind::Text) return 0;
  toml::table before, after;
  try {
    before = toml::parse(text);
    after = toml::parse(r.value);
  } catch (const toml::parse_error&) {
    fault("the merged text does not parse");
  }
  auto* entry = after["mcp_servers"]["orvane"].as_table();
  if (!entry || !tomlm::same(*entry, "/opt/orvane-mcp", {})) fault("the entry is missing");
  if (tomlm::merge(r.value, "orvane", "/opt/orvane-mcp", {}).kind != Kind::NoChange)
    fault("a second merge changes the file");
  bool was_there = before["mcp_servers"]["orvane"].node() != nullptr;
  if (!was_there) {
    // Apart from the new entry the document is the same.
    after["mcp_servers"].as_table()->erase("orvane");
    if (before.get("mcp_servers") == nullptr && after["mcp_servers"].as_table()->empty()) after.erase("mcp_servers");
    if (before != after) fault("the rest of the document changed");
    // The old text survives around one inserted block (a missing final newline aside).
    std::string_view old = text;
    if (!old.empty() && old.back() != '\n') return 0;
    size_t prefix = 0;
    while (prefix < old.size() && old[prefix] == r.value[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < old.size() - prefix && old[old.size() - 1 - suffix] == r.value[r.value.size() - 1 - suffix])
      ++suffix;
    if (prefix + suffix != old.size()) fault("bytes outside the inserted entry changed");
  }
  return 0;
}
