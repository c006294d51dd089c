#include "devtools/capture/refresh.h"

#include <gtest/gtest.h>

#include <deque>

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
  struct Drain {
    std::string text;
    std::chrono::milliseconds delay{0};
  };
  std::deque<Drain> drains;
  bool capture = true, feed = false;
  int resource_calls = 0;
  std::vector<std::vector<devtools::capture::ErrorGroup>> reported;
  std::shared_ptr<devtools::capture::DevHub> the_hub = std::make_shared<devtools::capture::DevHub>();

  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string) override {
    if (drains.empty()) co_return std::optional<std::string>{};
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
    EXPECT_EQ(op, "drainResources");
    ++resource_calls;
    co_return std::string(kResources);
  }
  bool capture_full(const std::string&) const override { return capture; }
  bool feed_full(const std::string&) const override { return feed; }
  std::shared_ptr<devtools::capture::DevHub> hub() override { return the_hub; }
  void on_errors(const std::string&, const std::vector<devtools::capture::ErrorGroup>& g) override {
    reported.push_back(g);
  }
};

std::string drain_of(const std::string& url, bool with_error = false) {
  std::string errs = with_error ? R"(,"errs":[{"kind":"exception","message":"boom"}])" : "";
  return R"({"net":[{"kind":"fetch","url":")" + url + R"("}],"con":[{"level":"log","text":"hi"}],)" +
         R"("pend":[{"kind":"xhr","url":"https://a.example/p"}])" + errs + "}";
}

void refresh(CaptureHost& host, asio::io_context& io) {
  orvane_test::run(io, [&]() -> asio::awaitable<bool> {
    co_await devtools::server::refresh_capture(host, "t");
    co_return true;
  }());
}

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
  host.drains.push_back({"{"});
  refresh(host, io);
  EXPECT_EQ(host.resource_calls, 1);
  EXPECT_EQ(host.the_hub->network("t", {}).first.size(), 1u);  // the resource entry
  EXPECT_TRUE(host.reported.empty());
  refresh(host, io);  // no capture object
  EXPECT_TRUE(host.reported.empty());
}

// Two cycles of one tab at once: the second waits for the first to store,
// so a reader's cursor never passes an entry that lands later.
TEST(RefreshCapture, CyclesOfOneTabStoreInDrainOrder) {
  asio::io_context io;
  CaptureHost host;
  host.capture = true;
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
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].url, "https://a.example/first");
  EXPECT_EQ(entries[2].url, "https://a.example/second");
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].seq, entries[i].seq);
  EXPECT_EQ(next, entries.back().seq);
}

}  // namespace
