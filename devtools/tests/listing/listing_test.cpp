/*
 * Checks the path from JSON tool arguments to the listing a caller reads. network_query and
 * console_query validate the arguments and turn them into queries, net_line, net_object and
 * console_line render single entries, and the listing functions join the result with a label and a
 * footer. Entries are built by hand and no store is queried, so filters are checked as parsed
 * values and not by what they match.
 */
#include "devtools/listing/listing.h"

#include <gtest/gtest.h>

using namespace devtools::listing;
using devtools::capture::ConsoleLevel;
using devtools::capture::NetKind;
using devtools::capture::Timing;

namespace {

// Returns "ok" for accepted arguments, so a row that should have been refused fails with a
// readable difference instead of reading an error that is not there.
std::string error_of(const Json& args) {
  auto r = network_query(args);
  return r ? "ok" : r.error();
}

TEST(NetworkQuery, ArgumentTable) {
  // 404.0 is refused although it equals 404, because the check goes by the JSON number type. A
  // value of the wrong type gets another message than one out of range, as true against 1000
  // shows. Methods are not trimmed, and a field that is not a string is reported with an empty
  // name.
  const std::pair<Json, std::string> errors[] = {
      {{{"kind", "Fetch"}}, "kind must be fetch, xhr, resource or api"},
      {{{"status", 404.5}}, "status must be a code from 0 to 999"},
      {{{"status", 404.0}}, "status must be a code from 0 to 999"},
      {{{"status", -1}}, "status must be a code from 0 to 999"},
      {{{"status", 1000}}, "status must be a code from 0 to 999"},
      {{{"status", true}}, "status must be a string or a number"},
      {{{"status", "4xx-5xx"}}, "status must be error, ok, a code (404), a class (5xx) or a range (400-499)"},
      {{{"minDurationMs", "5"}}, "minDurationMs must be a non-negative number"},
      {{{"minDurationMs", -1}}, "minDurationMs must be a non-negative number"},
      {{{"method", "GET "}}, "method must be an HTTP method such as GET or POST"},
      {{{"method", std::string(17, 'A')}}, "method must be an HTTP method such as GET or POST"},
      {{{"fields", nullptr}}, "fields must be an array of field names"},
      {{{"fields", Json::array({"timings"})}},
       "unknown field \"timings\": use requestHeaders, responseHeaders, timing, requestBody, responseBody, bodyNote, "
       "ts"},
      {{{"fields", Json::array({5})}},
       "unknown field \"\": use requestHeaders, responseHeaders, timing, requestBody, responseBody, bodyNote, ts"},
  };
  for (const auto& [args, want] : errors) EXPECT_EQ(error_of(args), want) << args.dump();

  // "api" stands for fetch and xhr together. The string "404" and the number 404 must give equal
  // filters. The method is upper-cased, the URL filter keeps its case, and a limit of 0 is raised
  // to 1.
  auto q = *network_query({{"kind", "api"}, {"status", "404"}, {"method", "post"}, {"filter", "ApI"}, {"limit", 0}});
  EXPECT_EQ(q.query.kinds, (std::vector{NetKind::Fetch, NetKind::Xhr}));
  EXPECT_EQ(q.query.status, (*network_query({{"status", 404}})).query.status);
  EXPECT_EQ(q.query.method, "POST");
  EXPECT_EQ(q.query.url_contains, "ApI");
  EXPECT_EQ(q.query.limit, 1u);
  // A kind or method that is not a string is ignored as if absent, unlike a wrong string, which is
  // refused.
  EXPECT_FALSE(network_query({{"kind", 5}, {"method", 7}})->query.kinds);
  // Limits are capped at 500, and 100 applies when none is given, even if the arguments are null.
  EXPECT_EQ(network_query({{"limit", 9999}})->query.limit, 500u);
  EXPECT_EQ(network_query(nullptr)->query.limit, 100u);
  EXPECT_EQ(network_query({{"status", "5XX"}})->query.status,
            (devtools::hub::StatusFilter{devtools::hub::StatusFilter::Kind::Range, 500, 599}));
  // verbose wins over a list of fields but does not ask for bodies. With includeBodies, fields is
  // not even validated: the null refused in the table above passes here.
  auto v = *network_query({{"verbose", true}, {"fields", Json::array({"timing"})}});
  EXPECT_EQ(v.fields.kind, NetFields::Kind::Full);
  EXPECT_FALSE(v.include_bodies);
  auto b = *network_query({{"includeBodies", true}, {"fields", nullptr}});
  EXPECT_EQ(b.fields.kind, NetFields::Kind::Full);
  EXPECT_EQ(network_query({{"fields", Json::array()}})->fields.kind, NetFields::Kind::Compact);
}

TEST(ConsoleQuery, ArgumentTable) {
  const std::string err = "level must be log, info, warn, error or debug (or an array of them)";
  for (Json bad : {Json("trace"), Json(true), Json(3), Json::object(), Json::array({"log", "x"})})
    EXPECT_EQ(console_query({{"level", bad}}).error(), err) << bad.dump();
  auto q = *console_query({{"level", Json::array({"warn", "error"})}, {"since", 7}, {"verbose", true}});
  EXPECT_EQ(q.levels, (std::vector{ConsoleLevel::Warn, ConsoleLevel::Error}));
  EXPECT_EQ(q.since, 7u);
  EXPECT_TRUE(q.verbose);
  // An empty array must stay a present but empty list.
  EXPECT_TRUE(console_query({{"level", Json::array()}})->levels->empty());
}

// Resources get no method, which net_line shows as "-". The fixed seq is the 42 that starts the
// expected lines.
NetworkEntry entry(NetKind kind, std::string url) {
  NetworkEntry e;
  e.kind = kind;
  if (kind != NetKind::Resource) e.method = "POST";
  e.url = std::move(url);
  e.seq = 42;
  return e;
}

TEST(Renderers, LinesObjectsAndSmallFunctions) {
  auto pay = entry(NetKind::Fetch, "https://a.example/api/pay?x=1#f");
  pay.status = 500;
  pay.durationMs = 2456.4;
  pay.timing = Timing{};
  pay.timing->transferSize = 1228.8;
  // The page's own origin and the fragment are cut from the URL, the query stays. 2456.4 is
  // rounded to 2456ms, and 1228.8 / 1024 gives 1.2kB.
  EXPECT_EQ(net_line(pay, "https://a.example"), "42 POST /api/pay?x=1 500 2456ms 1.2kB fetch");
  auto lost = entry(NetKind::Fetch, "https://b.example/x");
  lost.error = "Failed \"to\" fetch";
  EXPECT_EQ(net_line(lost, "https://a.example"),
            "42 POST https://b.example/x ERR 0ms - fetch error=\"Failed \\\"to\\\" fetch\"");
  // With no transfer size set, the size comes from decodedBodySize, 2048 / 1024 = 2.0kB, and the
  // last column from the initiator type. Without a page origin the URL stays whole.
  auto cached = entry(NetKind::Resource, "https://a.example/i.png");
  cached.timing = Timing{};
  cached.timing->initiatorType = "img";
  cached.timing->decodedBodySize = 2048;
  EXPECT_EQ(net_line(cached, std::nullopt), "42 - https://a.example/i.png - 0ms 2.0kB img");

  const std::pair<double, const char*> bytes[] = {{0, "-"},        {-1, "-"},          {512, "512B"},
                                                  {1536, "1.5kB"}, {3145728, "3.0MB"}, {NAN, "-"}};
  for (auto [x, want] : bytes) EXPECT_EQ(human_bytes(x), want) << x;
  // The URL has 18 + 250 = 268 characters. It is cut to 199 plus an ellipsis, which takes several
  // bytes, so the size is computed from the literal.
  EXPECT_EQ(short_url(std::string("https://a.example/") + std::string(250, 'p'), std::nullopt).size(),
            199u + std::string("\u2026").size());
  EXPECT_EQ(origin_of("https://a.example:8443/x"), "https://a.example:8443");
  EXPECT_FALSE(origin_of("data:text/plain,x"));
  EXPECT_FALSE(origin_of("nope"));

  // Extra fields follow the basic ones. requestBody was requested but is unset and so left out,
  // while ts appears even as 0. Comparing the dump also fixes the key order, and the object keeps
  // the fragment and the unrounded numbers that net_line shortens.
  NetFields extra{NetFields::Kind::Extra, {"timing", "requestBody", "ts"}};
  EXPECT_EQ(net_object(pay, extra).dump(),
            R"({"seq":42,"kind":"fetch","method":"POST","url":"https://a.example/api/pay?x=1#f","status":500,)"
            R"("durationMs":2456.4,"size":1228.8,"initiator":"fetch","failed":true,"timing":)" +
                devtools::capture::to_json(*pay.timing).dump() + R"(,"ts":0})");

  devtools::capture::ConsoleEntry c;
  c.seq = 12;
  c.text = "hello\nworld";
  // Only the first line is shown, and the ellipsis marks that more text follows. A lone trailing
  // newline, as in the next case, adds none.
  EXPECT_EQ(console_line(c), "12 log hello\u2026");
  c.text = "hello\n";
  c.kind = "uncaught";
  c.source = "https://a.example/app.js";
  c.line = 3;
  EXPECT_EQ(console_line(c), "12 log/uncaught hello @https://a.example/app.js:3");
  c.stack = "s";
  EXPECT_FALSE(console_object(c, false).contains("stack"));
  EXPECT_FALSE(console_object(c, false).contains("ts"));
  EXPECT_TRUE(console_object(c, true).contains("stack"));
}

TEST(Listings, TextsAndFooters) {
  NetworkArgs args = *network_query(Json::object());
  auto empty = network_listing("t1", args, {}, 9, std::nullopt);
  EXPECT_EQ(empty.text, "(no matching requests)");
  // nextSince comes from the sequence number passed in, so a caller can go on polling after an
  // empty answer.
  EXPECT_EQ(empty.footer, "0 shown \u00b7 nextSince=9 (pass since=9 for only newer entries).");
  auto one = entry(NetKind::Fetch, "https://a.example/x");
  one.requestBody = "b";
  auto l = network_listing("t1", *network_query({{"fields", Json::array({"requestBody"})}}), {one}, 42, std::nullopt);
  EXPECT_FALSE(l.data["entries"][0].contains("requestBody"));  // bodies go before the objects are made
  EXPECT_EQ(l.label, "network activity of tab t1");
  // The remark about units belongs to listings with entries; the exact footer of the empty one
  // above lacks it.
  EXPECT_NE(l.footer.find("Times in ms."), std::string::npos);

  auto c = console_listing("t1", {}, {}, 3);
  EXPECT_EQ(c.text, "(no matching console messages)");
  EXPECT_EQ(c.footer, "0 shown \u00b7 nextSince=3.");
  EXPECT_EQ(stats_listing("t1", {}).text, "{\n  \"requests\": 0,\n  \"dropped\": 0,\n  \"endpoints\": []\n}");
}

}  // namespace
