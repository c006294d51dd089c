// The handshake line reader and records: fed in arbitrary chunks the capped
// reader agrees with a whole-buffer reading; the Hello, reply and
// unavailable-mode parsers never crash and round-trip what they accept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge.h"
#include "devtools/transport.h"

namespace t = devtools::transport;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "handshake_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk size, from 1 to 64, and is not part of the input: 63 gives 64,
  // and 64 wraps to 1.
  size_t chunk = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string line;
  bool complete = false, too_long = false;
  size_t consumed = 0;
  while (consumed < input.size() && !complete && !too_long) {
    // The line gathers across calls while consumed moves the window on. A step may take less than
    // its chunk, since bytes after the newline are not part of the line.
    auto step = t::line_step(line, input.substr(consumed, chunk), t::kHandshakeCap);
    if (!step) {
      too_long = true;
      break;
    }
    consumed += step->consumed;
    complete = step->complete;
  }
  size_t nl = input.find('\n');
  // Without a newline nl is npos, and want is the whole input.
  std::string_view want = input.substr(0, nl);
  // For "ab" and a newline followed by "cd", the line has to be "ab" with 3 bytes consumed, the
  // newline included.
  if (complete && (line != want || consumed != nl + 1)) fault("chunked reading disagrees");
  // A refusal is a fault just when a newline exists and the text before it fits the cap; a long
  // input with no newline may be refused.
  if (too_long && want.size() <= t::kHandshakeCap && nl != std::string_view::npos && nl <= t::kHandshakeCap)
    fault("a short line was called too long");

  if (auto hello = t::parse_hello(input)) {
    auto again = t::parse_hello(t::hello_line(*hello));
    if (!again || again->token != hello->token || again->orvane_dev_mcp != hello->orvane_dev_mcp)
      fault("Hello does not round-trip");
  }
  if (auto reply = t::parse_hello_reply(input)) {
    std::string text = t::reply_line(*reply);
    // The last byte of the written reply is cut off before parsing, whereas the Hello line above
    // is parsed back whole.
    auto again = t::parse_hello_reply(std::string_view(text).substr(0, text.size() - 1));
    if (!again || again->ok != reply->ok || again->error != reply->error) fault("reply does not round-trip");
  }
  (void)t::tokens_match(input, want);
  (void)bridge::unavailable_answer(input, "reason");
  return 0;
}
