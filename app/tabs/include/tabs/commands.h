#pragma once
// The tab, profile, site-data, session-probe and resource commands.
#include "ipc/table.h"

namespace tabs {

// Binds every command of the area and its record checks.
void register_commands(ipc::CommandTable& table);

}  // namespace tabs
