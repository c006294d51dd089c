/*
 * Hand-built drains go into a DevHub, and the tests check what its queries answer. Small helpers
 * make single rows and wrap them into drains; the ingest calls store these under a tab name, and
 * the network, console, stats and idle queries read them back by that name. Rows are numbered from
 * one counter per hub, and stamp_page can draw those numbers before the drain is stored. Many
 * expected values depend on the order of rows and of ingest calls, so an inserted row shifts later
 * assertions. Status filter parsing and endpoint keys are checked directly, without stored rows.
 */
#include "devtools/hub/hub.h"

#include <gtest/gtest.h>

using namespace devtools::hub;
using devtools::capture::NavEvent;
using devtools::capture::PageDrain;
using devtools::capture::ResourceDrain;
using devtools::capture::Timing;

namespace {

// Passed to both ingest and idle_state, so idle ages come out exact and do not depend on the
// clock.
constexpr int64_t kNow = 1'800'000'000'000;

// The method decides the kind: with one the row is a Fetch, and an explicit nullopt makes it a
// Resource. Leaving the argument out therefore gives a GET fetch.
NetworkEntry req(std::string url, std::optional<std::string> method = "GET", uint16_t status = 200) {
  NetworkEntry e;
  e.kind = method ? NetKind::Fetch : NetKind::Resource;
  e.method = std::move(method);
  e.url = std::move(url);
  e.status = status;
  return e;
}

// The nullopt makes this a Resource row. The initiator matters to the hub: fetch and
// xmlhttprequest timings can join a request, while a script timing stays a row of its own.
NetworkEntry res(std::string url, std::string initiator, double transfer = 0) {
  NetworkEntry e = req(std::move(url), std::nullopt, 200);
  e.timing = Timing{};
  e.timing->initiatorType = std::move(initiator);
  e.timing->transferSize = transfer;
  return e;
}

ConsoleEntry line(ConsoleLevel level = ConsoleLevel::Log) {
  ConsoleEntry c;
  c.level = level;
  return c;
}

PageDrain page_with(std::vector<NetworkEntry> net, std::vector<ConsoleEntry> con = {}) {
  PageDrain d;
  d.net = std::move(net);
  d.con = std::move(con);
  return d;
}

ResourceDrain resources(std::vector<NetworkEntry> r) {
  ResourceDrain d;
  d.resources = std::move(r);
  return d;
}

// Numbers run through the drain in the order navs, pend, net, con: 1 to 3, then 4 and 5, then 6,
// then 7 and 8. The navs are sorted by time in place before they are numbered, so "a" at 10 passes
// "b" and "c" at 20.
TEST(DevHub, StampOrder) {
  DevHub hub;
  PageDrain d;
  d.navs = {NavEvent{"b", 0, 20, {}}, NavEvent{"a", 0, 10, {}}, NavEvent{"c", 0, 20, {}}};
  d.pend = {req("p1"), req("p2")};
  d.net = {req("n1")};
  d.con = {line(), line()};
  hub.stamp_page(d);
  EXPECT_EQ(d.navs[0].url, "a");
  EXPECT_EQ(d.navs[1].url, "b");  // equal times keep their order
  std::vector<uint64_t> seqs;
  for (auto& n : d.navs) seqs.push_back(n.seq);
  for (auto& e : d.pend) seqs.push_back(e.seq);
  seqs.push_back(d.net[0].seq);
  for (auto& c : d.con) seqs.push_back(c.seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(DevHub, ResourceTimingsJoinTheirRequestWhicheverComesFirst) {
  DevHub hub;
  hub.ingest_page("t", page_with({req("https://a.example/api")}), kNow);
  // The fetch timing joins the stored api request, the navigation timing yields no row, and the
  // script timing becomes a Resource row.
  hub.ingest_resources("t",
                       resources({res("https://a.example/api", "fetch", 10), res("https://a.example/", "navigation"),
                                  res("https://a.example/app.js", "script", 5)}),
                       kNow);
  // Here the timing arrives before its request. The request for x in the next drain must end up
  // with this timing in one row, not two.
  hub.ingest_resources("t", resources({res("https://a.example/x", "xmlhttprequest", 7)}), kNow);
  hub.ingest_page("t", page_with({req("https://a.example/x"), req("https://a.example/app.js")}), kNow);
  auto [all, next] = hub.network("t", {});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].url, "https://a.example/api");
  EXPECT_EQ(all[0].timing->transferSize, 10);
  EXPECT_EQ(all[1].url, "https://a.example/app.js");  // a script timing is not merged
  EXPECT_EQ(all[1].kind, NetKind::Resource);
  EXPECT_EQ(all[2].url, "https://a.example/x");
  EXPECT_EQ(all[2].timing->transferSize, 7);
  EXPECT_FALSE(all[3].timing);
  EXPECT_EQ(next, all.back().seq);
}

// The hub keeps 1000 rows per tab: of 1001 one falls out, and with the 5 the page itself reported
// the dropped count is 6. The idle age of 5,000,000,000 ms is held to one day, 86,400,000 ms.
TEST(DevHub, CapsDroppedCountersAndActivity) {
  DevHub hub;
  std::vector<NetworkEntry> net(1001, req("u"));
  std::vector<ConsoleEntry> con(1001, line());
  PageDrain d = page_with(std::move(net), std::move(con));
  d.droppedNet = 5;
  d.inflight = 3;
  d.lastActivityMsAgo = 5'000'000'000;
  hub.ingest_page("t", std::move(d), kNow);
  auto s = hub.stats("t");
  EXPECT_EQ(s.requests, 1000u);
  EXPECT_EQ(s.dropped, 6u);
  EXPECT_EQ(hub.idle_state("t", kNow), std::make_pair(uint32_t{3}, int64_t{86'400'000}));
  PageDrain older;
  older.lastActivityMsAgo = 100'000'000;
  hub.ingest_page("t", std::move(older), kNow);
  EXPECT_EQ(hub.idle_state("t", kNow).second, 86'400'000);  // never moves backwards
  // An unknown tab has nothing in flight and counts as idle for the longest possible time.
  EXPECT_EQ(hub.idle_state("never", kNow), std::make_pair(uint32_t{0}, std::numeric_limits<int64_t>::max()));
  // A query without a limit returns at most 100 rows, even though more are stored.
  EXPECT_EQ(hub.console("t", {}).first.size(), 100u);
}

// The tab holds 152 rows: 150 POSTs, one failed GET and one image resource. Filters are set and
// reset on one query object, so a filter left set would narrow the counts after it.
TEST(DevHub, Queries) {
  DevHub hub;
  std::vector<NetworkEntry> net;
  for (int i = 0; i < 150; ++i) net.push_back(req("https://a.example/API/" + std::to_string(i), "POST", 200));
  net.push_back(req("https://a.example/fail", "GET", 500));
  net.push_back(res("https://a.example/img.png", "img"));
  // Status 0 on a resource counts as ok and not as an error, which is why the ok filter below
  // finds 150 + 1 = 151 rows and the error filter just the 500.
  net.back().status = 0;
  net[3].extra.rid = "r-3";
  net[4].durationMs = 900;
  hub.ingest_page("t", page_with(std::move(net), {line(ConsoleLevel::Warn), line(ConsoleLevel::Error)}), kNow);
  auto count = [&](NetworkQuery q) { return hub.network("t", q).first.size(); };
  NetworkQuery q;
  EXPECT_EQ(count(q), 100u);
  q.limit = 3;
  // A limit keeps the newest rows but returns them oldest first, so the last row added is still at
  // the back.
  auto three = hub.network("t", q).first;
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three.back().url, "https://a.example/img.png");
  EXPECT_LT(three.front().seq, three.back().seq);
  q = {};
  q.limit = 1000;
  q.method = "GET";
  EXPECT_EQ(count(q), 2u);  // resources count as GET
  q.method.reset();
  // Matching ignores case, so this finds "/API/1", "/API/10" to "/API/19" and "/API/100" to
  // "/API/149": 1 + 10 + 50 = 61.
  q.url_contains = "api/1";
  EXPECT_EQ(count(q), 61u);
  q.url_contains.reset();
  q.status = StatusFilter::parse("error");
  EXPECT_EQ(count(q), 1u);
  q.status = StatusFilter::parse("ok");
  EXPECT_EQ(count(q), 151u);
  q.status.reset();
  // An empty list of kinds matches nothing, unlike an absent list, which does not filter.
  q.kinds = std::vector<NetKind>{};
  EXPECT_EQ(count(q), 0u);
  q.kinds = std::vector<NetKind>{NetKind::Resource};
  EXPECT_EQ(count(q), 1u);
  q.kinds.reset();
  q.id = "r-3";
  EXPECT_EQ(count(q), 1u);
  q.id.reset();
  // The bound is inclusive: the row of exactly 900 ms matches, and rows without a duration do not.
  q.min_duration_ms = 900;
  EXPECT_EQ(count(q), 1u);
  ConsoleQuery cq;
  cq.levels = std::vector<ConsoleLevel>{ConsoleLevel::Error};
  EXPECT_EQ(hub.console("t", cq).first.size(), 1u);
  EXPECT_TRUE(hub.network("none", {}).first.empty());
}

