/*
 * Checks the per-tab feed of requests, console lines, navigations and performance records, and the
 * Activity that reports what a call changed. Rows draw rising numbers from one shared counter, and
 * readers pass the last number back to get what is newer. Errors become links that are matched to
 * rows; a link to a resource can wait in the feed until a later drain brings its row. The JSON
 * tests pin key order and which fields are left out when unset.
 */
#include "devtools/feed/feed.h"

#include <gtest/gtest.h>

#include "devtools/capture/text.h"
#include "devtools/errors/fingerprint.h"
#include "devtools/hub/hub.h"

using namespace devtools::feed;
using devtools::capture::NavEvent;
using devtools::capture::PageDrain;
using devtools::capture::ResourceDrain;
using devtools::errors::ErrorEvent;
using devtools::errors::ErrorKind;
using devtools::errors::RequestInfo;
using devtools::perf::MetricStatus;
using devtools::perf::PerfRecord;

namespace {

// A whole feed and a lone tab feed on one counter, so a number drawn through one is not given out
// again by the other.
struct Feed {
  // Declared first because members are initialised in order of declaration, and the next two take
  // the counter.
  std::shared_ptr<devtools::hub::SeqCounter> counter = std::make_shared<devtools::hub::SeqCounter>();
  DevFeed feed{counter};
  TabFeed tab{counter};
  Activity activity;
};

// A seq of 0 asks put_request to draw the next number; another value is kept as given.
NetRequest row(std::string id, uint64_t seq = 0) {
  NetRequest r;
  r.id = std::move(id);
  r.seq = seq;
  r.url = "https://app.example/api";
  return r;
}

std::vector<std::string> ids(const std::vector<NetRequest>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(TabFeed, RequestsReplaceMoveAndCap) {
  Feed f;
  // The given 7 does not advance the counter, so b draws 1 next. last_seq is the highest number
  // stored and stays at 7.
  f.tab.put_request(row("a", 7), f.activity);
  f.tab.put_request(row("b"), f.activity);  // draws 1
  f.tab.put_request(row("a", 7), f.activity);
  ASSERT_EQ(f.tab.requests.size(), 2u);
  EXPECT_EQ(f.tab.requests.back().id, "a");  // moved to the back, kept 7
  EXPECT_EQ(f.tab.requests.back().seq, 7u);
  EXPECT_EQ(f.tab.last_seq, 7u);
  EXPECT_EQ(ids(f.activity.requests), (std::vector<std::string>{"b", "a"}));

  // The 1,001st row drops the oldest row, not the lowest number.
  TabFeed t(f.counter);
  Activity a;
  t.put_request(row("first", 900'000), a);
  // These 999 rows and `first` fill the tab to 1000. The next put drops `first` although its
  // number, 900,000, is the highest, and `last` stays with the lowest, 5.
  for (int i = 0; i < 999; ++i) t.put_request(row("r" + std::to_string(i), 10 + i), a);
  t.put_request(row("last", 5), a);
  EXPECT_EQ(t.requests.size(), 1000u);
  EXPECT_EQ(t.requests.front().id, "r0");
}

TEST(DevFeed, ListingsAndCursor) {
  Feed f;
  PageDrain drain;
  drain.navs = {NavEvent{"https://app.example/", 0, 1000, NavKind::Load}};
  devtools::capture::NetworkEntry e;
  e.url = "https://app.example/x";
  e.status = 200;
  e.ts = 1500;
  // The rid becomes the row's id. The same entry is pushed twice, so rid and seq are changed in
  // between to make two rows.
  e.extra.rid = "r7";
  e.seq = 7;
  drain.net.push_back(e);
  e.extra.rid = "r3";
  e.seq = 3;
  drain.net.push_back(e);
  ErrorLinks links;
  f.feed.ingest_page("t", drain, true, links);
  // The rows went in as 7, then 3. The second value returned is the cursor for the next call.
  auto [all, last] = f.feed.network("t", 0);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"r3", "r7"}));  // sorted by number
  EXPECT_EQ(last, 7u);
  EXPECT_EQ(ids(f.feed.network("t", 0, 0).first), (std::vector<std::string>{"r7"}));  // limit 0: the newest
  // With nothing newer, the cursor comes back unchanged and the reader can go on from it. An
  // unknown tab gives no rows and 0.
  auto [none, same] = f.feed.network("t", last);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(same, 7u);
  EXPECT_EQ(f.feed.network("other", 0), (std::pair<std::vector<NetRequest>, uint64_t>{{}, 0}));
  EXPECT_TRUE(f.feed.navigations("other", 0).empty());
  EXPECT_EQ(f.feed.navigations("t", 0).size(), 1u);
}

TEST(DevFeed, EnsureNav) {
  Feed f;
  // Uses up number 1, so that the mark's seq of 2 can be told from its nav_id of 1, which counts
  // navigations within the tab.
  f.counter->next();
  auto mark = f.feed.ensure_nav("t", "https://app.example/?token=abc", 5);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->nav_id, 1u);
  EXPECT_EQ(mark->seq, 2u);
  EXPECT_EQ(mark->kind, NavKind::Load);
  EXPECT_EQ(mark->url, devtools::capture::redact_url("https://app.example/?token=abc"));
  // A tab that has already had a navigation gets no second mark, and the result is empty.
  EXPECT_FALSE(f.feed.ensure_nav("t", "https://app.example/", 6));
  f.feed.clear("t", ClearWhat::All);
  EXPECT_FALSE(f.feed.ensure_nav("t", "https://app.example/", 7));  // the count stays above 0
}

