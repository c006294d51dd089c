/*
 * Drives refresh_capture against a scripted page and checks what ends up in the hub, the error
 * inbox and the feed. CaptureHost is both sides of that exchange: it hands out queued drains and a
 * fixed resource reply, and it records every callback. A test queues its drains, sets the two
 * flags, runs one or more cycles for tab "t", then reads the hub and the recorded lists. The flags
 * must be set before the cycle runs. One drain is used up per cycle, so a test needs as many
 * drains as it wants non-empty cycles.
 */
#include "devtools/capture/refresh.h"

#include <gtest/gtest.h>

#include <deque>

#include "devtools/feed/feed.h"
#include "devtools/hub/hub.h"
#include "server/fake_host.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kResources =
    R"({"ok":true,"value":{"resources":[{"url":"https://a.example/app.js","initiatorType":"script"}]}})";

// A host whose page hands out queued drains, each after an optional delay.
class CaptureHost : public orvane_test::FakeHost {
 public:
  // The delay lets one cycle hang in its drain while another overtakes it; zero means the reply
  // comes at once.
  struct Drain {
    std::string text;
    std::chrono::milliseconds delay{0};
  };
  std::deque<Drain> drains;
  // Tests that leave these alone run with capture on and the feed off, so the resource entry is
  // stored in the hub.
  bool capture = true, feed = false;
  int resource_calls = 0;
  std::string resources = kResources;
  // One element per on_errors call, each holding the groups of that call, so the size counts
  // reports and not errors.
  std::vector<std::vector<devtools::capture::ErrorGroup>> reported;
  std::vector<devtools::feed::Activity> fed;
  // Development-server bodies by URL, the URLs fetched and the page's address.
  std::map<std::string, std::string> served;
  std::vector<std::string> fetched;
  std::string page_url = "http://127.0.0.1:5173/";
  std::shared_ptr<devtools::capture::DevHub> the_hub = std::make_shared<devtools::capture::DevHub>();

  // An empty queue gives a successful result holding no text, which is how a page without a
  // capture object answers; it is not an error.
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string) override {
    if (drains.empty()) co_return std::optional<std::string>{};
    // The drain is copied and popped before the wait below. If it stayed queued during the delay,
    // a second cycle entering meanwhile would take the same one again.
    Drain d = drains.front();
    drains.pop_front();
    if (d.delay.count()) {
      asio::steady_timer t(co_await asio::this_coro::executor, d.delay);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return std::optional<std::string>{d.text};
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string, std::string op, std::string,
                                                           std::chrono::milliseconds) override {
    // EXPECT and not ASSERT, because a fatal assertion expands to a plain return, which a
    // coroutine may not contain.
    EXPECT_EQ(op, "drainResources");
    ++resource_calls;
    co_return resources;
  }
  asio::awaitable<base::Result<devtools::server::PageState>> page_state(std::string) override {
    co_return devtools::server::PageState{page_url, false};
  }
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) override {
    // Recorded before the lookup, so failed fetches count too; the source map test relies on this
    // to see that a miss is not repeated.
    fetched.push_back(url);
    auto it = served.find(url);
    if (it == served.end()) co_return base::fail("404 Not Found");
    co_return it->second;
  }
  void on_feed(const std::string&, const devtools::feed::Activity& a) override { fed.push_back(a); }
  bool capture_full(const std::string&) const override { return capture; }
  bool feed_full(const std::string&) const override { return feed; }
  std::shared_ptr<devtools::capture::DevHub> hub() override { return the_hub; }
  void on_errors(const std::string&, const std::vector<devtools::capture::ErrorGroup>& g) override {
    reported.push_back(g);
  }
};

// Builds a drain with one finished request, one console line and one pending request, plus an
// error on demand. The pending one uses up a sequence number but does not show up among the stored
// requests.
std::string drain_of(const std::string& url, bool with_error = false) {
  std::string errs = with_error ? R"(,"errs":[{"kind":"exception","message":"boom"}])" : "";
  return R"({"net":[{"kind":"fetch","url":")" + url + R"("}],"con":[{"level":"log","text":"hi"}],)" +
         R"("pend":[{"kind":"xhr","url":"https://a.example/p"}])" + errs + "}";
}

void refresh(CaptureHost& host, asio::io_context& io) {
  // The lambda is a temporary that lives to the end of this full expression, so its reference
  // captures are valid only as long as run drives the coroutine before returning.
  orvane_test::run(io, [&]() -> asio::awaitable<bool> {
    co_await devtools::server::refresh_capture(host, "t");
    co_return true;
  }());
}

