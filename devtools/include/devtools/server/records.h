#pragma once
// The records that cross the host interface: tabs, page state, navigation
// requests, and the events the server hands to the host for the interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/policy/tools.h"

namespace devtools::server {

// The cookie and storage jar a tab runs on.
struct TabProfile {
  enum class Kind : uint8_t { Default, Ephemeral, Project };
  Kind kind = Kind::Default;
  std::string id;  // Project only

  static TabProfile project(std::string id) { return {Kind::Project, std::move(id)}; }
  // {"kind":"default"} / {"kind":"ephemeral"} / {"kind":"project","id":...}.
  base::json::Json to_json() const;
  // The same tagged form; anything else is refused.
  static base::Result<TabProfile> from_json(const base::json::Json& value);
  // "Default", "Ephemeral", "Project { id: \"<id>\" }" (the id quoted with escapes).
  std::string debug() const;
  bool operator==(const TabProfile&) const = default;
};

// One tab as the developer tools see it.
struct TabInfo {
  std::string id;
  std::string title;  // cleaned, at most 200 characters; empty when unreadable
  std::string url;
  policy::TabKind kind = policy::TabKind::Browser;
  bool shared = false;
  bool active = false;
  TabProfile profile;

  // {"id","title","url","kind","shared","active","profile"}, in this order.
  base::json::Json to_json() const;
  // The same object (other keys ignored); a kind other than "browser" or
  // "streaming", a missing key or a wrong type is refused.
  static base::Result<TabInfo> from_json(const base::json::Json& value);
  policy::TabFacts facts() const { return {kind, shared}; }
  bool operator==(const TabInfo&) const = default;
};

// The first entry whose id equals `id` byte for byte.
const TabInfo* find_tab(const std::vector<TabInfo>& tabs, std::string_view id);

struct PageState {
  std::string url;  // empty when the view has none
  bool loading = false;
  bool operator==(const PageState&) const = default;
};

// What `navigate` asks the host to do.
struct NavAction {
  enum class Kind : uint8_t { Navigate, Back, Forward, Reload, HardReload };
  Kind kind = Kind::Reload;
  std::string url;  // Navigate only: an absolute URL

  static NavAction navigate(std::string url) { return {Kind::Navigate, std::move(url)}; }
  static NavAction back() { return {Kind::Back, {}}; }
  static NavAction forward() { return {Kind::Forward, {}}; }
  static NavAction reload() { return {Kind::Reload, {}}; }
  static NavAction hard_reload() { return {Kind::HardReload, {}}; }
  bool operator==(const NavAction&) const = default;
};

// One finished tool call, for the interface's "devmcp:activity".
struct Activity {
  uint64_t session = 0;
  std::string tool;
  std::optional<std::string> tab;
  bool ok = true;
  int64_t ts = 0;
  // {"sessionId","tool","tabId"?,"ok","ts"}.
  base::json::Json to_json() const;
  bool operator==(const Activity&) const = default;
};

// A client's arrival or departure, for "devmcp:client".
struct ClientEvent {
  uint64_t sessionId = 0;
  std::string state;  // "connected" or "disconnected"
  std::optional<std::string> clientName;
  std::optional<std::string> clientVersion;
  int64_t ts = 0;
  // {"sessionId","state","clientName"?,"clientVersion"?,"ts"}.
  base::json::Json to_json() const;
  bool operator==(const ClientEvent&) const = default;
};

}  // namespace devtools::server

namespace devtools::ui {

enum class DevtoolsView : uint8_t { Issues, Network, Console, Performance };
std::string_view devtools_view_name(DevtoolsView view);  // "issues", "network", ...

// A request to show or close a tab's DevTools drawer ("devmcp:devtools-show").
struct DevtoolsShow {
  std::string tabId;
  bool close = false;
  std::optional<DevtoolsView> view;
  std::optional<std::string> requestId;
  std::optional<std::string> detailTab;
  int64_t ts = 0;
  // {"tabId","close","view"?,"requestId"?,"detailTab"?,"ts"}.
  base::json::Json to_json() const;
  bool operator==(const DevtoolsShow&) const = default;
};

}  // namespace devtools::ui

namespace devtools::capture {

// Console, exception, rejection, http, network, slow, resource, in this order.
enum class ErrorKind : uint8_t { Console, Exception, Rejection, Http, Network, Slow, Resource };
std::string_view error_kind_name(ErrorKind kind);
std::optional<ErrorKind> parse_error_kind(std::string_view name);

// One fingerprinted error group of a tab (the error inbox fills in the rest).
struct ErrorGroup {
  std::string id;
  ErrorKind kind = ErrorKind::Console;
  uint64_t count = 0;
  std::string message;
};

// The page-capture hub; owned by the host.
class DevHub;

}  // namespace devtools::capture

namespace devtools::feed {
// The change set of one drain for the user's DevTools drawer.
struct Activity;
}  // namespace devtools::feed

namespace devtools::savedexec {
// What the saved-test player hands to the interface.
struct TestOpen;
struct TestProgress;
struct TestFinished;
}  // namespace devtools::savedexec

namespace devtools::collections {
struct CollectionRun;
}  // namespace devtools::collections

namespace devtools::project {
// A project folder the user added in the settings.
struct UserProject {
  std::string root;
  bool operator==(const UserProject&) const = default;
};
}  // namespace devtools::project
