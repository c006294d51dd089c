/*
 * Keeps a bounded log of network and console entries per tab, answers queries on it and sums it up
 * per endpoint. Drained batches enter through ingest_page and ingest_resources, which pair a call
 * with its resource timing so that one request does not appear twice, and store_net files the
 * result with its precomputed location. Sequence numbers order the entries and serve as the cursor
 * for polling. The logs are guarded by mu_ and the perf book by perf_mu_; errors and the feed live
 * in their own objects, which are called without either lock held.
 */
#include "devtools/hub/hub.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "devtools/errors/fingerprint.h"

namespace devtools::hub {
namespace {

constexpr int64_t kDayMs = 86'400'000;

// Folds ASCII letters only; the bytes of other characters pass through unchanged, whatever the
// locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::optional<uint16_t> read_u16(std::string_view s) {
  // from_chars does not take a leading plus, so one is removed first. The digit check then turns
  // away a second sign, and a value above 65535 fails in from_chars.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!g_ascii_isdigit(c)) return std::nullopt;
  uint16_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_fetch_like(const std::optional<capture::Timing>& t) {
  return t && (t->initiatorType == "xmlhttprequest" || t->initiatorType == "fetch");
}

template <class T>
std::vector<T> newest(std::vector<T> v, uint64_t limit) {
  // A limit of 0 means the default of 100. Entries come in oldest first, so the surplus is cut
  // from the front.
  size_t n = limit == 0 ? 100 : static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX));
  if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
  return v;
}

// Nearest-rank percentile. For 10 values and q 0.95, ceil(9.5) is 10, so the tenth value is
// returned; for 4 values and q 0.5 it is the second. The input must be sorted and not empty.
double rank(const std::vector<double>& sorted, double q) {
  double n = static_cast<double>(sorted.size());
  double r = std::clamp(std::ceil(n * q), 1.0, n);
  return sorted[static_cast<size_t>(r) - 1];
}

}  // namespace

// Accepts words, a class such as "4xx", a range such as "400-404" or a single code, in any letter
// case and with blanks around it. Anything else gives nullopt, as does a reversed range or a code
// above 999.
std::optional<StatusFilter> StatusFilter::parse(std::string_view text) {
  std::string t = lower(base::unicode::trim(text));
  if (t == "error" || t == "errors" || t == "failed") return StatusFilter{Kind::Error};
  if (t == "ok" || t == "success") return StatusFilter{Kind::Ok};
  if (t.size() == 3 && t[1] == 'x' && t[2] == 'x') {
    if (t[0] < '1' || t[0] > '9') return std::nullopt;
    // "4xx" gives n = 400 and the inclusive range 400 to 499.
    uint16_t n = static_cast<uint16_t>((t[0] - '0') * 100);
    return StatusFilter{Kind::Range, n, static_cast<uint16_t>(n + 99)};
  }
  if (size_t dash = t.find('-'); dash != std::string::npos) {
    auto lo = read_u16(base::unicode::trim(std::string_view(t).substr(0, dash)));
    auto hi = read_u16(base::unicode::trim(std::string_view(t).substr(dash + 1)));
    if (!lo || !hi || *hi > 999 || *lo > *hi) return std::nullopt;
    return StatusFilter{Kind::Range, *lo, *hi};
  }
  auto n = read_u16(t);
  if (!n || *n > 999) return std::nullopt;
  return StatusFilter{Kind::Range, *n, *n};
}

bool StatusFilter::matches(const NetworkEntry& e) const {
  switch (kind) {
    case Kind::Error:
      return capture::is_failed(e);
    case Kind::Ok:
      return !capture::is_failed(e);
    default:
      // Both ends are inclusive. An entry without a response has status 0, so it matches only a
      // range that starts at 0.
      return e.status >= lo && e.status <= hi;
  }
}

std::string endpoint_verb(const NetworkEntry& e) {
  // An entry without a method is named after its initiator type, so plain resources group apart
  // from calls; GET is the last resort.
  return e.method ? *e.method : (e.timing && !e.timing->initiatorType.empty()) ? e.timing->initiatorType : "GET";
}