// A drain numbered before a read but stored after it is still seen by a
// reader that passes the answer's cursor back.
TEST(DevHub, CursorIsTheHighestStoredNumber) {
  DevHub hub;
  PageDrain first = page_with({req("a")}, {line()});
  PageDrain second = page_with({req("b")}, {line()});
  // Stamping gives the first drain 1 and 2 and the second 3 and 4, before either is stored.
  hub.stamp_page(first);
  hub.stamp_page(second);
  hub.ingest_page("t", std::move(first), kNow);
  hub.counter()->next();  // another tab or the feed draws a number
  auto [seen, next] = hub.network("t", {});
  ASSERT_EQ(seen.size(), 1u);
  // The counter has reached 5 by now, but the cursor is 1, the highest network number stored. A
  // cursor of 5 would make the later read skip "b", which is stored with number 3.
  EXPECT_EQ(next, seen[0].seq);
  auto [lines, cnext] = hub.console("t", {});
  EXPECT_EQ(cnext, lines[0].seq);
  hub.ingest_page("t", std::move(second), kNow);
  NetworkQuery q;
  q.since = next;
  EXPECT_EQ(hub.network("t", q).first.size(), 1u);
  ConsoleQuery cq;
  cq.since = cnext;
  EXPECT_EQ(hub.console("t", cq).first.size(), 1u);
  EXPECT_EQ(hub.network("none", {}).second, 0u);
}

