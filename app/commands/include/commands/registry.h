#pragma once
#include "ipc/table.h"

namespace commands {

// Binds every command body that has landed.
void register_all(ipc::CommandTable& table);

}  // namespace commands
