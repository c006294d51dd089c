// The host operations by tab id, over real views.
#include <gtest/gtest.h>

#include <map>

#include "engine/host.h"
#include "engine/scripts.h"
#include "harness.h"

namespace engine_test {
namespace {

using engine::PageHost;
using engine::TabDirectory;

// Tabs by label over test views; a null view is a tab whose view is gone.
class Views final : public TabDirectory {
 public:
  std::map<std::string, WebKitWebView*> views;
  // The order is deliberately not sorted by id, so the listing test can tell that list_tabs()
  // sorts. The last field of each entry separates streaming tabs from browser tabs.
  std::vector<Entry> tabs() const override {
    return {{"tab-9", "orvane-tab-tab-9", false},
            {"tab-10", "orvane-tab-tab-10", false},
            {"gone", "orvane-tab-gone", false},
            {"streaming-app-x", "orvane-tab-streaming-app-x", true},
            {"orvane-app-known", "orvane-app-known", true}};
  }
  std::string label_of(std::string_view id) const override {
    // An id that starts with "orvane-app-" already is a label and stays unchanged; others get the
    // prefix, so "tab-9" becomes "orvane-tab-tab-9".
    return id.starts_with("orvane-app-") ? std::string(id) : "orvane-tab-" + std::string(id);
  }
  base::json::Json profile_of(std::string_view id) const override {
    return id == "tab-10" ? base::json::Json{{"kind", "project"}, {"id", "p1"}} : base::json::Json{{"kind", "default"}};
  }
  std::optional<std::pair<double, double>> stored_position(std::string_view label) const override {
    // Both labels get the same far-off position, yet only tab-10 is expected to be inactive: the
    // app label counts as active wherever its window sits.
    if (label == "orvane-tab-tab-10") return std::pair<double, double>{-100000, -100000};
    if (label == "orvane-app-known") return std::pair<double, double>{-100000, -100000};
    return std::nullopt;
  }
  WebKitWebView* find(std::string_view label) const override {
    // An unknown label and a known one with a null view give the same answer, so callers can't
    // tell them apart.
    auto it = views.find(std::string(label));
    return it == views.end() ? nullptr : it->second;
  }
};

// Two real views stand behind all the labels, and PageHost reaches them only through the Views
// directory. The host is rebuilt for each test, while the harness and its server carry on.
class Host : public testing::Test {
 protected:
  void SetUp() override {
    a_ = h_.new_view();
    b_ = h_.new_view();
    // The title holds a line break and a zero-width space. The page turns the break into a space,
    // and the listing drops the zero-width character, which leaves two spaces in "Line Title  A".
    h_.page("/ta.html",
            "<!doctype html><meta charset=utf-8><title>Line\nTitle \xe2\x80\x8b A</title><button>Hi</button>");
    // 300 characters are well past the listing's limit of 200, so this title must come back cut.
    h_.page("/tb.html", "<!doctype html><title>" + std::string(300, 't') + "</title>");
    ASSERT_TRUE(h_.load(a_, "/ta.html"));
    ASSERT_TRUE(h_.load(b_, "/tb.html"));
    auto views = std::make_shared<Views>();
    // "main" and "orvane-app-unknown" have views but no entry in tabs(), so they must not show up
    // in the listing.
    views->views = {{"main", a_},
                    {"orvane-tab-tab-9", a_},
                    {"orvane-tab-tab-10", b_},
                    {"orvane-tab-gone", nullptr},
                    {"orvane-tab-streaming-app-x", b_},
                    {"orvane-app-known", a_},
                    {"orvane-app-unknown", a_}};
    // The predicate decides which ids are shared; here that is tab-9 alone.
    host_ = std::make_unique<PageHost>(views, [](std::string_view id) { return id == "tab-9"; });
  }
  void TearDown() override {
    h_.close(a_);
    h_.close(b_);
  }
  Harness& h_ = Harness::get();
  WebKitWebView* a_ = nullptr;
  WebKitWebView* b_ = nullptr;
  std::unique_ptr<PageHost> host_;
};

// Ids sort as text, so tab-10 comes before tab-9. The tab without a view is still listed, with an
// empty title and URL.
TEST_F(Host, ListsEveryTabSortedById) {
  auto tabs = h_.run(host_->list_tabs());
  std::vector<std::string> lines;
  for (auto& t : tabs) lines.push_back(t.to_json().dump());
  std::string long_title = std::string(200, 't') + "\u2026";
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"id":"gone","title":"","url":"","kind":"browser","shared":false,"active":true,"profile":{"kind":"default"}})",
          R"({"id":"orvane-app-known","title":"Line Title  A","url":")" + h_.url("/ta.html") +
              R"(","kind":"streaming","shared":false,"active":true,"profile":{"kind":"default"}})",
          R"({"id":"streaming-app-x","title":")" + long_title + R"(","url":")" + h_.url("/tb.html") +
              R"(","kind":"streaming","shared":false,"active":true,"profile":{"kind":"default"}})",
          R"({"id":"tab-10","title":")" + long_title + R"(","url":")" + h_.url("/tb.html") +
              R"(","kind":"browser","shared":false,"active":false,"profile":{"kind":"project","id":"p1"}})",
          R"({"id":"tab-9","title":"Line Title  A","url":")" + h_.url("/ta.html") +
              R"(","kind":"browser","shared":true,"active":true,"profile":{"kind":"default"}})",
      }));
}

TEST_F(Host, OperationsByTabId) {
  auto st = h_.run(host_->page_state("tab-9"));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->url, h_.url("/ta.html"));
  // An id that doesn't exist and a tab whose view is gone give the same message, so the caller
  // doesn't learn which of the two it was.
  auto missing = h_.run(host_->page_state("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tab nope does not exist or is not shared with AI");
  // call_isolated hands back the raw envelope text, and parse_op_result unpacks it. The count is 1
  // because the page has a single button.
  auto answer = h_.run(host_->call_isolated("tab-9", "find", R"({"role":"button"})", std::chrono::seconds(5)));
  ASSERT_TRUE(answer) << answer.error();
  auto v = engine::scripts::parse_op_result(*answer);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["count"], 1);
  EXPECT_EQ(h_.run(host_->call_isolated("gone", "info", "{}", std::chrono::seconds(5))).error(),
            "tab gone does not exist or is not shared with AI");
  auto shot = h_.run(host_->screenshot("tab-9", false));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_GT(shot->size(), 100u);
  // A click count of 0 only moves the pointer, so the page stays as it was for the checks below.
  auto in = h_.run(host_->native_input("tab-9", devtools::input::Click{5, 5, 0}));
  EXPECT_TRUE(in) << in.error();
  EXPECT_EQ(h_.run(host_->fetch_dev_resource("http://printer.local/app.js.map", 100)).error(), "not a local URL");
  // The limit is 1048576 bytes, far above the page's size, so only the loopback rule and the fetch
  // itself are tested here.
  auto map = h_.run(host_->fetch_dev_resource(h_.url("/ta.html"), 1 << 20));
  ASSERT_TRUE(map) << map.error();
  EXPECT_NE(map->find("<button>Hi</button>"), std::string::npos);
}

}  // namespace
}  // namespace engine_test
