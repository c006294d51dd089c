#pragma once
// The live state of a music or video plugin, read leniently: every field has
// a default, a value of the wrong type makes the whole record unreadable.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace plugins::playback {

struct Creator {
  std::string name;
};

struct Capabilities {
  bool seek = false;
  bool volume = false;
  bool shuffle = false;
  bool repeat = false;
  bool previous = false;
};

struct MediaItem {
  std::string id;
  std::string type;
  std::string title;
  std::optional<Creator> creator;
  std::optional<double> duration_s;
  std::optional<std::string> thumbnail_url;
};

struct PlaybackState {
  std::string vexa_type;
  std::string id;
  int64_t ts = 0;
  std::string label;
  std::optional<std::string> item_id;
  std::optional<double> position_s;
  bool playing = false;
  std::optional<MediaItem> item;
  Capabilities capabilities;
  std::optional<double> volume;

  static std::optional<PlaybackState> from_value(const base::json::Json& value);
};

}  // namespace plugins::playback
