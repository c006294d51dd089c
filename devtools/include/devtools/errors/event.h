#pragma once
// Page error events as the error inbox receives them, and the pieces other
// readers share: error kinds, the preceding user action, page locations,
// Server-Timing entries and the response-body preview.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"

namespace devtools::errors {

using base::json::Json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class ErrorKind : uint8_t { Console, Exception, Rejection, Http, Network, Slow, Resource };
inline constexpr ErrorKind kAllKinds[] = {ErrorKind::Console, ErrorKind::Exception, ErrorKind::Rejection,
                                          ErrorKind::Http,    ErrorKind::Network,   ErrorKind::Slow,
                                          ErrorKind::Resource};
std::string_view kind_name(ErrorKind kind);
// Exact lowercase names only.
std::optional<ErrorKind> parse_kind(std::string_view text);
// http, network, slow and resource.
inline bool is_request_kind(ErrorKind k) {
  return k >= ErrorKind::Http;
}

enum class ActionKind : uint8_t { Click, Submit, Key, Navigate };
std::string_view action_name(ActionKind kind);

struct ErrorAction {
  ActionKind kind = ActionKind::Click;
  std::string label;
  std::optional<std::string> role;
  int64_t ts = 0;
  friend bool operator==(const ErrorAction&, const ErrorAction&) = default;
};

// A position in the authored source, found through the page's source map.
struct ResolvedSource {
  std::string file;
  uint32_t line = 0;
  uint32_t col = 0;
  std::optional<std::vector<std::string>> snippet;
  std::optional<uint32_t> snippetStart;
  friend bool operator==(const ResolvedSource&, const ResolvedSource&) = default;
};

struct SourceLoc {
  std::string url;
  uint32_t line = 0;
  uint32_t col = 0;
  std::optional<ResolvedSource> resolved;
  friend bool operator==(const SourceLoc&, const SourceLoc&) = default;
  bool same_place(const SourceLoc& o) const { return url == o.url && line == o.line && col == o.col; }
};

struct ServerTiming {
  std::string name;
  std::optional<double> dur;
  std::optional<std::string> desc;
  friend bool operator==(const ServerTiming&, const ServerTiming&) = default;
};

struct RequestInfo {
  std::string method;
  std::string url;
  std::optional<uint16_t> status;
  std::optional<double> durationMs;
  HeaderList requestHeaders;
  HeaderList responseHeaders;
  std::optional<std::string> responseBodyPreview;
  std::optional<std::vector<ServerTiming>> serverTiming;
  friend bool operator==(const RequestInfo&, const RequestInfo&) = default;
};

struct ErrorEvent {
  ErrorKind kind = ErrorKind::Console;
  int64_t ts = 0;
  std::string message;
  std::string pageUrl;
  std::optional<std::string> stack;
  std::optional<SourceLoc> source;
  std::optional<RequestInfo> request;
  std::optional<ErrorAction> action;
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

// One element of a page drain's errs list; nothing when the event is dropped.
std::optional<ErrorEvent> parse_error_event(const Json& value, int64_t now);
// The "action" of an event or a captured request, taken when it happened at
// most 4,950 ms before or 50 ms after `reference`.
std::optional<ErrorAction> parse_action(const Json& value, int64_t reference, int64_t now);

struct Frame {
  std::string url;
  uint32_t line = 0;
  uint32_t col = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// The first http, https or file frame "url:line:col" of a stack text.
std::optional<Frame> top_frame(std::string_view stack);

// Redacted response body, cut to 2,048 bytes on a character boundary.
std::string redact_preview(std::string_view body);

// The first 16 valid entries of a Server-Timing header value.
std::vector<ServerTiming> parse_server_timing(std::string_view value);
// One comma-separated entry; nothing when its name is empty.
std::optional<ServerTiming> parse_server_timing_entry(std::string_view entry);

// JSON forms, keys in field order, absent optionals left out.
Json to_json(const ErrorAction& a);
Json to_json(const ResolvedSource& r);
Json to_json(const SourceLoc& s);
Json to_json(const ServerTiming& t);
Json to_json(const RequestInfo& r);
Json headers_json(const HeaderList& headers);

}  // namespace devtools::errors
