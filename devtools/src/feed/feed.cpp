/*
 * Holds a recent activity feed for each browser tab: requests, console rows, navigations and
 * performance records in capped queues. Rows draw numbers from a counter the tabs share, unless
 * they arrive numbered, and readers ask for rows above the number they last saw. Adding a request,
 * console row or performance record to a tab also puts a copy into an Activity, a batch of changes
 * that can be merged with others and written out as JSON. One mutex guards the map of tabs and a
 * second one the performance history, which outlives the tabs. Error events are also sorted into
 * links that tie their group ids to matching rows.
 */
#include "devtools/feed/feed.h"

#include <algorithm>
#include <cstdlib>

#include "devtools/capture/text.h"
#include "devtools/errors/fingerprint.h"
#include "devtools/hub/hub.h"

namespace devtools::feed {
namespace {

using base::json::Json;

// The oldest entry goes first. `cap` must be at least 1, since with 0 the first call would pop
// from an empty queue.
template <class T>
void push_capped(std::deque<T>& q, T value, size_t cap) {
  if (q.size() >= cap) q.pop_front();
  q.push_back(std::move(value));
}

template <class T>
void put_opt(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

Json headers(const HeaderList& list) {
  Json a = Json::array();
  // Name and value go out as pairs in a list, not as keys of an object, so order and repeated
  // names such as Set-Cookie survive.
  for (const auto& [name, value] : list) a.push_back(Json::array({name, value}));
  return a;
}

// Leaves the rows in queue order; by_number is the one to use where that can differ from number
// order.
template <class T>
std::vector<T> after(const std::deque<T>& q, uint64_t since) {
  std::vector<T> out;
  for (const auto& x : q)
    if (x.seq > since) out.push_back(x);
  return out;
}

template <class T>
void keep_last(std::vector<T>& v, size_t n) {
  if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<ptrdiff_t>(n));
}

// Copies of the rows after `since` in number order, the last `n` of them;
// only the rows handed out are copied.
template <class T>
std::vector<T> by_number(const std::deque<T>& q, uint64_t since, size_t n) {
  std::vector<const T*> picked;
  picked.reserve(q.size());
  for (const auto& x : q)
    if (x.seq > since) picked.push_back(&x);
  // Sorting is needed because a row can be stored with a number it already had, behind rows with
  // higher ones. The pointers are good only while the queue is unchanged, so callers hold the tab
  // lock throughout.
  std::stable_sort(picked.begin(), picked.end(), [](const T* a, const T* b) { return a->seq < b->seq; });
  keep_last(picked, n);
  std::vector<T> out;
  out.reserve(picked.size());
  for (const T* x : picked) out.push_back(*x);
  return out;
}

}  // namespace

std::string_view kind_name(RequestKind kind) {
  // Indexed by the enum's numeric value: a new RequestKind needs its name at the same position.
  static constexpr std::string_view kNames[] = {"fetch",      "xhr",   "document", "script",
                                                "stylesheet", "image", "font",     "other"};
  return kNames[static_cast<int>(kind)];
}

Json to_json(const PhaseTiming& t) {
  Json o = Json::object();
  put_opt(o, "queueMs", t.queue_ms);
  put_opt(o, "dnsMs", t.dns_ms);
  put_opt(o, "connectMs", t.connect_ms);
  put_opt(o, "tlsMs", t.tls_ms);
  put_opt(o, "ttfbMs", t.ttfb_ms);
  put_opt(o, "downloadMs", t.download_ms);
  // Written only when true, so a missing key means false.
  if (t.restricted) o["restricted"] = true;
  return o;
}

Json to_json(const NavMark& m) {
  return Json{
      {"seq", m.seq}, {"navId", m.nav_id}, {"url", m.url}, {"ts", m.ts}, {"kind", capture::nav_kind_name(m.kind)}};
}

Json to_json(const NetRequest& r) {
  Json o = Json::object();
  o["seq"] = r.seq;
  o["id"] = r.id;
  o["navId"] = r.nav_id;
  o["method"] = r.method;
  o["url"] = r.url;
  put_opt(o, "status", r.status);
  put_opt(o, "statusText", r.status_text);
  o["kind"] = kind_name(r.kind);
  o["startTs"] = r.start_ts;
  put_opt(o, "durationMs", r.duration_ms);
  put_opt(o, "sizeBytes", r.size_bytes);
  o["pending"] = r.pending;
  put_opt(o, "failed", r.failed);
  o["requestHeaders"] = headers(r.request_headers);
  o["responseHeaders"] = headers(r.response_headers);
  put_opt(o, "requestBodyPreview", r.request_body_preview);
  put_opt(o, "responseBodyPreview", r.response_body_preview);
  // A list that is set but empty still gives an empty array; only an unset one leaves the key out.
  if (r.server_timing) {
    Json list = Json::array();
    for (const auto& t : *r.server_timing) list.push_back(errors::to_json(t));
    o["serverTiming"] = std::move(list);
  }
  if (r.timing) o["timing"] = to_json(*r.timing);
  if (r.action) o["action"] = errors::to_json(*r.action);
  put_opt(o, "initiator", r.initiator);
  put_opt(o, "errorGroupId", r.error_group_id);
  return o;
}

Json to_json(const FeedConsoleEntry& e) {
  Json o = Json::object();
  o["seq"] = e.seq;
  o["navId"] = e.nav_id;
  o["level"] = capture::level_name(e.level);
  o["text"] = e.text;
  o["ts"] = e.ts;
  if (e.source) o["source"] = Json{{"url", e.source->url}, {"line", e.source->line}, {"col", e.source->col}};
  put_opt(o, "stack", e.stack);
  o["pageUrl"] = e.page_url;
  o["count"] = e.count;
  put_opt(o, "errorGroupId", e.error_group_id);
  return o;
}

// Keeps one row per id. A request reported first as pending and then as finished goes out once, in
// its last state and at the end of the list.
void Activity::put_request(NetRequest row) {
  std::erase_if(requests, [&](const NetRequest& r) { return r.id == row.id; });
  requests.push_back(std::move(row));
}

void Activity::put_perf(PerfRecord record) {
  std::erase_if(perf, [&](const PerfRecord& r) { return r.id == record.id; });
  perf.push_back(std::move(record));
}

// `other` counts as the later batch: its requests and performance records replace those with the
// same id, while console rows and navigations are simply appended.
void Activity::merge(Activity other) {
  for (auto& r : other.requests) put_request(std::move(r));
  for (auto& e : other.entries) entries.push_back(std::move(e));
  for (auto& n : other.navigations) navigations.push_back(std::move(n));
  for (auto& p : other.perf) put_perf(std::move(p));
}

// Empty lists write no key, and other keys already in `object` stay as they are.
void Activity::write_into(Json& object) const {
  auto list = [](const auto& items) {
    Json a = Json::array();
    for (const auto& x : items) a.push_back(to_json(x));
    return a;
  };
  if (!requests.empty()) object["requests"] = list(requests);
  if (!entries.empty()) object["entries"] = list(entries);
  if (!navigations.empty()) object["navigations"] = list(navigations);
  if (!perf.empty()) {
    Json a = Json::array();
    for (const auto& r : perf) a.push_back(perf::to_json(r));
    object["perf"] = std::move(a);
  }
}

// Sorts events by what can identify the matching row: the URL for resources, time and kind for
// script errors, and method, URL and time for requests. Request-based events without a request
// have nothing to match on and are skipped. The ids come from the same group_id that ErrorStore
// uses, so they name the groups stored there.
ErrorLinks ErrorLinks::of(const std::vector<errors::ErrorEvent>& events) {
  using errors::ErrorKind;
  ErrorLinks links;
  for (const auto& e : events) {
    std::string group = errors::group_id(e);
    switch (e.kind) {
      case ErrorKind::Resource:
        if (e.request) links.resources.push_back({e.request->url, std::move(group)});
        break;
      case ErrorKind::Console:
      case ErrorKind::Exception:
      case ErrorKind::Rejection:
        links.errors.push_back({e.ts, e.kind, std::move(group)});
        break;
      case ErrorKind::Http:
      case ErrorKind::Network:
      case ErrorKind::Slow:
        if (e.request) links.requests.push_back({e.request->method, e.request->url, e.ts, std::move(group)});
        break;
    }
  }
  return links;
}

// Number 0 stands for "not numbered yet" and draws a fresh one; any other is kept and only noted.
// The queue takes a copy first because the row is then moved into the activity.
void TabFeed::add_console(FeedConsoleEntry row, Activity& activity) {
  if (row.seq == 0)
    row.seq = draw();
  else
    note(row.seq);
  push_capped(console, row, kConsole);
  activity.entries.push_back(std::move(row));
}

void TabFeed::keep_resource_link(std::string link_url, std::string group_id) {
  push_capped(resource_links, {std::move(link_url), std::move(group_id)}, kResourceLinks);
}

void TabFeed::keep_pending_timing(PendingTiming timing) {
  push_capped(pending_timings, std::move(timing), kPendingTimings);
}

// The tabs of a DevFeed share the counter, so the numbers within one tab rise but can have gaps.
uint64_t TabFeed::draw() {
  uint64_t n = seq->next();
  note(n);
  return n;
}

NavMark TabFeed::push_nav(uint64_t number, NavKind kind, std::string mark_url, int64_t ts) {
  // Raised before use, so ids start at 1 and a count of 0 means the tab has had no navigation. It
  // goes on counting when old marks drop out of the queue.
  ++nav_count;
  if (number == 0)
    number = draw();
  else
    note(number);
  // Must come before the move into the mark below, which leaves `mark_url` without its text.
  url = mark_url;
  NavMark mark{number, nav_count, std::move(mark_url), ts, kind};
  push_capped(navs, mark, kNavs);
  return mark;
}

void TabFeed::put_request(NetRequest row, Activity& activity) {
  // Removing the earlier version first keeps an update from filling a second slot. The row then
  // joins the end of the queue even if it keeps an older number, which is why network() sorts.
  std::erase_if(requests, [&](const NetRequest& r) { return r.id == row.id; });
  if (row.seq == 0)
    row.seq = draw();
  else
    note(row.seq);
  push_capped(requests, row, kRequests);
  activity.put_request(std::move(row));
}

void TabFeed::put_perf(PerfRecord record, Activity& activity) {
  std::optional<uint64_t> nav;
  // A record may be stamped slightly before the page load it belongs to. With loads at 400 (id 2)
  // and 1000 (id 3), a record at 999 gets id 3 here, where nav_at alone would pick 2. Spa marks
  // are left out of this near match.
  for (auto it = navs.rbegin(); it != navs.rend() && !nav; ++it)
    if (it->kind != NavKind::Spa && std::llabs(it->ts - record.ts) <= 2) nav = it->nav_id;
  record.nav_id = nav ? *nav : nav_at(record.ts);
  for (const auto& stored : perf)
    if (stored.id == record.id) {
      // The two fields that differ on every report are evened out before comparing. If nothing
      // else changed, the record draws no number and isn't sent again.
      PerfRecord probe = stored;
      probe.seq = record.seq;
      probe.updated_ts = record.updated_ts;
      if (probe == record) return;
      break;
    }
  record.seq = draw();
  // perf::upsert works on a vector, so the queue is copied out and back. The number must be drawn
  // before this, as the stored copy carries it too.
  std::vector<PerfRecord> list(perf.begin(), perf.end());
  perf::upsert(list, record);
  perf.assign(list.begin(), list.end());
  activity.put_perf(std::move(record));
}

// Finds the newest mark at or before `t`. With marks at 100 (id 4) and 200 (id 5), 150 gives 4,
// and so does 50, since a time before all kept marks falls to the oldest. With no marks left it is
// the latest id given out.
uint64_t TabFeed::nav_at(int64_t t) const {
  for (auto it = navs.rbegin(); it != navs.rend(); ++it)
    if (it->ts <= t) return it->nav_id;
  return navs.empty() ? nav_count : navs.front().nav_id;
}

// The match is exact and case-sensitive; unknown text gives no value instead of falling back to
// All.
std::optional<ClearWhat> parse_clear(std::string_view text) {
  if (text == "network") return ClearWhat::Network;
  if (text == "console") return ClearWhat::Console;
  if (text == "perf") return ClearWhat::Perf;
  if (text == "all") return ClearWhat::All;
  return std::nullopt;
}

std::shared_ptr<DevFeed> DevFeed::with_counter(std::shared_ptr<hub::SeqCounter> counter) {
  return std::make_shared<DevFeed>(std::move(counter));
}

// Creates the feed on first use, so the caller must hold tabs_mu_ and use the reference only under
// it. The read methods search the map themselves, as asking about a tab should not create it.
TabFeed& DevFeed::tab_feed(const std::string& tab) {
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) it = tabs_.emplace(tab, TabFeed(seq_)).first;
  return it->second;
}

