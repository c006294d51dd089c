/*
 * Feeds drained page and resource data into one tab and checks the resulting rows. A request may
 * arrive as a start and later as a finished entry with the same rid, which completes the pending
 * row; browser timings and error links come separately and are joined to rows by traits such as
 * URL, method or time. Matched links are used up and unmatched ones wait, so the order of drains
 * matters, and table tests make a fresh Feed for each case. With the full feed off, a page drain
 * keeps just navigations and links.
 */
#include <gtest/gtest.h>

#include "devtools/feed/feed.h"
#include "devtools/hub/hub.h"
#include "devtools/redact.h"

using namespace devtools::feed;
using devtools::capture::ConsoleEntry;
using devtools::capture::NavEvent;
using devtools::capture::NetKind;
using devtools::capture::NetworkEntry;
using devtools::capture::PageDrain;
using devtools::capture::ResourceDrain;
using devtools::capture::Timing;
using devtools::errors::ErrorKind;

namespace {

// Fixes the tab to `t` and keeps the links between calls: ingest_page removes the links it uses or
// takes over, and the tests read back what is left. The counter stands before feed because feed is
// initialised from it.
struct Feed {
  std::shared_ptr<devtools::hub::SeqCounter> counter = std::make_shared<devtools::hub::SeqCounter>();
  DevFeed feed{counter};
  ErrorLinks links;
  Activity page(const PageDrain& d, bool full = true) { return feed.ingest_page("t", d, full, links); }
  Activity resources(const ResourceDrain& d) { return feed.ingest_resources("t", d); }
};

// A finished entry that lasts 20 ms. Without a rid the feed makes up an id for the row.
NetworkEntry call(std::string url, int64_t ts, std::optional<std::string> rid = std::nullopt, uint16_t status = 200) {
  NetworkEntry e;
  e.url = std::move(url);
  e.ts = ts;
  e.status = status;
  e.durationMs = 20;
  e.extra.rid = std::move(rid);
  return e;
}

// An entry from the browser's resource timings. The initiator decides whether it becomes a row of
// its own or serves as timing for a fetch, and the transferSize of 300 supplies the row's size.
NetworkEntry resource(std::string url, std::string initiator, uint16_t status = 200, int64_t ts = 0) {
  NetworkEntry e;
  e.kind = NetKind::Resource;
  e.url = std::move(url);
  e.status = status;
  e.ts = ts;
  e.timing = Timing{.initiatorType = std::move(initiator), .transferSize = 300};
  return e;
}

ConsoleEntry line(std::string text, int64_t ts, devtools::capture::ConsoleLevel level = ConsoleLevel::Log) {
  ConsoleEntry c;
  c.text = std::move(text);
  c.ts = ts;
  c.level = level;
  return c;
}

TEST(Ingest, StartAndEndInOneDrain) {
  Feed f;
  PageDrain d;
  // Start and end of r1 in one drain must give a single finished row, with no pending row beside
  // it.
  d.pend.push_back(call("https://app.example/a", 10, "r1"));
  d.net.push_back(call("https://app.example/a", 10, "r1"));
  auto a = f.page(d);
  ASSERT_EQ(a.requests.size(), 1u);
  EXPECT_FALSE(a.requests[0].pending);
  EXPECT_EQ(a.requests[0].status, 200);

  // A start naming a finished row is ignored; one naming a pending row replaces it.
  PageDrain again;
  // r1 is finished, so its late start is dropped and r2 is the one row reported.
  again.pend.push_back(call("https://app.example/a", 11, "r1"));
  again.pend.push_back(call("https://app.example/b", 12, "r2"));
  EXPECT_EQ(f.page(again).requests.size(), 1u);
  PageDrain third;
  third.pend.push_back(call("https://app.example/b2", 13, "r2"));
  auto rows = f.feed.network("t", 0).first;
  ASSERT_EQ(f.page(third).requests.size(), 1u);
  EXPECT_EQ(f.feed.network("t", 0).first.back().url, "https://app.example/b2");
  EXPECT_TRUE(f.feed.network("t", 0).first.back().pending);
  // The helper gives the start event status 200 too, but a pending row does not take it over.
  EXPECT_FALSE(f.feed.network("t", 0).first.back().status);
}

TEST(Ingest, GeneratedIdsShareOneCount) {
  Feed f;
  PageDrain d1;
  d1.net.push_back(call("https://app.example/a", 1));
  f.page(d1);
  // A resource between two calls shows that the prefix follows the source of the row while the
  // count is common, so the numbers run 1, 2, 3.
  ResourceDrain r;
  r.resources.push_back(resource("https://app.example/app.css", "link"));
  f.resources(r);
  PageDrain d2;
  d2.net.push_back(call("https://app.example/b", 2));
  f.page(d2);
  std::vector<std::string> ids;
  for (const auto& row : f.feed.network("t", 0).first) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"api-1", "res-2", "api-3"}));
}

