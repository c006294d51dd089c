#pragma once
// The developer-mode IPC commands: settings, status, disconnect and tab sharing. Every body
// first checks that the caller is the main window, then that init() has run.
#include "ipc/table.h"

namespace devmode {

// Also the record check "Settings" of the command list.
void register_commands(ipc::CommandTable& table);

}  // namespace devmode