PerfRecord record(std::string id, int64_t ts) {
  PerfRecord r;
  r.id = std::move(id);
  r.url = "https://app.example/";
  r.ts = ts;
  r.updated_ts = ts;
  return r;
}

TEST(TabFeed, PerfRepeatsAndNavigation) {
  Feed f;
  f.tab.push_nav(0, NavKind::Load, "https://app.example/", 1000);  // nav 1
  f.tab.push_nav(0, NavKind::Spa, "https://app.example/b", 1001);  // nav 2
  // put_perf picks the navigation by time. 1002 is nearer to the spa mark at 1001, yet the load
  // mark at 1000 wins because it is within 2 ms.
  f.tab.put_perf(record("d1", 1002), f.activity);
  EXPECT_EQ(f.tab.perf.back().nav_id, 1u);  // 2 ms from the load mark, past the spa mark
  uint64_t drawn = f.counter->current();

  PerfRecord again = record("d1", 1002);
  // A new updated_ts alone does not count as a change, so the record is still a repeat.
  again.updated_ts = 99'999;
  f.tab.put_perf(again, f.activity);  // a repeat: nothing drawn
  EXPECT_EQ(f.counter->current(), drawn);
  EXPECT_EQ(f.activity.perf.size(), 1u);

  // A measured vital is a real change: the record replaces the stored one, which leaves one row,
  // and takes the next number so that cursor readers see it.
  again.vitals.fcp = {MetricStatus::Measured, 300.0, devtools::perf::Rating::Good};
  f.tab.put_perf(again, f.activity);  // changed: stored under a fresh number
  EXPECT_EQ(f.tab.perf.size(), 1u);
  EXPECT_EQ(f.tab.perf.back().seq, drawn + 1);

  // A separate feed, since the tab above already holds d1. Here the record is 3 ms after the load
  // mark, which no longer has preference.
  Feed g;
  g.tab.push_nav(0, NavKind::Load, "https://app.example/", 1000);
  g.tab.push_nav(0, NavKind::Spa, "https://app.example/b", 1001);
  g.tab.put_perf(record("d1", 1003), g.activity);  // 3 ms: the newest mark at or before it
  EXPECT_EQ(g.tab.perf.back().nav_id, 2u);
  g.tab.put_perf(record("d2", 10), g.activity);  // before every mark: the oldest
  EXPECT_EQ(g.tab.perf.back().nav_id, 1u);
  // Without any marks the answer is 0, which no navigation uses as the ids start at 1.
  EXPECT_EQ(Feed().tab.nav_at(5), 0u);
}

