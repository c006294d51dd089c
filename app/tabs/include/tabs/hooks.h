#pragma once
// Where the tab commands call into developer mode and the streaming
// surfaces. Developer mode hooks do nothing before it starts.
#include <optional>
#include <string_view>

namespace tabs::hooks {

struct Move {
  double x = 0, y = 0;
  std::optional<double> w, h;  // a position only when none
};

// Developer mode.
void tab_created(std::string_view tab_id);
void tab_closed(std::string_view tab_id);
void page_load_started(std::string_view tab_id);

// Streaming surfaces. True when the surface is in the mini player and the move was kept for later.
bool defer_if_mini(std::string_view label, const Move& move);
void forget_surface(std::string_view label);
void drop_mini(std::string_view label);
void forget_media(std::string_view label);

}  // namespace tabs::hooks
