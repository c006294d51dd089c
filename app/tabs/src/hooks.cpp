#include "tabs/hooks.h"

#include "streaming/host_policy.h"
#include "streaming/hub.h"
#include "streaming/mini.h"

namespace tabs::hooks {

void tab_created(std::string_view) {}
void tab_closed(std::string_view) {}
void page_load_started(std::string_view) {}

bool defer_if_mini(std::string_view label, const Move& move) {
  return streaming::defer_if_mini(label, streaming::Placement{move.x, move.y, move.w, move.h});
}
void forget_surface(std::string_view label) {
  streaming::forget_surface(label);
}
void drop_mini(std::string_view label) {
  streaming::drop_mini(label);
}
void forget_media(std::string_view label) {
  streaming::forget(streaming::installed_surfaces(), label, streaming::monotonic_ms());
}

}  // namespace tabs::hooks