std::string endpoint_location(std::string_view url) {
  std::string location;
  if (auto u = base::url::Url::parse(url)) {
    std::string joined;
    // An opaque path has no segments to fold, so such a URL is reduced to its origin and a slash.
    if (!u->has_opaque_path()) {
      bool first = true;
      for (const auto& s : u->path_segments()) {
        if (!first) joined += '/';
        first = false;
        // Segments are folded so that similar paths can share one endpoint. The query and fragment
        // are not used at all.
        joined += fold_segment(s);
      }
    }
    location = u->origin().serialize() + "/" + joined;
  } else {
    size_t i = 0;
    // A URL that does not parse is cut to its first 120 characters, stepping by whole UTF-8
    // sequences so that none is split.
    for (size_t n = 0; i < url.size() && n < 120; ++n) i += base::utf8::decode(url, i).len;
    location = std::string(url.substr(0, i));
  }
  return location;
}

std::string endpoint_key(const NetworkEntry& e) {
  return endpoint_verb(e) + " " + endpoint_location(e.url);
}

}  // namespace devtools::hub

namespace devtools::capture {

using namespace devtools::hub;

// Numbers a drain before it is handed on. The feed copies these numbers and the log keeps any that
// are not 0, so stamping first gives an entry the same number in both. Navigations are sorted by
// time and numbered ahead of the rows.
void DevHub::stamp_page(capture::PageDrain& d) {
  std::stable_sort(d.navs.begin(), d.navs.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  for (auto& n : d.navs) n.seq = seq_->next();
  for (auto& e : d.pend) e.seq = seq_->next();
  for (auto& e : d.net) e.seq = seq_->next();
  for (auto& e : d.con) e.seq = seq_->next();
}

// The caller holds mu_. The locations map is keyed by seq and must follow the log: an evicted
// entry's location is erased before the entry is popped, or the map would grow without bound.
void DevHub::store_net(TabLog& log, NetworkEntry e, std::string location) {
  if (e.seq == 0) e.seq = seq_->next();
  if (log.net.size() >= kMaxEntries) {
    log.locations.erase(log.net.front().seq);
    log.net.pop_front();
    ++log.dropped_net;
  }
  log.high_net = std::max(log.high_net, e.seq);
  log.locations[e.seq] = std::move(location);
  log.net.push_back(std::move(e));
}

std::vector<errors::ErrorGroup> DevHub::ingest_page(const std::string& tab, capture::PageDrain d, int64_t now_ms) {
  if (d.droppedErr > 0)
    base::log::debug("orvane_mcp::hub", "devmcp: the page dropped error events between drains",
                     {{"tab", tab}, {"dropped", std::to_string(d.droppedErr)}});
  std::vector<errors::ErrorEvent> errs = std::move(d.errs);
  // URLs are parsed before the lock.
  std::vector<std::string> locations;
  locations.reserve(d.net.size());
  // locations runs parallel to d.net, so the loop below must visit the entries by the same index.
  for (const auto& e : d.net) locations.push_back(endpoint_location(e.url));
  {
    std::lock_guard lock(mu_);
    TabLog& log = logs_[tab];
    log.dropped_net += d.droppedNet;
    log.dropped_con += d.droppedCon;
    log.inflight = d.inflight;
    // The page reports an age, not a time: at 10000 with 400 ms ago the activity was at 9600. The
    // age is capped at one day before the cast, and max keeps a late report from moving the time
    // back.
    log.last_activity_ms =
        std::max(log.last_activity_ms, now_ms - static_cast<int64_t>(std::min<uint64_t>(d.lastActivityMsAgo, kDayMs)));
    for (size_t i = 0; i < d.net.size(); ++i) {
      auto& e = d.net[i];
      for (auto it = log.net.rbegin(); it != log.net.rend(); ++it) {
        // The resource entry came before the call it belongs to. Its timing moves to the call, and
        // the entry is removed with its location so that the request is counted once.
        if (it->kind == NetKind::Resource && it->url == e.url && is_fetch_like(it->timing)) {
          e.timing = std::move(it->timing);
          log.locations.erase(it->seq);
          log.net.erase(std::next(it).base());
          break;
        }
      }
      store_net(log, std::move(e), std::move(locations[i]));
    }
    for (auto& c : d.con) {
      if (c.seq == 0) c.seq = seq_->next();
      if (log.con.size() >= kMaxEntries) {
        log.con.pop_front();
        ++log.dropped_con;
      }
      log.high_con = std::max(log.high_con, c.seq);
      log.con.push_back(std::move(c));
    }
  }
  // The error store is called after mu_ is released, so other readers of the logs do not wait for
  // it.
  return errors_.ingest(tab, std::move(errs));
}

void DevHub::ingest_resources(const std::string& tab, capture::ResourceDrain d, int64_t now_ms) {
  std::vector<std::string> locations;
  locations.reserve(d.resources.size());
  for (const auto& r : d.resources) locations.push_back(endpoint_location(r.url));
  std::lock_guard lock(mu_);
  TabLog& log = logs_[tab];
  log.dropped_net += d.dropped;
  log.last_activity_ms =
      std::max(log.last_activity_ms, now_ms - static_cast<int64_t>(std::min<uint64_t>(d.lastResourceMsAgo, kDayMs)));
  for (size_t i = 0; i < d.resources.size(); ++i) {
    auto& r = d.resources[i];
    if (r.timing && r.timing->initiatorType == "navigation") continue;
    if (is_fetch_like(r.timing)) {
      // The usual order: the call is already logged, and the newest one for this URL without
      // timing takes it. Without such a call the resource is stored on its own, where ingest_page
      // can find it later.
      auto it = std::find_if(log.net.rbegin(), log.net.rend(), [&](const NetworkEntry& e) {
        return e.kind != NetKind::Resource && e.url == r.url && !e.timing;
      });
      if (it != log.net.rend()) {
        it->timing = std::move(r.timing);
        continue;
      }
    }
    store_net(log, std::move(r), std::move(locations[i]));
  }
}

std::pair<uint32_t, int64_t> DevHub::idle_state(const std::string& tab, int64_t now_ms) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(tab);
  // A tab without a log counts as idle: nothing in flight and the longest possible idle time.
  if (it == logs_.end()) return {0, std::numeric_limits<int64_t>::max()};
  return {it->second.inflight, now_ms - it->second.last_activity_ms};
}

std::pair<std::vector<NetworkEntry>, uint64_t> DevHub::network(const std::string& tab, const NetworkQuery& q) const {
  std::optional<std::string> needle;
  if (q.url_contains) needle = lower(*q.url_contains);
  std::vector<NetworkEntry> out;
  std::lock_guard lock(mu_);
  auto it = logs_.find(tab);
  if (it == logs_.end()) return {out, 0};
  for (const auto& e : it->second.net) {
    // since is exclusive, so a caller can pass back the number it got last time and receive just
    // later entries.
    if (e.seq <= q.since) continue;
    if (q.kinds && std::find(q.kinds->begin(), q.kinds->end(), e.kind) == q.kinds->end()) continue;
    if (needle && lower(e.url).find(*needle) == std::string::npos) continue;
    if (q.status && !q.status->matches(e)) continue;
    // Written as a negated >= so that a duration that is not a number is left out too.
    if (q.min_duration_ms && !(e.durationMs >= *q.min_duration_ms)) continue;
    if (q.method && e.method.value_or("GET") != *q.method) continue;
    if (q.seq && e.seq != *q.seq) continue;
    if (q.id && e.extra.rid != *q.id) continue;
    out.push_back(e);
  }
  // The second value is the highest number logged for the tab, not the highest returned, so
  // polling moves on even when the filters match nothing. Older matches beyond the limit are not
  // returned.
  return {newest(std::move(out), q.limit), it->second.high_net};
}

std::pair<std::vector<ConsoleEntry>, uint64_t> DevHub::console(const std::string& tab, const ConsoleQuery& q) const {
  std::vector<ConsoleEntry> out;
  std::lock_guard lock(mu_);
  auto it = logs_.find(tab);
  if (it == logs_.end()) return {out, 0};
  for (const auto& e : it->second.con) {
    if (e.seq <= q.since) continue;
    if (q.levels && std::find(q.levels->begin(), q.levels->end(), e.level) == q.levels->end()) continue;
    if (q.seq && e.seq != *q.seq) continue;
    out.push_back(e);
  }
  // As in network(), the cursor covers the whole console log, whatever the filters or the limit
  // left out.
  return {newest(std::move(out), q.limit), it->second.high_con};
}

NetworkStats DevHub::stats(const std::string& tab) const {
  struct Acc {
    std::vector<double> d;
    uint64_t errors = 0;
    double bytes = 0;
  };
  NetworkStats out;
  std::map<std::string, Acc> groups;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(tab);
    if (it == logs_.end()) return out;
    out.requests = it->second.net.size();
    out.dropped = it->second.dropped_net;
    const auto& locations = it->second.locations;
    for (const auto& e : it->second.net) {
      auto at = locations.find(e.seq);
      std::string key = endpoint_verb(e) + " ";
      // The location worked out at ingest is reused to avoid parsing the URL under the lock; the
      // parse is a fallback.
      key += at != locations.end() ? at->second : endpoint_location(e.url);
      Acc& a = groups[key];
      a.d.push_back(e.durationMs);
      if (capture::is_failed(e)) ++a.errors;
      if (e.timing) a.bytes += e.timing->transferSize;
    }
  }
  for (auto& [key, a] : groups) {
    // Sorted for rank, and so that the last value is the maximum. A group exists only once an
    // entry was added, so it is never empty here.
    std::sort(a.d.begin(), a.d.end());
    out.endpoints.push_back({key, a.d.size(), a.errors, rank(a.d, 0.5), rank(a.d, 0.95), a.d.back(), a.bytes});
  }
  // Busiest endpoints first, then the slower p95. The map yields keys in order and the sort is
  // stable, so remaining ties stay alphabetical.
  std::stable_sort(out.endpoints.begin(), out.endpoints.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.p95Ms > b.p95Ms;
  });
  // Only the endpoint list is cut; requests still counts the whole log.
  if (out.endpoints.size() > 100) out.endpoints.resize(100);
  return out;
}

