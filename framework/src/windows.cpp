/*
 * Converts monitor and window geometry between physical pixels and logical units, and turns
 * repeated window configurations into move and resize events by remembering the last ones seen.
 */
#include "framework/windows.h"

#include <algorithm>

namespace framework {

// At scale 2, a 3840 pixel wide monitor at x 1920 becomes 1920 wide at x 960. A scale of zero or
// less counts as 1.
Rect logical_rect(const Monitor& m) {
  double s = m.scale > 0 ? m.scale : 1;
  return Rect{m.x / s, m.y / s, m.width / s, m.height / s};
}

std::optional<Rect> logical_box(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  // Starting from a real monitor instead of zeros keeps the origin out of the box when no monitor
  // covers it.
  Rect first = logical_rect(monitors.front());
  double left = first.x, top = first.y, right = first.x + first.width, bottom = first.y + first.height;
  for (const auto& m : monitors) {
    Rect r = logical_rect(m);
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  return Rect{left, top, right - left, bottom - top};
}

std::vector<WindowEvent> WindowTracker::configure(int x, int y, int width, int height, double scale) {
  std::vector<WindowEvent> out;
  double s = scale > 0 ? scale : 1;
  // Comparison uses the unscaled numbers; the event carries scaled ones, so 40 at scale 2 is
  // reported as 80.
  if (position_ != std::pair{x, y}) {
    position_ = std::pair{x, y};
    out.push_back({WindowEventKind::Moved, x * s, y * s, 0, 0});
  }
  if (size_ != std::pair{width, height}) {
    size_ = std::pair{width, height};
    out.push_back({WindowEventKind::Resized, 0, 0, width * s, height * s});
  }
  return out;
}

}  // namespace framework
