#include "tabs/hooks.h"

namespace tabs::hooks {

void tab_created(std::string_view) {}
void tab_closed(std::string_view) {}
void page_load_started(std::string_view) {}

bool defer_if_mini(std::string_view, const Move&) {
  return false;
}
void forget_surface(std::string_view) {}
void drop_mini(std::string_view) {}
void forget_media(std::string_view) {}

}  // namespace tabs::hooks
