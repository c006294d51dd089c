#pragma once
// The twelve bookmark commands: main window only, store work on the blocking
// pool, failures as compact {"error","message"} texts.
#include <memory>

#include "bookmarks/service.h"
#include "ipc/table.h"

namespace bookmarks {

// The long-lived services the bodies use, made once at start-up.
struct CommandServices {
  std::shared_ptr<SharedStore> store;  // the process's one store
  Emitter emit;                        // delivers an event to the window "main"; may be empty
};

void register_commands(ipc::CommandTable& table, CommandServices services);

}  // namespace bookmarks