TEST(DevHub, StatusFilterParse) {
  using K = StatusFilter::Kind;
  // Text is trimmed and case is ignored; a class such as 5xx becomes a range with both ends
  // included, and a single code a range of one. Reversed ranges, codes out of range, signs that
  // make a negative and classes used as range ends give no filter.
  const std::pair<const char*, std::optional<StatusFilter>> cases[] = {
      {" 5XX ", StatusFilter{K::Range, 500, 599}},
      {"404", StatusFilter{K::Range, 404, 404}},
      {"+404", StatusFilter{K::Range, 404, 404}},
      {"400 - 499", StatusFilter{K::Range, 400, 499}},
      {"Failed", StatusFilter{K::Error}},
      {"success", StatusFilter{K::Ok}},
      {"499-400", std::nullopt},
      {"1000", std::nullopt},
      {"0xx", std::nullopt},
      {"-5", std::nullopt},
      {"4xx-5xx", std::nullopt},
      {"", std::nullopt},
      {"70000", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(StatusFilter::parse(text), want) << text;
}

TEST(DevHub, StatsAndEndpointKeys) {
  // The query string is cut off and a numeric path segment becomes ":id", so calls for different
  // items share one key.
  EXPECT_EQ(endpoint_key(req("https://a.example/api/items/42?x=1")), "GET https://a.example/api/items/:id");
  EXPECT_EQ(endpoint_key(res("https://a.example/app.js", "script")), "script https://a.example/app.js");
  // A data URL has the opaque origin "null". Without a method or timing the key falls back to GET.
  EXPECT_EQ(endpoint_key(req("data:text/plain,x", std::nullopt)), "GET null/");
  // Text that is not a URL is used as it stands, cut to 120 characters.
  EXPECT_EQ(endpoint_key(req(std::string(130, 'z'))), "GET " + std::string(120, 'z'));

  DevHub hub;
  std::vector<NetworkEntry> net;
  // "e0" to "e149" are not purely numeric, so they stay separate keys. With slow, fast and the
  // image that makes 153 endpoints, of which stats returns 100.
  for (int i = 0; i < 150; ++i) net.push_back(req("https://a.example/e" + std::to_string(i)));
  for (double d : {10.0, 30.0, 20.0}) {
    net.push_back(req("https://a.example/slow/1", "GET", 404));
    net.back().durationMs = d;
  }
  for (double d : {1.0, 2.0, 99.0}) {
    net.push_back(req("https://a.example/fast"));
    net.back().durationMs = d;
  }
  net.push_back(res("https://a.example/big.png", "img", 4096));
  net.back().durationMs = 7;
  hub.ingest_page("t", page_with(std::move(net)), kNow);
  auto s = hub.stats("t");
  ASSERT_EQ(s.endpoints.size(), 100u);
  EXPECT_EQ(s.endpoints[0].endpoint, "GET https://a.example/fast");  // p95 99 beats 30
  EXPECT_EQ(s.endpoints[1].endpoint, "GET https://a.example/slow/:id");
  // Percentiles pick a measured value and do not interpolate: sorted, 10, 20, 30 give 20 for p50
  // and 30 for p95.
  EXPECT_EQ(s.endpoints[1].p50Ms, 20);
  EXPECT_EQ(s.endpoints[1].p95Ms, 30);
  EXPECT_EQ(s.endpoints[1].errors, 3u);
  // Comparing the text also fixes the field order and the way whole doubles print, as 20.0.
  EXPECT_EQ(to_json(s.endpoints[1]).dump(),
            R"({"endpoint":"GET https://a.example/slow/:id","count":3,"errors":3,"p50Ms":20.0,"p95Ms":30.0,)"
            R"("maxMs":30.0,"totalBytes":0.0})");
  auto none = hub.stats("none");
  EXPECT_EQ(to_json(none).dump(), R"({"requests":0,"dropped":0,"endpoints":[]})");
}

// Row "a" took number 1 and the error drew none from this counter, so "b" gets 2 after the clear.
// Restarting at 1 would hide new rows from readers that hold an older cursor.
TEST(DevHub, ForgetAndClearKeepTheCounterGoing) {
  DevHub hub;
  devtools::errors::ErrorEvent ev;
  ev.message = "x";
  PageDrain d = page_with({req("a")});
  d.errs.push_back(ev);
  EXPECT_EQ(hub.ingest_page("t", std::move(d), kNow).size(), 1u);
  EXPECT_EQ(hub.errors().counts("t").first, 1u);
  // The callback answers true for every tab, yet the rows and errors of "t" are gone afterwards.
  hub.clear_keeping_feed([](const std::string&) { return true; });
  EXPECT_TRUE(hub.network("t", {}).first.empty());
  EXPECT_EQ(hub.errors().counts("t").first, 0u);
  hub.ingest_page("t", page_with({req("b")}), kNow);
  EXPECT_EQ(hub.network("t", {}).first[0].seq, 2u);
  hub.forget("t");
  EXPECT_EQ(hub.stats("t").requests, 0u);
}

}  // namespace
