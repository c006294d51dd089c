/*
 * Checks identifiers for a fixed set of video hosts and builds the address that embeds their
 * player. A slug selects a row of a static table, the row fixes how many id parts are needed, and
 * check tests their characters. VideoRef::make runs all three steps before it constructs a
 * reference, which is why player_url can join most id parts without encoding them. A new host
 * needs a table row, a branch in check and a branch in player_url: without the second make refuses
 * it, and without the third its address takes the PeerTube form.
 */
#include "vitrin/video.h"

#include <fmt/format.h>

#include <algorithm>

namespace vitrin::video {
namespace {

using base::json::Json;

// The character tests use plain ASCII ranges, so they do not depend on the locale and the bytes of
// a multi-byte UTF-8 character fail them.
bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
// Upper case is refused here, not folded, so the text must already be lower case.
bool lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || digit(c);
}
bool hex(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Both bounds are inclusive and count bytes. With a minimum of 0 an empty string would pass,
// because std::all_of is true for an empty range; the calls here all ask for at least 1.
template <class Pred>
bool all_of(std::string_view s, size_t min, size_t max, Pred p) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), p);
}

// The id stays text, so leading zeros are kept and there is no integer to overflow.
bool digits(std::string_view s, size_t min, size_t max) {
  return all_of(s, min, max, digit);
}

// First path parts that check refuses as a SoundCloud owner. Lower-case entries are enough,
// because soundcloud_name has already refused capitals when the list is searched.
constexpr std::string_view kReservedOwners[] = {
    "discover", "settings", "messages", "stream",  "charts",        "search",    "upload", "groups",
    "people",   "mobile",   "pages",    "terms",   "tags",          "feed",      "jobs",   "you",
    "pro",      "popular",  "imports",  "privacy", "notifications", "developers"};

bool soundcloud_name(std::string_view s) {
  return all_of(s, 2, 60, [](char c) { return lower_or_digit(c) || c == '-' || c == '_'; });
}

// The accepted host later becomes the origin of the frame, so the character set also keeps out
// ports, slashes and user names.
bool peertube_host(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.back() == '.') return false;
  size_t labels = 0, i = 0;
  while (i <= h.size()) {
    size_t j = h.find('.', i);
    // The last label has no dot after it and takes the rest of the text. For "a.example" the first
    // pass finds j = 1 and label "a", the second starts at 2 and takes "example", giving 2 labels.
    std::string_view label = h.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (!all_of(label, 1, 63, [](char c) { return lower_or_digit(c) || c == '-'; })) return false;
    // all_of has refused an empty label by now, so front and back have a character to read.
    if (label.front() == '-' || label.back() == '-') return false;
    ++labels;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // A single name such as "localhost" has one label and is refused.
  return labels >= 2;
}

// The length picks the form: 36 characters must be a dashed hexadecimal UUID, and other lengths
// must pass as a short id.
bool peertube_id(std::string_view id) {
  if (id.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8+5 = 13, 18 and 23.
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? id[i] != '-' : !hex(id[i])) return false;
    }
    return true;
  }
  // The short form uses the base58 alphabet, which leaves out 0, I, O and l because they are
  // easily confused.
  return all_of(id, 20, 24,
                [](char c) { return (digit(c) && c != '0') || (letter(c) && c != 'I' && c != 'O' && c != 'l'); });
}

// Reads p[0] and p[1] without testing the size, so the caller must first compare the number of
// parts with the provider's row, as VideoRef::make does.
bool check(std::string_view slug, const std::vector<std::string>& p) {
  if (slug == "youtube")
    return all_of(p[0], 11, 11, [](char c) { return letter(c) || digit(c) || c == '-' || c == '_'; });
  if (slug == "vimeo") return digits(p[0], 1, 12);
  if (slug == "dailymotion") return all_of(p[0], 4, 16, lower_or_digit);
  if (slug == "twitch") return all_of(p[0], 3, 25, [](char c) { return letter(c) || digit(c) || c == '_'; });
  if (slug == "twitch_vod") return digits(p[0], 1, 15);
  if (slug == "soundcloud") {
    // With "tracks" in the owner's place the second part is a numeric track id, so this must be
    // decided before the name rules, which would also accept words.
    if (p[0] == "tracks") return digits(p[1], 1, 15);
    return soundcloud_name(p[0]) && soundcloud_name(p[1]) &&
           std::find(std::begin(kReservedOwners), std::end(kReservedOwners), p[0]) == std::end(kReservedOwners);
  }
  if (slug == "odysee")
    return all_of(p[0], 1, 100,
                  [](char c) {
                    return letter(c) || digit(c) || std::string_view(",-.@_").find(c) != std::string_view::npos;
                  }) &&
           all_of(p[1], 1, 40, hex);
  if (slug == "peertube") return peertube_host(p[0]) && peertube_id(p[1]);
  // A slug without a branch above is refused even if the table lists it.
  return false;
}

