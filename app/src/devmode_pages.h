#pragma once
// Developer mode's page operations answered by the page engine over the tab
// registry; sharing comes from the developer-mode object.
#include <memory>

#include "devmode/pages.h"

namespace orvane_desktop {

std::shared_ptr<devmode::Pages> devmode_pages();

}  // namespace orvane_desktop
