// The resource monitor: label classes, the snapshot and the one watch.
#include "tabs/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

namespace rs = tabs::resources;
using base::json::Json;
using namespace std::chrono_literals;

// Main and pip match by their whole name, so mainx is Other although it starts with main. Tab
// labels match by prefix, and orvane-tab- alone is Other because it leaves no id. A streaming tab
// keeps its full id, streaming-app- included.
TEST(Resources, ClassifyLabels) {
  struct Case {
    const char* label;
    rs::TabKind kind;
    std::optional<std::string> tab;
  };
  for (const Case& c : {
           Case{"main", rs::TabKind::Main, std::nullopt},
           Case{"pip", rs::TabKind::Pip, std::nullopt},
           Case{"orvane-tab-t1", rs::TabKind::Browser, "t1"},
           Case{"orvane-tab-streaming-app-netflix", rs::TabKind::Streaming, "streaming-app-netflix"},
           Case{"orvane-tab-", rs::TabKind::Other, std::nullopt},
           Case{"orvane-app-netflix", rs::TabKind::AppWindow, std::nullopt},
           Case{"mainx", rs::TabKind::Other, std::nullopt},
       }) {
    auto got = rs::classify_label(c.label);
    EXPECT_EQ(got.kind, c.kind) << c.label;
    EXPECT_EQ(got.tab_id, c.tab) << c.label;
  }
}

TEST(Resources, SnapshotListsWebviewsInKindOrder) {
  // The labels go in out of order, so the order checked below has to come from the function
  // itself.
  auto snap = rs::unsupported(
      {"zz", "pip", "orvane-tab-b", "orvane-app-x", "orvane-tab-streaming-app-s", "main", "orvane-tab-a"},
      {std::string(rs::kPlatformNote)}, 99);
  std::vector<std::string> order;
  for (const auto& t : snap["tabs"]) order.push_back(t["label"]);
  // Sorted by kind first and by label inside a kind: orvane-tab-a comes before orvane-tab-b
  // although b was passed first, and the unknown zz goes last.
  EXPECT_EQ(order, (std::vector<std::string>{"main", "orvane-tab-a", "orvane-tab-b", "orvane-tab-streaming-app-s",
                                             "orvane-app-x", "pip", "zz"}));
  EXPECT_EQ(snap["tabs"][1], (Json{{"label", "orvane-tab-a"},
                                   {"tabId", "a"},
                                   {"kind", "browser"},
                                   {"pid", nullptr},
                                   {"sharedWith", Json::array()},
                                   {"footprintBytes", nullptr},
                                   {"cpuPercent", nullptr}}));
  EXPECT_EQ(snap["tabs"][3]["kind"], "streaming");
  EXPECT_EQ(snap["tabs"][3]["tabId"], "streaming-app-s");
  EXPECT_EQ(snap["tabs"][0]["tabId"], nullptr);
  EXPECT_EQ(snap["ts"], 99);
  // With nothing measured the footprint total is 0 while the CPU total is null, so a reader has to
  // treat the two differently.
  EXPECT_EQ(snap["totals"], (Json{{"footprintBytes", 0}, {"cpuPercent", nullptr}}));
  EXPECT_EQ(snap["processes"], Json::array());
  EXPECT_EQ(snap["platformSupported"], false);
  EXPECT_EQ(snap["notes"], (Json{"Resource measurement is not supported on this platform yet."}));
}

TEST(Resources, IntervalIsClamped) {
  // The allowed range is 1000 to 60000: 999 rises to 1000, 1001 passes unchanged and 3600000 drops
  // to 60000. UINT64_MAX catches a conversion to a signed type, where it would turn into -1 and
  // come out as 1000.
  for (auto [in, out] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0, 1000}, {999, 1000}, {1001, 1001}, {60000, 60000}, {3600000, 60000}, {UINT64_MAX, 60000}})
    EXPECT_EQ(rs::effective_interval(in), out) << in;
}

// Counts what each watch emits, by a tag its hooks carry.
struct Sink {
  // Covers the counts and both flags. wait_for blocks the test's thread, so the hooks have to run
  // on another one.
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, int> emitted;
  bool gone = false;  // sample answers none from now on
  // Makes the emit hook return false after it has counted the call.
  bool refuse = false;

  // Both lambdas hold this, so no hook may run once the Sink is destroyed.
  rs::WatchHooks hooks(int tag) {
    return {[this]() -> asio::awaitable<std::optional<Json>> {
              std::lock_guard lock(mu);
              if (gone) co_return std::nullopt;
              co_return Json{{"ok", true}};
            },
            [this, tag](const Json&) {
              std::lock_guard lock(mu);
              ++emitted[tag];
              cv.notify_all();
              return !refuse;
            }};
  }
  bool wait_for(int tag, int count) {
    std::unique_lock lock(mu);
    // Uses at least rather than equal, since more snapshots can arrive before this thread wakes.
    return cv.wait_for(lock, 10s, [&] { return emitted[tag] >= count; });
  }
  int count(int tag) {
    std::lock_guard lock(mu);
    return emitted[tag];
  }
};

// Tests the condition before the first sleep. It serves where a watch ends by itself and no hook
// call wakes the condition variable.
bool eventually(const std::function<bool()>& f) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ResourceWatch, ReplaceStopAndIdsThatOnlyGrow) {
  Sink sink;
  EXPECT_FALSE(rs::unwatch());
  EXPECT_EQ(rs::watch(0, sink.hooks(1)), 1000u);
  ASSERT_TRUE(sink.wait_for(1, 1));  // the first snapshot goes out at once
  auto first = rs::running_watch();
  ASSERT_TRUE(first);

  EXPECT_EQ(rs::watch(60000, sink.hooks(2)), 60000u);  // replaces the first
  ASSERT_TRUE(sink.wait_for(2, 1));
  auto second = rs::running_watch();
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  // Read after the second watch has emitted, so the comparison at the end fails if the replaced
  // watch sends again.
  int first_count = sink.count(1);

  EXPECT_TRUE(rs::unwatch());
  EXPECT_FALSE(rs::unwatch());
  EXPECT_EQ(rs::running_watch(), std::nullopt);

  // After a stop the next watch still gets a new id.
  EXPECT_EQ(rs::watch(1500, sink.hooks(3)), 1500u);
  ASSERT_TRUE(sink.wait_for(3, 1));
  auto third = rs::running_watch();
  ASSERT_TRUE(third);
  EXPECT_GT(*third, *second);
  EXPECT_TRUE(rs::unwatch());
  EXPECT_EQ(sink.count(1), first_count);  // the replaced watch sent nothing more
}

TEST(ResourceWatch, EndsWhenMainIsGoneOrDeliveryFails) {
  Sink sink;
  {
    std::lock_guard lock(sink.mu);
    sink.gone = true;
  }
  rs::watch(1000, sink.hooks(1));
  EXPECT_TRUE(eventually([] { return !rs::running_watch(); }));
  EXPECT_EQ(sink.count(1), 0);

  {
    std::lock_guard lock(sink.mu);
    sink.gone = false;
    sink.refuse = true;
  }
  rs::watch(1000, sink.hooks(2));
  ASSERT_TRUE(sink.wait_for(2, 1));
  EXPECT_TRUE(eventually([] { return !rs::running_watch(); }));
  // The refused emit counts as one call, and the watch ended without trying a second time.
  EXPECT_EQ(sink.count(2), 1);
  EXPECT_FALSE(rs::unwatch());
}

}  // namespace