// Zero parts are written too: 3725 gives "1h2m5s" and 59 gives "0h0m59s".
std::string twitch_time(uint32_t s) {
  return fmt::format("{}h{}m{}s", s / 3600, (s % 3600) / 60, s % 60);
}

// The entries must already be encoded. An empty list returns the base without a "?".
std::string with_query(std::string base, const std::vector<std::string>& params) {
  for (size_t i = 0; i < params.size(); ++i) base += (i == 0 ? "?" : "&") + params[i];
  return base;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the pointers that
// provider returns stay valid. VideoRef::make relies on check and does not run the id patterns.
const std::vector<Provider>& providers() {
  // clang-format off
  static const std::vector<Provider> kProviders = {
      // slug, name, allow, id parts, id patterns, frame origin, aspect w:h, fixed height,
      // live, audio only, borrowed player id, time API
      {"youtube", "YouTube", "autoplay; encrypted-media; fullscreen; picture-in-picture",
       {"video_id"}, {"^[A-Za-z0-9_-]{11}$"},
       "https://www.youtube-nocookie.com", 16, 9, std::nullopt, true, false, false, "youtube-iframe-api"},
      {"vimeo", "Vimeo", "autoplay; fullscreen; picture-in-picture; clipboard-write; encrypted-media",
       {"video_id"}, {"^[0-9]{1,12}$"},
       "https://player.vimeo.com", 16, 9, std::nullopt, false, false, false, "vimeo-player-js"},
      {"dailymotion", "Dailymotion", "autoplay; fullscreen; picture-in-picture; web-share",
       {"video_id"}, {"^[a-z0-9]{4,16}$"},
       "https://geo.dailymotion.com", 16, 9, std::nullopt, false, false, true, std::nullopt},
      {"twitch", "Twitch", "autoplay; fullscreen; picture-in-picture",
       {"channel"}, {"^[A-Za-z0-9_]{3,25}$"},
       "https://player.twitch.tv", 16, 9, std::nullopt, true, false, false, std::nullopt},
      {"twitch_vod", "Twitch VOD", "autoplay; fullscreen; picture-in-picture",
       {"video_id"}, {"^[0-9]{1,15}$"},
       "https://player.twitch.tv", 16, 9, std::nullopt, false, false, false, std::nullopt},
      {"soundcloud", "SoundCloud", "autoplay; encrypted-media; picture-in-picture",
       {"owner", "slug"}, {"^[a-z0-9_-]{1,60}$", "^[a-z0-9_-]{1,60}$"},
       "https://w.soundcloud.com", 0, 0, 400, false, true, false, std::nullopt},
      {"odysee", "Odysee", "autoplay; fullscreen; picture-in-picture",
       {"claim_name", "claim_id"}, {"^[A-Za-z0-9\\-_.,@]{1,100}$", "^[0-9a-fA-F]{1,40}$"},
       "https://odysee.com", 16, 9, std::nullopt, false, false, false, std::nullopt},
      {"peertube", "PeerTube", "autoplay; fullscreen; picture-in-picture",
       {"instance_host", "uuid"},
       {"^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$",
        "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|[1-9A-HJ-NP-Za-km-z]{20,24})$"},
       std::nullopt, 16, 9, std::nullopt, true, false, false, std::nullopt},
  };
  // clang-format on
  return kProviders;
}

// The slug must match exactly, case included; an unknown one gives null.
const Provider* provider(std::string_view slug) {
  for (const auto& p : providers())
    if (p.slug == slug) return &p;
  return nullptr;
}

// Optional values that a row lacks are left out of its object, not written as null.
base::json::Json provider_table() {
  base::json::Json out = base::json::Json::array();
  for (const auto& p : providers()) {
    base::json::Json o = base::json::Json::object();
    o["slug"] = p.slug;
    o["name"] = p.name;
    // A row with a fixed height has the ratio 0:0, so this branch also avoids dividing by zero.
    if (p.fixed_height)
      o["fixed_height_px"] = *p.fixed_height;
    else
      o["aspect_ratio"] = static_cast<double>(p.aspect_w) / static_cast<double>(p.aspect_h);
    o["live_capable"] = p.live_capable;
    o["audio_only"] = p.audio_only;
    o["allow"] = p.allow;
    if (p.time_api) o["time_api"] = *p.time_api;
    if (p.frame_origin) o["frame_origin"] = *p.frame_origin;
    o["id_parts"] = p.id_parts;
    o["id_patterns"] = p.id_patterns;
    o["borrowed_player_id"] = p.borrowed_player_id;
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<VideoRef> VideoRef::make(std::string_view slug, const std::vector<std::string>& parts) {
  const Provider* p = video::provider(slug);
  // The order matters: the row must exist before its part count is read, and the count must match
  // before check indexes the parts.
  if (!p || parts.size() != p->id_parts.size() || !check(slug, parts)) return std::nullopt;
  return VideoRef(p, parts);
}

std::string VideoRef::id() const {
  std::string out;
  for (size_t i = 0; i < parts_.size(); ++i) out += (i ? "/" : "") + parts_[i];
  return out;
}

// A PeerTube row has no origin of its own, because the instance host is the first id part.
std::string VideoRef::frame_origin() const {
  if (provider_->frame_origin) return std::string(*provider_->frame_origin);
  return "https://" + parts_[0];
}

// Query entries keep the order in which they are pushed. Options that a provider's branch does not
// read are dropped without an error, such as a start time for SoundCloud.
std::string VideoRef::player_url(const PlayerOptions& o) const {
  const std::string_view slug = provider_->slug;
  const std::string origin = frame_origin();
  std::vector<std::string> q;
  // Tests whether a start is present, not its value, so a start of 0 is still written.
  auto start = [&](const char* prefix, const char* suffix = "") {
    if (o.start) q.push_back(fmt::format("{}{}{}", prefix, *o.start, suffix));
  };
  if (slug == "youtube") {
    // One entry may hold several pairs, since with_query just joins entries with "&".
    if (o.autoplay) q.push_back("autoplay=1&rel=0&modestbranding=1&playsinline=1");
    if (o.js_api) q.push_back("enablejsapi=1");
    if (o.origin) q.push_back("origin=" + encode(*o.origin));
    start("start=");
    return with_query(origin + "/embed/" + parts_[0], q);
  }
  if (slug == "vimeo") {
    if (o.autoplay) q.push_back("autoplay=1");
    std::string url = with_query(origin + "/video/" + parts_[0], q);
    // A fragment has to follow the query, so the start is added after with_query, as in
    // "?autoplay=1#t=90s".
    if (o.start) url += fmt::format("#t={}s", *o.start);
    return url;
  }
  if (slug == "dailymotion") {
    q.push_back("video=" + parts_[0]);
    if (o.autoplay) q.push_back("autoplay=true");
    start("startTime=");
    return with_query(origin + "/player/x8lr5.html", q);
  }
  if (slug == "twitch" || slug == "twitch_vod") {
    q.push_back(slug == "twitch" ? "channel=" + parts_[0] : "video=v" + parts_[0]);
    if (o.parent) q.push_back("parent=" + *o.parent);
    if (o.autoplay) q.push_back("autoplay=true");
    if (o.start) q.push_back("time=" + twitch_time(*o.start));
    return with_query(origin + "/", q);
  }
  if (slug == "soundcloud") {
    std::string track = parts_[0] == "tracks" ? "https://api.soundcloud.com/tracks/" + parts_[1]
                                              : "https://soundcloud.com/" + parts_[0] + "/" + parts_[1];
    // The whole track address is a parameter value, so its own ":" and "/" must become %3A and
    // %2F.
    q.push_back("url=" + encode(track));
    q.push_back("visual=true");
    if (o.autoplay) q.push_back("auto_play=true");
    return with_query(origin + "/player/", q);
  }
  if (slug == "odysee") {
    if (o.autoplay) q.push_back("autoplay=1");
    start("t=");
    // A claim name may hold "@" or ",", so "@a" becomes "%40a"; the claim id is hexadecimal and
    // needs no encoding.
    return with_query(origin + "/$/embed/" + encode(parts_[0]) + "/" + parts_[1], q);
  }
  // peertube
  if (o.autoplay) q.push_back("autoplay=1");
  start("start=", "s");
  return with_query("https://" + parts_[0] + "/videos/embed/" + parts_[1], q);
}

// Works byte by byte and leaves just the unreserved URL characters as they are. A space gives
// "%20", not "+", and "é" in UTF-8 gives "%C3%A9".
std::string encode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would make c >> 4 a negative index into kHex.
  for (unsigned char c : text) {
    if (letter(static_cast<char>(c)) || digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first of several equal names wins. A name with an empty value gives an empty string, which
// differs from the missing result for an absent name.
std::optional<std::string> param(const url::Url& u, std::string_view name) {
  for (auto& [k, v] : url::parse_form(u.query().value_or("")))
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace vitrin::video
