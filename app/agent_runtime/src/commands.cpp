#include "agent_runtime/commands.h"

namespace agent_runtime {

namespace {

using State = std::shared_ptr<AgentState>;

asio::awaitable<ipc::Reply> vexa_services(State state, ipc::Args) {
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  auto catalog = co_await mind->connector_catalog();
  co_return to_json(catalog);
}

asio::awaitable<ipc::Reply> vexa_list_services(State state, ipc::Args) {
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  auto list = co_await mind->list_services();
  co_return list;
}

asio::awaitable<ipc::Reply> vexa_register_domain(State state, ipc::Args args) {
  auto domain = CO_TRY(args.text("domain"));
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  auto registered = co_await mind->discover_domain(std::move(domain));
  auto answer = CO_TRY(registered);
  co_return ipc::Json(answer);
}

}  // namespace

void register_commands(ipc::CommandTable& table, std::shared_ptr<AgentState> state) {
  table.bind_async("vexa_services", [state](ipc::Args args) { return vexa_services(state, std::move(args)); });
  table.bind_async("vexa_list_services",
                   [state](ipc::Args args) { return vexa_list_services(state, std::move(args)); });
  table.bind_async("vexa_register_domain",
                   [state](ipc::Args args) { return vexa_register_domain(state, std::move(args)); });
}

}  // namespace agent_runtime
