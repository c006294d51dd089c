#pragma once
#include <memory>

#include "devmode/pages.h"
#include "framework/app.h"

namespace orvane_desktop {

// The set-up hook's five steps, in order, then the window's shortcut handling; each handles its own failures.
// Developer mode reaches the pages through `pages` (none: its page operations fail).
void setup_hook(framework::App& app, std::shared_ptr<devmode::Pages> pages = nullptr);
// The run-event callback: acts on the exit event only.
void on_run_event(framework::App& app, framework::RunEvent event);

}  // namespace orvane_desktop
