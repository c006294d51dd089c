/*
 * Reads and writes JSON-RPC 2.0 messages, one per line of text. Incoming text is first repaired so
 * that bad encoding does not cost the whole message, then parsed and sorted into a request,
 * notification, response or malformed message. A malformed result carries the error to send back,
 * with the sender's id where one could be read. The writers at the end build the opposite
 * direction, each returning a complete line.
 */
#include "devtools/mcp/rpc.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace devtools::mcp {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `i` (the backslash), or -1.
int escape_unit(std::string_view s, size_t i) {
  // The length test comes first, so i may lie at or past the end, as it can when the caller looks
  // for the second half of a pair.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    // For the digits 00e9 the value runs 0, 0, 14, 233.
    v = v * 16 + h;
  }
  return v;
}

bool is_high(int u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
// The -1 from escape_unit falls outside this range, so a missing escape counts as no low
// surrogate.
bool is_low(int u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Null and fractional ids are refused.
bool valid_id(const Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

// Gives null when there is no usable id, so that an error reply can still be built.
Json id_of(const Json& msg) {
  if (msg.is_object()) {
    auto it = msg.find("id");
    if (it != msg.end() && valid_id(*it)) return *it;
  }
  return nullptr;
}

Malformed malformed(Json id, int c, std::string message) {
  return Malformed{std::move(id), RpcError{c, std::move(message)}};
}

// An integer code is required. A missing message is tolerated and leaves the text at its default.
std::optional<RpcError> read_error(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  RpcError out;
  auto c = e.find("code");
  if (c == e.end() || !c->is_number_integer()) return std::nullopt;
  out.code = c->get<int>();
  auto m = e.find("message");
  if (m != e.end() && m->is_string()) out.message = m->get<std::string>();
  return out;
}

std::string line_of(const Json& msg) {
  return base::json::dump(msg) + "\n";
}

}  // namespace

std::string replace_lone_surrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    int unit = escape_unit(s, i);
    if (unit < 0) {
      // Another escape: copy it whole so an escaped quote stays in the string.
      out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
      // After a lone backslash at the very end this steps beyond the text, which simply ends the
      // loop.
      i += 2;
      continue;
    }
    if (is_high(unit)) {
      int next = escape_unit(s, i + 6);
      if (is_low(next)) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (is_low(unit)) {
      out += "\\ufffd";
    } else {
      out.append(s.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// Returns nothing for a blank line, which therefore gets no reply. The checks run from the outside
// in, and once the id check has passed, the id is either absent or valid.
std::optional<Message> read_message(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  std::string text =
      replace_lone_surrogates(base::utf8::is_valid(line) ? std::string(line) : base::utf8::sanitize(line));
  auto parsed = base::json::parse(text);
  if (!parsed) return malformed(nullptr, code::kParseError, fmt::format("Parse error: {}", parsed.error()));
  const Json& msg = *parsed;
  if (msg.is_array()) return malformed(nullptr, code::kInvalidRequest, "Invalid request: batches are not supported");
  if (!msg.is_object()) return malformed(nullptr, code::kInvalidRequest, "Invalid request: not an object");
  auto version = msg.find("jsonrpc");
  if (version == msg.end() || *version != "2.0")
    return malformed(id_of(msg), code::kInvalidRequest, "Invalid request: jsonrpc must be \"2.0\"");
  auto id = msg.find("id");
  // A null id is an error here and does not turn the message into a notification.
  if (id != msg.end() && !valid_id(*id))
    return malformed(nullptr, code::kInvalidRequest, "Invalid request: id must be a string or an integer");
  auto method = msg.find("method");
  if (method != msg.end()) {
    if (!method->is_string())
      return malformed(id_of(msg), code::kInvalidRequest, "Invalid request: method must be a string");
    Json params = nullptr;
    // Null params are treated like absent ones.
    if (auto p = msg.find("params"); p != msg.end() && !p->is_null()) {
      if (!p->is_object() && !p->is_array())
        return malformed(id_of(msg), code::kInvalidRequest, "Invalid request: params must be an object or an array");
      params = *p;
    }
    if (id == msg.end()) return Notification{method->get<std::string>(), std::move(params)};
    return Request{*id, method->get<std::string>(), std::move(params)};
  }
  if (id == msg.end()) return malformed(nullptr, code::kInvalidRequest, "Invalid request: no method and no id");
  Response r{*id, std::nullopt, std::nullopt};
  // Without a method the message must be a response. The result is looked for first, so it wins if
  // an error is present as well.
  if (auto res = msg.find("result"); res != msg.end()) {
    r.result = *res;
    return r;
  }
  if (auto err = msg.find("error"); err != msg.end()) {
    r.error = read_error(*err);
    if (r.error) return r;
  }
  return malformed(*id, code::kInvalidRequest, "Invalid request: a response needs a result or an error");
}

std::string request_line(const Json& id, std::string_view method, const Json& params) {
  Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null params are left out of the message instead of being written as null.
  if (!params.is_null()) msg["params"] = params;
  return line_of(msg);
}

std::string notification_line(std::string_view method, const Json& params) {
  Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = params;
  return line_of(msg);
}

std::string result_line(const Json& id, const Json& result) {
  return line_of(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

// The id may be null, as in the malformed messages whose id could not be read.
std::string error_line(const Json& id, const RpcError& error) {
  return line_of(
      Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", error.code}, {"message", error.message}}}});
}

}  // namespace devtools::mcp