TEST(ApiRequest, Fields) {
  // edit changes a common entry and check inspects the row made from it. Function pointers are
  // enough because lambdas without captures convert to them.
  struct Case {
    const char* name;
    void (*edit)(NetworkEntry&);
    void (*check)(const NetRequest&);
  } cases[] = {
      {"no answer", [](NetworkEntry& e) { e.status = 0; },
       [](const NetRequest& r) {
         // Status 0 means no answer: the row gets this text and no status. An error text on the
         // entry takes the place of the default, even when it is empty.
         EXPECT_EQ(r.failed, "no response (network error, CORS or canceled)");
         EXPECT_FALSE(r.status);
       }},
      {"empty error", [](NetworkEntry& e) { e.status = 0, e.error = ""; },
       [](const NetRequest& r) { EXPECT_EQ(r.failed, ""); }},
      {"404 is not a failure text here", [](NetworkEntry& e) { e.status = 404; },
       [](const NetRequest& r) { EXPECT_FALSE(r.failed); }},
      {"content-length",
       [](NetworkEntry& e) {
         // The value is trimmed and then read as a number. 0 is a real size and is kept, while
         // words and negative numbers give no size at all.
         e.responseHeaders = {{"content-length", " 1234 "}};
       },
       [](const NetRequest& r) { EXPECT_EQ(r.size_bytes, 1234.0); }},
      {"content-length 0",
       [](NetworkEntry& e) {
         e.responseHeaders = {{"content-length", "0"}};
       },
       [](const NetRequest& r) { EXPECT_EQ(r.size_bytes, 0.0); }},
      {"content-length words",
       [](NetworkEntry& e) {
         e.responseHeaders = {{"content-length", "lots"}};
       },
       [](const NetRequest& r) { EXPECT_FALSE(r.size_bytes); }},
      {"content-length negative",
       [](NetworkEntry& e) {
         e.responseHeaders = {{"content-length", "-5"}};
       },
       [](const NetRequest& r) { EXPECT_FALSE(r.size_bytes); }},
      {"timing size first",
       [](NetworkEntry& e) {
         // Both sources give a size, 9 and 70, and the timing's wins.
         e.responseHeaders = {{"content-length", "9"}};
         e.timing = Timing{.encodedBodySize = 70, .detailed = true};
       },
       [](const NetRequest& r) {
         EXPECT_EQ(r.size_bytes, 70.0);
         // A detailed timing with no phase set gives zeros instead of empty fields and is not
         // restricted.
         EXPECT_EQ(r.timing, (PhaseTiming{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, false}));
       }},
      {"server timing",
       [](NetworkEntry& e) {
         // The empty entries after `app` are skipped and `later` from the second header is not
         // taken, which leaves two.
         e.responseHeaders = {{"server-timing", "db;dur=53, app;dur=47.2,;;"}, {"server-timing", "later;dur=1"}};
       },
       [](const NetRequest& r) {
         ASSERT_TRUE(r.server_timing);
         ASSERT_EQ(r.server_timing->size(), 2u);
         EXPECT_EQ((*r.server_timing)[0].name, "db");
         EXPECT_EQ((*r.server_timing)[1].dur, 47.2);
       }},
      {"xhr without method", [](NetworkEntry& e) { e.kind = NetKind::Xhr, e.method.reset(); },
       [](const NetRequest& r) {
         EXPECT_EQ(r.kind, RequestKind::Xhr);
         // The loop sets POST before the edit clears the method, so GET can only come from the
         // default.
         EXPECT_EQ(r.method, "GET");
       }},
      {"long body", [](NetworkEntry& e) { e.responseBody = std::string(8190, 'a') + "\xc3\xa9\xc3\xa9"; },
       [](const NetRequest& r) { EXPECT_EQ(r.response_body_preview, std::string(8190, 'a') + "\xc3\xa9\u2026"); }},
      {"body at the limit", [](NetworkEntry& e) { e.requestBody = std::string(8192, 'b'); },
       [](const NetRequest& r) { EXPECT_EQ(r.request_body_preview, std::string(8192, 'b')); }},
  };
  // The body previews are limited to 8192 bytes. 8190 letters and one two-byte é fill that
  // exactly, so the second é is replaced by an ellipsis and no character is split; a body of
  // exactly 8192 bytes gets no ellipsis.
  for (const auto& c : cases) {
    NetworkEntry e = call("https://app.example/a", 5);
    e.method = "POST";
    c.edit(e);
    SCOPED_TRACE(c.name);
    c.check(api_request(e, "id", 1, false));
  }
  // The entry has status 200 and a duration, yet a pending row takes none of the outcome fields.
  NetRequest pending = api_request(call("https://app.example/a", 5), "id", 1, true);
  EXPECT_FALSE(pending.status || pending.duration_ms || pending.size_bytes || pending.failed);
}

