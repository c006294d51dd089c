#pragma once
// Window facts that need no display: the events a window's configure notices
// mean, and the monitors' rectangles in logical pixels.
#include <optional>
#include <vector>

namespace framework {

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed };

// Positions and sizes in physical pixels (logical × the window's scale factor).
struct WindowEvent {
  WindowEventKind kind;
  double x = 0, y = 0;           // Moved: the new outer position
  double width = 0, height = 0;  // Resized: the new inner size
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// One monitor as the display lists it: physical position and size and its own scale factor.
struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

// The monitor in logical pixels: position and size each divided by its own scale (1 when not positive).
Rect logical_rect(const Monitor& m);
// The union of the monitors' logical rectangles; none for an empty list.
std::optional<Rect> logical_box(const std::vector<Monitor>& monitors);

// Turns a window's configure notices into Moved and Resized events: the first
// notice reports both, later ones only what changed.
class WindowTracker {
 public:
  std::vector<WindowEvent> configure(int x, int y, int width, int height, double scale);

 private:
  std::optional<std::pair<int, int>> position_, size_;
};

}  // namespace framework
