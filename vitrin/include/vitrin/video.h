#pragma once
// The eight video providers whose players can be embedded, references to
// one of their videos, player URLs, and recognition of video pages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "vitrin/url.h"

namespace vitrin::video {

struct Provider {
  std::string_view slug;
  std::string_view name;
  std::string_view allow;
  std::vector<std::string_view> id_parts;
  std::vector<std::string_view> id_patterns;  // described to the interface
  std::optional<std::string_view> frame_origin;
  uint16_t aspect_w = 0, aspect_h = 0;   // Aspect rows
  std::optional<uint16_t> fixed_height;  // FixedHeight rows
  bool live_capable = false;
  bool audio_only = false;
  bool borrowed_player_id = false;
  std::optional<std::string_view> time_api;
};

const std::vector<Provider>& providers();
const Provider* provider(std::string_view slug);
// The rows as the interface sees them, in table order.
base::json::Json provider_table();

struct PlayerOptions {
  std::optional<uint32_t> start;
  std::optional<std::string> origin;
  std::optional<std::string> parent;
  bool autoplay = false;
  bool js_api = false;
};

class VideoRef {
 public:
  // None for an unknown slug, a wrong number of parts or a part that fails its check.
  static std::optional<VideoRef> make(std::string_view slug, const std::vector<std::string>& parts);
  const Provider& provider() const { return *provider_; }
  const std::vector<std::string>& parts() const { return parts_; }
  std::string id() const;
  std::string frame_origin() const;
  std::string player_url(const PlayerOptions& options) const;

 private:
  VideoRef(const Provider* p, std::vector<std::string> parts) : provider_(p), parts_(std::move(parts)) {}
  const Provider* provider_;
  std::vector<std::string> parts_;
};

// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string encode(std::string_view text);
// The decoded value of the first query pair named `name`.
std::optional<std::string> param(const url::Url& u, std::string_view name);
// The video a page URL shows, from the URL alone.
std::optional<VideoRef> resolve(const url::Url& u);

}  // namespace vitrin::video
