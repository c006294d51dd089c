/*
 * Finds the source map reference in a script, decodes maps carried inside data URLs, and turns a
 * generated position into the original file, line, column and a short snippet. The steps are
 * separate calls: source_mapping_url yields the reference, inline_map_bytes handles it when it is
 * a data: URL, and resolve needs a map that is already decoded. SourceMapCache holds entries
 * between lookups for a limited time. Its entries are shared state, so each of its methods takes
 * mu_ first.
 */
#include "devtools/sourcemaps/lookup.h"

#include <algorithm>
#include <array>

#include "base/crypto.h"
#include "base/utf8.h"
#include "devtools/capture/text.h"

namespace devtools::sourcemaps {
namespace {

constexpr size_t kTail = 65'536;
constexpr size_t kMaxChars = 300;

// Unicode White_Space at `p`: its length in bytes, 0 when not white space.
size_t white_space_at(std::string_view s, size_t p) {
  // Plain char may be signed, in which case the comparisons with 0xc2 and above would not match.
  auto c = static_cast<unsigned char>(s[p]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto rest = s.substr(p);
  // Gives the length of the sequence or 0, so alternatives can be added up: at most one of them
  // matches. A sequence cut off by the end of the text gives 0.
  auto starts = [&](std::string_view w) { return rest.starts_with(w) ? w.size() : 0; };
  if (c == 0xc2) return starts("\xc2\x85") + starts("\xc2\xa0");
  if (c == 0xe1) return starts("\xe1\x9a\x80");
  if (c == 0xe2) {
    if (rest.size() >= 3 && static_cast<unsigned char>(rest[1]) == 0x80) {
      auto d = static_cast<unsigned char>(rest[2]);
      if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
    }
    return starts("\xe2\x81\x9f");
  }
  if (c == 0xe3) return starts("\xe3\x80\x80");
  return 0;
}

std::string_view trim_white(std::string_view s) {
  while (!s.empty()) {
    size_t n = white_space_at(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  for (;;) {
    size_t cut = 0;
    // White space is 1 to 3 bytes long, so each length is tried from the end and must fill the
    // tail exactly. For a trailing C2 A0, length 1 sees A0 and fails, length 2 matches and both
    // bytes go.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len)
      if (white_space_at(s, s.size() - len) == len) cut = len;
    if (!cut) break;
    s.remove_suffix(cut);
  }
  return s;
}

// RFC 4648 with canonical padding: the unused bits of the last character
// must be zero.
std::optional<std::string> strict_base64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  if (!s.empty()) {
    size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
    if (pad) {
      static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      // Two pad characters leave 4 unused bits in the last character, one leaves 2. "QQ==" passes
      // because Q is 16 and 16 & 15 is 0; "QR==" is refused because R is 17, which leaves 1. A
      // third '=' is not in the alphabet and is refused here too.
      auto v = kAlphabet.find(s[s.size() - pad - 1]);
      if (v == std::string_view::npos) return std::nullopt;
      if ((pad == 2 && (v & 0x0f)) || (pad == 1 && (v & 0x03))) return std::nullopt;
    }
  }
  return base::crypto::base64_decode(s);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_local_dev_url(const base::url::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  switch (url.host_kind()) {
    case base::url::HostKind::Ipv4:
      return (*url.ipv4() >> 24) == 127;
    case base::url::HostKind::Ipv6: {
      auto a = *url.ipv6();
      return std::all_of(a.begin(), a.begin() + 7, [](uint16_t x) { return x == 0; }) && a[7] == 1;
    }
    case base::url::HostKind::Domain: {
      std::string host = url.host();
      std::transform(host.begin(), host.end(), host.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      // The leading dot matters: "app.localhost" matches, "mylocalhost" does not.
      return host == "localhost" || host.ends_with(".localhost");
    }
    default:
      return false;
  }
}

// Returns a view into the given script, so the script must outlive the result. Only about the last
// kTail bytes are searched.
std::optional<std::string_view> source_mapping_url(std::string_view script) {
  if (script.size() > kTail) {
    size_t from = script.size() - kTail;
    while (from > 0 && (static_cast<unsigned char>(script[from]) & 0xc0) == 0x80) --from;
    script.remove_prefix(from);
  }
  size_t best = std::string_view::npos;
  size_t best_len = 0;
  // The marker that starts last in the text wins, whichever of the three forms it has.
  for (std::string_view marker : {"//# sourceMappingURL=", "//@ sourceMappingURL=", "/*# sourceMappingURL="}) {
    size_t at = script.rfind(marker);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best))
      best = at, best_len = marker.size();
  }
  if (best == std::string_view::npos) return std::nullopt;
  size_t from = best + best_len;
  size_t to = from;
  while (to < script.size() && script[to] != '*' && !white_space_at(script, to)) ++to;
  if (to == from) return std::nullopt;
  return script.substr(from, to - from);
}

std::optional<std::string> decode_data_url(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  text.remove_prefix(5);
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view meta = text.substr(0, comma);
  std::string_view payload = text.substr(comma + 1);
  if (meta.size() >= 7 && meta.ends_with(";base64")) return strict_base64(trim_white(payload));
  // Without an '&', find gives npos and substr keeps the whole payload.
  payload = payload.substr(0, payload.find('&'));
  std::string bytes;
  bytes.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) {
    char c = payload[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < payload.size() && hex_value(payload[i + 1]) >= 0 && hex_value(payload[i + 2]) >= 0) {
      // "%7B" becomes 7 * 16 + 11 = 123, which is '{'. A '%' without two hex digits after it is
      // copied as it stands.
      bytes.push_back(static_cast<char>(hex_value(payload[i + 1]) * 16 + hex_value(payload[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Percent escapes can produce any byte sequence, including invalid UTF-8. The base64 branch
  // above returns its bytes without this step.
  return base::utf8::sanitize(bytes);
}

base::Result<std::string> inline_map_bytes(std::string_view data_url) {
  auto bytes = decode_data_url(data_url);
  if (!bytes) return base::fail("undecodable inline map");
  // The limit applies to the decoded size, and a map of exactly kMaxInlineMapBytes still passes.
  if (bytes->size() > kMaxInlineMapBytes) return base::fail("inline map too large");
  return std::move(*bytes);
}

std::string cache_key(const base::url::Url& url) {
  base::url::Url copy = url;
  // URLs that differ only in their fragment share one cache entry. The change is made on a copy,
  // so the caller's URL keeps its fragment.
  copy.clear_fragment();
  return copy.href();
}

bool Cached::fresh(Clock::time_point now) const {
  // An entry without a map stays fresh for 60 seconds, one with a map for 30. At exactly the limit
  // the entry is already stale.
  return now - stored < (map ? std::chrono::seconds(30) : std::chrono::seconds(60));
}

void SourceMapCache::put(std::string key, Cached entry) {
  std::lock_guard lock(mu_);
  // Replacing an existing key does not grow the cache, so only a new key at the limit evicts the
  // entry with the oldest stored time.
  if (entries_.size() >= kMaxCachedMaps && !entries_.contains(key)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

std::optional<Cached> SourceMapCache::fresh(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.fresh(now)) return std::nullopt;
  // Returns a copy, because the entry itself may be erased or replaced by another thread once the
  // lock is released. Stale entries are not removed here; they remain until replaced, evicted or
  // cleared.
  return it->second;
}

void SourceMapCache::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

size_t SourceMapCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<ResolvedSource> resolve(const DecodedMap& map, uint32_t line, uint32_t col) {
  if (line == 0) return std::nullopt;
  auto m = map.lookup(line - 1, col == 0 ? 0 : col - 1);
  if (!m) return std::nullopt;
  const auto* name = map.source_name(m->source);
  if (!name || !*name) return std::nullopt;
  ResolvedSource out;
  out.file = capture::clean_text(**name, kMaxChars, false);
  out.line = m->line + 1;
  // UINT32_MAX is passed through, since adding 1 would wrap it to 0.
  out.col = m->col == UINT32_MAX ? UINT32_MAX : m->col + 1;
  uint32_t first = m->line == 0 ? 0 : m->line - 1;
  std::vector<std::string> lines;
  std::optional<uint32_t> start;
  for (uint64_t l = first; l <= static_cast<uint64_t>(m->line) + 1; ++l) {
    auto text = map.content_line(m->source, static_cast<uint32_t>(l));
    if (!text) continue;
    if (!start) start = static_cast<uint32_t>(l) + 1;
    lines.push_back(capture::clean_text(*text, kMaxChars, false));
  }
  if (start) {
    out.snippet = std::move(lines);
    out.snippetStart = *start;
  }
  return out;
}

}  // namespace devtools::sourcemaps