TEST(DevFeed, ClearKeepsCountersAndLinks) {
  Feed f;
  PageDrain drain;
  drain.navs = {NavEvent{"https://app.example/", 0, 1000, NavKind::Load}};
  devtools::capture::ConsoleEntry line;
  line.text = "hello";
  line.ts = 1001;
  drain.con.push_back(line);
  devtools::capture::NetworkEntry e;
  e.url = "https://app.example/x";
  e.status = 200;
  e.ts = 1001;
  drain.net.push_back(e);
  ErrorLinks links;
  // The image of this link is not in the drain. ingest_page takes the link over, which empties the
  // list, and holds it for the tab until the resource comes.
  links.resources.push_back({"https://app.example/missing.png", "0123456789abcdef"});
  f.feed.ingest_page("t", drain, true, links);
  EXPECT_TRUE(links.resources.empty());

  f.feed.clear("t", ClearWhat::Console);
  EXPECT_TRUE(f.feed.console("t", 0).first.empty());
  EXPECT_EQ(f.feed.network("t", 0).first.size(), 1u);
  EXPECT_EQ(f.feed.navigations("t", 0).size(), 1u);
  // Clearing everything keeps the highest number, so a cursor from before the clear still works.
  uint64_t last = f.feed.network("t", 0).second;
  f.feed.clear("t", ClearWhat::All);
  EXPECT_TRUE(f.feed.network("t", 0).first.empty());
  EXPECT_TRUE(f.feed.navigations("t", 0).empty());
  EXPECT_EQ(f.feed.network("t", 0).second, last);

  // The waiting link still finds its resource after the clear.
  ResourceDrain res;
  devtools::capture::NetworkEntry img;
  img.kind = devtools::capture::NetKind::Resource;
  img.url = "https://app.example/missing.png";
  img.status = 404;
  img.timing = devtools::capture::Timing{.initiatorType = "img"};
  res.resources.push_back(img);
  auto activity = f.feed.ingest_resources("t", res);
  ASSERT_EQ(activity.requests.size(), 1u);
  EXPECT_EQ(activity.requests[0].error_group_id, "0123456789abcdef");
  EXPECT_EQ(activity.requests[0].failed, "HTTP 404");

  // Forgetting goes further than clearing: the last number is gone as well and reads as 0.
  f.feed.forget("t");
  EXPECT_EQ(f.feed.network("t", 0).second, 0u);
  f.feed.ensure_nav("a", "https://a.example/", 1);
  f.feed.ensure_nav("b", "https://b.example/", 1);
  // retain keeps the tabs for which the predicate returns true and drops the others.
  f.feed.retain([](const std::string& tab) { return tab == "b"; });
  EXPECT_TRUE(f.feed.navigations("a", 0).empty());
  EXPECT_EQ(f.feed.navigations("b", 0).size(), 1u);
}