TEST(Ingest, ConsoleRepeatsAndLinks) {
  Feed f;
  PageDrain d;
  // Two lines alike in text, level and time fold into one entry with count 2, so three lines give
  // two entries.
  d.con = {line("token=abc123 failed", 100, ConsoleLevel::Error), line("token=abc123 failed", 100, ConsoleLevel::Error),
           line("other", 101)};
  auto a = f.page(d);
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].count, 2u);
  EXPECT_EQ(a.entries[0].text, devtools::redact::redact_text("token=abc123 failed"));
  // Looks for the value itself, because the comparison with redact_text's own output would still
  // hold if that function left it in.
  EXPECT_EQ(a.entries[0].text.find("abc123"), std::string::npos);
  PageDrain next;
  next.con = {line("other", 102)};
  // `other` comes again at 102 in a new drain and gets an entry that counts from 1.
  EXPECT_EQ(f.page(next).entries[0].count, 1u);

  // gap is the link's ts minus the line's. A link matches within 50 either way with the bounds
  // included, so 50 and -50 link and 51 does not. The kinds must fit as well: `uncaught` takes an
  // Exception link, `unhandledrejection` a Rejection link and a plain error line a Console link,
  // while a warning takes none.
  struct Case {
    std::optional<std::string> kind;
    devtools::capture::ConsoleLevel level;
    int64_t gap;
    ErrorKind link_kind;
    bool linked;
  } cases[] = {
      {"uncaught", ConsoleLevel::Error, 50, ErrorKind::Exception, true},
      {"uncaught", ConsoleLevel::Error, -50, ErrorKind::Exception, true},
      {"uncaught", ConsoleLevel::Error, 51, ErrorKind::Exception, false},
      {"unhandledrejection", ConsoleLevel::Error, 0, ErrorKind::Rejection, true},
      {std::nullopt, ConsoleLevel::Error, 0, ErrorKind::Console, true},
      {std::nullopt, ConsoleLevel::Error, 0, ErrorKind::Exception, false},
      {std::nullopt, ConsoleLevel::Warn, 0, ErrorKind::Console, false},
  };
  for (const auto& c : cases) {
    // A new feed for each case, since an unmatched link stays in the list and could match a later
    // line.
    Feed g;
    g.links.errors.push_back({1000 + c.gap, c.link_kind, "0123456789abcdef"});
    PageDrain one;
    ConsoleEntry e = line("boom", 1000, c.level);
    e.kind = c.kind;
    one.con = {e};
    auto got = g.page(one);
    EXPECT_EQ(got.entries[0].error_group_id.has_value(), c.linked) << c.kind.value_or("-") << " " << c.gap;
    EXPECT_EQ(g.links.errors.empty(), c.linked);
  }
}