// Storage follows the capture flag alone, while the resource call is made when either flag is set.
// With only the feed on, entries are numbered but the hub's lists stay empty.
TEST(RefreshCapture, WhatTheHubGetsByFlag) {
  struct Row {
    bool capture, feed;
    size_t net;  // requests stored (page request plus resource entry)
    size_t con;
    int resource_calls;
  } rows[] = {{true, true, 2, 1, 1}, {true, false, 2, 1, 1}, {false, true, 0, 0, 1}, {false, false, 0, 0, 0}};
  for (const auto& r : rows) {
    asio::io_context io;
    CaptureHost host;
    host.capture = r.capture;
    host.feed = r.feed;
    // One request here and one script in kResources give the 2 in the net column; the numbers up
    // to 4 go to the pending request, the request, the console line and the script.
    host.drains.push_back({drain_of("https://a.example/api", true)});
    refresh(host, io);
    auto hub = host.the_hub;
    EXPECT_EQ(hub->network("t", {}).first.size(), r.net) << r.capture << r.feed;
    EXPECT_EQ(hub->console("t", {}).first.size(), r.con) << r.capture << r.feed;
    EXPECT_EQ(host.resource_calls, r.resource_calls) << r.capture << r.feed;
    // Numbered only when a flag is set: nav/pend/net/con and the resource entry.
    EXPECT_EQ(hub->counter()->current(), r.capture || r.feed ? 4u : 0u) << r.capture << r.feed;
    ASSERT_EQ(host.reported.size(), 1u);  // the inbox works on every tab
    EXPECT_EQ(host.reported[0][0].message, "boom");
  }
}

TEST(RefreshCapture, RefusedDrainLosesOnlyItselfAndQuietDrainsReportNothing) {
  asio::io_context io;
  CaptureHost host;
  // Unfinished JSON. The cycle must drop this drain yet go on to ask for the resources.
  host.drains.push_back({"{"});
  refresh(host, io);
  EXPECT_EQ(host.resource_calls, 1);
  EXPECT_EQ(host.the_hub->network("t", {}).first.size(), 1u);  // the resource entry
  EXPECT_TRUE(host.reported.empty());
  // The queue is empty by now, so this cycle gets no text at all, unlike the broken text of the
  // first.
  refresh(host, io);  // no capture object
  EXPECT_TRUE(host.reported.empty());
}

// Two cycles of one tab at once: the second waits for the first to store,
// so a reader's cursor never passes an entry that lands later.
TEST(RefreshCapture, CyclesOfOneTabStoreInDrainOrder) {
  asio::io_context io;
  CaptureHost host;
  host.capture = true;
  // The first cycle takes this drain and sleeps 50 ms, while the second has its own at once.
  // Without ordering per tab, "second" would be stored before "first".
  host.drains.push_back({drain_of("https://a.example/first"), 50ms});
  host.drains.push_back({drain_of("https://a.example/second")});
  int done = 0;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await devtools::server::refresh_capture(host, "t");
          ++done;
        },
        asio::detached);
  io.run();
  ASSERT_EQ(done, 2);
  auto [entries, next] = host.the_hub->network("t", {});
  // Each cycle stores its page request and then its resource entry, so two cycles give four
  // entries and the page requests sit at indexes 0 and 2.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].url, "https://a.example/first");
  EXPECT_EQ(entries[2].url, "https://a.example/second");
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].seq, entries[i].seq);
  // The cursor handed to a reader equals the last stored number, so the next read can go on from
  // there without a gap.
  EXPECT_EQ(next, entries.back().seq);
}

