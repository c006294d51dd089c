#pragma once
// The PiP window's remembered frame and the arithmetic that places and sizes
// it: "pip-window.json", the pull-back onto the monitors and the aspect hold.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/windows.h"

namespace media {

inline constexpr double kMinWidth = 240, kMinHeight = 135, kDefaultWidth = 480;
inline constexpr double kAspectTolerance = 1, kPullBackReport = 0.5;

// Logical pixels: outer top-left corner and inner size.
struct Geometry {
  double x = 0, y = 0, width = 0, height = 0;
  bool valid() const;  // all finite, width and height above 0
};

// The object {"x","y","width","height"} in any key order (other keys ignored,
// a missing or repeated key refused) or an array of four numbers; none otherwise.
std::optional<Geometry> parse_geometry(std::string_view text);
// The compact object, keys in that order, each number reading back to the same value.
std::string format_geometry(const Geometry& g);

// The box of the monitors in logical pixels; origin (0, 0) and 1920 × 1080 when none is listed.
framework::Rect monitor_box(const std::vector<framework::Monitor>& monitors);

struct PullBack {
  Geometry to;
  bool moved = false;  // off by more than half a pixel in x or y: worth the INFO line
};
// The remembered frame raised to the minimum size, lowered to the box, and clamped into it.
PullBack pull_back(const Geometry& remembered, const framework::Rect& box);

struct AspectTarget {
  double width = 0, height = 0;
  bool resize = false;  // off by more than one pixel in either direction
};
// The size that holds a w × h window to `aspect`: the width is never reduced nor derived from the height.
AspectTarget aspect_target(double w, double h, double aspect);

}  // namespace media