TEST(Ingest, RequestLinkNearestTheEnd) {
  Feed f;
  // The request runs from 100 for 19.5 ms, rounded to an end at 120. `far` is 20 away and the POST
  // link, though just 1 away, has the wrong method. `near` at 122 and `tie` at 118 are both 2
  // away, and the earlier in the list wins. Without the rounding the end would be 119.5 and `tie`
  // would be closer.
  f.links.requests = {{"GET", "https://app.example/a", 100, "far"},
                      {"POST", "https://app.example/a", 121, "method"},
                      {"GET", "https://app.example/a", 122, "near"},
                      {"GET", "https://app.example/a", 118, "tie"}};
  PageDrain d;
  NetworkEntry e = call("https://app.example/a", 100);
  e.durationMs = 19.5;  // ends at 120
  d.net.push_back(e);
  auto a = f.page(d);
  EXPECT_EQ(a.requests[0].error_group_id, "near");  // 2 ms, first of the equal distances
  // Just the matched link is used up; the other three remain.
  EXPECT_EQ(f.links.requests.size(), 3u);
}

TEST(Ingest, LoadCancelsPendingAndRelinksPerf) {
  Feed f;
  PageDrain first;
  first.navs = {NavEvent{"https://app.example/", 0, 1000, NavKind::Load}};
  first.pend.push_back(call("https://app.example/slow", 1100, "r1"));
  f.page(first);
  ResourceDrain perf;
  // The record for the next page arrives before its navigation is known, so for now it can only be
  // tied to navigation 1.
  perf.perf = base::json::Json{{"doc", "D1"}, {"url", "https://app.example/next"}, {"timeOrigin", 5001}};
  perf.now = 6000;
  auto early = f.resources(perf);
  ASSERT_EQ(early.perf.size(), 1u);
  EXPECT_EQ(early.perf[0].nav_id, 1u);

  PageDrain second;
  // Given out of order: the load at 5000 is sorted before the spa change at 5100 and becomes
  // navigation 2.
  second.navs = {NavEvent{"https://app.example/next#b", 0, 5100, NavKind::Spa},
                 NavEvent{"https://app.example/next", 0, 5000, NavKind::Load}};
  auto a = f.page(second);
  ASSERT_EQ(a.navigations.size(), 2u);
  EXPECT_EQ(a.navigations[0].kind, NavKind::Load);  // ordered by time
  ASSERT_EQ(a.requests.size(), 1u);
  // r1 was still pending when the new page loaded, so its row is closed with this text instead of
  // staying pending.
  EXPECT_EQ(a.requests[0].failed, "canceled: the page navigated away");
  EXPECT_FALSE(a.requests[0].pending);
  ASSERT_EQ(a.perf.size(), 1u);
  // The timeOrigin of 5001 is 1 ms after the load mark, so the record moves from navigation 1 to
  // 2. It is sent again under a higher number, without which a reader's cursor would skip the
  // change.
  EXPECT_EQ(a.perf[0].nav_id, 2u);
  EXPECT_GT(a.perf[0].seq, early.perf[0].seq);
  // The moved record replaces the earlier one, so the history holds it once.
  EXPECT_EQ(f.feed.perf_history("https://app.example/next", 5).size(), 1u);
}

TEST(Ingest, FetchTimingsWaitForTheirRows) {
  Feed f;
  ResourceDrain r;
  // Timings with the initiator fetch give no rows of their own. They wait until a request with the
  // same URL arrives.
  NetworkEntry t1 = resource("https://app.example/api", "fetch");
  t1.timing->transferSize = 111;
  NetworkEntry t2 = resource("https://app.example/api", "fetch");
  t2.timing->transferSize = 222;
  t2.timing->detailed = true;
  t2.timing->dns = 4;
  r.resources = {t1, t2};
  EXPECT_TRUE(f.resources(r).requests.empty());
  PageDrain d;
  d.net.push_back(call("https://app.example/api", 1));
  auto a = f.page(d);
  ASSERT_EQ(a.requests.size(), 1u);
  // Of the two waiting timings the later, t2, is taken. No encodedBodySize is set, so its
  // transferSize of 222 gives the size.
  EXPECT_EQ(a.requests[0].size_bytes, 222.0);  // the newest waiting timing
  EXPECT_EQ(a.requests[0].timing->dns_ms, 4.0);

  // A finished row without timing takes a later one, keeping its number.
  PageDrain d2;
  d2.net.push_back(call("https://app.example/other", 2));
  auto stored = f.page(d2).requests[0];
  ResourceDrain later;
  later.resources = {resource("https://app.example/other", "xmlhttprequest")};
  auto b = f.resources(later);
  ASSERT_EQ(b.requests.size(), 1u);
  // The row is reported again so that its timing reaches readers, but under the number it already
  // had.
  EXPECT_EQ(b.requests[0].seq, stored.seq);
  // This timing is not marked detailed, so the row gets the restricted flag and no phases.
  EXPECT_EQ(b.requests[0].timing, PhaseTiming{.restricted = true});
}

