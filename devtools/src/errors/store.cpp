/*
 * Keeps the error groups of each tab in memory, with the details of the latest event and a few
 * recent samples per group. Every event taken in draws the next number of its tab, and a group
 * carries the number of its last event. Readers pass the number they have reached to get what
 * changed after it, and unseen groups are found by comparing with the tab's seen mark. The public
 * methods take the one mutex and hand out copies, so callers hold nothing that a later change
 * could touch. The JSON forms of these results follow at the end.
 */
#include "devtools/errors/store.h"

#include <algorithm>

#include "base/utf8.h"
#include "devtools/errors/fingerprint.h"

namespace devtools::errors {
namespace {

std::string first_chars(std::string_view t, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < t.size() && count < n; ++count)
    i += static_cast<unsigned char>(t[i]) < 0x80 ? 1 : base::utf8::decode(t, i).len;
  return std::string(t.substr(0, i));
}

// An empty optional leaves its key out instead of writing null.
void put_opt(Json& o, const char* key, const auto& v) {
  if (v) o[key] = *v;
}

}  // namespace

// Takes no lock itself, so the caller must hold mu_. It counts groups, not events: a group that
// changed five times since the mark adds one.
uint64_t ErrorStore::unseen_of(const TabErrors& t) {
  uint64_t n = 0;
  for (const auto& [id, e] : t.groups)
    if (e.group.seq > t.seen) ++n;
  return n;
}

std::vector<ErrorGroup> ErrorStore::ingest(const std::string& tab, std::vector<ErrorEvent> events) {
  // Returning here keeps an empty batch from creating an entry for the tab.
  if (events.empty()) return {};
  std::lock_guard lock(mu_);
  auto [it, added] = tabs_.try_emplace(tab);
  TabErrors& t = it->second;
  // A new or returning tab starts from the highest number used by any tab. If it was forgotten at
  // 7 while another reached 9, its next event gets 10, so a reader still asking from 7 doesn't
  // miss it.
  if (added) t.seq = t.seen = high_;
  const uint64_t before = t.seq;  // every group this call touches ends above it
  for (ErrorEvent& ev : events) {
    std::string id = group_id(ev);
    uint64_t seq = ++t.seq;
    high_ = std::max(high_, seq);
    // The id and the sample must be made before the branches below, which move the fields out of
    // `ev`.
    Sample sample{ev.ts,
                  ev.pageUrl,
                  first_chars(ev.message, 300),
                  ev.request ? ev.request->status : std::nullopt,
                  ev.request ? ev.request->durationMs : std::nullopt,
                  ev.action};
    if (auto g = t.groups.find(id); g != t.groups.end()) {
      ErrorGroup& grp = g->second.group;
      ++grp.count;
      grp.seq = seq;
      grp.firstTs = std::min(grp.firstTs, ev.ts);
      // Events can come out of order. An older one still raises the count and the number and
      // leaves a sample, but the details shown stay those of the latest time; on a tie the later
      // arrival wins.
      if (ev.ts >= grp.lastTs) {
        grp.lastTs = ev.ts;
        grp.message = std::move(ev.message);
        grp.pageUrl = std::move(ev.pageUrl);
        grp.stack = std::move(ev.stack);
        grp.request = std::move(ev.request);
        grp.action = std::move(ev.action);
        // An unchanged place keeps the old source object, and with it the resolved position
        // set_resolved may have stored there.
        if (!(grp.source && ev.source && grp.source->same_place(*ev.source))) grp.source = std::move(ev.source);
      }
      auto& samples = g->second.samples;
      if (samples.size() >= kMaxSamples) samples.pop_front();
      samples.push_back(std::move(sample));
    } else {
      // The group that has gone longest without a change makes room before the new one goes in. It
      // may be one touched earlier in this same call, which is then missing from the result.
      if (t.groups.size() >= kMaxGroups) {
        auto oldest = std::min_element(t.groups.begin(), t.groups.end(), [](const auto& a, const auto& b) {
          return a.second.group.seq < b.second.group.seq;
        });
        t.groups.erase(oldest);
      }
      Entry e;
      e.group.id = id;
      e.group.seq = seq;
      e.group.kind = ev.kind;
      e.group.count = 1;
      e.group.firstTs = e.group.lastTs = ev.ts;
      e.group.message = std::move(ev.message);
      e.group.pageUrl = std::move(ev.pageUrl);
      e.group.source = std::move(ev.source);
      e.group.stack = std::move(ev.stack);
      e.group.request = std::move(ev.request);
      e.group.action = std::move(ev.action);
      e.samples.push_back(std::move(sample));
      t.groups.emplace(std::move(id), std::move(e));
    }
  }
  // In the order of their last change.
  std::vector<const ErrorGroup*> touched;
  // A group hit several times appears once, in its final state. The pointers hold because the map
  // isn't changed again before the copies are made.
  for (const auto& [id, e] : t.groups)
    if (e.group.seq > before) touched.push_back(&e.group);
  std::sort(touched.begin(), touched.end(), [](const auto* a, const auto* b) { return a->seq < b->seq; });
  std::vector<ErrorGroup> out;
  out.reserve(touched.size());
  for (const auto* g : touched) out.push_back(*g);
  return out;
}

