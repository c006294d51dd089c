#pragma once
// The mini player's restore records: where a mini surface returns to, kept
// per webview label while the surface is shown as a popover. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace streaming {

struct Restore {
  double x = 0, y = 0, w = 1, h = 1;
  bool operator==(const Restore&) const = default;
};

struct Placement {
  double x = 0, y = 0;
  std::optional<double> w, h;  // a position only when none
};

// At least 1; below 1 and NaN become 1.
double at_least_one(double v);

inline constexpr const char* kMiniOn = "(function(){var m=window.__orvaneMedia;if(m){m.mini(true);}})();";
inline constexpr const char* kMiniOff = "(function(){var m=window.__orvaneMedia;if(m){m.mini(false);}})();";

// True when the surface is mini: the placement is kept for its return.
bool defer_if_mini(std::string_view label, const Placement& p);
bool is_mini(std::string_view label);
std::optional<Restore> drop_mini(std::string_view label);
// Stores the return point unless the surface is mini already.
void enter_mini(std::string_view label, const Restore& r);

}  // namespace streaming
