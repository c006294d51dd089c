// The mini player's restore records.
#include "streaming/mini.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using streaming::Placement;
using streaming::Restore;

TEST(Mini, RecordsFollowPlacementsWhileMini) {
  const std::string label = "orvane-tab-streaming-app-mini-records";
  streaming::drop_mini(label);
  // Not mini: nothing is deferred.
  EXPECT_FALSE(streaming::defer_if_mini(label, Placement{1, 2, 3, 4}));
  streaming::enter_mini(label, Restore{10, 20, 300, 200});
  // A second enter keeps the first placement as the way back.
  streaming::enter_mini(label, Restore{0, 0, 50, 50});
  struct Step {
    Placement move;
    Restore after;
  };
  const Step steps[] = {
      {{40, 50, 640, 360}, {40, 50, 640, 360}},
      {{-100000, -100000, std::nullopt, std::nullopt}, {-100000, -100000, 640, 360}},  // a hide keeps the size
      {{5, 6, 0.5, NAN}, {5, 6, 1, 1}},                                                // sizes raised to 1
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(streaming::defer_if_mini(label, s.move));
    EXPECT_TRUE(streaming::is_mini(label));
    auto r = streaming::drop_mini(label);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s.after);
    streaming::enter_mini(label, *r);
  }
  EXPECT_TRUE(streaming::drop_mini(label));
  EXPECT_FALSE(streaming::drop_mini(label));
  EXPECT_FALSE(streaming::is_mini(label));
}

TEST(Mini, AtLeastOne) {
  EXPECT_EQ(streaming::at_least_one(0), 1);
  EXPECT_EQ(streaming::at_least_one(-20), 1);
  EXPECT_EQ(streaming::at_least_one(NAN), 1);
  EXPECT_EQ(streaming::at_least_one(1.5), 1.5);
}

}  // namespace