TEST(Activity, MergeAndJson) {
  Activity a, b;
  a.put_request(row("x", 1));
  a.put_request(row("y", 2));
  NetRequest newer = row("x", 9);
  b.put_request(newer);
  b.navigations.push_back(NavMark{3, 1, "https://app.example/", 10, NavKind::Reload});
  // The x from b replaces the older one and moves behind y, just as a repeated put does.
  a.merge(b);
  EXPECT_EQ(ids(a.requests), (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(a.requests.back().seq, 9u);

  base::json::Json event = {{"tabId", "t1"}};
  // Empty lists add no keys, so the event stays as it was; the second activity adds its
  // navigations and nothing else.
  Activity().write_into(event);
  EXPECT_EQ(event.dump(), R"({"tabId":"t1"})");
  Activity only_nav;
  only_nav.navigations = b.navigations;
  only_nav.write_into(event);
  EXPECT_EQ(
      event.dump(),
      R"({"tabId":"t1","navigations":[{"seq":3,"navId":1,"url":"https://app.example/","ts":10,"kind":"reload"}]})");
}

TEST(FeedJson, Rows) {
  NetRequest r = row("api-1", 4);
  r.nav_id = 2;
  // A fresh row writes its pending flag and its empty header lists, but leaves out status, timing
  // and the other optional fields.
  EXPECT_EQ(base::json::dump(to_json(r)),
            R"({"seq":4,"id":"api-1","navId":2,"method":"GET","url":"https://app.example/api","kind":"fetch",)"
            R"("startTs":0,"pending":false,"requestHeaders":[],"responseHeaders":[]})");
  r.status = 404;
  r.request_headers = {{"accept", "*/*"}};
  // A restricted timing writes the flag without phases. A default timing gives an empty object, so
  // a false flag is not written.
  r.timing = PhaseTiming{.restricted = true};
  r.error_group_id = "b6b232b096856470";
  auto j = to_json(r);
  EXPECT_EQ(j["requestHeaders"].dump(), R"([["accept","*/*"]])");
  EXPECT_EQ(j["timing"].dump(), R"({"restricted":true})");
  EXPECT_EQ(to_json(PhaseTiming{}).dump(), "{}");
  // Holds because the object keeps its keys in insertion order; sorted by name, `url` would come
  // after this key.
  EXPECT_EQ(std::prev(j.end()).key(), "errorGroupId");

  FeedConsoleEntry c;
  c.seq = 5;
  c.text = "x";
  c.source = ConsoleSource{"https://app.example/a.js", 3, 0};
  c.page_url = "https://app.example/";
  EXPECT_EQ(base::json::dump(to_json(c)),
            R"({"seq":5,"navId":0,"level":"log","text":"x","ts":0,"source":{"url":"https://app.example/a.js",)"
            R"("line":3,"col":0},"pageUrl":"https://app.example/","count":1})");
}

TEST(ErrorLinks, ByKind) {
  RequestInfo req{"GET", "https://app.example/api/users/7", 404, 10.0, {}, {}, {}, {}};
  // The three counts are the expected sizes of the link lists. Http and Resource errors give no
  // link without a request, while Exception and Rejection give an error link without one. A
  // Console error goes to the error list even when it carries a request.
  struct Case {
    ErrorKind kind;
    bool with_request;
    size_t requests, errors, resources;
  } cases[] = {
      {ErrorKind::Http, false, 0, 0, 0},      {ErrorKind::Http, true, 1, 0, 0},
      {ErrorKind::Network, true, 1, 0, 0},    {ErrorKind::Slow, true, 1, 0, 0},
      {ErrorKind::Console, true, 0, 1, 0},    {ErrorKind::Exception, false, 0, 1, 0},
      {ErrorKind::Rejection, false, 0, 1, 0}, {ErrorKind::Resource, true, 0, 0, 1},
      {ErrorKind::Resource, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ErrorEvent e;
    e.kind = c.kind;
    e.ts = 100;
    e.message = "boom";
    if (c.with_request) e.request = req;
    auto links = ErrorLinks::of({e});
    EXPECT_EQ(links.requests.size(), c.requests) << static_cast<int>(c.kind);
    EXPECT_EQ(links.errors.size(), c.errors) << static_cast<int>(c.kind);
    EXPECT_EQ(links.resources.size(), c.resources) << static_cast<int>(c.kind);
    // Takes the id from whichever list holds the link. A case with no link falls back to group_id
    // itself, so for it the comparison holds by construction and the counts above are the real
    // check.
    std::string id = !links.requests.empty()    ? links.requests[0].group_id
                     : !links.errors.empty()    ? links.errors[0].group_id
                     : !links.resources.empty() ? links.resources[0].group_id
                                                : devtools::errors::group_id(e);
    EXPECT_EQ(id, devtools::errors::group_id(e));
    EXPECT_EQ(id.size(), 16u);
  }
}

}  // namespace