// Gives a tab its first mark when none has been recorded. The test is on nav_count and not on the
// queue, so clearing the marks doesn't bring about a second one. The URL goes through redact_url
// before it is stored.
std::optional<NavMark> DevFeed::ensure_nav(const std::string& tab, std::string_view url, int64_t ts) {
  std::lock_guard lock(tabs_mu_);
  TabFeed& f = tab_feed(tab);
  if (f.nav_count != 0) return std::nullopt;
  return f.push_nav(0, NavKind::Load, capture::redact_url(url), ts);
}

std::vector<NavMark> DevFeed::navigations(const std::string& tab, uint64_t since) const {
  std::lock_guard lock(tabs_mu_);
  auto it = tabs_.find(tab);
  return it == tabs_.end() ? std::vector<NavMark>() : after(it->second.navs, since);
}

std::pair<std::vector<NetRequest>, uint64_t> DevFeed::network(const std::string& tab, uint64_t since,
                                                              std::optional<size_t> limit) const {
  std::lock_guard lock(tabs_mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return {{}, 0};
  // A limit of 0 is raised to 1. The number returned beside the rows is the tab's last over all
  // its lists, so it can be higher than that of the newest request.
  return {by_number(it->second.requests, since, limit ? std::max<size_t>(*limit, 1) : TabFeed::kRequests),
          it->second.last_seq};
}

std::pair<std::vector<FeedConsoleEntry>, uint64_t> DevFeed::console(const std::string& tab, uint64_t since,
                                                                    std::optional<size_t> limit) const {
  std::lock_guard lock(tabs_mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return {{}, 0};
  auto rows = after(it->second.console, since);
  // The cut comes after the filter, so a limit of 10 means the last ten rows above `since`, in the
  // order they arrived.
  keep_last(rows, limit ? std::max<size_t>(*limit, 1) : TabFeed::kConsole);
  return {std::move(rows), it->second.last_seq};
}

std::pair<std::vector<PerfRecord>, uint64_t> DevFeed::perf(const std::string& tab, uint64_t since) const {
  std::lock_guard lock(tabs_mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return {{}, 0};
  return {by_number(it->second.perf, since, SIZE_MAX), it->second.last_seq};
}

std::vector<perf::PerfSample> DevFeed::perf_history(std::string_view url, size_t limit) const {
  std::lock_guard lock(history_mu_);
  return history_.get(url, limit);
}

// The history has its own lock and is not touched by clear or forget, so samples remain for
// comparison after their tab is gone.
void DevFeed::remember_perf(const std::string& tab, const std::vector<PerfRecord>& records) {
  if (records.empty()) return;
  std::lock_guard lock(history_mu_);
  for (const auto& r : records) history_.put(tab, r);
}

// The feed itself stays with its navigation count and last number, so later rows carry on from
// there. Only forget drops those too.
void DevFeed::clear(const std::string& tab, ClearWhat what) {
  std::lock_guard lock(tabs_mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return;
  TabFeed& f = it->second;
  // The comma puts both calls under the one condition; a semicolon there would clear the pending
  // timings whatever was asked for.
  if (what == ClearWhat::Network || what == ClearWhat::All) f.requests.clear(), f.pending_timings.clear();
  if (what == ClearWhat::Console || what == ClearWhat::All) f.console.clear();
  if (what == ClearWhat::Perf || what == ClearWhat::All) f.perf.clear();
  if (what == ClearWhat::All) f.navs.clear();
}

void DevFeed::forget(const std::string& tab) {
  std::lock_guard lock(tabs_mu_);
  tabs_.erase(tab);
}

// `keep` runs for each tab with tabs_mu_ held, so it should be quick and not call back into this
// object.
void DevFeed::retain(const std::function<bool(const std::string&)>& keep) {
  std::lock_guard lock(tabs_mu_);
  std::erase_if(tabs_, [&](const auto& entry) { return !keep(entry.first); });
}

}  // namespace devtools::feed
