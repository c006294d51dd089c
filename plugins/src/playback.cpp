/*
 * Reads a playback state strictly from a JSON value. PlaybackState::from_value lists its fields as
 * pairs of key and reader, and read_record runs the matching readers over an object or an array;
 * nested records go through the same function. Each reader writes straight into the variable it
 * was made for and returns false on a wrong type, which makes the whole state fail.
 */
#include "plugins/playback.h"

#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace plugins::playback {

namespace {

using base::json::Json;

// One field: its key and how its value (never absent here) is read; false
// for a value of the wrong type.
struct Field {
  std::string_view key;
  std::function<bool(const Json&)> read;
};

// A record as an object by key or an array by position; other values fail.
bool read_record(const Json& v, const std::vector<Field>& fields) {
  if (v.is_object()) {
    // The loop follows the keys that are present: unknown keys are ignored, and a missing one
    // leaves its variable as it was.
    for (const auto& [key, value] : v.items())
      for (const auto& f : fields)
        if (f.key == key && !f.read(value)) return false;
    return true;
  }
  if (v.is_array()) {
    // A shorter array fills the leading fields and leaves the others alone; a longer one fails.
    // For capabilities, [true, false] sets seek and volume. The order of the field list is
    // therefore part of the input format.
    if (v.size() > fields.size()) return false;
    for (size_t i = 0; i < v.size(); ++i)
      if (!fields[i].read(v[i])) return false;
    return true;
  }
  return false;
}

// The reader keeps a reference to out, so it must not be used after that variable is gone. The
// other reader makers below work the same way.
auto text(std::string& out) {
  return [&out](const Json& v) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
}
auto opt_text(std::optional<std::string>& out) {
  return [&out](const Json& v) {
    // A null clears the value and counts as success, unlike in text, where it fails.
    if (v.is_null()) return out.reset(), true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
}
auto flag(bool& out) {
  return [&out](const Json& v) {
    // Nothing is converted: 0, 1, "true" and null all fail.
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
}
auto opt_number(std::optional<double>& out) {
  return [&out](const Json& v) {
    if (v.is_null()) return out.reset(), true;
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
  };
}
auto integer(int64_t& out) {
  return [&out](const Json& v) {
    // The JSON library counts unsigned numbers as integers too, so they are kept out here and
    // checked for range below. Anything above 9223372036854775807 fails, and so does a float such
    // as 5.0.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = v.get<int64_t>();
      return true;
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(v.get<uint64_t>());
      return true;
    }
    return false;
  };
}

bool read_capabilities(const Json& v, Capabilities& c) {
  return read_record(v, {{"seek", flag(c.seek)},
                         {"volume", flag(c.volume)},
                         {"shuffle", flag(c.shuffle)},
                         {"repeat", flag(c.repeat)},
                         {"previous", flag(c.previous)}});
}

auto opt_creator(std::optional<Creator>& out) {
  return [&out](const Json& v) {
    if (v.is_null()) return out.reset(), true;
    Creator c;
    if (!read_record(v, {{"name", text(c.name)}})) return false;
    // Assigned only after the whole record was read, so a bad creator leaves out unchanged.
    out = std::move(c);
    return true;
  };
}

// A null means no item. A single bad field, even in the nested creator, fails the item and with it
// the state.
auto opt_item(std::optional<MediaItem>& out) {
  return [&out](const Json& v) {
    if (v.is_null()) return out.reset(), true;
    MediaItem m;
    if (!read_record(v, {{"id", text(m.id)},
                         {"type", text(m.type)},
                         {"title", text(m.title)},
                         {"creator", opt_creator(m.creator)},
                         {"duration_s", opt_number(m.duration_s)},
                         {"thumbnail_url", opt_text(m.thumbnail_url)}}))
      return false;
    out = std::move(m);
    return true;
  };
}

}  // namespace

std::optional<PlaybackState> PlaybackState::from_value(const Json& value) {
  PlaybackState s;
  bool ok = read_record(value, {{"vexa_type", text(s.vexa_type)},
                                {"id", text(s.id)},
                                {"ts", integer(s.ts)},
                                {"label", text(s.label)},
                                {"item_id", opt_text(s.item_id)},
                                {"position_s", opt_number(s.position_s)},
                                {"playing", flag(s.playing)},
                                {"item", opt_item(s.item)},
                                {"capabilities", [&](const Json& v) { return read_capabilities(v, s.capabilities); }},
                                {"volume", opt_number(s.volume)}});
  // A partly filled state is never handed out.
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace plugins::playback
