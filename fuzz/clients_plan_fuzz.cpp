// The coding-client planner: never crashes; an install's text parses, holds
// the entry, keeps every other top-level member's source text, and installing
// again changes nothing; an uninstall's text no longer holds the entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "clients/config.h"

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "clients_plan_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entry = clients::entry(clients::ClientId::ClaudeCode, "/opt/orvane/orvane-mcp");
  // The uninstall is planned on the raw input, apart from the install below. A refusal or a plan
  // without new text is no failure, so such input still goes on to the install checks.
  auto removal = clients::plan_uninstall(text, "mcpServers");
  if (removal && removal->new_text) {
    auto after = clients::parse(*removal->new_text, "mcpServers");
    if (!after) fault("the uninstalled text does not parse");
    if (clients::entry_value(after->servers)) fault("the entry survived an uninstall");
  }
  auto plan = clients::plan_install(text, "mcpServers", entry);
  // No new text means there is nothing to write, so the checks below run just for a plan that
  // changes the file.
  if (!plan || !plan->new_text) return 0;
  auto parsed = clients::parse(*plan->new_text, "mcpServers");
  if (!parsed) fault("the installed text does not parse");
  auto got = clients::entry_value(parsed->servers);
  if (!got || !got->is_object() || got->value("command", "") != "/opt/orvane/orvane-mcp") fault("the entry is missing");
  // Parsed from the original text, not the planned one, so that the loop below has source text to
  // compare against.
  auto before = clients::parse(text, "mcpServers");
  if (!before) fault("a planned file did not parse before");
  // Members are matched on name and raw text together, so respelling 1.0 as 1 counts as a change
  // even though the value is equal. Order is not checked.
  for (const auto& m : before->doc) {
    if (m.name == "mcpServers") continue;
    bool kept = false;
    for (const auto& n : parsed->doc) kept = kept || (n.name == m.name && n.raw == m.raw);
    if (!kept) fault("a member's text changed");
  }
  auto again = clients::plan_install(*plan->new_text, "mcpServers", entry);
  if (!again || again->new_text) fault("a second install changes the file");
  return 0;
}
