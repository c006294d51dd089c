// Window facts without a display: monitor boxes and configure notices.
#include "framework/windows.h"

#include <gtest/gtest.h>

namespace {

using framework::Monitor;
using framework::WindowEventKind;

TEST(LogicalBox, EachMonitorIsDividedByItsOwnScaleBeforeTheUnion) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    double x, y, w, h;
  };
  // Each row lists the monitors as x, y, width, height and scale, then the expected logical box.
  // In the mixed row the second monitor spans 1920 to 1920 + 5120 / 2 = 4480, and its height of
  // 2880 / 2 = 1440 exceeds the first one's 1080.
  for (const Case& c : {
           Case{"one", {{0, 0, 1920, 1080, 1}}, 0, 0, 1920, 1080},
           Case{"hidpi", {{0, 0, 3840, 2160, 2}}, 0, 0, 1920, 1080},
           // A 2x monitor at physical 3840 starts at logical 1920, beside a 1x one.
           Case{"mixed", {{0, 0, 1920, 1080, 1}, {3840, 0, 5120, 2880, 2}}, 0, 0, 4480, 1440},
           Case{"left of the primary", {{-1280, 200, 1280, 1024, 1}, {0, 0, 1920, 1080, 1}}, -1280, 0, 3200, 1224},
           Case{"zero scale taken as one", {{0, 0, 800, 600, 0}}, 0, 0, 800, 600},
       }) {
    auto box = framework::logical_box(c.monitors);
    ASSERT_TRUE(box) << c.name;
    EXPECT_DOUBLE_EQ(box->x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(box->y, c.y) << c.name;
    EXPECT_DOUBLE_EQ(box->width, c.w) << c.name;
    EXPECT_DOUBLE_EQ(box->height, c.h) << c.name;
  }
  // No monitors gives no box at all, not one of zero size.
  EXPECT_FALSE(framework::logical_box({}));
}

TEST(WindowTracker, ReportsOnlyWhatChangedInPhysicalPixels) {
  framework::WindowTracker t;
  // The first notice has nothing to compare with, so both events are expected, the move first: 10
  // * 2 = 20 and 480 * 2 = 960.
  auto first = t.configure(10, 20, 480, 270, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, WindowEventKind::Moved);
  EXPECT_DOUBLE_EQ(first[0].x, 20);
  EXPECT_DOUBLE_EQ(first[0].y, 40);
  EXPECT_EQ(first[1].kind, WindowEventKind::Resized);
  EXPECT_DOUBLE_EQ(first[1].width, 960);
  EXPECT_DOUBLE_EQ(first[1].height, 540);
  EXPECT_TRUE(t.configure(10, 20, 480, 270, 2).empty());
  // The scale drop also takes the physical position from (20, 40) to (10, 20), yet a resize alone
  // is expected: with unchanged logical coordinates there is no move.
  auto resized = t.configure(10, 20, 500, 270, 1);
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].kind, WindowEventKind::Resized);
  auto moved = t.configure(11, 20, 500, 270, 1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].kind, WindowEventKind::Moved);
}

}  // namespace
