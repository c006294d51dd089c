#pragma once
#include "framework/app.h"

namespace orvane_desktop {

// The set-up hook's five steps, in order, then the window's shortcut handling; each handles its own failures.
void setup_hook(framework::App& app);
// The run-event callback: acts on the exit event only.
void on_run_event(framework::App& app, framework::RunEvent event);

}  // namespace orvane_desktop
