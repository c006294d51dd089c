#include "devtools/capture/drain.h"

#include <gtest/gtest.h>

#include "devtools/capture/fields.h"

using namespace devtools::capture;
using base::json::Json;

namespace {

constexpr int64_t kNow = 1'800'000'000'000;

PageDrain drain_of(const std::string& text) {
  auto r = parse_page_drain(text, kNow);
  if (auto* e = std::get_if<CaptureError>(&r)) ADD_FAILURE() << e->text();
  return std::holds_alternative<PageDrain>(r) ? std::get<PageDrain>(r) : PageDrain{};
}

std::string error_of(const std::string& text) {
  auto r = parse_page_drain(text, kNow);
  return std::holds_alternative<CaptureError>(r) ? std::get<CaptureError>(r).text() : "parsed";
}

NetworkEntry net_of(const Json& v) {
  auto e = parse_net(v, kNow);
  EXPECT_TRUE(e) << v.dump();
  return e.value_or(NetworkEntry{});
}

TEST(FieldReaders, PageTimeMethodAndHeaders) {
  const std::pair<Json, int64_t> times[] = {{kNow - 31LL * 86400000, kNow}, {kNow + 30000, kNow + 30000},
                                            {kNow + 60000, kNow},           {"123", kNow},
                                            {kNow - 5.7, kNow - 6},         {nullptr, kNow}};
  for (const auto& [ts, want] : times) EXPECT_EQ(page_time(Json{{"ts", ts}}, "ts", kNow), want) << ts.dump();

  const std::pair<Json, const char*> methods[] = {{"post", "POST"},
                                                  {"M-SEARCH", "GET"},
                                                  {"GET1", "GET"},
                                                  {std::string(17, 'a'), "GET"},
                                                  {"", "GET"},
                                                  {7, "GET"},
                                                  {std::string(16, 'a'), "AAAAAAAAAAAAAAAA"}};
  for (const auto& [m, want] : methods) EXPECT_EQ(method_of(Json{{"method", m}}, "method"), want) << m.dump();

  Json h = Json::array({Json::array({"Authorization"}), Json::array({" X-Trace ", "abc"}), Json::array({"a:b", "x"}),
                        Json::array({"", "x"}), Json::array({5, "x"}), Json::array({"x-plain"}),
                        Json::array({"x-num", 5}), Json::array({"x-bearer", "Bearer abcdefgh1234"})});
  HeaderList want = {
      {"authorization", "[redacted]"}, {"x-trace", "abc"}, {"x-num", ""}, {"x-bearer", "Bearer [redacted]"}};
  EXPECT_EQ(headers(Json{{"h", h}}, "h"), want);

  Json many = Json::array();
  for (int i = 0; i < 100; ++i) many.push_back(Json::array({"bad:name", "v"}));
  for (int i = 0; i < 70; ++i) many.push_back(Json::array({"h" + std::to_string(i), "v"}));
  auto got = headers(Json{{"h", many}}, "h");
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.back().first, "h63");
}

TEST(PageDrain, SizeLimitAndRoots) {
  std::string exact = "{\"net\":\"" + std::string(kMaxDrainBytes - 10, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxDrainBytes);
  EXPECT_EQ(error_of(exact), "parsed");
  EXPECT_EQ(error_of(exact + " "), "drain too large (16777217 bytes)");
  for (const char* root : {"null", "[]", "{}", "5"}) {
    auto d = drain_of(root);
    EXPECT_TRUE(d.net.empty() && d.con.empty() && d.errs.empty() && d.navs.empty() && d.inflight == 0) << root;
  }
  EXPECT_EQ(error_of("{").rfind("drain is not valid JSON: ", 0), 0u);
  EXPECT_NE(error_of("{} x"), "parsed");
  // Nesting is capped with a refusal, never a crash.
  EXPECT_EQ(error_of("{\"x\":" + std::string(100000, '[')).rfind("drain is not valid JSON: ", 0), 0u);
}

