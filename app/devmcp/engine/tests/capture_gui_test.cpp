// The capture script in real WebKit views: installed as the program installs
// it, driven by fixture pages, drained through the page-world call.
#include <gtest/gtest.h>

#include "base/json.h"
#include "devtools/capture/drain.h"
#include "devtools/errors/fingerprint.h"
#include "devtools/hub/hub.h"
#include "devtools/server/server.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"

namespace engine_test {
namespace {

using base::json::Json;
namespace scripts = engine::scripts;

constexpr const char* kKey = "__orvane_dev_test";
constexpr const char* kDrain =
    "const d = Object.getOwnPropertyDescriptor(window, key);"
    "if (!d || !d.value || typeof d.value.drain !== 'function') return null; return d.value.drain();";
constexpr const char* kConfigure =
    "const d = Object.getOwnPropertyDescriptor(window, key);"
    "if (!d || !d.value || typeof d.value.configure !== 'function') return null; d.value.configure(JSON.parse(cfg));"
    "return 'ok';";

class Capture : public testing::Test {
 protected:
  void SetUp() override {
    view_ = h_.new_view();
    h_.page("/api/ok", "{\"fine\":true}");
    h_.serve("/api/ok", Response{"{\"fine\":true}", "application/json"});
  }
  void TearDown() override { h_.close(view_); }
  void install(scripts::CaptureConfig cfg) {
    ASSERT_TRUE(engine::gtk::Gtk::install(engine::View::of(view_), scripts::capture_source(kKey, cfg), "1;"));
    h_.spin_for(20ms);
  }
  void open(const std::string& path, const std::string& html) {
    h_.page(path, html);
    ASSERT_TRUE(h_.load(view_, path));
  }
  Json drain() {
    auto r = h_.run(engine::call_js(engine::View::of(view_), kDrain, {{"key", kKey}}, engine::World::Page, 3s));
    EXPECT_TRUE(r && *r) << (r ? "no answer" : r.error());
    if (!r || !*r) return Json();
    auto j = base::json::parse(**r);
    EXPECT_TRUE(j) << j.error();
    return j ? *j : Json();
  }
  // Drains until `pred` holds for the accumulated record or time runs out.
  Json drain_until(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit = 5s) {
    Json all = {{"net", Json::array()},
                {"con", Json::array()},
                {"errs", Json::array()},
                {"pend", Json::array()},
                {"navs", Json::array()}};
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Json d = drain();
      for (const char* k : {"net", "con", "errs", "pend", "navs"})
        for (auto& e : d[k]) all[k].push_back(e);
      for (const char* k : {"droppedNet", "droppedCon", "droppedErr", "inflight", "enabled"}) all[k] = d[k];
      if (pred(all)) break;
      h_.spin_for(50ms);
    }
    return all;
  }
  std::string page(const std::string& body) { return h_.js(view_, body); }
  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
};

TEST_F(Capture, ErrorsOnlyModeRecordsOneHttpEventWithARedactedPreview) {
  install({1500, false, false});
  open("/eo.html", "<!doctype html><p>eo</p>");
  Json first = drain();
  ASSERT_EQ(first["navs"].size(), 1u);
  EXPECT_EQ(first["navs"][0]["kind"], "load");
  page("fetch('/missing'); return '';");
  Json d = drain_until([](const Json& a) { return !a["errs"].empty(); });
  ASSERT_EQ(d["errs"].size(), 1u) << d.dump();
  const Json& e = d["errs"][0];
  EXPECT_EQ(e["kind"], "http");
  EXPECT_EQ(e["request"]["status"], 404);
  EXPECT_EQ(e["request"]["bodyPreview"], R"({"error":"not found","password":"[redacted]"})");
  EXPECT_EQ(e["pageUrl"], h_.url("/eo.html"));
  EXPECT_TRUE(d["net"].empty());
  EXPECT_TRUE(d["pend"].empty());
}

TEST_F(Capture, FullModeRecordsRequestsWithRedactedHeaders) {
  install({1500, true, true});
  open("/full.html", "<!doctype html><p>full</p>");
  page(
      "fetch('/api/ok', {headers: {Authorization: 'Bearer abc.def', 'X-Api-Key': 'k1', Accept: 'text/plain'}});"
      "return '';");
  Json d = drain_until([](const Json& a) { return !a["net"].empty(); });
  ASSERT_EQ(d["net"].size(), 1u) << d.dump();
  const Json& n = d["net"][0];
  EXPECT_EQ(n["kind"], "fetch");
  EXPECT_EQ(n["status"], 200);
  EXPECT_EQ(n["url"], h_.url("/api/ok"));
  EXPECT_EQ(n["responseBody"], "{\"fine\":true}");
  EXPECT_EQ(n["requestHeaders"],
            Json::parse(R"([["authorization","[redacted]"],["x-api-key","[redacted]"],["accept","text/plain"]])"));
  ASSERT_EQ(d["pend"].size(), 1u);
  EXPECT_EQ(d["pend"][0]["rid"], n["rid"]);
  EXPECT_EQ(d["inflight"], 0);
}

TEST_F(Capture, ConsoleBuffersAreBounded) {
  install({1500, false, true});
  open("/con.html", "<!doctype html><p>c</p>");
  drain();
  page("for (let i = 0; i < 1001; i++) console.log('line', i); console.error(new TypeError('bad')); return '';");
  Json d = drain();
  EXPECT_EQ(d["con"].size(), 1000u);
  EXPECT_EQ(d["droppedCon"], 2);  // 1002 lines: two pushed out
  EXPECT_EQ(d["con"][0]["text"], "line 2");
  ASSERT_EQ(d["errs"].size(), 1u);
  EXPECT_EQ(d["errs"][0]["kind"], "console");
  EXPECT_EQ(d["errs"][0]["message"], "TypeError: bad");
  Json again = drain();
  EXPECT_EQ(again["droppedCon"], 0);
  EXPECT_TRUE(again["con"].empty());
  // A line cut between the halves of a pair still drains as well-formed JSON.
  page("console.log('a'.repeat(4095) + '\\u{1F600}'); return '';");
  Json cut = drain();
  ASSERT_EQ(cut["con"].size(), 1u);
  EXPECT_EQ(cut["con"][0]["text"], std::string(4095, 'a'));
}

TEST_F(Capture, FailuresAbortsSlowRequestsAndPageErrors) {
  install({200, false, true});
  h_.serve("/api/slow", Response{"ok", "text/plain", 200, 400ms});
  open("/err.html", "<!doctype html><p>e</p>");
  drain();
  page(
      "fetch('/api/slow');"
      "const c = new AbortController(); fetch('/api/slow', {signal: c.signal}).catch(() => {}); c.abort();"
      "fetch('http://127.0.0.1:1/nothing').catch(() => {});"
      "const x = new XMLHttpRequest(); x.open('GET', '/api/slow'); x.send(); x.abort();"
      "setTimeout(() => { throw new Error('boom'); }, 0);"
      "Promise.reject(new RangeError('nope'));"
      "return '';");
  Json d = drain_until([](const Json& a) {
    int kinds = 0;
    for (const auto& e : a["errs"]) kinds += e["kind"] == "slow" || e["kind"] == "network";
    return kinds >= 2 && a["net"].size() >= 4;
  });
  std::map<std::string, int> kinds;
  for (const auto& e : d["errs"]) kinds[e["kind"]]++;
  EXPECT_EQ(kinds["slow"], 1) << d["errs"].dump();
  EXPECT_EQ(kinds["network"], 1) << d["errs"].dump();  // the refused fetch; aborts make none
  EXPECT_EQ(kinds["exception"], 1);
  EXPECT_EQ(kinds["rejection"], 1);
  bool aborted_xhr = false, aborted_fetch = false;
  for (const auto& n : d["net"]) {
    aborted_xhr |= n["kind"] == "xhr" && n["error"] == "canceled";
    aborted_fetch |= n["kind"] == "fetch" && n["status"] == 0 && n.contains("error") &&
                     n["error"].get<std::string>().find("bort") != std::string::npos;
  }
  EXPECT_TRUE(aborted_xhr) << d["net"].dump();
  EXPECT_TRUE(aborted_fetch) << d["net"].dump();
  for (const auto& e : d["errs"]) {
    if (e["kind"] == "rejection") {
      EXPECT_EQ(e["message"], "Unhandled rejection: RangeError: nope");
    }
  }
}

// Every element kind whose load fails is reported with its tag and absolute URL,
// SVG images under either href spelling too.
TEST_F(Capture, FailedResourcesAreReportedByTag) {
  install({1500, false, false});
  open("/res.html", "<!doctype html><p>r</p>");
  drain();
  struct Case {
    const char* markup;
    const char* tag;
    const char* path;
  };
  for (const Case& c : {
           Case{"<img src=/gone/a.png>", "img", "/gone/a.png"},
           Case{"<script src=/gone/b.js></script>", "script", "/gone/b.js"},
           Case{"<svg><image href=/gone/c.png width=10 height=10 /></svg>", "image", "/gone/c.png"},
           Case{"<svg xmlns:xlink='http://www.w3.org/1999/xlink'><image xlink:href=/gone/d.png width=10 height=10 />"
                "</svg>",
                "image", "/gone/d.png"},
       }) {
    // Markup parsed as HTML, so scripts and SVG elements are created as a page's own would be.
    page(std::string("const r = document.createRange(); document.body.appendChild(r.createContextualFragment(") +
         Json(c.markup).dump() + ")); return '';");
    Json d = drain_until([](const Json& a) { return !a["errs"].empty(); });
    ASSERT_EQ(d["errs"].size(), 1u) << c.markup << " " << d.dump();
    EXPECT_EQ(d["errs"][0]["kind"], "resource") << c.markup;
    EXPECT_EQ(d["errs"][0]["tag"], c.tag) << c.markup;
    EXPECT_EQ(d["errs"][0]["request"], Json({{"method", "GET"}, {"url", h_.url(c.path)}})) << c.markup;
  }
}

TEST_F(Capture, ActionsAndNavigationMarks) {
  install({1500, false, false});
  open("/act.html", R"(<!doctype html><body><button id=b><span id=s>Save it</span></button>
    <label for=pw>Password</label><input type=password id=pw value=hunter2></body>)");
  drain();
  page(
      "document.getElementById('s').click(); history.pushState({}, '', '/act2'); history.pushState({}, '', '/act2');"
      "console.error('after');"
      "return '';");
  Json d = drain();
  ASSERT_EQ(d["navs"].size(), 1u) << d.dump();
  EXPECT_EQ(d["navs"][0]["kind"], "spa");
  ASSERT_EQ(d["errs"].size(), 1u);
  EXPECT_EQ(d["errs"][0]["action"]["kind"], "navigate");
  EXPECT_EQ(d["errs"][0]["action"]["label"], "/act2");
  page(
      "document.getElementById('s').click(); console.error('x'); document.getElementById('pw').click();"
      "console.error('y'); return '';");
  Json e = drain();
  ASSERT_EQ(e["errs"].size(), 2u);
  EXPECT_EQ(e["errs"][0]["action"]["label"], "Save it");
  EXPECT_EQ(e["errs"][0]["action"]["role"], "button");
  EXPECT_EQ(e["errs"][1]["action"]["label"], "Password");
}

TEST_F(Capture, CarriedOverBodiesAreRedacted) {
  install({1500, true, true});
  h_.page("/next.html", "<!doctype html><p>next</p>");
  open("/login.html",
       "<!doctype html><body><script>"
       "addEventListener('pagehide', () => sessionStorage.setItem('copy', "
       "String(sessionStorage.getItem('__orvane_dev_test:carry'))));"
       "</script></body>");
  drain();
  page(
      "fetch('/api/login', {method: 'POST', body: JSON.stringify({user: 'ann', password: 'hunter2'})})"
      ".then(() => location.href = '/next.html'); return '';");
  h_.spin_until([&] { return h_.run(engine::page_state(engine::View::of(view_)))->url == h_.url("/next.html"); });
  h_.spin_until([&] { return !webkit_web_view_is_loading(view_); });
  Json d = drain();
  ASSERT_EQ(d["net"].size(), 1u) << d.dump();
  EXPECT_EQ(d["net"][0]["method"], "POST");
  EXPECT_EQ(d["net"][0]["requestBody"], R"({"user":"ann","password":"[redacted]"})");
  std::string copy = page("return sessionStorage.getItem('copy');");
  EXPECT_EQ(copy.find("hunter2"), std::string::npos) << copy;
  EXPECT_NE(copy.find("[redacted]"), std::string::npos) << copy;
  EXPECT_EQ(page("return String(sessionStorage.getItem('__orvane_dev_test:carry'));"), "null");
  EXPECT_TRUE(drain()["net"].empty());
}

TEST_F(Capture, ReinjectionAndConfigure) {
  install({1500, false, true});
  open("/re.html", "<!doctype html><p>r</p>");
  // Running the script again re-configures the first instance instead of wrapping twice.
  page(scripts::capture_source(kKey, {1500, false, false}) + "\nreturn '';");
  drain();
  page("console.log('one'); return '';");
  EXPECT_TRUE(drain()["con"].empty());
  auto cfg = [&](const std::string& c) {
    return h_.run(
        engine::call_js(engine::View::of(view_), kConfigure, {{"key", kKey}, {"cfg", c}}, engine::World::Page, 3s));
  };
  ASSERT_TRUE(cfg(R"({"enabled":false})"));
  page("console.error('off'); fetch('/api/ok'); return '';");
  Json off = drain();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_TRUE(off["errs"].empty());
  EXPECT_EQ(off["inflight"], 0);
  ASSERT_TRUE(cfg("{}"));
  page("console.log('two'); return '';");
  Json on = drain();
  ASSERT_EQ(on["con"].size(), 1u);
  EXPECT_EQ(on["con"][0]["text"], "two");
  EXPECT_EQ(on["enabled"], true);
}

// Real drains through the core's reader into the capture hub: every secret
// of the page is gone from what agents read, markers are never doubled, and
// the 404 groups under the id its fingerprint gives.
TEST_F(Capture, DrainsReadIntoTheHubWithoutSecrets) {
  install({1500, true, true});
  open("/secrets.html", "<!doctype html><p>s</p>");
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzZWNyZXQifQ.c2lnbmF0dXJlMQ";
  page(
      "console.log('login password=hunter2 token=abc123def456'); console.error('failed password=[redacted]');"
      "fetch('/api/ok?state=" +
      jwt +
      "&token=SECRETTOKEN1', {headers: {Authorization: 'Bearer SECRETBEARER1'}});"
      "fetch('/missing'); return '';");
  devtools::capture::DevHub hub;
  std::vector<devtools::errors::ErrorGroup> groups;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    auto r = h_.run(engine::call_js(engine::View::of(view_), kDrain, {{"key", kKey}}, engine::World::Page, 3s));
    ASSERT_TRUE(r && *r);
    auto parsed = devtools::capture::parse_page_drain(**r, devtools::server::now_ms());
    ASSERT_TRUE(std::holds_alternative<devtools::capture::PageDrain>(parsed));
    auto& d = std::get<devtools::capture::PageDrain>(parsed);
    hub.stamp_page(d);
    for (auto& g : hub.ingest_page("t", std::move(d), devtools::server::now_ms())) groups.push_back(g);
    if (hub.network("t", {}).first.size() >= 2 && !groups.empty()) break;
    h_.spin_for(50ms);
  }
  std::string all;
  for (const auto& e : hub.network("t", {}).first) all += base::json::dump(devtools::capture::to_json(e));
  for (const auto& e : hub.console("t", {}).first) all += base::json::dump(devtools::capture::to_json(e));
  for (const auto& g : hub.errors().list("t", 0).groups) all += base::json::dump(devtools::errors::to_json(g));
  for (const char* secret :
       {"hunter2", "abc123def456", "SECRETTOKEN1", "SECRETBEARER1", "c2lnbmF0dXJlMQ", "[redacted]]"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
  EXPECT_NE(all.find("redacted-jwt"), std::string::npos) << all;
  std::string origin = h_.url("/");
  origin.pop_back();
  std::string id = devtools::errors::group_id_of("http|GET|" + origin + "/missing|404");
  EXPECT_TRUE(hub.errors().detail("t", id)) << all;
}

}  // namespace
}  // namespace engine_test
