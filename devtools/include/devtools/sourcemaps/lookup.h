#pragma once
// Source-map lookup for errors of pages from a local development server: which
// URLs are local, where a script's map is, inline maps, the process-wide cache
// of decoded maps and the generated-to-source position.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "devtools/errors/event.h"
#include "devtools/sourcemaps/decoder.h"

namespace devtools::sourcemaps {

// http or https on a loopback host: 127.0.0.0/8, ::1, "localhost" and names
// under ".localhost" (any letter case). Other names, ".local" ones included,
// are other machines. The port plays no role. The one rule for fetching
// development resources, for "is this URL local" and for resolving frames.
bool is_local_dev_url(const base::url::Url& url);

// The URL after the last "//# sourceMappingURL=", "//@ sourceMappingURL=" or
// "/*# sourceMappingURL=" among the last 65,536 bytes, up to white space or
// "*"; none when absent or empty.
std::optional<std::string_view> source_mapping_url(std::string_view script);

// The bytes of a "data:" URL: ";base64" payloads strictly (padding required, no
// stray bits), others percent-decoded as one form value. None when malformed.
std::optional<std::string> decode_data_url(std::string_view text);

inline constexpr size_t kMaxInlineMapBytes = 5'242'880;
// decode_data_url with the inline-map limits: "undecodable inline map", or
// "inline map too large" past kMaxInlineMapBytes.
base::Result<std::string> inline_map_bytes(std::string_view data_url);

// The URL without its fragment.
std::string cache_key(const base::url::Url& url);

using Clock = std::chrono::steady_clock;

// A cache entry: a decoded map, or the failure of the last load attempt,
// with the instant it was stored.
struct Cached {
  std::optional<MapHandle> map;  // none: a failure entry
  Clock::time_point stored;

  static Cached of_map(MapHandle m, Clock::time_point at) { return {std::move(m), at}; }
  static Cached failure(Clock::time_point at) { return {std::nullopt, at}; }
  // A map serves for less than 30 s after it was stored; a failure holds back
  // new attempts for less than 60 s.
  bool fresh(Clock::time_point now) const;
};

inline constexpr size_t kMaxCachedMaps = 64;

// At most 64 entries; a new key at 64 removes the entry stored earliest
// (finding an entry does not renew it). Thread-safe; the mutex is held only
// for one lookup, insertion or clear, never while fetching or decoding.
class SourceMapCache {
 public:
  using Map = std::unordered_map<std::string, Cached>;

  void put(std::string key, Cached entry);
  // Exclusive access to the entries until the guard goes.
  std::pair<std::unique_lock<std::mutex>, Map&> lock() { return {std::unique_lock(mu_), entries_}; }
  // A copy of the entry under `key` while it is fresh at `now`.
  std::optional<Cached> fresh(const std::string& key, Clock::time_point now);
  void clear();
  size_t size();

 private:
  std::mutex mu_;
  Map entries_;
};

// The error inbox's record of a source position: file, 1-based line and
// column, and up to three lines of the embedded source around it.
using errors::ResolvedSource;

// `line` and `col` are 1-based (column 0 counts as 1); none for line 0, an
// unmapped position or a mapping without source.
std::optional<ResolvedSource> resolve(const DecodedMap& map, uint32_t line, uint32_t col);

}  // namespace devtools::sourcemaps
