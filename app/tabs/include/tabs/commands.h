#pragma once
// The tab, profile, site-data, session-probe and resource commands.
#include "ipc/events.h"
#include "ipc/table.h"

namespace tabs {

// Binds every command of the area and its record checks; the tab events go
// through `events` (none: they are dropped).
void register_commands(ipc::CommandTable& table, ipc::EventSink events);

}  // namespace tabs