// Returns one shared mutex per tab, made on first use. The shared pointer keeps it alive for its
// holder, and forget and clear_keeping_feed leave cycles_ alone, so later callers get the same
// mutex.
std::shared_ptr<base::AsyncMutex> DevHub::cycle_lock(const std::string& tab) {
  std::lock_guard lock(mu_);
  auto& m = cycles_[tab];
  if (!m) m = std::make_shared<base::AsyncMutex>();
  return m;
}

void DevHub::forget_log(const std::string& tab) {
  std::lock_guard lock(mu_);
  logs_.erase(tab);
}

// Each store is cleared in turn under its own lock, never two at once. forget_log locks mu_
// itself, so it must not be called with mu_ held.
void DevHub::forget(const std::string& tab) {
  forget_log(tab);
  errors_.forget(tab);
  feed_->forget(tab);
  std::lock_guard lock(perf_mu_);
  book_.remove_tab(tab);
}

void DevHub::ingest_perf(const std::string& tab, const std::vector<perf::PerfRecord>& records) {
  std::lock_guard lock(perf_mu_);
  for (const auto& r : records) book_.put(tab, r);
}

std::vector<perf::PerfRecord> DevHub::perf(const std::string& tab) const {
  std::lock_guard lock(perf_mu_);
  return book_.list(tab);
}

