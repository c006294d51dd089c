#pragma once
// Cover images: before a plugin's JSON reaches the interface, every
// "thumbnail_url" string in it becomes a self-contained image "data:" URL
// fetched from the plugin over loopback, or null.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "plugins/client.h"

namespace plugins::covers {

inline constexpr size_t kImageCap = 524288;
inline constexpr size_t kLongestDataUrl = 699114;
inline constexpr size_t kMaxFetches = 64;  // per rewrite
inline constexpr int kDepth = 5;
inline constexpr size_t kCacheLimit = 512;

// How long one rewrite may spend fetching and how many fetches run at once;
// covers not fetched within it become null and stay uncached.
struct Budget {
  std::chrono::milliseconds time{5000};
  size_t at_once = 4;
};

// "{port}{path}" to the finished "data:" URL, or none for a cover known to
// fail. Thread-safe; emptied whole when an insert finds 512 or more entries.
class CoverCache {
 public:
  std::optional<std::optional<std::string>> find(const std::string& key) const;
  void insert(std::string key, std::optional<std::string> value);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::optional<std::string>> map_;
};

// Whether one more fetch may be made now; called from any runtime thread.
using Permit = std::function<bool()>;

// Appends every "thumbnail_url" string found within `depth` levels.
void collect(const base::json::Json& value, int depth, std::vector<std::string>& out);
// Rewrites every "thumbnail_url" string within `depth` levels through `map`
// (null when the map holds nothing for it).
void replace(base::json::Json& value, int depth,
             const std::unordered_map<std::string, std::optional<std::string>>& map);
// The path of a cover URL on this plugin's loopback service: http, host
// 127.0.0.1 or localhost, the plugin's port (80 when none is written), no
// userinfo, query or fragment, a path under "/vexa/v1/".
std::optional<std::string> local_path(std::string_view text, uint16_t port);
// An image "data:" URL of an accepted type, at most 699,114 bytes.
bool data_url_ok(std::string_view text);

// The value with its covers inlined. Never fails: a cover that cannot be had
// becomes null. Distinct covers are fetched once each, at most 64 per call,
// `budget.at_once` at a time, each only when `permit` answers true, all
// within `budget.time`. Failures are cached as none except transport
// failures (the budget's end included) and replies 429 and 503.
asio::awaitable<base::json::Json> inline_covers(base::json::Json value, client::PluginClient client,
                                                client::Token token, std::shared_ptr<CoverCache> cache, Permit permit,
                                                Budget budget = {});

}  // namespace plugins::covers