TEST(PageDrain, LoneSurrogatesReadAsReplacement) {
  auto d = drain_of(R"({"con":[{"level":"log","text":"a\ud800b \udc00 \ud83d\ude00 \\ud800"}]})");
  ASSERT_EQ(d.con.size(), 1u);
  EXPECT_EQ(d.con[0].text, "a\uFFFDb \uFFFD \U0001F600 \\ud800");
}

TEST(PageDrain, ListLimitsAndUnreadMembers) {
  auto net_list = [](int bad, int good) {
    std::string s = "{\"net\":[";
    for (int i = 0; i < bad + good; ++i) {
      if (i) s += ",";
      s += i < bad ? R"({"kind":"beacon","url":"x"})" : R"({"kind":"fetch","url":"https://a.example/"})";
    }
    return s + "]}";
  };
  EXPECT_EQ(drain_of(net_list(0, 1500)).net.size(), 1000u);
  EXPECT_EQ(drain_of(net_list(10, 1490)).net.size(), 990u);
  // An unread member of any size, and elements past a limit, cost no entry.
  std::string big = R"({"enabled":[)";
  for (int i = 0; i < 200000; ++i) big += i ? ",[1]" : "[1]";
  big += R"(],"navs":[)";
  for (int i = 0; i < 70; ++i) big += std::string(i ? "," : "") + R"({"kind":"spa","url":"","junk":[[[1]]]})";
  big += R"(],"inflight":20000,"droppedNet":-4,"droppedCon":2.9,"lastActivityMsAgo":1e13})";
  auto d = drain_of(big);
  EXPECT_EQ(d.navs.size(), 64u);
  EXPECT_EQ(d.inflight, 10000u);
  EXPECT_EQ(d.droppedNet, 0u);
  EXPECT_EQ(d.droppedCon, 2u);
  EXPECT_EQ(d.lastActivityMsAgo, 1'000'000'000'000u);
}

TEST(NetEntries, FieldTable) {
  EXPECT_FALSE(parse_net(Json{{"kind", "FETCH"}, {"url", "x"}}, kNow));
  EXPECT_FALSE(parse_net(Json{{"kind", "beacon"}, {"url", "x"}}, kNow));
  EXPECT_FALSE(parse_net(Json{{"kind", "xhr"}}, kNow));
  EXPECT_EQ(net_of(Json{{"kind", "xhr"}, {"url", "https://a.example/"}}).method, "GET");
  const std::pair<Json, uint16_t> statuses[] = {{1200, 999}, {-5, 0}, {"404", 0}, {404.9, 404}};
  for (const auto& [s, want] : statuses)
    EXPECT_EQ(net_of(Json{{"kind", "fetch"}, {"url", "u"}, {"status", s}}).status, want) << s.dump();
  const std::pair<Json, double> durations[] = {{-3, 0}, {5e6, 3600000}, {12.75, 12.75}};
  for (const auto& [d, want] : durations)
    EXPECT_EQ(net_of(Json{{"kind", "fetch"}, {"url", "u"}, {"duration", d}}).durationMs, want) << d.dump();
  const std::pair<Json, std::optional<std::string>> rids[] = {
      {"a b", std::nullopt}, {std::string(65, 'r'), std::nullopt}, {"r-1_x", "r-1_x"}, {"", std::nullopt}};
  for (const auto& [rid, want] : rids)
    EXPECT_EQ(net_of(Json{{"kind", "fetch"}, {"url", "u"}, {"rid", rid}}).extra.rid, want) << rid.dump();

  auto e = net_of(Json{{"kind", "fetch"},
                       {"url", "https://a.example/api?token=abc"},
                       {"responseBodyTruncated", false},
                       {"responseBody", std::string(70000, 'z')},
                       {"requestBody", R"({"password":"pw","a":1})"},
                       {"ts", kNow - 1000},
                       {"action", {{"kind", "click"}, {"label", "Pay"}, {"ts", kNow - 1500}}},
                       {"at", "Error\n    at pay (https://a.example/app.js?v=1:10:4)"},
                       {"statusText", ""},
                       {"error", "failed password=hunter2"}});
  EXPECT_EQ(e.url, "https://a.example/api?token=%5Bredacted%5D");
  EXPECT_TRUE(e.bodyTruncated);
  EXPECT_EQ(e.responseBody->size(), 65536u);
  EXPECT_EQ(e.requestBody, R"({"a":1,"password":"[redacted]"})");
  EXPECT_EQ(e.extra.action->label, "Pay");
  EXPECT_EQ(e.extra.initiator, "https://a.example/app.js?v=1:10:4");
  EXPECT_FALSE(e.extra.statusText);
  EXPECT_EQ(e.error, "failed password=[redacted]");
}