std::vector<perf::PerfSample> DevHub::perf_history(std::string_view url, size_t limit) const {
  std::lock_guard lock(perf_mu_);
  return book_.history().get(url, limit);
}

void DevHub::clear_keeping_feed(const std::function<bool(const std::string&)>& keep) {
  {
    std::lock_guard lock(mu_);
    logs_.clear();
  }
  errors_.clear_all();
  // An empty function leaves the feed untouched; otherwise it decides which tabs the feed retains.
  // Logs, errors and the perf book are cleared either way.
  if (keep) feed_->retain(keep);
  std::lock_guard lock(perf_mu_);
  book_.clear();
}

}  // namespace devtools::capture

namespace devtools::hub {

Json to_json(const EndpointStats& s) {
  Json o = Json::object();
  o["endpoint"] = s.endpoint;
  o["count"] = s.count;
  o["errors"] = s.errors;
  o["p50Ms"] = s.p50Ms;
  o["p95Ms"] = s.p95Ms;
  o["maxMs"] = s.maxMs;
  o["totalBytes"] = s.totalBytes;
  return o;
}

Json to_json(const NetworkStats& s) {
  // The array keeps the order that stats() chose and is present, though empty, for a tab without
  // entries.
  Json eps = Json::array();
  for (const auto& e : s.endpoints) eps.push_back(to_json(e));
  Json o = Json::object();
  o["requests"] = s.requests;
  o["dropped"] = s.dropped;
  o["endpoints"] = std::move(eps);
  return o;
}

}  // namespace devtools::hub