TEST(Ingest, SubResourceRows) {
  // The initiators link, img, iframe and script settle the kind whatever the extension says:
  // `a.js` loaded by img is an Image. css and other leave it to the extension, read without regard
  // to case and without query or fragment. The dot in `v1.2/data` belongs to a directory and is no
  // extension, so that row is Other. A status of 399 is no failure, while 404 and 500 are.
  struct Case {
    const char* initiator;
    const char* url;
    uint16_t status;
    RequestKind kind;
    std::optional<std::string> failed;
  } cases[] = {
      {"css", "https://app.example/x/APP.JS?v=2", 200, RequestKind::Script, std::nullopt},
      {"css", "https://app.example/f.woff2#x", 200, RequestKind::Font, std::nullopt},
      {"other", "https://app.example/p.JPEG", 200, RequestKind::Image, std::nullopt},
      {"css", "https://app.example/v1.2/data", 200, RequestKind::Other, std::nullopt},
      {"link", "https://app.example/v1.2/data", 200, RequestKind::Stylesheet, std::nullopt},
      {"link", "https://app.example/site.css", 200, RequestKind::Stylesheet, std::nullopt},
      {"img", "https://app.example/a.js", 404, RequestKind::Image, "HTTP 404"},
      {"iframe", "https://app.example/frame", 399, RequestKind::Document, std::nullopt},
      {"script", "https://app.example/a.css", 500, RequestKind::Script, "HTTP 500"},
      {"", "https://app.example/noext", 200, RequestKind::Other, std::nullopt},
  };
  for (const auto& c : cases) {
    Feed f;
    ResourceDrain r;
    r.resources = {resource(c.url, c.initiator, c.status)};
    auto a = f.resources(r);
    ASSERT_EQ(a.requests.size(), 1u) << c.url;
    const NetRequest& row = a.requests[0];
    EXPECT_EQ(row.kind, c.kind) << c.initiator << " " << c.url;
    EXPECT_EQ(row.failed, c.failed) << c.url;
    // An empty initiator is stored as no value, not as an empty string.
    EXPECT_EQ(row.initiator, *c.initiator ? std::optional<std::string>(c.initiator) : std::nullopt);
    EXPECT_EQ(row.size_bytes, 300.0);
    EXPECT_EQ(row.method, "GET");
  }
}

TEST(Ingest, WithoutFullFeedOnlyMarksAndLinks) {
  Feed f;
  f.links.resources.push_back({"https://app.example/x.png", "0123456789abcdef"});
  PageDrain d;
  d.navs = {NavEvent{"https://app.example/", 0, 1, NavKind::Load}};
  d.net.push_back(call("https://app.example/a", 2));
  d.con.push_back(line("hi", 3));
  // With full set to false the navigation is still marked, but the request and the console line
  // leave no rows.
  auto a = f.page(d, false);
  EXPECT_EQ(a.navigations.size(), 1u);
  EXPECT_TRUE(a.requests.empty());
  EXPECT_TRUE(a.entries.empty());
  // The waiting link is taken over even in this mode, which lets the failed image below find its
  // error group.
  EXPECT_TRUE(f.links.resources.empty());
  ResourceDrain r;
  r.resources = {resource("https://app.example/x.png", "img", 404)};
  EXPECT_EQ(f.resources(r).requests[0].error_group_id, "0123456789abcdef");
}

}  // namespace
