#pragma once
// The video-embed origin: a loopback HTTP/1.1 origin that serves one wrapper
// page per video of the deriver's providers, with a relay script between the
// interface and the YouTube and Vimeo players.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "vitrin/video.h"

namespace media::embed {

inline constexpr const char* kTarget = "orvane_desktop::embed";
inline constexpr size_t kMaxConnections = 64;
// The refusal: exactly these 89 bytes.
inline constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

struct Routed {
  vitrin::video::VideoRef video;
  std::optional<uint32_t> start;
};

// "t" and one to six ASCII digits.
std::optional<uint32_t> parse_start(std::string_view segment);
std::string escape_attr(std::string_view text);
// The requested video of a request head, or none for anything the origin refuses.
std::optional<Routed> route(std::string_view head, std::string_view token, uint16_t port);
// The whole 200 response for the wrapper page.
std::string wrapper_response(const vitrin::video::VideoRef& video, uint16_t port, std::optional<uint32_t> start);
// "http://127.0.0.1:{port}/embed/{provider}/{token}" with "{provider}" left in place.
std::string base_url(uint16_t port, std::string_view token);
// 32 lowercase hex characters from the system's random generator, or
// "could not generate a token for the video player".
base::Result<std::string> mint_token();
const std::string& relay_script();
// "sha256-" and the Base64 SHA-256 of the relay script.
const std::string& relay_script_hash();
// The origins the relay accepts the interface's messages from, joined by a space.
std::string app_origins();

// The base URL of the origin, started on the first call on the async runtime;
// every later call answers the same outcome. Any thread.
base::Result<std::string> video_embed_base();

}  // namespace media::embed
