#pragma once
// The fixed catalogue of the 44 MCP tools and the permission check that
// admits or refuses every call. Pure functions of their arguments.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "devtools/policy/settings.h"

namespace devtools::policy {

// The kind of a tab as the tab list reports it: "browser" or "streaming".
enum class TabKind : uint8_t { Browser, Streaming };
std::string_view tab_kind_name(TabKind kind);
std::optional<TabKind> parse_tab_kind(std::string_view name);

enum class ToolGroup : uint8_t {
  Read = 0,
  Navigate = 1,
  Interact = 2,
  Network = 3,
  Console = 4,
  Screenshot = 5,
  Evaluate = 6,
  Errors = 7,
  Script = 8,
  Tests = 9,
};

// Whether the switches admit a tool of `group` (Errors: console or network;
// Tests: tests and script).
bool group_allowed(const Groups& groups, ToolGroup group);

struct Param {
  std::string_view name;
  std::string_view schema;  // JSON text of the argument's schema fragment
  bool required = false;
};

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::span<const Param> params;
  ToolGroup group = ToolGroup::Read;
  bool tab_bound = false;

  // {"additionalProperties":false,"properties":{...},"required":[...],"type":"object"},
  // keys sorted; a fragment that does not parse becomes {}.
  base::json::SortedJson input_schema() const;
  // {"function":{"description","name","parameters"},"type":"function"}.
  base::json::SortedJson function_tool() const;
};

// The 44 rows in list order.
std::span<const ToolSpec> tools();
// The row named exactly `name` (no case folding), or none.
const ToolSpec* spec(std::string_view name);

// The refusal of a call; display() is what the agent sees.
struct Denied {
  enum class Kind : uint8_t { Off, UnknownTool, GroupOff, Tab };
  Kind kind = Kind::Off;
  std::string subject;  // the name cut to 64, the row's name, or the tab id cut to 80

  static Denied off() { return {Kind::Off, {}}; }
  static Denied unknown_tool(std::string_view requested);  // cuts to 64 characters
  static Denied group_off(std::string_view tool) { return {Kind::GroupOff, std::string(tool)}; }
  static Denied tab(std::string_view requested);  // cuts to 80 characters
  // "Developer mode is off in Orvane", "unknown tool {}", "the {} tool is turned
  // off by the user (Orvane → Settings → Developer)", "tab {} does not exist
  // or is not shared with AI".
  std::string display() const;
  bool operator==(const Denied&) const = default;
};

// The listed tab of a call's tabId: its kind and shared flag.
struct TabFacts {
  TabKind kind = TabKind::Browser;
  bool shared = false;
};

// Whether a tab of `facts` is visible under `scope`.
bool tab_visible(Scope scope, const TabFacts& facts);

using Authorized = std::variant<const ToolSpec*, Denied>;
// In order: developer mode on, the name known, its group on, and for a
// tab-bound tool a listed tab within the scope. Never consults compactTools.
Authorized authorize(const Settings& settings, std::string_view tool, std::optional<std::string_view> tab_id,
                     std::optional<TabFacts> tab);

// Code mode: compactTools and the script switch both on.
bool code_mode(const Settings& settings);
// The rows whose group the switches admit, in table order; in code mode only
// the nine code-mode tools. Ignores `enabled`.
std::vector<const ToolSpec*> visible_tools(const Settings& settings);

}  // namespace devtools::policy

namespace devtools::server {

// The MCP tool list of a session: empty while developer mode is off,
// otherwise {"description","inputSchema","name"} per visible row.
std::vector<base::json::SortedJson> tools_for(const policy::Settings& settings);

}  // namespace devtools::server
