/*
 * Checks how tabs are judged active, titled, ordered and written as JSON.
 */
#include "engine/tabs_list.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

TEST(TabLabels, ActivityTitlesAndOrder) {
  using P = std::pair<double, double>;
  EXPECT_TRUE(is_active("t", std::nullopt));
  // One coordinate at -50000 or beyond makes a tab inactive; -49999.5 is still active.
  EXPECT_FALSE(is_active("t", P{-50000, 0}));
  EXPECT_TRUE(is_active("t", P{-49999.5, 10}));
  EXPECT_FALSE(is_active("t", P{0, -100000}));
  EXPECT_TRUE(is_active("orvane-app-x", P{-100000, -100000}));
  EXPECT_EQ(listed_title(std::string(300, 'x')), std::string(200, 'x') + "\u2026");
  // Control characters and the zero-width space are removed, not replaced by spaces.
  EXPECT_EQ(listed_title("Line\nbreak\u200b\ttab"), "Linebreaktab");
  std::vector<engine::server::TabInfo> tabs(3);
  tabs[0].id = "tab-9";
  tabs[1].id = "tab-10";
  tabs[2].id = "tab-1";
  sort_tabs(tabs);
  // Ids compare as text, so tab-10 precedes tab-9.
  EXPECT_EQ(tabs[0].id, "tab-1");
  EXPECT_EQ(tabs[1].id, "tab-10");
  EXPECT_EQ(tabs[2].id, "tab-9");
  EXPECT_EQ(
      tabs[0].to_json().dump(),
      R"({"id":"tab-1","title":"","url":"","kind":"","shared":false,"active":false,"profile":{"kind":"default"}})");
}

}  // namespace