// The document's performance record reaches the feed with feed_full and the
// perf book only when both flags hold; the feed hears of every change.
TEST(RefreshCapture, PerformanceRecordsAndTheFeedByFlag) {
  struct Row {
    bool capture, feed;
    size_t book;       // records in the hub's perf book
    size_t feed_rows;  // fetch rows in the drawer's feed
  } rows[] = {{true, true, 1, 1}, {true, false, 0, 0}, {false, true, 0, 1}};
  // Both flags off is left out because the checks below expect exactly one feed call in every row.
  for (const auto& r : rows) {
    asio::io_context io;
    CaptureHost host;
    host.capture = r.capture;
    host.feed = r.feed;
    // The resource list is empty so that the single feed row can come only from the drain's
    // request. The document's timeOrigin, 5001, equals the ts of the navigation in the drain.
    host.resources = R"({"ok":true,"value":{"resources":[],"perf":{"doc":"D1","url":"https://a.example/",)"
                     R"("timeOrigin":5001},"now":6000}})";
    host.drains.push_back({R"({"navs":[{"kind":"load","url":"https://a.example/","ts":5001}],)"
                           R"("net":[{"kind":"fetch","url":"https://a.example/api","method":"GET","status":200}]})"});
    refresh(host, io);
    EXPECT_EQ(host.the_hub->perf("t").size(), r.book) << r.capture << r.feed;
    EXPECT_EQ(host.the_hub->perf_history("https://a.example/", 5).size(), r.book) << r.capture << r.feed;
    EXPECT_EQ(host.the_hub->feed().network("t", 0).first.size(), r.feed_rows) << r.capture << r.feed;
    ASSERT_EQ(host.fed.size(), 1u) << r.capture << r.feed;  // the navigation mark at least
    // The feed is called even with its flag off, but then the activity carries no performance
    // record.
    EXPECT_EQ(host.fed[0].perf.size(), r.feed ? 1u : 0u);
    // Forgetting a tab must clear both its perf records and its feed rows.
    host.the_hub->forget("t");
    EXPECT_TRUE(host.the_hub->perf("t").empty());
    EXPECT_TRUE(host.the_hub->feed().network("t", 0).first.empty());
  }
}

// A thrown error on the page's own local development server is resolved
// through the script's map; other origins and hosts are never fetched, and a
// failed load is not retried within its minute.
TEST(RefreshCapture, ErrorsResolveThroughTheirScriptsSourceMap) {
  // The map is embedded in the script as a data URL, so a single fetch brings both.
  constexpr const char* kMapped =
      "function f(){}\nthrow new Error('x');\n//# sourceMappingURL=data:application/json;base64,"
      "eyJ2ZXJzaW9uIjozLCJzb3VyY2VzIjpbInNyYy9hcHAudHMiXSwic291cmNlc0NvbnRlbnQiOlsiY29uc3QgYSA9IDE7XG50aHJvdyBu"
      "ZXcgRXJyb3IoJ3gnKTtcbiJdLCJuYW1lcyI6W10sIm1hcHBpbmdzIjoiQUFBQTtBQUNBIn0=";
  struct Case {
    const char* what;
    std::string page, script, body;
    uint32_t line;  // resolved source line; 0: unresolved
    size_t fetches;
  };
  // The fetch counts cover both errors of a case together. Port 5174 is another origin than the
  // page's 5173, so nothing is fetched. In the last case the script and its relative app.js.map
  // are each asked for once, and the map gets a 404 since only the script is served.
  for (const Case& c : {
           Case{"inline map", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/app.js", kMapped, 2, 1},
           Case{"script on another port", "http://127.0.0.1:5173/", "http://127.0.0.1:5174/app.js", kMapped, 0, 0},
           Case{"a page elsewhere", "https://app.example/", "http://127.0.0.1:5173/app.js", kMapped, 0, 0},
           Case{"no map comment", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/app.js", "throw 1;", 0, 1},
           Case{"map file missing", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/app.js",
                "throw 1;\n//# sourceMappingURL=app.js.map", 0, 2},
       }) {
    asio::io_context io;
    CaptureHost host;
    host.page_url = c.page;
    host.served[c.script] = c.body;
    // Two errors from the same script position, in separate cycles, so the second one meets
    // whatever the first left in the cache.
    for (std::string message : {"first", "second"}) {
      host.drains.push_back({R"({"errs":[{"kind":"exception","message":")" + message + R"(","stack":"x","source":)" +
                             R"({"url":")" + c.script + R"(","line":2,"col":1}}]})"});
      refresh(host, io);
    }
    ASSERT_EQ(host.reported.size(), 2u) << c.what;
    const auto list = host.the_hub->errors().list("t", 0);
    for (const auto& g : list.groups) {
      ASSERT_TRUE(g.source) << c.what;
      // Zero stands for an unresolved source, so one column can hold both outcomes.
      EXPECT_EQ(g.source->resolved ? g.source->resolved->line : 0u, c.line) << c.what << " " << g.message;
      if (c.line) {
        EXPECT_TRUE(g.source->resolved->file.ends_with("src/app.ts")) << g.source->resolved->file;
      }
    }
    EXPECT_EQ(host.fetched.size(), c.fetches) << c.what;  // the map is cached, hit or miss
  }
}

}  // namespace
