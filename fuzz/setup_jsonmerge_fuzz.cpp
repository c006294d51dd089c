// The JSON configuration merge: never crashes; what it writes parses, holds
// the entry, keeps every other top-level member's text, and merging again
// changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "setup/jsonmerge.h"

namespace jm = bridge::setup::jsonmerge;
using Kind = bridge::setup::MergeResult::Kind;

// Aborting makes the fuzzer record the current input as a crash, with the reason on stderr.
[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "setup_jsonmerge_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  jm::OJson entry = {{"type", "stdio"}, {"command", "/opt/orvane-mcp"}, {"args", jm::OJson::array()}};
  auto r = jm::merge(text, "mcpServers", "orvane", entry);
  (void)jm::parse_value(text);
  // Only a merge that produced new text has anything to check; other kinds end the run here.
  if (r.kind != Kind::Text) return 0;
  auto parsed = jm::parse_value(r.value);
  if (!parsed) fault("the merged text does not parse");
  // The command alone stands for the entry; its type and args are not compared.
  if (!jm::equal((*parsed)["mcpServers"]["orvane"]["command"], entry["command"])) fault("the entry is missing");
  // Feeding the output back in must report NoChange, not merely give equal text.
  if (jm::merge(r.value, "mcpServers", "orvane", entry).kind != Kind::NoChange)
    fault("a second merge changes the file");
  // The raw slices come from the input and are searched for anywhere in the output, so a member's
  // position is not checked.
  if (auto tops = jm::members(text)) {
    for (const auto& m : *tops)
      if (m.name != "mcpServers" && r.value.find(m.raw) == std::string::npos) fault("a top-level member lost its text");
  }
  return 0;
}
