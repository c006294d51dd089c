// Tabs that agents ask for: the interface is asked with "devmcp:open-tab-request",
// the tab's creation wakes exactly its requester, and an unanswered request
// gives up, leaving nothing shared.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "devmode/devmcp.h"
#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using base::json::Json;
using devmode::DevMcp;
using devtools::policy::Settings;

// These tests play both sides of a tab request: the agent side starts an open call on the runtime,
// while the test thread reads the emitted request and reports the tab as created. DevMcp ties the
// two together by tab id, so tab_created completes the call waiting on that id. Each test uses its
// own temporary folder and DevMcp, and an Events object must exist before a call that is expected
// to reach the window.
devmode::Places places_in(const fs::path& dir) {
  return {dir / "devmcp-settings.json", dir / "devmcp-audit.log", devtools::transport::DevPaths::in(dir / "dev")};
}

// The payloads of the open-tab requests seen, once `n` are there.
std::vector<Json> requests(const orvane_test::Events& events, size_t n) {
  // Polls for at most about 2.5 s (500 passes of 5 ms). The list is rebuilt on every pass, so an
  // event is not counted twice. On timeout the result is empty even if some requests arrived, so
  // callers assert the size before indexing.
  for (int i = 0; i < 500; ++i) {
    std::vector<Json> out;
    for (const auto& [name, payload] : events.seen())
      if (name == "main devmcp:open-tab-request") out.push_back(payload);
    if (out.size() >= n) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// Returns while the coroutine is still waiting, which leaves the test thread free to act as the
// interface. Blocking here would hold the caller until the request gave up.
template <class T>
std::future<T> start(asio::awaitable<T> aw) {
  return asio::co_spawn(base::Runtime::instance().executor(), std::move(aw), asio::use_future);
}

TEST(OpenTab, EachRequesterIsWokenOnlyByItsOwnTab) {
  orvane_test::TempDir dir;
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), Settings{});
  orvane_test::Events events;
  auto first = start(dev->open_tab("https://a.test/"));
  auto second = start(dev->open_tab("https://b.test/"));
  auto asked = requests(events, 2);
  ASSERT_EQ(asked.size(), 2u);
  std::map<std::string, std::string> url_of;
  // The requests may arrive in either order, so ids are matched to calls through their URLs.
  // Sharing is checked here, before any tab_created call.
  for (const Json& r : asked) {
    const std::string id = r["tabId"];
    EXPECT_EQ(r["requestId"], id);
    EXPECT_FALSE(r.contains("owner"));
    EXPECT_TRUE(id.starts_with("panel-mcp-")) << id;
    EXPECT_EQ(id.size(), std::string("panel-mcp-").size() + 10);
    EXPECT_TRUE(dev->is_shared(id)) << "shared before the tab exists";
    url_of[id] = r["url"];
  }
  ASSERT_EQ(url_of.size(), 2u) << "two different ids";

  // Has the right shape, the prefix plus ten characters, but matches no request, so it must
  // neither wake a caller nor add a tab-shared event to the two counted below.
  dev->tab_created("panel-mcp-0000000000");  // nobody's tab
  // The map is sorted by id, not by request order, so the entry for b may be first or second.
  const std::string b_tab =
      url_of.begin()->second == "https://b.test/" ? url_of.begin()->first : std::next(url_of.begin())->first;
  dev->tab_created(b_tab);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(second.get().value(), b_tab);
  // The first call must still be waiting after b's tab was reported; a timeout is the passing
  // result.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  for (const auto& [id, url] : url_of)
    if (id != b_tab) dev->tab_created(id);
  auto a = first.get();
  ASSERT_TRUE(a);
  EXPECT_EQ(url_of[*a], "https://a.test/");
  EXPECT_EQ(events.count("main devmcp:tab-shared"), 2u);
  EXPECT_EQ(dev->status().sharedTabs.size(), 2u);
}

TEST(OpenTab, AnUnansweredRequestGivesUpAndUnsharesTheTab) {
  orvane_test::TempDir dir;
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), Settings{});
  // Set before the call so that the wait ends after 200 ms.
  dev->open_tab_limit = std::chrono::milliseconds(200);
  orvane_test::Events events;
  auto got = orvane_test::run(dev->open_tab("https://a.test/"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does not handle "
            "agent tab requests yet)");
  auto asked = requests(events, 1);
  ASSERT_EQ(asked.size(), 1u);
  const std::string id = asked[0]["tabId"];
  EXPECT_FALSE(dev->is_shared(id));
  EXPECT_TRUE(dev->status().sharedTabs.empty());
  dev->tab_created(id);  // too late: nothing waits any more
  EXPECT_EQ(events.count("main devmcp:tab-shared"), 0u);
}

// Differs from open_tab in three ways: the id prefix, an owner object in the payload, and no
// sharing before or after the tab is created.
TEST(OpenTab, AChatsTabIsOwnedByTheChatAndNotShared) {
  orvane_test::TempDir dir;
  auto dev = std::make_shared<DevMcp>(places_in(dir.path), Settings{});
  orvane_test::Events events;
  auto opening = start(dev->open_tab_for("https://a.test/", "c7"));
  auto asked = requests(events, 1);
  ASSERT_EQ(asked.size(), 1u);
  const std::string id = asked[0]["tabId"];
  EXPECT_TRUE(id.starts_with("panel-chat-")) << id;
  EXPECT_EQ(asked[0]["owner"], (Json{{"kind", "chat"}, {"chatId", "c7"}}));
  EXPECT_FALSE(dev->is_shared(id));
  dev->tab_created(id);
  EXPECT_EQ(opening.get().value(), id);
  EXPECT_FALSE(dev->is_shared(id));
  EXPECT_EQ(events.count("main devmcp:tab-shared"), 0u);
}

TEST(ShowDevtools, AnUnreachableWindowIsTheToolsError) {
  orvane_test::TempDir dir;
  DevMcp dev(places_in(dir.path), Settings{});
  devtools::ui::DevtoolsShow show;
  show.tabId = "t1";
  // No Events object exists yet, so nothing receives the event and the call returns an error. Once
  // one is constructed, the same call succeeds.
  auto lost = dev.show_devtools(show);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "could not reach Orvane's window: no window receives events in this process");
  orvane_test::Events events;
  EXPECT_TRUE(dev.show_devtools(show));
  EXPECT_EQ(events.count("main devmcp:devtools-show"), 1u);
}

}  // namespace
