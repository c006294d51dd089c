#pragma once
// JSON-RPC 2.0 messages of the MCP session stream, one per line: reading a
// line into a message and writing messages as lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace devtools::mcp {

using Json = base::json::Json;

// A line longer than this (bytes before its newline) ends the session.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

namespace code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
}  // namespace code

struct RpcError {
  int code = code::kInternalError;
  std::string message;
};

struct Request {
  Json id;  // a string or an integer, echoed unchanged
  std::string method;
  Json params;  // an object, or null when absent
};
struct Notification {
  std::string method;
  Json params;
};
struct Response {
  Json id;
  std::optional<Json> result;     // set on success
  std::optional<RpcError> error;  // set on failure
};
// A line that is not a message: the error to answer, with the request id
// when one could be read (else null).
struct Malformed {
  Json id;
  RpcError error;
};

using Message = std::variant<Request, Notification, Response, Malformed>;

// Reads one line (without its newline; a trailing CR is ignored). Invalid
// UTF-8 bytes read as U+FFFD; a \u escape of a lone surrogate reads as
// U+FFFD. Never throws. White space only: none.
std::optional<Message> read_message(std::string_view line);

// The text with every \u escape of a lone surrogate inside a JSON string
// replaced by \ufffd; everything else unchanged.
std::string replace_lone_surrogates(std::string_view json_text);

// Compact lines ending in "\n"; invalid UTF-8 in any text is replaced.
std::string request_line(const Json& id, std::string_view method, const Json& params);
std::string notification_line(std::string_view method, const Json& params);
std::string result_line(const Json& id, const Json& result);
std::string error_line(const Json& id, const RpcError& error);

}  // namespace devtools::mcp
