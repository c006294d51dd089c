#pragma once
// The areas of the tab commands, each binding its bodies.
#include "ipc/table.h"

namespace tabs {

void register_browser(ipc::CommandTable& table);
void register_profiles(ipc::CommandTable& table);
void register_site_data(ipc::CommandTable& table);
void register_monitor(ipc::CommandTable& table);

}  // namespace tabs
