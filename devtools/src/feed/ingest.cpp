/*
 * Turns what was drained from a page into rows of a tab's feed and returns an Activity describing
 * the batch. ingest_page applies navigations first, because later rows ask nav_at which navigation
 * they belong to, then pending calls, finished calls and console lines. ingest_resources handles
 * perf data and resource entries. The two meet over fetch and XHR timings: whichever side arrives
 * first waits in the TabFeed, as a row without timing or as a pending timing, until the other
 * claims it. Both edit the TabFeed under tabs_mu_ and call remember_perf once that lock is
 * released.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "devtools/capture/text.h"
#include "devtools/feed/feed.h"
#include "devtools/perf/snapshot.h"
#include "devtools/redact.h"

namespace devtools::feed {
namespace {

using capture::NetworkEntry;
using capture::Timing;

constexpr size_t kPreviewBytes = 8192;
constexpr size_t kServerTimings = 16;
constexpr int64_t kConsoleLinkMs = 50;

// Without detail the phases keep their defaults and restricted is set, so a reader can tell
// unknown phases from measured ones.
PhaseTiming phases(const Timing& t) {
  if (!t.detailed) return PhaseTiming{.restricted = true};
  return PhaseTiming{t.queue, t.dns, t.connect, t.tls, t.ttfb, t.download, false};
}

// The first positive size wins, in the order transfer, encoded, decoded: 0, 1200 and 5000 give
// 1200. With none positive the size is unknown rather than zero.
std::optional<double> size_of(const Timing& t) {
  for (double v : {t.transferSize, t.encodedBodySize, t.decodedBodySize})
    if (v > 0) return v;
  return std::nullopt;
}

// Names are compared exactly, so the lowercase names passed in this file match only headers stored
// in lowercase. The pointer refers into the list and must not outlive it.
const std::string* header(const HeaderList& list, std::string_view name) {
  for (const auto& [n, v] : list)
    if (n == name) return &v;
  return nullptr;
}

std::optional<double> content_length(const HeaderList& list) {
  const std::string* v = header(list, "content-length");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // Only digits and at most one dot get through, which keeps strtod from seeing signs, exponents
  // or hex. " 1200 " gives 1200, while "-5" and "12, 12" give nullopt.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
      std::count(s.begin(), s.end(), '.') > 1 || s == ".")
    return std::nullopt;
  double x = std::strtod(std::string(s).c_str(), nullptr);
  // A long enough run of digits still overflows strtod to infinity, which is turned away here.
  if (!std::isfinite(x) || x < 0) return std::nullopt;
  return x;
}

std::optional<std::string_view> extension(std::string_view url) {
  // Query and fragment are cut first so that a dot inside them is not taken for the extension's:
  // "/app.js?v=1.2" gives "js".
  url = url.substr(0, url.find_first_of("?#"));
  size_t dot = url.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = url.substr(dot + 1);
  if (ext.find('/') != std::string_view::npos) return std::nullopt;
  return ext;
}

// Takes the request link nearest the end of the call.
std::optional<std::string> take_request_link(ErrorLinks& links, const NetRequest& row, int64_t end) {
  auto best = links.requests.end();
  uint64_t best_distance = 0;
  for (auto it = links.requests.begin(); it != links.requests.end(); ++it) {
    if (it->method != row.method || it->url != row.url) continue;
    int64_t lo = std::min(it->ts, end), hi = std::max(it->ts, end);
    // Unsigned subtraction of the smaller from the larger gives the right distance even where the
    // signed difference would overflow.
    uint64_t d = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    // The comparison is strict, so of two equally near links the earlier one in the list is taken.
    if (best == links.requests.end() || d < best_distance) best = it, best_distance = d;
  }
  if (best == links.requests.end()) return std::nullopt;
  std::string id = std::move(best->group_id);
  // A used link is removed, so a repeated call with the same method and URL takes the next nearest
  // link or none.
  links.requests.erase(best);
  return id;
}

std::optional<std::string> take_console_link(ErrorLinks& links, const capture::ConsoleEntry& e) {
  using errors::ErrorKind;
  ErrorKind wanted = e.kind == "uncaught"             ? ErrorKind::Exception
                     : e.kind == "unhandledrejection" ? ErrorKind::Rejection
                                                      : ErrorKind::Console;
  for (auto it = links.errors.begin(); it != links.errors.end(); ++it) {
    int64_t lo = std::min(it->ts, e.ts), hi = std::max(it->ts, e.ts);
    // The first link of the wanted kind within 50 ms on either side is taken, not the nearest: an
    // entry at 1050 matches an error at 1000, one at 1051 does not.
    if (it->kind == wanted && static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) <= kConsoleLinkMs) {
      std::string id = std::move(it->group_id);
      links.errors.erase(it);
      return id;
    }
  }
  return std::nullopt;
}

std::optional<ConsoleSource> console_source(const capture::ConsoleEntry& e) {
  // The entry's own source needs both file and line to count; a missing column becomes 0.
  // Otherwise the recorded caller is used.
  if (e.source && e.line) return ConsoleSource{*e.source, *e.line, e.column.value_or(0)};
  if (e.caller) return ConsoleSource{e.caller->url, e.caller->line, e.caller->col};
  return std::nullopt;
}

// Pending rows of earlier navigations end when a page loads.
void cancel_pending_before(TabFeed& f, uint64_t nav_id, Activity& activity) {
  // Rows are copied out before any is put back, so put_request cannot disturb the loop over
  // f.requests.
  std::vector<NetRequest> ended;
  for (const auto& r : f.requests)
    if (r.pending && r.nav_id < nav_id) ended.push_back(r);
  for (auto& r : ended) {
    r.failed = "canceled: the page navigated away";
    r.pending = false;
    r.seq = 0;
    f.put_request(std::move(r), activity);
  }
}

void relink_perf(TabFeed& f, const NavMark& mark, Activity& activity) {
  // Records within 2 ms of the mark but filed under another navigation are put again: for a mark
  // at 1000, those from 998 to 1002. They are copied first, as put_perf works on the same feed.
  std::vector<PerfRecord> moved;
  for (const auto& r : f.perf)
    if (std::llabs(r.ts - mark.ts) <= 2 && r.nav_id != mark.nav_id) moved.push_back(r);
  for (auto& r : moved) f.put_perf(std::move(r), activity);
}

}  // namespace

std::string body_preview(std::string_view body) {
  if (body.size() <= kPreviewBytes) return std::string(body);
  // The cut moves back over UTF-8 continuation bytes so that no character is split. With a
  // three-byte character at 8190, bytes 8192 and 8191 are continuations, so the cut lands on 8190
  // and the character is dropped whole.
  size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xc0) == 0x80) --cut;
  return fmt::format("{}\u2026", body.substr(0, cut));
}

RequestKind resource_kind(std::string_view initiator, std::string_view url) {
  if (initiator == "img" || initiator == "image") return RequestKind::Image;
  if (initiator == "frame" || initiator == "iframe" || initiator == "navigation") return RequestKind::Document;
  if (initiator == "script") return RequestKind::Script;
  // A "link" initiator also loads fonts, icons and scripts, so the extension is tried first and
  // Stylesheet is just the fallback: "/a.woff2" gives Font, "/theme" gives Stylesheet.
  RequestKind fallback = initiator == "link" ? RequestKind::Stylesheet : RequestKind::Other;
  auto ext = extension(url);
  if (!ext) return fallback;
  std::string e(*ext);
  std::transform(e.begin(), e.end(), e.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  static const std::pair<std::vector<std::string_view>, RequestKind> kByExt[] = {
      {{"js", "mjs", "cjs"}, RequestKind::Script},
      {{"css"}, RequestKind::Stylesheet},
      {{"png", "jpg", "jpeg", "gif", "svg", "ico", "bmp", "webp", "avif"}, RequestKind::Image},
      {{"ttf", "otf", "eot", "woff", "woff2"}, RequestKind::Font}};
  for (const auto& [names, kind] : kByExt)
    if (std::find(names.begin(), names.end(), e) != names.end()) return kind;
  return fallback;
}

// Builds the row for both stages of a call. While pending, the status, duration, size and failure
// stay unset, since they are known only at the end; headers and body previews are copied in either
// stage.
NetRequest api_request(const NetworkEntry& e, std::string id, uint64_t nav_id, bool pending) {
  NetRequest r;
  r.id = std::move(id);
  r.nav_id = nav_id;
  r.pending = pending;
  r.method = e.method.value_or("GET");
  r.url = e.url;
  // Status 0 means no response was seen, so it is left unset here and may become a failure text
  // below.
  if (!pending && e.status != 0) r.status = e.status;
  if (!pending) r.status_text = e.extra.statusText;
  r.kind = e.kind == capture::NetKind::Xhr ? RequestKind::Xhr : RequestKind::Fetch;
  r.start_ts = e.ts;
  if (!pending) {
    r.duration_ms = e.durationMs;
    if (e.timing) r.size_bytes = size_of(*e.timing);
    // The measured size is preferred; the content-length header is read just when timing gave
    // none.
    if (!r.size_bytes) r.size_bytes = content_length(e.responseHeaders);
    if (e.error)
      r.failed = *e.error;
    else if (e.kind != capture::NetKind::Resource && e.status == 0)
      r.failed = "no response (network error, CORS or canceled)";
  }
  r.request_headers = e.requestHeaders;
  r.response_headers = e.responseHeaders;
  if (e.requestBody) r.request_body_preview = body_preview(*e.requestBody);
  if (e.responseBody) r.response_body_preview = body_preview(*e.responseBody);
  if (const std::string* st = header(e.responseHeaders, "server-timing")) {
    std::vector<errors::ServerTiming> entries;
    std::string_view rest = *st;
    for (;;) {
      size_t comma = rest.find(',');
      // Entries past the sixteenth are stepped over without being parsed, and one that does not
      // parse takes up no place.
      if (entries.size() < kServerTimings)
        if (auto t = errors::parse_server_timing_entry(rest.substr(0, comma))) entries.push_back(std::move(*t));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!entries.empty()) r.server_timing = std::move(entries);
  }
  if (e.timing) r.timing = phases(*e.timing);
  r.action = e.extra.action;
  r.initiator = e.extra.initiator;
  return r;
}

Activity DevFeed::ingest_page(const std::string& tab, const capture::PageDrain& drain, bool feed_full,
                              ErrorLinks& links) {
  Activity activity;
  {
    std::lock_guard lock(tabs_mu_);
    TabFeed& f = tab_feed(tab);
    // Links for resources are kept in the feed because their entries come through
    // ingest_resources, in a separate call.
    for (auto& link : links.resources) f.keep_resource_link(std::move(link.url), std::move(link.group_id));
    links.resources.clear();

    std::vector<const capture::NavEvent*> navs;
    for (const auto& n : drain.navs) navs.push_back(&n);
    // Pointers are sorted, so the const drain stays as it is; navigations with equal times keep
    // their drained order.
    std::stable_sort(navs.begin(), navs.end(), [](const auto* a, const auto* b) { return a->ts < b->ts; });
    for (const auto* n : navs) {
      NavMark mark = f.push_nav(n->seq, n->kind, n->url, n->ts);
      // An Spa navigation keeps the page loaded, so its open calls go on; any other kind ends
      // those of earlier navigations.
      if (mark.kind != NavKind::Spa) {
        cancel_pending_before(f, mark.nav_id, activity);
        relink_perf(f, mark, activity);
      }
      activity.navigations.push_back(std::move(mark));
    }

    if (feed_full) {
      for (const auto& e : drain.pend) {
        if (!e.extra.rid) continue;
        auto stored = std::find_if(f.requests.begin(), f.requests.end(),
                                   [&](const NetRequest& r) { return r.id == *e.extra.rid; });
        // A call that already finished must not turn pending again when its start is reported
        // late.
        if (stored != f.requests.end() && !stored->pending) continue;
        NetRequest row = api_request(e, *e.extra.rid, f.nav_at(e.ts), true);
        row.seq = e.seq;
        f.put_request(std::move(row), activity);
      }
      for (const auto& e : drain.net) {
        // A call without a rid gets a number from row_count, the counter that resource rows use
        // too.
        std::string id = e.extra.rid ? *e.extra.rid : fmt::format("api-{}", ++f.row_count);
        NetRequest row = api_request(e, std::move(id), f.nav_at(e.ts), false);
        row.seq = e.seq;
        // The link is matched against the end of the call: a start at 1000 with 12.6 ms gives
        // 1013.
        int64_t end = e.ts + static_cast<int64_t>(std::round(e.durationMs));
        row.error_group_id = take_request_link(links, row, end);
        if (!row.timing)
          for (auto it = f.pending_timings.rbegin(); it != f.pending_timings.rend(); ++it)
            if (it->url == row.url) {
              row.timing = it->timing;
              if (!row.size_bytes) row.size_bytes = it->size;
              // The search runs backwards to take the newest timing for the URL. next(it).base()
              // is the forward iterator to that same element, which erase needs.
              f.pending_timings.erase(std::next(it).base());
              break;
            }
        f.put_request(std::move(row), activity);
      }

      std::vector<FeedConsoleEntry> rows;
      for (const auto& e : drain.con) {
        FeedConsoleEntry row;
        row.nav_id = f.nav_at(e.ts);
        // The feed's current URL stands in when no mark with the row's nav_id is found.
        row.page_url = f.url;
        for (auto it = f.navs.rbegin(); it != f.navs.rend(); ++it)
          if (it->nav_id == row.nav_id) {
            row.page_url = it->url;
            break;
          }
        row.source = console_source(e);
        row.text = redact::redact_text(e.text);
        if (e.stack) row.stack = redact::redact_text(*e.stack);
        row.level = e.level;
        row.ts = e.ts;
        row.seq = e.seq;
        if (e.level == ConsoleLevel::Error) row.error_group_id = take_console_link(links, e);
        if (!rows.empty()) {
          FeedConsoleEntry& last = rows.back();
          // Consecutive equal lines fold into one row with a count. Texts are compared after
          // redaction. A line that took a link of its own joins only a row of the same group, so
          // its link is not lost.
          if (last.level == row.level && last.text == row.text && last.source == row.source &&
              last.nav_id == row.nav_id && (!row.error_group_id || last.error_group_id == row.error_group_id)) {
            if (last.count != UINT32_MAX) ++last.count;
            continue;
          }
        }
        rows.push_back(std::move(row));
      }
      for (auto& row : rows) f.add_console(std::move(row), activity);
    }
  }
  // Called after the block above has released tabs_mu_.
  remember_perf(tab, activity.perf);
  return activity;
}

Activity DevFeed::ingest_resources(const std::string& tab, const capture::ResourceDrain& drain) {
  Activity activity;
  {
    std::lock_guard lock(tabs_mu_);
    TabFeed& f = tab_feed(tab);
    if (auto record = perf::parse_perf(drain.perf ? &*drain.perf : nullptr, drain.now))
      f.put_perf(std::move(*record), activity);
    for (const auto& e : drain.resources) {
      if (!e.timing) continue;
      PhaseTiming timing = phases(*e.timing);
      std::optional<double> size = size_of(*e.timing);
      const std::string& initiator = e.timing->initiatorType;
      if (initiator == "xmlhttprequest" || initiator == "fetch") {
        // The newest finished fetch or XHR row for the URL that still lacks timing takes this one.
        // If there is none, the timing is parked for ingest_page to claim when the call is
        // reported.
        auto row = std::find_if(f.requests.rbegin(), f.requests.rend(), [&](const NetRequest& r) {
          return (r.kind == RequestKind::Fetch || r.kind == RequestKind::Xhr) && !r.pending && !r.timing &&
                 r.url == e.url;
        });
        if (row != f.requests.rend()) {
          // The change is made on a copy and handed to put_request, so the update goes through the
          // same path as a new row and reaches the activity.
          NetRequest copy = *row;
          copy.timing = timing;
          if (!copy.size_bytes) copy.size_bytes = size;
          f.put_request(std::move(copy), activity);
        } else {
          f.keep_pending_timing(PendingTiming{e.url, timing, size});
        }
        continue;
      }
      NetRequest row;
      row.id = fmt::format("res-{}", ++f.row_count);
      row.nav_id = f.nav_at(e.ts);
      auto link = std::find_if(f.resource_links.begin(), f.resource_links.end(),
                               [&](const auto& l) { return l.first == e.url; });
      if (link != f.resource_links.end()) {
        // The link is used once: its group id moves into the row and the entry is erased, so a
        // later load of the same URL does not inherit it.
        row.error_group_id = std::move(link->second);
        f.resource_links.erase(link);
      }
      row.method = "GET";
      row.url = e.url;
      if (e.status != 0) row.status = e.status;
      row.kind = resource_kind(initiator, e.url);
      row.start_ts = e.ts;
      row.duration_ms = e.durationMs;
      row.size_bytes = size;
      if (e.status >= 400) row.failed = fmt::format("HTTP {}", e.status);
      row.timing = timing;
      // An initiator with nothing left after cleaning leaves the field unset instead of storing an
      // empty string.
      if (std::string who = capture::clean_text(initiator, 32, false); !who.empty()) row.initiator = std::move(who);
      row.seq = e.seq;
      f.put_request(std::move(row), activity);
    }
  }
  remember_perf(tab, activity.perf);
  return activity;
}

}  // namespace devtools::feed