TEST(ConsoleAndNav, FieldTable) {
  auto con = [](const std::string& entry) {
    auto d = drain_of("{\"con\":[" + entry + "]}");
    return d.con;
  };
  EXPECT_TRUE(con(R"({"level":"trace","text":"x"})").empty());
  auto c = con(R"({"level":"warn","kind":"other","line":0,"column":12.9,"stack":""})");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].kind);
  EXPECT_FALSE(c[0].line);
  EXPECT_EQ(c[0].column, 12u);
  EXPECT_EQ(c[0].text, "");
  EXPECT_FALSE(c[0].stack);
  EXPECT_EQ(con(R"({"level":"log","line":5e9,"kind":"uncaught"})")[0].line, 1'000'000'000u);
  auto s = con(R"({"level":"error","text":"token=abc123 sent\nline2\u0007","stack":"at x password=pw"})")[0];
  EXPECT_EQ(s.text, "token=[redacted] sent\nline2");
  EXPECT_EQ(s.stack, "at x password=[redacted]");

  auto d = drain_of(R"({"navs":[{"kind":"push","url":"x"},{"kind":"load","url":""},{"kind":"spa"}]})");
  ASSERT_EQ(d.navs.size(), 1u);
  EXPECT_EQ(d.navs[0].url, "");
  EXPECT_EQ(d.navs[0].ts, kNow);
}

TEST(ResourceDrain, ReaderAndJsonForms) {
  Json v = {{"resources", Json::array({{{"url", "https://a.example/x.js"},
                                        {"detailedTiming", false},
                                        {"dns", 5},
                                        {"transferSize", 2e12},
                                        {"responseStatus", 200}},
                                       {{"detailedTiming", true}}})},
            {"dropped", 3},
            {"perf", {{"lcp", 1}}}};
  auto d = parse_resource_drain(v, kNow);
  ASSERT_EQ(d.resources.size(), 1u);
  const auto& r = d.resources[0];
  EXPECT_EQ(r.timing->dns, 0);
  EXPECT_EQ(r.timing->transferSize, 1e12);
  EXPECT_EQ(r.timing->initiatorType, "");
  EXPECT_EQ(d.dropped, 3u);
  EXPECT_TRUE(d.perf);
  EXPECT_FALSE(parse_resource_drain(Json::array(), kNow).perf);

  Json form = to_json(r);
  for (const char* absent : {"method", "requestHeaders", "responseHeaders", "bodyTruncated"})
    EXPECT_FALSE(form.contains(absent)) << absent;
  EXPECT_EQ(
      form["timing"].dump(),
      R"({"initiatorType":"","dns":0.0,"connect":0.0,"tls":0.0,"ttfb":0.0,"download":0.0,"queue":0.0,)"
      R"("transferSize":1000000000000.0,"encodedBodySize":0.0,"decodedBodySize":0.0,"nextHopProtocol":"","detailed":false})");
  auto f = net_of(Json{{"kind", "fetch"}, {"url", "u"}, {"ts", kNow}});
  EXPECT_EQ(to_json(f).dump(), R"({"seq":0,"kind":"fetch","method":"GET","url":"u","status":0,"ts":)" +
                                   std::to_string(kNow) + R"(,"durationMs":0.0})");
  ConsoleEntry ce;
  ce.kind = "uncaught";
  ce.line = 3;
  EXPECT_EQ(to_json(ce).dump(), R"({"seq":0,"level":"log","kind":"uncaught","text":"","line":3,"ts":0})");
}

}  // namespace
