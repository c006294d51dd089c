#pragma once
// The data-service commands ("vexa_services", "vexa_list_services",
// "vexa_register_domain") over the mind held in the assistant's state.
#include <memory>

#include "agent_runtime/mind.h"
#include "ipc/table.h"

namespace agent_runtime {

// The assistant's state handed to the commands: the one mind of the run.
struct AgentState {
  std::shared_ptr<OrvaneMind> mind;
};

inline constexpr const char* kNoAgentState = "state not managed: the assistant state (AgentState) is not available";

// Binds the bodies; without a state each answers kNoAgentState.
void register_commands(ipc::CommandTable& table, std::shared_ptr<AgentState> state);

}  // namespace agent_runtime
