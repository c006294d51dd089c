#include "ipc/table.h"

// The table's own liveness command.
void register_core(ipc::CommandTable& table) {
  table.bind("ping", [](const ipc::Args&) -> ipc::Reply { return ipc::Json("pong"); });
}
