/*
 * Checks how loosely shaped JSON error reports become ErrorEvent values, and how the parts of an
 * event are written back as JSON. Most cases go through parse_error_event, which validates the
 * kind, fills in a message, picks a source location, redacts secrets and attaches the request and
 * the user action. The smaller parsers for stack frames, actions, timing headers and previews are
 * also called directly for their edge cases. The current time is passed in as a constant, so
 * results do not depend on the real clock.
 */
#include "devtools/errors/event.h"

#include <gtest/gtest.h>

using namespace devtools::errors;
using base::json::Json;

namespace {

constexpr int64_t kNow = 1'800'000'000'000;

// For reports that should parse. A refusal marks the test as failed and yields an empty event, so
// the caller can go on without reading a missing value.
ErrorEvent event(const Json& v) {
  auto e = parse_error_event(v, kNow);
  EXPECT_TRUE(e) << v.dump();
  return e.value_or(ErrorEvent{});
}

Json req_event(const char* kind, Json request) {
  return Json{{"kind", kind}, {"request", std::move(request)}};
}

TEST(ErrorEvents, KindsAndPageErrors) {
  // Kinds are matched exactly, so "Console" is refused for its capital letter; an unknown kind, a
  // number as kind and a report that is not an object are refused as well.
  for (Json bad : {Json{{"kind", "Console"}}, Json{{"kind", "warning"}}, Json{{"kind", 3}}, Json::array()})
    EXPECT_FALSE(parse_error_event(bad, kNow)) << bad.dump();
  // A missing or blank message falls back to the name of the kind.
  EXPECT_EQ(event({{"kind", "console"}}).message, "console");
  EXPECT_EQ(event({{"kind", "rejection"}, {"message", "   "}}).message, "rejection");
  EXPECT_EQ(event({{"kind", "exception"}, {"message", "bad token=abc123 here"}}).message, "bad token=[redacted] here");

  // The first frame belongs to an extension and must be skipped, which leaves app.js:10:4 as the
  // location this stack can offer.
  const std::string stack =
      "Error: boom\n  at x (chrome-extension://abc/x.js:1:2)\n  at y (https://a.example/app.js:10:4)";
  struct Case {
    const char* name;
    Json source;
    std::optional<SourceLoc> want;
  } cases[] = {
      {"own source",
       {{"url", "https://a.example/s.js?token=x"}, {"line", 12}, {"col", 5}},
       SourceLoc{"https://a.example/s.js?token=%5Bredacted%5D", 12, 5, {}}},
      {"line 0 takes the stack",
       {{"url", "https://a.example/s.js"}, {"line", 0}},
       SourceLoc{"https://a.example/app.js", 10, 4, {}}},
      {"no line takes the stack",
       {{"url", "https://a.example/s.js"}},
       SourceLoc{"https://a.example/app.js", 10, 4, {}}},
      {"col defaults to 0", {{"url", "u"}, {"line", 3}, {"col", -1}}, SourceLoc{"u", 3, 0, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(event({{"kind", "exception"}, {"source", c.source}, {"stack", stack}}).source, c.want) << c.name;
  // With neither a usable line nor a stack there is no source at all, rather than one with just a
  // URL.
  EXPECT_FALSE(event({{"kind", "exception"}, {"source", {{"url", "u"}}}}).source);
  EXPECT_EQ(event({{"kind", "exception"}, {"stack", "at f (https://a.example/x.js:1:1) password=pw"}}).stack,
            "at f (https://a.example/x.js:1:1) password=[redacted]");
  EXPECT_FALSE(event({{"kind", "exception"}, {"stack", " \n "}}).stack);
}

TEST(ErrorEvents, TopFrame) {
  const std::pair<std::string, std::optional<Frame>> cases[] = {
      {"Error\n at a (webpack-internal:///x.js:1:1)\n at b (https://a.example/m.js:10:4)",
       Frame{"https://a.example/m.js", 10, 4}},
      {"f@https://a.example/m.js:0:4\ng@file:///srv/m.js:7:0", Frame{"file:///srv/m.js", 7, 0}},
      {"at https://a.example/m.js:4294967296:1\nat http://h.example/n.js:2:3", Frame{"http://h.example/n.js", 2, 3}},
      {"at https://a.example/m.js:5:6x", std::nullopt},
      {"  at https://a.example/m.js:5:6  \r\n", Frame{"https://a.example/m.js", 5, 6}},
      {"native code", std::nullopt},
  };
  for (const auto& [stack, want] : cases) EXPECT_EQ(top_frame(stack), want) << stack;
}

TEST(ErrorEvents, RequestErrorsAndMessages) {
  Json r404 = {{"method", "get"},
               {"url", "https://a.example/api/items?id=3#frag"},
               {"status", 404},
               {"statusText", "Not Found"},
               {"bodyPreview", R"({"error":"nope","token":"t"})"},
               {"responseHeaders", Json::array({Json::array({"Server-Timing", "db;dur=53"})})}};
  auto e = event(req_event("http", r404));
  // The message shows the method in capitals and the URL without its host and fragment, but with
  // its query.
  EXPECT_EQ(e.message, "GET /api/items?id=3 \u2192 404 Not Found");
  EXPECT_EQ(e.request->method, "GET");
  EXPECT_EQ(e.request->responseBodyPreview, R"({"error":"nope","token":"[redacted]"})");
  EXPECT_EQ(e.request->serverTiming->size(), 1u);
  EXPECT_FALSE(e.source);
  // An empty status text must not leave a trailing space in the message.
  r404["statusText"] = "";
  EXPECT_EQ(event(req_event("http", r404)).message, "GET /api/items?id=3 \u2192 404");
  r404.erase("status");
  auto no_status = event(req_event("http", r404));
  // A missing status stays empty in the event; the 0 appears in the message only.
  EXPECT_FALSE(no_status.request->status);
  EXPECT_EQ(no_status.message, "GET /api/items?id=3 \u2192 0");

  // The defaults show here: GET without a method, 0 ms without a duration, and 1234.5 rounded up
  // to 1235. The tag IMG is shown in lower case, while my-el and a missing tag become "resource".
  // Text that is not a URL is printed as it came.
  const std::pair<Json, std::string> messages[] = {
      {req_event("network", {{"url", "https://a.example/x"}, {"method", "POST"}}), "POST /x failed: network error"},
      {req_event("slow", {{"url", "https://a.example/x"}, {"durationMs", 1234.5}}), "GET /x took 1235 ms"},
      {req_event("slow", {{"url", "https://a.example/x"}}), "GET /x took 0 ms"},
      {Json{{"kind", "resource"}, {"tag", "IMG"}, {"request", {{"url", "https://a.example/i.png"}}}},
       "<img> failed to load: /i.png"},
      {Json{{"kind", "resource"}, {"tag", "my-el"}, {"request", {{"url", "https://a.example/i.png"}}}},
       "<resource> failed to load: /i.png"},
      {Json{{"kind", "resource"}, {"request", {{"url", "not a url"}}}}, "<resource> failed to load: not a url"},
  };
  for (const auto& [v, want] : messages) EXPECT_EQ(event(v).message, want) << v.dump();
  // Durations are capped at 3,600,000 ms, one hour, so 5,000,000 is cut down.
  EXPECT_EQ(event(req_event("slow", {{"url", "u"}, {"durationMs", 5e6}})).request->durationMs, 3600000);
  EXPECT_FALSE(parse_error_event(Json{{"kind", "http"}}, kNow));
  EXPECT_FALSE(parse_error_event(req_event("http", {{"url", 5}}), kNow));
}

TEST(ErrorEvents, ActionWindowAndRole) {
  // delta is how long before the error the action happened, and a negative one puts it after. The
  // error is set 10000 before kNow, so even those later actions are not in the future.
  auto action_at = [](int64_t delta, Json role = nullptr) {
    Json a = {{"kind", "click"}, {"ts", kNow - 10000 - delta}, {"label", "Buy"}};
    if (!role.is_null()) a["role"] = role;
    return event({{"kind", "console"}, {"ts", kNow - 10000}, {"action", a}}).action;
  };
  // The accepted window runs from 4950 before the error to 50 after it, both ends included.
  EXPECT_TRUE(action_at(4950));
  EXPECT_FALSE(action_at(4951));
  EXPECT_TRUE(action_at(-50));
  EXPECT_FALSE(action_at(-51));
  EXPECT_EQ(action_at(0, "button")->role, "button");
  // A malformed or overlong role is dropped by itself; the action is kept.
  EXPECT_FALSE(action_at(0, "a b")->role);
  EXPECT_FALSE(action_at(0, std::string(33, 'r'))->role);
  // A request error compares with the request's start.
  Json v = req_event("http", {{"url", "u"}, {"startTs", kNow - 20000}});
  v["ts"] = kNow;
  // The action comes 1000 before the request's start but 21000 before the event's ts. Measured
  // against ts it would fall outside the window.
  v["action"] = {{"kind", "submit"}, {"ts", kNow - 21000}};
  EXPECT_TRUE(event(v).action);
  EXPECT_FALSE(parse_action(Json{{"action", {{"kind", "hover"}}}}, kNow, kNow));
}

TEST(ErrorEvents, ServerTimingAndPreview) {
  // The value 47.2 is read from inside quotes, the entry without a name is skipped, and cache is
  // kept although it has no duration.
  auto st = parse_server_timing(R"(db;dur=53, app;dur="47.2";desc="render", ;dur=1, cache;desc=hit)");
  std::vector<ServerTiming> want = {{"db", 53, {}}, {"app", 47.2, "render"}, {"cache", {}, "hit"}};
  EXPECT_EQ(st, want);
  EXPECT_FALSE(parse_server_timing("a;dur=abc")[0].dur);
  EXPECT_FALSE(parse_server_timing("a;dur=inf")[0].dur);
  // The bad repeat leaves no duration; the earlier 5 is not kept.
  EXPECT_FALSE(parse_server_timing("a;dur=5;dur=x")[0].dur);
  // Seventeen entries go in and the list stops at 16.
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "m" + std::to_string(i) + ",";
  EXPECT_EQ(parse_server_timing(seventeen).size(), 16u);

  EXPECT_EQ(redact_preview(std::string(3000, 'a')).size(), 2048u);
  // Each pair takes 2 + 3 = 5 bytes, so the 2048-byte limit falls inside a character: 409 pairs
  // make 2045 bytes, one more "é" makes 2047, and the next character does not fit. The prefix
  // check also rules out a mark added at the cut.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "\u00e9\u4e2d";
  std::string p = redact_preview(wide);
  EXPECT_LE(p.size(), 2048u);
  EXPECT_EQ(wide.compare(0, p.size(), p), 0);
  EXPECT_GT(p.size(), 2040u);
}

TEST(ErrorEvents, JsonForms) {
  // The empty response header list is written as [], while the missing body preview is left out
  // altogether. Comparing the dumped text also pins the order of the keys.
  RequestInfo r{"GET", "u", 404, 1.0, {{"a", "b"}}, {}, std::nullopt, std::vector<ServerTiming>{{"db", 2.0, {}}}};
  EXPECT_EQ(to_json(r).dump(),
            R"({"method":"GET","url":"u","status":404,"durationMs":1.0,"requestHeaders":[["a","b"]],)"
            R"("responseHeaders":[],"serverTiming":[{"name":"db","dur":2.0}]})");
  SourceLoc s{"u", 1, 2, ResolvedSource{"app.ts", 12, 3, std::vector<std::string>{"x"}, 12}};
  EXPECT_EQ(
      to_json(s).dump(),
      R"({"url":"u","line":1,"col":2,"resolved":{"file":"app.ts","line":12,"col":3,"snippet":["x"],"snippetStart":12}})");
  // The unset role gets no key, not a null.
  EXPECT_EQ(to_json(ErrorAction{ActionKind::Key, "Search", std::nullopt, 5}).dump(),
            R"({"kind":"key","label":"Search","ts":5})");
}

}  // namespace
