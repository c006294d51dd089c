#include "agent_runtime/commands.h"

#include "agent_runtime/language.h"
#include "agent_runtime/llm/models.h"
#include "base/unicode.h"
#include "llm_client/model_id.h"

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

asio::awaitable<ipc::Reply> agent_get_models(ipc::Args) {
  ipc::Json out = ipc::Json::array();
  for (const auto& m : supported_models()) out.push_back(to_json(m));
  co_return out;
}

asio::awaitable<ipc::Reply> agent_set_model(State state, ipc::Args args) {
  auto agent_id = CO_TRY(args.text("agentId"));
  auto model = CO_TRY(args.text("model"));
  CO_TRY(validate_ident("agent_id", agent_id));
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  if (base::unicode::trim(model).empty()) {
    co_await mind->clear_model();
    co_return ipc::Json(nullptr);
  }
  auto id = CO_TRY(llm_client::validate_model_id(model));
  co_await mind->set_model(std::move(id));
  co_return ipc::Json(nullptr);
}

}  // namespace

void register_commands(ipc::CommandTable& table, std::shared_ptr<AgentState> state) {
  table.bind_async("vexa_services", [state](ipc::Args args) { return vexa_services(state, std::move(args)); });
  table.bind_async("vexa_list_services",
                   [state](ipc::Args args) { return vexa_list_services(state, std::move(args)); });
  table.bind_async("vexa_register_domain",
                   [state](ipc::Args args) { return vexa_register_domain(state, std::move(args)); });
  table.bind_async("agent_get_models", [](ipc::Args args) { return agent_get_models(std::move(args)); });
  table.bind_async("agent_set_model", [state](ipc::Args args) { return agent_set_model(state, std::move(args)); });
}

}  // namespace agent_runtime
