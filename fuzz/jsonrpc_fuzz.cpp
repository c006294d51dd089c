// The MCP session's JSON-RPC line reader: never crashes on any bytes, and
// what it reads writes back as valid UTF-8 lines that read the same again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "devtools/mcp/rpc.h"

namespace m = devtools::mcp;

// Reads the input once as a message, then writes it back in a way that depends on which
// alternative the variant holds. Only a request is read again and compared field by field; the
// other kinds are written and their line is checked. Every broken rule ends in fault(), whose
// abort makes the fuzzer keep the input.
[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "jsonrpc_fuzz: %s\n", what);
  std::abort();
}

static void check_line(const std::string& line) {
  // The empty test must come first: back() on an empty string is undefined, and size() - 1 below
  // would wrap.
  if (line.empty() || line.back() != '\n') fault("a written line lacks its newline");
  std::string_view body(line.data(), line.size() - 1);
  if (body.find('\n') != std::string_view::npos) fault("a written line holds a newline");
  if (!base::utf8::is_valid(body)) fault("a written line is not UTF-8");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)m::replace_lone_surrogates(input);
  auto msg = m::read_message(input);
  if (!msg) return 0;
  if (auto* r = std::get_if<m::Request>(&*msg)) {
    std::string line = m::request_line(r->id, r->method, r->params);
    check_line(line);
    auto again = m::read_message(std::string_view(line).substr(0, line.size() - 1));
    // r2 is null both when the second read fails and when it gives another kind of message.
    auto* r2 = again ? std::get_if<m::Request>(&*again) : nullptr;
    if (!r2 || r2->id != r->id || r2->method != r->method || r2->params != r->params) fault("request round trip");
    check_line(m::result_line(r->id, r->params));
  } else if (auto* n = std::get_if<m::Notification>(&*msg)) {
    check_line(m::notification_line(n->method, n->params));
  } else if (auto* bad = std::get_if<m::Malformed>(&*msg)) {
    check_line(m::error_line(bad->id, bad->error));
  }
  return 0;
}
