#pragma once
// "agent_browser_turn", "agent_browser_stop" and "agent_browser_reset", and
// the stop of every running turn installed for developer mode's disconnect.
#include <memory>

#include "agent_runtime/commands.h"
#include "ipc/table.h"

namespace agent_runtime::browser {

void register_commands(ipc::CommandTable& table, std::shared_ptr<AgentState> state);

}  // namespace agent_runtime::browser
