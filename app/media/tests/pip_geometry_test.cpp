// The PiP window's remembered frame, its pull-back onto the monitors and the aspect hold.
#include "media/pip_geometry.h"

#include <gtest/gtest.h>

namespace {

using framework::Monitor;
using media::Geometry;

// The object form takes its keys in any order, accepts integers as well as fractions and ignores
// unknown keys. A missing or repeated key, a number given as a string, or an array of three is
// refused.
TEST(PipGeometryFile, ReadsTheObjectOrTheArrayAndNothingElse) {
  struct Case {
    const char* text;
    bool reads;
    Geometry g;
  };
  for (const Case& c : {
           Case{R"({"x":1520.0,"y":80.0,"width":480.0,"height":270.0})", true, {1520, 80, 480, 270}},
           Case{R"({"height":270,"width":480,"y":-5.5,"x":3,"extra":[1]})", true, {3, -5.5, 480, 270}},
           Case{R"([1,2,300,200])", true, {1, 2, 300, 200}},
           Case{R"({"x":1,"y":2,"width":3})", false, {}},
           Case{R"({"x":1,"x":1,"y":2,"width":3,"height":4})", false, {}},
           Case{R"({"x":"1","y":2,"width":3,"height":4})", false, {}},
           Case{R"([1,2,3])", false, {}},
           Case{"not json", false, {}},
           Case{"", false, {}},
       }) {
    auto g = media::parse_geometry(c.text);
    ASSERT_EQ(bool(g), c.reads) << c.text;
    if (!g) continue;
    EXPECT_EQ(g->x, c.g.x) << c.text;
    EXPECT_EQ(g->y, c.g.y) << c.text;
    EXPECT_EQ(g->width, c.g.width) << c.text;
    EXPECT_EQ(g->height, c.g.height) << c.text;
  }
  // Readable but not valid: treated as absent by the window.
  for (const char* text : {R"({"x":0,"y":0,"width":0,"height":10})", R"({"x":0,"y":0,"width":10,"height":-1})"})
    EXPECT_FALSE(media::parse_geometry(text)->valid()) << text;
}

// Whole numbers keep a ".0" in the written text, so 1520 becomes 1520.0.
TEST(PipGeometryFile, WritesTheCompactObjectThatReadsBack) {
  Geometry g{1520, 80.25, 600, 337.5};
  EXPECT_EQ(media::format_geometry(g), R"({"x":1520.0,"y":80.25,"width":600.0,"height":337.5})");
  // These values have no short exact decimal form or need an exponent; 0.1 + 0.2, for instance, is
  // not the double 0.3. The comparisons below are exact, so a formatter that rounds to a few
  // digits fails.
  Geometry odd{0.1 + 0.2, -1e-7, 1.0 / 3, 1e21};
  auto back = media::parse_geometry(media::format_geometry(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, odd.x);
  EXPECT_EQ(back->y, odd.y);
  EXPECT_EQ(back->width, odd.width);
  EXPECT_EQ(back->height, odd.height);
}

// The size is settled first, then the position is clamped into the box around all monitors.
// "moved" speaks of the position only: raising 100x50 to 240x135 in place leaves it false.
TEST(PipPullBack, OverMonitorLists) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    Geometry remembered;
    Geometry to;
    bool moved;
  };
  const std::vector<Monitor> one{{0, 0, 1920, 1080, 1}};
  // Near the edge, 100x50 is first raised to 240x135, so the furthest position is 1920 - 240 =
  // 1680 and 1080 - 135 = 945. At 1440.4 the frame is set to 1440, but a shift below half a pixel
  // does not count as moved. At scale 2 the second monitor spans 1920 to 3840, so x = 3300 fits
  // and only y drops to 1080 - 270 = 810. An empty list gives the same limits as a single
  // 1920x1080 monitor.
  for (const Case& c : {
           Case{"inside", one, {100, 100, 480, 270}, {100, 100, 480, 270}, false},
           Case{"too small: raised to the minimum, position kept",
                one,
                {100, 100, 100, 50},
                {100, 100, 240, 135},
                false},
           Case{"too small near the edge", one, {1800, 1000, 100, 50}, {1680, 945, 240, 135}, true},
           Case{"on a monitor no longer there", one, {2500, 300, 480, 270}, {1440, 300, 480, 270}, true},
           Case{"within half a pixel", one, {1440.4, 810.3, 480, 270}, {1440, 810, 480, 270}, false},
           Case{"larger than the box", one, {50, 60, 4000, 3000}, {0, 0, 1920, 1080}, true},
           Case{"no monitors: the default box", {}, {3000, 2000, 480, 270}, {1440, 810, 480, 270}, true},
           Case{"second monitor at scale 2",
                {{0, 0, 1920, 1080, 1}, {3840, 0, 3840, 2160, 2}},
                {3300, 900, 480, 270},
                {3300, 810, 480, 270},
                true},
           Case{"left of the primary",
                {{-1280, 0, 1280, 1024, 1}, {0, 0, 1920, 1080, 1}},
                {-1500, 500, 480, 270},
                {-1280, 500, 480, 270},
                true},
       }) {
    auto p = media::pull_back(c.remembered, media::monitor_box(c.monitors));
    EXPECT_DOUBLE_EQ(p.to.x, c.to.x) << c.name;
    EXPECT_DOUBLE_EQ(p.to.y, c.to.y) << c.name;
    EXPECT_DOUBLE_EQ(p.to.width, c.to.width) << c.name;
    EXPECT_DOUBLE_EQ(p.to.height, c.to.height) << c.name;
    EXPECT_EQ(p.moved, c.moved) << c.name;
  }
}

// The height follows from the width: 600 / (16/9) = 337.5. A current height of 337 is within half
// a pixel, so no resize is asked for although the target is still 337.5. The minimum outranks the
// aspect: 300 wide at 4:1 would be 75 high and is raised to 135.
TEST(PipAspect, TargetsHoldTheWidth) {
  struct Case {
    double w, h, aspect;
    double W, H;
    bool resize;
  };
  for (const Case& c : {
           Case{600, 300, 16.0 / 9, 600, 337.5, true},
           Case{600, 337, 16.0 / 9, 600, 337.5, false},
           Case{200, 100, 16.0 / 9, 240, 135, true},
           Case{480, 270, 16.0 / 9, 480, 270, false},
           Case{300, 500, 4.0, 300, 135, true},
           Case{400, 300, 4.0 / 3, 400, 300, false},
       }) {
    auto t = media::aspect_target(c.w, c.h, c.aspect);
    EXPECT_DOUBLE_EQ(t.width, c.W) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(t.height, c.H) << c.w << "x" << c.h;
    EXPECT_EQ(t.resize, c.resize) << c.w << "x" << c.h;
  }
}

}  // namespace
