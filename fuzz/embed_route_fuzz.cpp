// The video-embed origin's request routing: never crash; a routed video
// rebuilt into a clean request routes to the same video, and its wrapper
// response states its own length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "media/embed.h"

namespace {

// The same token goes to route and into the rebuilt path. The rebuilt Host header spells the port
// out as 4711, so a change to kPort has to be made there too.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr uint16_t kPort = 4711;

[[noreturn]] void fault(const char* what, std::string_view a) {
  std::fprintf(stderr, "embed_route_fuzz: %s\n  %.*s\n", what, static_cast<int>(a.size()), a.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string head = base::utf8::sanitize(std::string_view(reinterpret_cast<const char*>(data), size));
  auto routed = media::embed::route(head, kToken, kPort);
  if (!routed) return 0;
  // The start segment is added just when a start was routed: a start of 90 ends the path in /t90,
  // and no start leaves the video id last.
  std::string again = "GET /embed/" + std::string(routed->video.provider().slug) + "/" + std::string(kToken) + "/" +
                      routed->video.id() + (routed->start ? "/t" + std::to_string(*routed->start) : "") +
                      " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n";
  auto back = media::embed::route(again, kToken, kPort);
  // The starts are compared as optionals, so a missing start that comes back as 0 is a fault.
  if (!back || back->video.id() != routed->video.id() || back->start != routed->start)
    fault("a routed video does not route again", again);
  std::string r = media::embed::wrapper_response(routed->video, kPort, routed->start);
  auto split = r.find("\r\n\r\n");
  if (split == std::string::npos) fault("no blank line after the head", r);
  // The body begins four bytes after split, past the blank line. With split at 100 and 150 bytes
  // in all, the stated length has to be 46.
  std::string length = "Content-Length: " + std::to_string(r.size() - split - 4) + "\r\n";
  // The closing line break in the searched text keeps 46 from matching a header that says 460. A
  // match after split lies in the body and does not count.
  if (r.find(length) == std::string::npos || r.find(length) > split) fault("the stated length is wrong", r);
  return 0;
}
