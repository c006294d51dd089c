/*
 * Rewrites the thumbnail_url strings in a JSON value so that each ends up as an inline data URL or
 * null. The URLs are collected first, then settled from the text itself, the cache, or a fetch
 * from the plugin's own loopback port; a small group of coroutines shares the fetching through one
 * Work object. Once the last worker is done, the results are written back into the value. Limits
 * on time, number of fetches and permits bound the work, and what they cut off is left uncached
 * for a later rewrite.
 */
#include "plugins/covers.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <unordered_set>

#include "base/crypto.h"
#include "base/url.h"

namespace plugins::covers {

// The two optionals mean different things: an empty outer one says the key was never cached, an
// empty inner one says it is known to have no image.
std::optional<std::optional<std::string>> CoverCache::find(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void CoverCache::insert(std::string key, std::optional<std::string> value) {
  std::lock_guard lock(mu_);
  // There is no eviction by age; at the limit the whole map is dropped and fills up again.
  if (map_.size() >= kCacheLimit) map_.clear();
  map_[std::move(key)] = std::move(value);
}

size_t CoverCache::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

// Each array or object uses up one level. For {"items":[{"thumbnail_url":"x"}]} the object, the
// array and the element take three, so depth 3 finds x and depth 2 does not.
void collect(const base::json::Json& value, int depth, std::vector<std::string>& out) {
  if (depth <= 0) return;
  if (value.is_array()) {
    for (const auto& v : value) collect(v, depth - 1, out);
  } else if (value.is_object()) {
    for (const auto& [k, v] : value.items()) {
      if (k == "thumbnail_url" && v.is_string())
        out.push_back(v.get<std::string>());
      else
        collect(v, depth - 1, out);
    }
  }
}

// Has to run with the same depth as collect, or URLs would be nulled without having been looked
// up. Anything below the limit stays as it was.
void replace(base::json::Json& value, int depth,
             const std::unordered_map<std::string, std::optional<std::string>>& map) {
  if (depth <= 0) return;
  if (value.is_array()) {
    for (auto& v : value) replace(v, depth - 1, map);
  } else if (value.is_object()) {
    for (auto& [k, v] : value.items()) {
      if (k != "thumbnail_url") {
        replace(v, depth - 1, map);
      } else if (v.is_string()) {
        auto it = map.find(v.get<std::string>());
        v = it != map.end() && it->second ? base::json::Json(*it->second) : base::json::Json(nullptr);
      }
    }
  }
}

std::optional<std::string> local_path(std::string_view text, uint16_t port) {
  auto url = base::url::Url::parse(text);
  if (!url || url->scheme() != "http") return std::nullopt;
  if (url->host() != "127.0.0.1" && url->host() != "localhost") return std::nullopt;
  if (url->port_or_default() != std::optional<uint16_t>(port)) return std::nullopt;
  if (url->has_credentials() || url->query() || url->fragment()) return std::nullopt;
  if (url->path().rfind("/vexa/v1/", 0) != 0) return std::nullopt;
  return url->path();
}

bool data_url_ok(std::string_view text) {
  if (text.size() < 5 || text.size() > kLongestDataUrl || text.substr(0, 5) != "data:") return false;
  std::string_view rest = text.substr(5);
  // The media type ends at the first semicolon or comma: "data:image/PNG;base64,AA" gives
  // image/PNG, lowercased before the check. The payload itself is not examined.
  std::string media(rest.substr(0, rest.find_first_of(";,")));
  if (media.empty()) return false;
  for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return client::is_image_type(media);
}

namespace {

// Failures worth another try by a later rewrite.
bool transient(const PluginError& e) {
  return e.kind() == PluginError::Kind::unreachable ||
         (e.kind() == PluginError::Kind::plugin && (e.http_status() == 429 || e.http_status() == 503));
}

// One rewrite's fetching, shared by its workers.
struct Work {
  Work(client::PluginClient c, client::Token t, std::shared_ptr<CoverCache> cache, Permit permit)
      : client(std::move(c)), token(std::move(t)), cache(std::move(cache)), permit(std::move(permit)) {}
  client::PluginClient client;
  client::Token token;
  std::shared_ptr<CoverCache> cache;
  Permit permit;
  // Set before the workers start and only read afterwards, so it needs no lock.
  std::chrono::steady_clock::time_point deadline;
  std::mutex mu;                                            // guards what follows
  std::vector<std::pair<std::string, std::string>> misses;  // url, path
  size_t next = 0;
  size_t fetches = 0;
  std::unordered_map<std::string, std::optional<std::string>> results;
};

// The path starts with a slash, which keeps port and path apart without a separator.
std::string cache_key(uint16_t port, const std::string& path) {
  return fmt::format("{}{}", port, path);
}

// Takes misses one by one until none is left; every miss gets a result.
asio::awaitable<void> fetch_misses(std::shared_ptr<Work> work) {
  for (;;) {
    std::string url, path;
    {
      std::lock_guard lock(work->mu);
      if (work->next == work->misses.size()) co_return;
      std::tie(url, path) = work->misses[work->next++];
      // The permit is asked last, so it is not called once the count or the deadline has ruled the
      // fetch out. A refusal does not end the loop: the remaining misses still have to be drained
      // into results.
      bool may_fetch =
          work->fetches < kMaxFetches && std::chrono::steady_clock::now() < work->deadline && work->permit();
      if (!may_fetch) {
        work->results[url] = std::nullopt;  // not cached: a later rewrite tries again
        continue;
      }
      ++work->fetches;
    }
    // The deadline can pass between the check and this line, so the timeout is raised to at least
    // 1 ms. The lock was released above because a mutex must not be held across co_await.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(work->deadline - std::chrono::steady_clock::now());
    auto image =
        co_await work->client.image(work->token, path, kImageCap, std::max(left, std::chrono::milliseconds(1)));
    std::optional<std::string> result;
    if (image) result = fmt::format("data:{};base64,{}", image->media_type, base::crypto::base64_encode(image->bytes));
    // Lasting failures are cached as "no image" and not asked for again while the entry stays; a
    // 429, a 503 or an unreachable plugin is not cached.
    if (image || !transient(image.error())) work->cache->insert(cache_key(work->client.port(), path), result);
    std::lock_guard lock(work->mu);
    work->results[url] = std::move(result);
  }
}

}  // namespace

asio::awaitable<base::json::Json> inline_covers(base::json::Json value, client::PluginClient client,
                                                client::Token token, std::shared_ptr<CoverCache> cache, Permit permit,
                                                Budget budget) {
  std::vector<std::string> urls;
  collect(value, kDepth, urls);
  if (urls.empty()) co_return value;
  // Shared ownership keeps this alive for workers still running if the wait below is abandoned.
  auto work = std::make_shared<Work>(std::move(client), std::move(token), std::move(cache), std::move(permit));
  std::unordered_set<std::string> seen;
  for (auto& url : urls) {
    // A repeated URL is handled once; replace later fills every place where it occurs.
    if (!seen.insert(url).second) continue;
    if (data_url_ok(url)) {
      work->results[url] = url;
      continue;
    }
    auto path = local_path(url, work->client.port());
    if (!path) {
      work->results[url] = std::nullopt;
      continue;
    }
    if (auto hit = work->cache->find(cache_key(work->client.port(), *path))) {
      work->results[url] = *hit;
      continue;
    }
    work->misses.emplace_back(url, std::move(*path));
  }
  work->deadline = std::chrono::steady_clock::now() + budget.time;
  // Never more workers than misses, and at least one even for a budget of 0: at_once 4 with 2
  // misses gives 2. With no misses the block is skipped, since nobody would signal the channel.
  size_t workers = std::min(std::max<size_t>(budget.at_once, 1), work->misses.size());
  if (workers > 0) {
    auto ex = co_await asio::this_coro::executor;
    // Room for one message lets the last worker report before the receive has begun. The counter
    // also drops when a worker ends by exception; its URL then has no result and becomes null.
    auto done = std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, int)>>(ex, 1);
    auto running = std::make_shared<std::atomic<size_t>>(workers);
    for (size_t i = 0; i < workers; ++i)
      asio::co_spawn(ex, fetch_misses(work), [done, running](std::exception_ptr) {
        if (--*running == 0) done->try_send(asio::error_code{}, 0);
      });
    co_await done->async_receive(asio::use_awaitable);
  }
  std::lock_guard lock(work->mu);
  replace(value, kDepth, work->results);
  co_return value;
}

}  // namespace plugins::covers
