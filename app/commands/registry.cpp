/*
 * Passes one command table through seven area registration functions in turn, so they all bind
 * into the same table. A new area needs its call in register_all as well as a declaration; a
 * declaration alone binds nothing.
 */
#include "commands/registry.h"

// One line per area: its registration function, defined in app/commands/<area>.cpp.
void register_core(ipc::CommandTable& table);
void register_bookmarks(ipc::CommandTable& table);
void register_credentials(ipc::CommandTable& table);
void register_fetch(ipc::CommandTable& table);
void register_whats_new(ipc::CommandTable& table);
void register_update(ipc::CommandTable& table);
void register_vitrin(ipc::CommandTable& table);

namespace commands {

void register_all(ipc::CommandTable& table) {
  register_core(table);
  register_bookmarks(table);
  register_credentials(table);
  register_fetch(table);
  register_whats_new(table);
  register_update(table);
  register_vitrin(table);
}

}  // namespace commands