// Groups come newest change first, the reverse of what ingest returns. An unknown tab gives an
// empty list and nextSeq 0.
ErrorList ErrorStore::list(const std::string& tab, uint64_t since) const {
  std::lock_guard lock(mu_);
  ErrorList out{tab, {}, 0};
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return out;
  for (const auto& [id, e] : it->second.groups)
    if (e.group.seq > since) out.groups.push_back(e.group);
  std::sort(out.groups.begin(), out.groups.end(), [](const auto& a, const auto& b) { return a.seq > b.seq; });
  // The tab's counter, not the highest number in the list, so it moves on even when no group is
  // returned. Passing it back as `since` yields just later changes.
  out.nextSeq = it->second.seq;
  return out;
}

std::optional<ErrorDetail> ErrorStore::detail(const std::string& tab, const std::string& group_id) const {
  std::lock_guard lock(mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return std::nullopt;
  auto g = it->second.groups.find(group_id);
  if (g == it->second.groups.end()) return std::nullopt;
  return ErrorDetail{g->second.group, {g->second.samples.begin(), g->second.samples.end()}};
}

// The first number is all groups of the tab, the second the unseen ones; neither adds up
// occurrences.
std::pair<uint64_t, uint64_t> ErrorStore::counts(const std::string& tab) const {
  std::lock_guard lock(mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return {0, 0};
  return {it->second.groups.size(), unseen_of(it->second)};
}

std::vector<TabErrorSummary> ErrorStore::summary() const {
  std::lock_guard lock(mu_);
  std::vector<TabErrorSummary> out;
  for (const auto& [tab, t] : tabs_) out.push_back({tab, t.groups.size(), unseen_of(t)});
  return out;
}

void ErrorStore::mark_seen(const std::string& tab) {
  std::lock_guard lock(mu_);
  if (auto it = tabs_.find(tab); it != tabs_.end()) it->second.seen = it->second.seq;
}

// The counter is kept, so events after a clear get numbers above those readers already hold.
void ErrorStore::clear(const std::string& tab) {
  std::lock_guard lock(mu_);
  if (auto it = tabs_.find(tab); it != tabs_.end()) {
    it->second.groups.clear();
    it->second.seen = it->second.seq;
  }
}

// high_ survives this, and forget as well, which lets tabs that come back continue above their old
// numbers.
void ErrorStore::clear_all() {
  std::lock_guard lock(mu_);
  tabs_.clear();
}

void ErrorStore::forget(const std::string& tab) {
  std::lock_guard lock(mu_);
  tabs_.erase(tab);
}

// `at` is the place that was looked up. If the tab or group has gone, or the group has since taken
// a source elsewhere, the result is dropped and not pinned to the wrong place.
void ErrorStore::set_resolved(const std::string& tab, const std::string& group_id, const SourceLoc& at,
                              ResolvedSource resolved) {
  std::lock_guard lock(mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return;
  auto g = it->second.groups.find(group_id);
  if (g == it->second.groups.end()) return;
  auto& src = g->second.group.source;
  if (src && src->same_place(at)) src->resolved = std::move(resolved);
}

Json to_json(const ErrorGroup& g) {
  Json o = Json::object();
  o["id"] = g.id;
  o["seq"] = g.seq;
  o["kind"] = kind_name(g.kind);
  o["message"] = g.message;
  o["count"] = g.count;
  o["firstTs"] = g.firstTs;
  o["lastTs"] = g.lastTs;
  o["pageUrl"] = g.pageUrl;
  // Source, request and action need their own conversion, so they can't go through put_opt.
  if (g.source) o["source"] = to_json(*g.source);
  put_opt(o, "stack", g.stack);
  if (g.request) o["request"] = to_json(*g.request);
  if (g.action) o["action"] = to_json(*g.action);
  return o;
}

Json to_json(const Sample& s) {
  Json o = Json::object();
  o["ts"] = s.ts;
  o["pageUrl"] = s.pageUrl;
  o["message"] = s.message;
  put_opt(o, "status", s.status);
  put_opt(o, "durationMs", s.durationMs);
  if (s.action) o["action"] = to_json(*s.action);
  return o;
}

Json to_json(const ErrorList& l) {
  Json groups = Json::array();
  for (const auto& g : l.groups) groups.push_back(to_json(g));
  Json o = Json::object();
  o["tabId"] = l.tabId;
  o["groups"] = std::move(groups);
  o["nextSeq"] = l.nextSeq;
  return o;
}

Json to_json(const TabErrorSummary& s) {
  Json o = Json::object();
  o["tabId"] = s.tabId;
  o["total"] = s.total;
  o["unseen"] = s.unseen;
  return o;
}

}  // namespace devtools::errors
