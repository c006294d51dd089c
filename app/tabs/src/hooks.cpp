/*
 * Passes tab events on to developer mode and to streaming. The developer mode calls do nothing
 * while devmode::state() yields no state; the streaming calls are made regardless.
 */
#include "tabs/hooks.h"

#include <string>

#include "devmode/devmcp.h"
#include "streaming/host_policy.h"
#include "streaming/hub.h"
#include "streaming/mini.h"

namespace tabs::hooks {

void tab_created(std::string_view tab_id) {
  if (auto dev = devmode::state()) dev->tab_created(std::string(tab_id));
}
void tab_closed(std::string_view tab_id) {
  if (auto dev = devmode::state()) dev->tab_closed(std::string(tab_id));
}
void page_load_started(std::string_view tab_id) {
  if (auto dev = devmode::state()) dev->page_load_started(std::string(tab_id));
}

// Returns streaming's answer unchanged. Placement is filled by position, so the order x, y, w, h
// matters.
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
