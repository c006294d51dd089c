#include "tabs/hooks.h"

#include <string>

#include "devmode/devmcp.h"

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

bool defer_if_mini(std::string_view, const Move&) {
  return false;
}
void forget_surface(std::string_view) {}
void drop_mini(std::string_view) {}
void forget_media(std::string_view) {}

}  // namespace tabs::hooks
