// Video page recognition from the page URL alone.
#include <algorithm>
#include <array>

#include "vitrin/video.h"

namespace vitrin::video {
namespace {

// A widget player may wrap another player URL; so many layers are unwrapped at most.
constexpr int kMaxUnwrap = 4;

// A first path segment listed here is not taken for a channel name. The comparison is case
// sensitive, as the path is not lowered.
constexpr std::array<std::string_view, 20> kTwitchReserved = {
    "p",        "u",         "jobs",      "team",      "prime",     "turbo",        "store",
    "drops",    "popout",    "wallet",    "search",    "friends",   "settings",     "products",
    "payments", "directory", "downloads", "moderator", "following", "subscriptions"};

// Empty pieces are dropped, so "/a//b/" gives {"a", "b"}, and an empty path or "/" gives nothing.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    std::string piece = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!piece.empty()) out.push_back(std::move(piece));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::optional<VideoRef> one(std::string_view slug, std::string part) {
  return VideoRef::make(slug, {std::move(part)});
}

std::optional<VideoRef> resolve_at(const url::Url& u, int unwraps) {
  if (u.scheme() != "http" && u.scheme() != "https") return std::nullopt;
  if (!u.has_host() || u.host().empty()) return std::nullopt;
  std::string host = u.host();
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // One prefix at most is removed, and for every host: "m.twitch.tv" becomes "twitch.tv", and a
  // PeerTube reference also gets the shortened host.
  if (host.rfind("www.", 0) == 0)
    host.erase(0, 4);
  else if (host.rfind("m.", 0) == 0)
    host.erase(0, 2);
  const auto seg = segments(u.path());
  // An index past the end gives an empty string, so the branches below hand a missing id to
  // `VideoRef::make` instead of checking for it.
  auto at = [&](size_t i) { return i < seg.size() ? seg[i] : std::string(); };

  if (host == "youtube.com" || host == "music.youtube.com" || host == "youtube-nocookie.com") {
    if (seg.empty()) return std::nullopt;
    if (seg[0] == "watch") {
      auto v = param(u, "v");
      return v ? one("youtube", *v) : std::nullopt;
    }
    if (seg[0] == "v" || seg[0] == "embed" || seg[0] == "live" || seg[0] == "shorts") return one("youtube", at(1));
    return std::nullopt;
  }
  if (host == "youtu.be") return one("youtube", at(0));
  // The id is the last segment, whatever comes before it: "/channels/x/123" gives "123".
  if (host == "vimeo.com") return seg.empty() ? std::nullopt : one("vimeo", seg.back());
  if (host == "player.vimeo.com") return at(0) == "video" ? one("vimeo", at(1)) : std::nullopt;
  if (host == "dailymotion.com") return at(0) == "video" ? one("dailymotion", at(1)) : std::nullopt;
  if (host == "dai.ly") return one("dailymotion", at(0));
  if (host == "geo.dailymotion.com") {
    auto v = param(u, "video");
    return v ? one("dailymotion", *v) : std::nullopt;
  }
  if (host == "twitch.tv") {
    if (seg.empty()) return std::nullopt;
    if (seg[0] == "videos") return one("twitch_vod", at(1));
    if (std::find(kTwitchReserved.begin(), kTwitchReserved.end(), seg[0]) != kTwitchReserved.end()) return std::nullopt;
    if (seg.size() >= 2 && seg[1] == "v") return one("twitch_vod", at(2));
    return one("twitch", seg[0]);
  }
  if (host == "player.twitch.tv") {
    if (auto v = param(u, "video")) {
      // Leading 'v's are dropped, so "v123" and "123" give the same reference; a value of nothing
      // but 'v' gives an empty id. `video` wins over `channel` when both are there.
      size_t n = v->find_first_not_of('v');
      return one("twitch_vod", n == std::string::npos ? std::string() : v->substr(n));
    }
    if (auto c = param(u, "channel")) return one("twitch", *c);
    return std::nullopt;
  }
  if (host == "soundcloud.com") return VideoRef::make("soundcloud", {at(0), at(1)});
  if (host == "api.soundcloud.com")
    return at(0) == "tracks" ? VideoRef::make("soundcloud", {"tracks", at(1)}) : std::nullopt;
  if (host == "w.soundcloud.com") {
    // `unwraps` is 0 for the page's own URL. Widgets nested four deep are followed, at counts 0 to
    // 3, and a fifth gives none, which bounds the recursion. The inner URL may be of any host
    // handled here.
    if (unwraps >= kMaxUnwrap) return std::nullopt;
    auto inner_text = param(u, "url");
    if (!inner_text) return std::nullopt;
    auto inner = url::Url::parse(*inner_text);
    return inner ? resolve_at(*inner, unwraps + 1) : std::nullopt;
  }
  if (host == "odysee.com") {
    if (seg.empty()) return std::nullopt;
    if (seg[0] == "$" && at(1) == "embed") return VideoRef::make("odysee", {at(2), at(3)});
    const std::string& last = seg.back();
    // Splits the last segment at its first colon: "/@chan:1/title:a" gives "title" and "a".
    // Without a colon there is no reference.
    size_t colon = last.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return VideoRef::make("odysee", {last.substr(0, colon), last.substr(colon + 1)});
  }
  // Answered here so that it does not reach the PeerTube patterns.
  if (host == "archive.org") return std::nullopt;
  // Any other host may be a PeerTube instance.
  if (seg.empty()) return std::nullopt;
  // PeerTube is recognised by the shape of the path alone, here "/videos/watch/ID" and
  // "/videos/embed/ID", so the host goes into the reference along with the id.
  if (seg[0] == "videos" && (at(1) == "watch" || at(1) == "embed")) return VideoRef::make("peertube", {host, at(2)});
  if (seg[0] == "w") return VideoRef::make("peertube", {host, at(1)});
  return std::nullopt;
}

}  // namespace

std::optional<VideoRef> resolve(const url::Url& u) {
  return resolve_at(u, 0);
}

}  // namespace vitrin::video
