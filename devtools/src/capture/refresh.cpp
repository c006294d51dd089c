/*
 * Pulls what a page has recorded into the hub's stores and reports the outcome to the host.
 * refresh_capture takes the tab's cycle lock, drains the page, hands the drain first to the feed
 * and then to the capture store, and collects resource entries when either is on full. After
 * releasing the lock it sends out the feed activity, resolves sources for the changed error groups
 * and only then reports those groups. resolve_sources serves when the caller passes no resolver;
 * it goes through resolve_frame, which asks the hub's map cache before load_map fetches anything.
 */
#include "devtools/capture/refresh.h"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "base/log.h"
#include "devtools/capture/drain.h"
#include "devtools/capture/text.h"
#include "devtools/feed/feed.h"
#include "devtools/hub/hub.h"
#include "devtools/server/server.h"
#include "devtools/sourcemaps/lookup.h"

namespace devtools::server {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "orvane_mcp::server";

// The agent library's answer {"ok": …, "value": …}; nothing for anything else.
std::optional<base::json::Json> op_value(const std::string& answer) {
  auto parsed = base::json::parse(answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto ok = parsed->find("ok");
  // A missing or non-boolean "ok" counts as a failed call, the same as false.
  if (ok == parsed->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  auto value = parsed->find("value");
  // A success without a value yields JSON null, so the caller can tell it from a failure, which
  // yields nothing.
  return value == parsed->end() ? base::json::Json(nullptr) : *value;
}

// Log records carry page text as one short line.
std::string log_text(std::string_view text) {
  return capture::clean_text(text, 300, false);
}

capture::ErrorGroup summary_of(const errors::ErrorGroup& g) {
  // The cast holds only while both enums number their kinds alike.
  return {g.id, static_cast<capture::ErrorKind>(g.kind), g.count, g.message};
}

// The body read as UTF-8 with a length cap; the fetch's own error passes.
asio::awaitable<base::Result<std::string>> fetch_bounded(Host& host, std::string url, size_t max_bytes) {
  auto fetching = host.fetch_dev_resource(std::move(url));
  auto body = co_await std::move(fetching);
  if (!body) co_return body;
  // A body of exactly max_bytes still passes.
  if (body->size() > max_bytes) co_return base::fail(fmt::format("larger than {} bytes", max_bytes));
  co_return body;
}

// A script's source map: inline, or fetched beside it on its own origin.
asio::awaitable<base::Result<sourcemaps::MapHandle>> load_map(Host& host, const base::url::Url& script) {
  // The script may take up to 10 MiB and a map fetched on its own 5 MiB; an inline map is part of
  // the script and falls under the script's cap.
  auto fetching = fetch_bounded(host, script.href(), 10'485'760);
  auto body = co_await std::move(fetching);
  if (!body) co_return tl::unexpected(body.error());
  // The comment is ASCII; the URL parser reads stray bytes as U+FFFD.
  auto ref = sourcemaps::source_mapping_url(*body);
  if (!ref) co_return base::fail("no sourceMappingURL");
  std::string bytes;
  if (ref->size() >= 5 && ref->starts_with("data:")) {
    auto inline_map = sourcemaps::inline_map_bytes(*ref);
    if (!inline_map) co_return tl::unexpected(inline_map.error());
    bytes = std::move(*inline_map);
  } else {
    // The reference is resolved against the script, so "app.js.map" named by /js/app.js becomes
    // /js/app.js.map. An absolute reference comes through here too, which is why the origin is
    // compared after the join.
    auto map_url = script.join(*ref);
    if (!map_url) co_return tl::unexpected(map_url.error());
    if (!(map_url->origin() == script.origin()) || !sourcemaps::is_local_dev_url(*map_url))
      co_return base::fail("source map on another origin");
    auto loading = fetch_bounded(host, map_url->href(), 5'242'880);
    auto got = co_await std::move(loading);
    if (!got) co_return tl::unexpected(got.error());
    bytes = std::move(*got);
  }
  auto decoded = sourcemaps::DecodedMap::decode(bytes, script.href());
  if (!decoded) co_return tl::unexpected(decoded.error());
  co_return std::make_shared<const sourcemaps::DecodedMap>(std::move(*decoded));
}

asio::awaitable<std::optional<errors::ResolvedSource>> resolve_frame(Host& host, sourcemaps::SourceMapCache& cache,
                                                                     const std::string& page_url,
                                                                     const errors::SourceLoc& loc) {
  auto page = base::url::Url::parse(page_url);
  auto script = base::url::Url::parse(loc.url);
  if (!page || !script) co_return std::nullopt;
  // Page and script must both be local dev URLs and share one origin before the cache is asked or
  // anything is fetched.
  if (!sourcemaps::is_local_dev_url(*page) || !sourcemaps::is_local_dev_url(*script)) co_return std::nullopt;
  if (!(page->origin() == script->origin())) co_return std::nullopt;
  const std::string key = sourcemaps::cache_key(*script);
  const auto now = sourcemaps::Clock::now();
  std::optional<sourcemaps::MapHandle> map;
  if (auto hit = cache.fresh(key, now)) {
    // A fresh entry without a map stands for an earlier failed load, so the frame is given up
    // without fetching again.
    if (!hit->map) co_return std::nullopt;
    map = hit->map;
  } else {
    auto loading = load_map(host, *script);
    auto loaded = co_await std::move(loading);
    if (!loaded) {
      base::log::debug("orvane_mcp::sourcemaps", "devmcp: no source map",
                       {{"script", log_text(loc.url)}, {"error", log_text(loaded.error())}});
      // Stamped after the load rather than with the earlier `now`, so time spent fetching does not
      // count against the entry's freshness.
      cache.put(key, sourcemaps::Cached::failure(sourcemaps::Clock::now()));
      co_return std::nullopt;
    }
    // The handle is copied into the cache first, because the next line moves it out of `loaded`.
    cache.put(key, sourcemaps::Cached::of_map(*loaded, sourcemaps::Clock::now()));
    map = std::move(*loaded);
  }
  co_return sourcemaps::resolve(**map, loc.line, loc.col);
}

}  // namespace

asio::awaitable<void> resolve_sources(Host& host, const std::string& tab, std::vector<errors::ErrorGroup>& groups) {
  auto hub = host.hub();
  if (!hub) co_return;
  // These point into the caller's vector, which must not be resized until this coroutine has
  // finished.
  std::vector<errors::ErrorGroup*> picked;
  for (auto& g : groups) {
    // At most three groups are resolved per call, in vector order; groups without a source or
    // already resolved do not use up a place.
    if (picked.size() == 3) break;
    if (!g.source || g.source->resolved) continue;
    auto url = base::url::Url::parse(g.source->url);
    if (url && sourcemaps::is_local_dev_url(*url)) picked.push_back(&g);
  }
  if (picked.empty()) co_return;
  auto reading = host.page_state(tab);
  auto state = co_await std::move(reading);
  if (!state) co_return;
  for (auto* g : picked) {
    errors::SourceLoc loc{g->source->url, g->source->line, g->source->col, std::nullopt};
    auto resolving = resolve_frame(host, hub->maps(), state->url, loc);
    auto resolved = co_await std::move(resolving);
    // One frame that cannot be resolved leaves its group as it was and does not stop the others.
    if (!resolved) continue;
    // The store is updated before the move below empties `resolved`; both the stored group and the
    // caller's copy need the answer.
    hub->errors().set_resolved(tab, g->id, loc, *resolved);
    g->source->resolved = std::move(*resolved);
  }
}

// `tab` is held by value because the coroutine frame must keep it across every suspension; `host`
// is a reference and has to outlive the call.
asio::awaitable<void> refresh_capture(Host& host, std::string tab, SourceResolver resolve) {
  std::shared_ptr<capture::DevHub> hub = host.hub();
  if (!hub) co_return;
  std::vector<errors::ErrorGroup> changed;
  feed::Activity activity;
  {
    auto lock = hub->cycle_lock(tab);
    auto locking = lock->lock();
    // Held to the end of this block, so two refreshes of one tab cannot interleave their drains
    // and ingests. The clock and the full flags are read after the wait, so they are current when
    // the work starts.
    base::AsyncMutex::Guard guard = co_await std::move(locking);

    const int64_t now = now_ms();
    const bool capture_full = host.capture_full(tab);
    const bool feed_full = host.feed_full(tab);

    auto draining = host.drain_page(tab);
    auto drained = co_await std::move(draining);
    // A failed, empty or refused page drain does not end the cycle; the resource step below still
    // runs.
    if (!drained) {
      base::log::debug(kTarget, "devmcp: page drain failed", {{"tab_id", tab}, {"error", log_text(drained.error())}});
    } else if (*drained) {
      auto parsed = capture::parse_page_drain(**drained, now);
      if (auto* refused = std::get_if<capture::CaptureError>(&parsed)) {
        base::log::warn(kTarget, "devmcp: discarded a page capture drain",
                        {{"tab_id", tab}, {"error", log_text(refused->text())}});
      } else {
        auto& drain = std::get<capture::PageDrain>(parsed);
        // Stamped before either store sees the drain, so feed and capture work from the same
        // stamps.
        if (capture_full || feed_full) hub->stamp_page(drain);
        auto links = feed::ErrorLinks::of(drain.errs);
        activity = hub->feed().ingest_page(tab, drain, feed_full, links);
        // The feed has already read the drain here, so dropping `net` and `con` affects the
        // capture store alone. Errors are ingested whether or not capture is on full.
        if (!capture_full) {
          drain.net.clear();
          drain.con.clear();
        }
        changed = hub->ingest_page(tab, std::move(drain), now);
      }
    }

    if (capture_full || feed_full) {
      auto calling = host.call_isolated(tab, "drainResources", "{}", 3000ms);
      auto answer = co_await std::move(calling);
      if (answer)
        if (auto value = op_value(*answer)) {
          capture::ResourceDrain res = capture::parse_resource_drain(*value, now);
          // Numbers come from the hub's counter before both ingests, so a resource carries the
          // same sequence number in the feed and in the capture store.
          for (auto& r : res.resources) r.seq = hub->counter()->next();
          if (feed_full) activity.merge(hub->feed().ingest_resources(tab, res));
          if (capture_full) hub->ingest_resources(tab, std::move(res), now);
        }
      // Runs after the merge, so `activity.perf` can include what the resource entries added.
      if (capture_full) hub->ingest_perf(tab, activity.perf);
    }
  }
  // Sent before source resolution, so the feed does not wait for script and map fetches.
  if (!activity.empty()) host.on_feed(tab, activity);
  if (changed.empty()) co_return;
  // Either resolver works on `changed` in place and is awaited before the groups are summed up and
  // reported.
  auto resolving = resolve ? resolve(host, tab, changed) : resolve_sources(host, tab, changed);
  co_await std::move(resolving);
  std::vector<capture::ErrorGroup> groups;
  for (const auto& g : changed) groups.push_back(summary_of(g));
  host.on_errors(tab, groups);
}

}  // namespace devtools::server
