// The tab registry: one record per tab, closing runs the hooks once.
#include "tabs/registry.h"

#include <gtest/gtest.h>

namespace {

using tabs::Bounds;
using tabs::TabRegistry;
namespace bp = tabs::browser_profile;

TEST(TabRegistry, ClosingDropsEveryFactAndRunsEachHookOnce) {
  TabRegistry reg;
  std::vector<std::string> ran;
  reg.on_close(
      [&](std::string_view id, std::string_view label) { ran.push_back(std::string(id) + "@" + std::string(label)); });
  reg.on_close([&](std::string_view id, std::string_view) { ran.push_back("second " + std::string(id)); });

  // A placement stored before the tab is known stays with it.
  reg.store_bounds("orvane-tab-a", {1, 2, 3, 4});
  reg.remember("a", "orvane-tab-a");
  reg.set_profile("a", bp::TabProfile::project("p"));
  reg.set_inspector_open("a", true);
  auto a = reg.find("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bounds, (Bounds{1, 2, 3, 4}));
  EXPECT_EQ(reg.find_by_label("orvane-tab-a")->id, "a");
  EXPECT_TRUE(reg.inspector_open("a"));
  EXPECT_EQ(reg.tabs_using("p"), (std::vector<std::string>{"a"}));

  reg.close("a");
  EXPECT_EQ(ran, (std::vector<std::string>{"a@orvane-tab-a", "second a"}));
  EXPECT_FALSE(reg.find("a"));
  EXPECT_FALSE(reg.bounds("orvane-tab-a"));
  EXPECT_EQ(reg.profile_of("a"), bp::TabProfile{});
  EXPECT_FALSE(reg.inspector_open("a"));
  EXPECT_TRUE(reg.tabs().empty());

  // Closing a tab it never knew still tells the hooks, once.
  ran.clear();
  reg.close("never");
  EXPECT_EQ(ran, (std::vector<std::string>{"never@orvane-tab-never", "second never"}));
}

TEST(TabRegistry, PlacementsOfOtherWebviewsAreNotTabs) {
  TabRegistry reg;
  reg.store_bounds("loose", {5, 6, 7, 8});
  reg.remember("b", "orvane-tab-b");
  ASSERT_EQ(reg.tabs().size(), 1u);
  EXPECT_EQ(reg.tabs()[0].id, "b");
  EXPECT_EQ(reg.bounds("loose"), (Bounds{5, 6, 7, 8}));
  reg.forget_bounds("loose");
  EXPECT_FALSE(reg.bounds("loose"));
  reg.store_bounds("orvane-tab-b", {1, 1, 1, 1});
  reg.forget_bounds("orvane-tab-b");
  EXPECT_TRUE(reg.find("b"));  // the tab outlives its placement
  // Relabelling keeps the tab's facts under its new label only.
  reg.set_profile("b", bp::TabProfile{bp::TabProfile::Kind::Ephemeral, {}});
  reg.remember("b", "other");
  EXPECT_FALSE(reg.find_by_label("orvane-tab-b"));
  EXPECT_EQ(reg.find_by_label("other")->profile.kind, bp::TabProfile::Kind::Ephemeral);
}

}  // namespace
