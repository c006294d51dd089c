/*
 * Decides which developer tools a client sees and whether a given call may run, based on the
 * user's settings. Listing goes from tools_for through visible_tools, which filters the tool table
 * by group and by code mode, and then builds each parameter schema. Calling goes through
 * authorize, which yields either the matching table row or a Denied whose display text explains
 * the refusal. Both paths share group_allowed, so a tool whose group is off is neither listed nor
 * callable.
 */
#include "devtools/policy/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "chars.h"

namespace devtools::policy {

using base::json::SortedJson;

namespace {

// Entries are compared with ToolSpec::name exactly, so renaming a tool means changing it here too,
// or it drops out of the code mode listing.
constexpr std::array<std::string_view, 9> kCodeModeTools{"list_tabs",    "snapshot",   "open_tab",
                                                         "errors",       "screenshot", "run_script",
                                                         "test_run_get", "test_run",   "test_open_in_orvane"};

}  // namespace

std::string_view tab_kind_name(TabKind kind) {
  return kind == TabKind::Streaming ? "streaming" : "browser";
}

// Matching is exact and case-sensitive: "browser" parses, while "Browser" or an empty name gives
// nullopt.
std::optional<TabKind> parse_tab_kind(std::string_view name) {
  if (name == "browser") return TabKind::Browser;
  if (name == "streaming") return TabKind::Streaming;
  return std::nullopt;
}

// Two groups have no switch of their own. Errors needs either console or network, while Tests
// needs both tests and script, so tests on with script off still gives false.
bool group_allowed(const Groups& g, ToolGroup group) {
  switch (group) {
    case ToolGroup::Read:
      return g.read;
    case ToolGroup::Navigate:
      return g.navigate;
    case ToolGroup::Interact:
      return g.interact;
    case ToolGroup::Network:
      return g.network;
    case ToolGroup::Console:
      return g.console;
    case ToolGroup::Screenshot:
      return g.screenshot;
    case ToolGroup::Evaluate:
      return g.evaluate;
    case ToolGroup::Errors:
      return g.console || g.network;
    case ToolGroup::Script:
      return g.script;
    case ToolGroup::Tests:
      return g.tests && g.script;
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

SortedJson ToolSpec::input_schema() const {
  SortedJson properties = SortedJson::object();
  SortedJson required = SortedJson::array();
  for (const auto& p : params) {
    // The final false turns off exceptions, so malformed schema text comes back as a discarded
    // value. It is then replaced by an empty object, which as a JSON Schema accepts any value, and
    // the other parameters are unaffected.
    SortedJson fragment = SortedJson::parse(p.schema.begin(), p.schema.end(), nullptr, false);
    if (fragment.is_discarded()) fragment = SortedJson::object();
    properties[std::string(p.name)] = std::move(fragment);
    if (p.required) required.push_back(std::string(p.name));
  }
  return SortedJson{{"type", "object"},
                    {"properties", std::move(properties)},
                    {"required", std::move(required)},
                    {"additionalProperties", false}};
}

SortedJson ToolSpec::function_tool() const {
  return SortedJson{
      {"type", "function"},
      {"function",
       {{"name", std::string(name)}, {"description", std::string(description)}, {"parameters", input_schema()}}}};
}

// Linear search; the result points into the table behind tools(), so callers don't own it, and
// null means no such name.
const ToolSpec* spec(std::string_view name) {
  for (const auto& t : tools())
    if (t.name == name) return &t;
  return nullptr;
}

Denied Denied::unknown_tool(std::string_view requested) {
  return {Kind::UnknownTool, chars::first(requested, 64)};
}
Denied Denied::tab(std::string_view requested) {
  return {Kind::Tab, chars::first(requested, 80)};
}

std::string Denied::display() const {
  switch (kind) {
    case Kind::Off:
      return "Developer mode is off in Orvane";
    case Kind::UnknownTool:
      return fmt::format("unknown tool {}", subject);
    case Kind::GroupOff:
      return fmt::format("the {} tool is turned off by the user (Orvane → Settings → Developer)", subject);
    case Kind::Tab:
      // A missing tab and an unshared one get the same text, so the reply does not reveal which it
      // was.
      return fmt::format("tab {} does not exist or is not shared with AI", subject);
  }
  return {};
}

// The shared flag counts only under Scope::Shared; the wider scopes ignore it.
bool tab_visible(Scope scope, const TabFacts& tab) {
  switch (scope) {
    case Scope::Shared:
      return tab.kind == TabKind::Browser && tab.shared;
    case Scope::Browser:
      return tab.kind == TabKind::Browser;
    case Scope::BrowserAndStreaming:
      return true;
  }
  return false;
}

// Checks run from general to specific and the first failure decides the answer: with developer
// mode off, even an unknown tool name reports Off. Tab arguments are ignored unless the row is
// tab_bound.
Authorized authorize(const Settings& settings, std::string_view tool, std::optional<std::string_view> tab_id,
                     std::optional<TabFacts> tab) {
  if (!settings.enabled) return Denied::off();
  const ToolSpec* row = spec(tool);
  if (!row) return Denied::unknown_tool(tool);
  if (!group_allowed(settings.groups, row->group)) return Denied::group_off(row->name);
  if (row->tab_bound) {
    const std::string_view id = tab_id.value_or(std::string_view{});
    // The id and the facts must both be present; an id without facts is denied just like a tab
    // outside the scope.
    if (!tab_id || !tab || !tab_visible(settings.scope, *tab)) return Denied::tab(id);
  }
  return row;
}

bool code_mode(const Settings& settings) {
  return settings.compactTools && settings.groups.script;
}

// Does not look at settings.enabled, so callers check it first, as tools_for does. Code mode only
// shortens this list; authorize does not consult it.
std::vector<const ToolSpec*> visible_tools(const Settings& settings) {
  const bool code = code_mode(settings);
  std::vector<const ToolSpec*> out;
  for (const auto& t : tools()) {
    if (!group_allowed(settings.groups, t.group)) continue;
    // Applied on top of the group check: with the screenshot group off, "screenshot" stays hidden
    // although kCodeModeTools names it.
    if (code && std::find(kCodeModeTools.begin(), kCodeModeTools.end(), t.name) == kCodeModeTools.end()) continue;
    out.push_back(&t);
  }
  return out;
}

}  // namespace devtools::policy

namespace devtools::server {

std::vector<base::json::SortedJson> tools_for(const policy::Settings& settings) {
  std::vector<base::json::SortedJson> out;
  if (!settings.enabled) return out;
  for (const auto* t : policy::visible_tools(settings))
    out.push_back(base::json::SortedJson{{"name", std::string(t->name)},
                                         {"description", std::string(t->description)},
                                         {"inputSchema", t->input_schema()}});
  return out;
}

}  // namespace devtools::server
