#pragma once
// Media report intake: the checks, cleaners and clamps that turn an untrusted
// report from a streaming page into the hub's MediaState.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "config/streaming_services.h"

namespace streaming {

inline constexpr const char* kMediaTarget = "orvane_desktop::commands::streaming_media";
inline constexpr double kMaxSeconds = 604800;  // one week

struct MediaState {
  std::optional<double> position;      // 0..kMaxSeconds, never above a known duration
  std::optional<double> duration;      // above 0, at most kMaxSeconds; none while live
  std::string title;                   // at most 200 characters, never empty
  std::string artist;                  // at most 200 characters
  std::optional<std::string> artwork;  // a public https URL of at most 2048 bytes
  bool playing = false, muted = false, live = false, has_video = false;
  bool audible() const { return playing && !muted; }
  bool operator==(const MediaState&) const = default;
};

// At most 200 characters, whitespace runs as one space, no leading or
// trailing whitespace, no direction or control characters, no ellipsis.
std::string clean_text(std::string_view text);
// The normalised URL when it is a public https address of at most 2048 bytes.
std::optional<std::string> clean_artwork(std::string_view text);
// `host` equals `base` or lies under it at a dot boundary.
bool under(std::string_view host, std::string_view base);

// A reported title without its count prefix and the service's name suffix;
// the service's name when nothing is left.
std::string report_title(std::string_view raw, std::string_view service_name);

// Whether a page URL is an https page on one of the service's own hosts
// (never on the three identity-provider hosts). Fills `host` for the log.
bool on_own_host(const config::StreamingApp& app, std::string_view page_url, std::string* host = nullptr);

// The state of a report object whose `has` is exactly true; none otherwise.
std::optional<MediaState> read_media_state(const base::json::Json& report, const config::StreamingApp& app);

}  // namespace streaming
