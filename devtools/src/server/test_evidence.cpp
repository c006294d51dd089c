/*
 * Gathers what a test run shows about its tab: screenshots, requests, console lines and grouped
 * errors. A caller takes cursors first and later passes them to capture, which reports what the
 * hub recorded after those positions. Both go through allowed, which applies the current policy to
 * the tab, and save_shot does the same before it writes a PNG into the run's folder. In capture a
 * missing piece becomes a note and the rest is still collected.
 */
#include "devtools/server/test_evidence.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <limits>

#include "base/runtime.h"
#include "devtools/capture/refresh.h"
#include "devtools/capture/text.h"
#include "devtools/dispatch/errors_listing.h"
#include "devtools/hub/hub.h"
#include "devtools/listing/listing.h"
#include "devtools/policy/tools.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/private_file.h"

namespace devtools::server {

namespace {

using base::json::Json;
using capture::clean_text;
using capture::NetworkEntry;
using testexec::Cursors;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Limit of the network query. The totals in the evidence count the entries returned within this
// limit, while kLines and kFailing bound how many of them are shown.
constexpr size_t kRequests = 500;
constexpr size_t kLines = 40;
constexpr size_t kFailing = 10;
constexpr size_t kConsole = 30;
constexpr size_t kInbox = 20;
constexpr size_t kDetails = 3;

std::string not_shared(std::string_view tab) {
  return fmt::format("tab {} does not exist or is not shared with AI", clean_text(tab, 80, false));
}

// A status of 400 or more, or a recorded error, is a failure. Status 0 counts as one too, except
// for Resource entries, which are not judged by a missing status. So 404 fails and 304 does not.
bool failed(const NetworkEntry& e) {
  return e.error || e.status > 399 || (e.status == 0 && e.kind != capture::NetKind::Resource);
}

// Name and value pairs in an array keep the order and any repeated header, which an object would
// lose. No headers gives null.
Json headers(const errors::HeaderList& list) {
  if (list.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
  return out;
}

// An absent body is null, which tells it apart from one that was captured but is empty.
Json body(const std::optional<std::string>& b) {
  return b ? Json(clean_text(*b, 2000, true)) : Json(nullptr);
}

// The duration is rounded to a tenth of a millisecond: 12.345 becomes 123.45, then 123, then 12.3.
// A missing method is shown as GET.
Json failing_object(const NetworkEntry& e) {
  return base::json::sorted(Json{{"seq", e.seq},
                                 {"method", e.method.value_or("GET")},
                                 {"url", e.url},
                                 {"status", e.status},
                                 {"durationMs", std::round(e.durationMs * 10) / 10},
                                 {"error", e.error ? Json(*e.error) : Json(nullptr)},
                                 {"requestHeaders", headers(e.requestHeaders)},
                                 {"responseHeaders", headers(e.responseHeaders)},
                                 {"requestBody", body(e.requestBody)},
                                 {"responseBody", body(e.responseBody)}});
}

// Failed requests are listed first, so they are the last to be cut. With 60 entries of which 12
// failed, the lines hold those 12 and 28 others, failing holds 10 full objects and truncated is
// true.
testrun::NetEvidence net_evidence(const std::vector<NetworkEntry>& entries, const std::optional<std::string>& origin) {
  testrun::NetEvidence net;
  net.total = entries.size();
  // Pointers into entries, which must stay unchanged until the lines are built. Both lists keep
  // the original order.
  std::vector<const NetworkEntry*> bad, rest;
  for (const auto& e : entries) (failed(e) ? bad : rest).push_back(&e);
  net.failed = bad.size();
  for (const auto* list : {&bad, &rest})
    for (const NetworkEntry* e : *list)
      if (net.lines.size() < kLines) net.lines.push_back(listing::net_line(*e, origin));
  for (size_t i = 0; i < bad.size() && i < kFailing; ++i) net.failing.push_back(failing_object(*bad[i]));
  // Compares with the lines alone; failing stopping at its own limit does not set it.
  net.truncated = net.total > net.lines.size();
  return net;
}

testrun::ConsoleLine console_line(const capture::ConsoleEntry& e) {
  testrun::ConsoleLine line;
  line.level = std::string(capture::level_name(e.level));
  line.kind = e.kind;
  line.text = clean_text(e.text, 500, true);
  // The URL is redacted before it is shortened, so a cut cannot split a part that redaction would
  // have recognised. A missing line or column is shown as 0.
  if (e.source)
    line.source = fmt::format("{}:{}:{}", clean_text(capture::redact_url(*e.source), 200, false), e.line.value_or(0),
                              e.column.value_or(0));
  return line;
}

// Reads one group from the errors listing. Missing text fields become empty strings, and a count
// that is not an unsigned number leaves the default in place.
testrun::ErrorLine inbox_line(const Json& g) {
  testrun::ErrorLine line;
  line.id = testexec::s_of(g, "id").value_or("");
  line.kind = testexec::s_of(g, "kind").value_or("");
  line.message = testexec::s_of(g, "message").value_or("");
  if (g.contains("count") && g["count"].is_number_unsigned()) line.count = g["count"].get<uint64_t>();
  line.at = testexec::s_of(g, "at");
  if (g.contains("action")) {
    // The action reads as its kind followed by the quoted label, for example: click "Save".
    const Json& a = g["action"];
    line.action =
        fmt::format("{} \"{}\"", testexec::s_of(a, "kind").value_or(""), testexec::s_of(a, "label").value_or(""));
  }
  return line;
}

// Sort key for the failure details: uncaught errors come first, then requests, then everything
// else, including console messages.
int rank(std::string_view kind) {
  if (kind == "exception" || kind == "rejection") return 0;
  if (kind == "http" || kind == "network") return 1;
  return 2;
}

// Console, exception and rejection errors belong to the console group; all other kinds belong to
// the network group.
bool kind_on(errors::ErrorKind kind, const policy::Settings& s) {
  using K = errors::ErrorKind;
  bool console = kind == K::Console || kind == K::Exception || kind == K::Rejection;
  return console ? s.groups.console : s.groups.network;
}

}  // namespace

// Checks one tool against one tab and returns copies of the tab and of the settings that were
// used. Callers should go on with those settings, so that one decision holds for their whole
// operation.
asio::awaitable<base::Result<Allowed>> allowed(Handler& handler, std::string tab, std::string tool) {
  Host& host = handler.shared().host();
  policy::Settings settings = host.settings();
  auto listed = host.list_tabs();
  auto tabs = co_await std::move(listed);
  const TabInfo* t = find_tab(tabs, tab);
  auto admitted =
      policy::authorize(settings, tool, tab, t ? std::optional<policy::TabFacts>(t->facts()) : std::nullopt);
  if (auto* denied = std::get_if<policy::Denied>(&admitted)) co_return base::fail(denied->display());
  // Even when the policy admits the call, a tab that is not in the list is refused, so a success
  // carries a real tab.
  if (!t) co_return base::fail(not_shared(tab));
  co_return Allowed{*t, settings};
}

// Marks the current end of the tab's network and error records. Default cursors come back when
// there is no tab, no permission or no hub.
asio::awaitable<Cursors> cursors(Handler& handler, std::optional<std::string> tab) {
  if (!tab) co_return Cursors{};
  auto asking = allowed(handler, *tab, "errors");
  auto ok = co_await std::move(asking);
  if (!ok) {
    // Either permission is enough, since a run may have just one of the two groups switched on.
    auto asking_net = allowed(handler, *tab, "network_requests");
    auto net = co_await std::move(asking_net);
    if (!net) co_return Cursors{};
  }
  Host& host = handler.shared().host();
  // Brings in what the page has already produced, so that it falls before the cursor and is not
  // blamed on the next step.
  auto refreshing = refresh_capture(host, *tab);
  co_await std::move(refreshing);
  auto hub = host.hub();
  if (!hub) co_return Cursors{};
  hub::NetworkQuery q;
  // Nothing is newer than the maximum, so the query returns no entries and just the latest
  // sequence number. The errors listing below uses the same trick.
  q.since = std::numeric_limits<uint64_t>::max();
  Cursors c;
  c.network = hub->network(*tab, q).second;
  c.errors = hub->errors().list(*tab, std::numeric_limits<uint64_t>::max()).nextSeq;
  co_return c;
}

// Saves one screenshot in the run's folder and returns its record. The audit entry is written
// after the file is saved, so a failed attempt leaves none from here.
asio::awaitable<base::Result<testrun::Shot>> save_shot(Handler& handler, testexec::ActiveRun& run, std::string name,
                                                       uint64_t step, bool full_page, std::string run_id,
                                                       bool automatic) {
  if (!run.tab) co_return base::fail(std::string("no tab: pass tabId to run_script or to orvane.test"));
  if (run.shots >= kMaxShots) co_return base::fail(fmt::format("a test run saves at most {} screenshots", kMaxShots));
  std::string tab = *run.tab;
  auto asking = allowed(handler, tab, "screenshot");
  auto ok = co_await std::move(asking);
  if (!ok) co_return base::fail(ok.error());
  auto ex = co_await asio::this_coro::executor;
  // The timer runs against the screenshot and the loser is cancelled. With as_tuple the timer
  // hands back its error code instead of throwing, and index 1 means that it finished first.
  asio::steady_timer timer(ex, 8s);
  auto taking = handler.shared().host().screenshot(tab, full_page);
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto raced = (std::move(taking) || std::move(expiry));
  auto first = co_await std::move(raced);
  if (first.index() == 1) co_return base::fail(std::string("the screenshot timed out"));
  auto png = std::move(std::get<0>(first));
  if (!png) co_return base::fail(png.error());
  // Counted once an image exists, so a refusal or a timeout does not use up one of the kMaxShots
  // places. A failed write does.
  uint64_t number = ++run.shots;
  std::string file = testrun::shot_file(number, step, testrun::scrub(name, run.secrets));
  // The job owns its path and bytes, since it runs through base::blocking and not in this
  // coroutine.
  auto work = [path = run.folder / file, bytes = std::move(*png)]() -> base::Result<uint64_t> {
    auto wrote = testrun::write_private(path, bytes);
    if (!wrote) return base::fail("could not save the screenshot: " + wrote.error());
    return uint64_t(bytes.size());
  };
  auto writing = base::blocking(std::move(work));
  auto written = co_await std::move(writing);
  if (!written) co_return base::fail(written.error());
  auto audited = handler.record_via("run_script:screenshot", tab, std::nullopt, "run_script:" + run_id);
  co_await std::move(audited);
  testrun::Shot shot;
  shot.file = file;
  shot.name = name;
  shot.automatic = automatic;
  shot.bytes = *written;
  shot.ts = now_ms();
  co_return shot;
}

// Returns evidence even when parts are unavailable; there is no error result. Having no tab, or
// one that is no longer visible, ends early with a note and no audit entry.
asio::awaitable<testrun::Evidence> capture(Handler& handler, testexec::ActiveRun& run, std::string label, bool shot,
                                           Cursors since, uint64_t step, std::string run_id) {
  testrun::Evidence ev;
  if (!run.tab) {
    run.note_once(ev, "no tab: pass tabId to run_script or orvane.test to capture evidence");
    co_return ev;
  }
  std::string tab = *run.tab;
  auto asking = allowed(handler, tab, "list_tabs");
  auto ok = co_await std::move(asking);
  if (!ok || !ok->settings.enabled || !policy::tab_visible(ok->settings.scope, ok->tab.facts())) {
    run.note_once(ev, fmt::format("tab {} is no longer shared or does not exist", tab));
    co_return ev;
  }
  const policy::Settings& settings = ok->settings;
  Host& host = handler.shared().host();
  auto state_asked = host.page_state(tab);
  auto state = co_await std::move(state_asked);
  // The live URL is preferred over the one in the tab list, and it is redacted before being
  // shortened.
  ev.url = clean_text(capture::redact_url(state ? state->url : ok->tab.url), 500, false);
  ev.title = clean_text(ok->tab.title, 200, false);
  if (shot) {
    // An automatic shot counts towards kMaxShots like a requested one. When the limit is reached,
    // the message becomes a note.
    auto saving = save_shot(handler, run, label, step, false, run_id, true);
    auto saved = co_await std::move(saving);
    if (saved)
      ev.screenshots.push_back(std::move(*saved));
    else
      run.note_once(ev, "screenshot unavailable: " + saved.error());
  }
  auto refreshing = refresh_capture(host, tab);
  co_await std::move(refreshing);
  auto hub = host.hub();
  // An empty hub lets the steps below run unchanged and yield empty lists.
  if (!hub) hub = std::make_shared<capture::DevHub>();  // nothing captured
  if (settings.groups.network) {
    hub::NetworkQuery q;
    q.since = since.network;
    q.limit = kRequests;
    auto [entries, seq] = hub->network(tab, q);
    ev.network = net_evidence(entries, listing::origin_of(ok->tab.url));
  } else {
    // The note tells a reader that the group was off, which an empty list would not show.
    run.note_once(ev, "network: the network tool group is off");
  }
  if (settings.groups.console) {
    hub::ConsoleQuery q;
    // The network cursor serves for console entries too; the errors listing has a cursor of its
    // own.
    q.since = since.network;
    q.levels = std::vector<capture::ConsoleLevel>{capture::ConsoleLevel::Error, capture::ConsoleLevel::Warn};
    q.limit = kConsole;
    auto [entries, seq] = hub->console(tab, q);
    for (const auto& e : entries) ev.console.push_back(console_line(e));
  } else {
    run.note_once(ev, "console: the console tool group is off");
  }
  if (settings.groups.network || settings.groups.console) {
    dispatch::ErrorsQuery q;
    q.since = since.errors;
    Json data = dispatch::errors_data(hub->errors(), tab, settings, q);
    if (data.contains("groups") && data["groups"].is_array())
      for (const auto& g : data["groups"])
        if (ev.errors.size() < kInbox) ev.errors.push_back(inbox_line(g));
  }
  // This label alone adds the details and the follow-up hints below.
  if (label == "failure") {
    // Pointers into ev.errors, so that list must not grow or move while they are in use. Sorting
    // them leaves the list itself in its reported order.
    std::vector<const testrun::ErrorLine*> order;
    for (const auto& e : ev.errors) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      // Ids are compared as text, so within one rank "10" comes before "2".
      return std::pair(rank(a->kind), a->id) < std::pair(rank(b->kind), b->id);
    });
    for (size_t i = 0; i < order.size() && i < kDetails; ++i) {
      auto detail = hub->errors().detail(tab, order[i]->id);
      // A group that is gone or not permitted is skipped without a replacement, so fewer than
      // kDetails may result.
      if (!detail || !kind_on(detail->group.kind, settings)) continue;
      Json samples = Json::array();
      // The two most recent, newest first.
      for (auto it = detail->samples.rbegin(); it != detail->samples.rend() && samples.size() < 2; ++it)
        samples.push_back(errors::to_json(*it));
      ev.error_details.push_back(Json{{"group", errors::to_json(detail->group)}, {"samples", std::move(samples)}});
    }
    // Ids cover all the errors listed above, not just those with details.
    Json ids = Json::array();
    for (const auto& e : ev.errors) ids.push_back(e.id);
    // A short form of the failing requests; headers and bodies remain in ev.network.
    Json requests = Json::array();
    if (ev.network)
      for (const auto& f : ev.network->failing)
        requests.push_back(base::json::sorted(Json{{"seq", f.value("seq", Json(nullptr))},
                                                   {"method", f.value("method", Json(nullptr))},
                                                   {"url", f.value("url", Json(nullptr))},
                                                   {"status", f.value("status", Json(nullptr))}}));
    // The hints are calls ready to paste, with the tab and cursors filled in: tab 7 and error
    // cursor 42 give errors({tabId: "7", sinceSeq: 42}). The parts in angle brackets are for the
    // reader to fill in from the lists beside them.
    ev.debug = base::json::sorted(
        Json{{"errorIds", std::move(ids)},
             {"errorsSinceSeq", since.errors},
             {"failingRequests", std::move(requests)},
             {"next", Json::array({fmt::format("error_detail({{tabId: \"{}\", id: <errorId>}})", tab),
                                   fmt::format("network_requests({{tabId: \"{}\", seq: <seq>, verbose: true}})", tab),
                                   fmt::format("console_messages({{tabId: \"{}\", since: {}}})", tab, since.network),
                                   fmt::format("errors({{tabId: \"{}\", sinceSeq: {}}})", tab, since.errors)})},
             {"sinceSeq", since.network},
             {"tabId", tab}});
  }
  auto audited = handler.record_via("run_script:evidence", tab, std::nullopt, "run_script:" + run_id);
  co_await std::move(audited);
  co_return ev;
}

}  // namespace devtools::server
