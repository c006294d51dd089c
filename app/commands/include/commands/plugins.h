#pragma once
// The nine plugin commands over the published broker.
#include "ipc/table.h"

namespace commands {
void register_plugins(ipc::CommandTable& table);
}
