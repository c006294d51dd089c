#pragma once
// The records a page drain and a resource drain are read into.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "devtools/errors/event.h"

namespace devtools::capture {

using base::json::Json;
using errors::HeaderList;

enum class NetKind : uint8_t { Fetch, Xhr, Resource };
std::string_view net_kind_name(NetKind kind);

struct Timing {
  std::string initiatorType;
  double dns = 0, connect = 0, tls = 0, ttfb = 0, download = 0, queue = 0;
  double transferSize = 0, encodedBodySize = 0, decodedBodySize = 0;
  std::string nextHopProtocol;
  bool detailed = false;
  friend bool operator==(const Timing&, const Timing&) = default;
};

// Outside the JSON form: what the feed and the listings read.
struct NetExtra {
  std::optional<std::string> rid;
  std::optional<std::string> statusText;
  std::optional<errors::ErrorAction> action;
  std::optional<std::string> initiator;  // "url:line:col"
  friend bool operator==(const NetExtra&, const NetExtra&) = default;
};

struct NetworkEntry {
  uint64_t seq = 0;
  NetKind kind = NetKind::Fetch;
  std::optional<std::string> method;
  std::string url;
  uint16_t status = 0;
  int64_t ts = 0;
  double durationMs = 0;
  HeaderList requestHeaders;
  HeaderList responseHeaders;
  std::optional<std::string> requestBody;
  std::optional<std::string> responseBody;
  std::optional<std::string> bodyNote;
  bool bodyTruncated = false;
  std::optional<std::string> error;
  std::optional<Timing> timing;
  NetExtra extra;
  friend bool operator==(const NetworkEntry&, const NetworkEntry&) = default;
};

// An error text, a status of 400 or more, or no answer to a fetch or XHR.
bool is_failed(const NetworkEntry& e);

enum class ConsoleLevel : uint8_t { Log, Info, Warn, Error, Debug };
std::string_view level_name(ConsoleLevel level);

struct ConsoleEntry {
  uint64_t seq = 0;
  ConsoleLevel level = ConsoleLevel::Log;
  std::optional<std::string> kind;  // "uncaught" or "unhandledrejection"
  std::string text;
  std::optional<std::string> source;
  std::optional<uint32_t> line;
  std::optional<uint32_t> column;
  std::optional<std::string> stack;
  int64_t ts = 0;
  std::optional<errors::SourceLoc> caller;  // not in the JSON form
  friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

enum class NavKind : uint8_t { Load, Reload, Spa };
std::string_view nav_kind_name(NavKind kind);

struct NavEvent {
  std::string url;
  uint64_t seq = 0;
  int64_t ts = 0;
  NavKind kind = NavKind::Load;
  friend bool operator==(const NavEvent&, const NavEvent&) = default;
};

struct PageDrain {
  std::vector<NetworkEntry> net;
  std::vector<ConsoleEntry> con;
  std::vector<errors::ErrorEvent> errs;
  std::vector<NetworkEntry> pend;
  std::vector<NavEvent> navs;
  uint64_t droppedNet = 0, droppedCon = 0, droppedErr = 0;
  uint64_t lastActivityMsAgo = 0;
  uint32_t inflight = 0;
};

struct ResourceDrain {
  std::vector<NetworkEntry> resources;  // all of kind resource
  uint64_t dropped = 0;
  uint64_t lastResourceMsAgo = 0;
  // The page's performance snapshot as sent (absent when the drain has no
  // "perf" key) and the `now` it was read at: the perf reader makes the record.
  std::optional<Json> perf;
  int64_t now = 0;
};

// Refusal of a whole page drain.
struct CaptureError {
  enum class Kind { TooLarge, Json } kind = Kind::Json;
  size_t bytes = 0;     // TooLarge
  std::string message;  // Json
  std::string text() const;
};

Json to_json(const Timing& t);
Json to_json(const NetworkEntry& e);
Json to_json(const ConsoleEntry& e);

}  // namespace devtools::capture
