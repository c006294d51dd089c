/*
 * Converts tab, activity, client and view records to JSON, reads tabs and their profiles back, and
 * maps enums to their wire names. Optional fields that are unset are left out of the objects
 * rather than written as null. Reading is strict about what it needs: the first missing or
 * mistyped field ends it with an error, and a tab hands its nested profile to the profile's own
 * reader.
 */
#include "devtools/server/records.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace devtools::server {

using base::json::Json;

Json TabProfile::to_json() const {
  Json j = Json::object();
  switch (kind) {
    case Kind::Default:
      j["kind"] = "default";
      break;
    case Kind::Ephemeral:
      j["kind"] = "ephemeral";
      break;
    case Kind::Project:
      j["kind"] = "project";
      j["id"] = id;
      break;
  }
  return j;
}

// Only the project kind reads an id: {"kind":"project"} alone fails, while an id beside "default"
// or "ephemeral" is ignored.
base::Result<TabProfile> TabProfile::from_json(const Json& v) {
  if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string())
    return base::fail(fmt::format("invalid type: {}, expected a tab profile", base::json::describe(v)));
  const auto& kind = v["kind"].get_ref<const std::string&>();
  if (kind == "default") return TabProfile{};
  if (kind == "ephemeral") return TabProfile{Kind::Ephemeral, {}};
  if (kind == "project") {
    if (!v.contains("id") || !v["id"].is_string()) return base::fail("a project profile needs a string id");
    return project(v["id"].get<std::string>());
  }
  return base::fail(fmt::format("unknown variant `{}`, expected one of `default`, `ephemeral`, `project`", kind));
}

// In the format string doubled braces print as single ones, so the project form reads Project {
// id: ... } with the id quoted.
std::string TabProfile::debug() const {
  switch (kind) {
    case Kind::Default:
      return "Default";
    case Kind::Ephemeral:
      return "Ephemeral";
    case Kind::Project:
      return fmt::format("Project {{ id: {} }}", base::debug_quoted(id));
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

Json TabInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  j["url"] = url;
  j["kind"] = std::string(policy::tab_kind_name(kind));
  j["shared"] = shared;
  j["active"] = active;
  j["profile"] = profile.to_json();
  return j;
}

// Every field is required, so a tab without "shared" is an error and not an unshared tab. Extra
// keys are ignored.
base::Result<TabInfo> TabInfo::from_json(const Json& v) {
  if (!v.is_object()) return base::fail(fmt::format("invalid type: {}, expected a tab", base::json::describe(v)));
  // Yields a pointer into v instead of a copy. TRY returns from the enclosing function on an
  // error, so no partly filled tab leaves it.
  auto field = [&](const char* key) -> base::Result<const Json*> {
    auto it = v.find(key);
    if (it == v.end()) return base::fail(fmt::format("missing field `{}`", key));
    return &*it;
  };
  TabInfo t;
  t.id = TRY(base::json::decode<std::string>(*TRY(field("id"))));
  t.title = TRY(base::json::decode<std::string>(*TRY(field("title"))));
  t.url = TRY(base::json::decode<std::string>(*TRY(field("url"))));
  const auto kind = TRY(base::json::decode<std::string>(*TRY(field("kind"))));
  auto parsed = policy::parse_tab_kind(kind);
  if (!parsed) return base::fail(fmt::format("unknown variant `{}`, expected one of `browser`, `streaming`", kind));
  t.kind = *parsed;
  t.shared = TRY(base::json::decode<bool>(*TRY(field("shared"))));
  t.active = TRY(base::json::decode<bool>(*TRY(field("active"))));
  t.profile = TRY(TabProfile::from_json(*TRY(field("profile"))));
  return t;
}

// The first match wins. The result points into the caller's vector and becomes invalid when that
// vector is changed or destroyed.
const TabInfo* find_tab(const std::vector<TabInfo>& tabs, std::string_view id) {
  for (const auto& t : tabs)
    if (t.id == id) return &t;
  return nullptr;
}

Json Activity::to_json() const {
  Json j = Json::object();
  j["sessionId"] = session;
  j["tool"] = tool;
  if (tab) j["tabId"] = *tab;
  j["ok"] = ok;
  j["ts"] = ts;
  return j;
}

Json ClientEvent::to_json() const {
  Json j = Json::object();
  j["sessionId"] = sessionId;
  j["state"] = state;
  if (clientName) j["clientName"] = *clientName;
  if (clientVersion) j["clientVersion"] = *clientVersion;
  j["ts"] = ts;
  return j;
}

}  // namespace devtools::server

namespace devtools::ui {

std::string_view devtools_view_name(DevtoolsView view) {
  switch (view) {
    case DevtoolsView::Issues:
      return "issues";
    case DevtoolsView::Network:
      return "network";
    case DevtoolsView::Console:
      return "console";
    case DevtoolsView::Performance:
      return "performance";
  }
  // Fallback for a value outside the enumerators; the switch returns for each named view.
  return "network";
}

base::json::Json DevtoolsShow::to_json() const {
  base::json::Json j = base::json::Json::object();
  j["tabId"] = tabId;
  j["close"] = close;
  if (view) j["view"] = std::string(devtools_view_name(*view));
  if (requestId) j["requestId"] = *requestId;
  if (detailTab) j["detailTab"] = *detailTab;
  j["ts"] = ts;
  return j;
}

}  // namespace devtools::ui

namespace devtools::capture {

namespace {
// The order must match the values of ErrorKind, because both functions below cast between enum
// value and array index. A new kind needs its name at the same position.
constexpr std::string_view kErrorKinds[] = {"console", "exception", "rejection", "http", "network", "slow", "resource"};
}

// The value must have an entry in the table, as it is used directly as the index.
std::string_view error_kind_name(ErrorKind kind) {
  return kErrorKinds[static_cast<size_t>(kind)];
}

// The match is exact and case-sensitive: "http" gives the kind with value 3, while "HTTP" gives
// nothing.
std::optional<ErrorKind> parse_error_kind(std::string_view name) {
  for (size_t i = 0; i < std::size(kErrorKinds); ++i)
    if (kErrorKinds[i] == name) return static_cast<ErrorKind>(i);
  return std::nullopt;
}

}  // namespace devtools::capture
