#pragma once
// The "What's new" commands: the state file and the release notes, all on the
// blocking pool.
#include "ipc/table.h"

namespace whats_new {

void register_commands(ipc::CommandTable& table);

}  // namespace whats_new
