/*
 * Connects named IPC commands to the agent's mind. Handlers that need it read and check their
 * arguments, refuse if there is no mind, then await the work and turn its result into a reply.
 * register_commands binds them to the table, and the shared state travels inside the bound
 * functions.
 */
#include "agent_runtime/commands.h"

#include <fmt/format.h>

#include "agent_runtime/browser/commands.h"
#include "agent_runtime/language.h"
#include "agent_runtime/llm/models.h"
#include "base/unicode.h"
#include "llm_client/model_id.h"

namespace agent_runtime {

namespace {

using State = std::shared_ptr<AgentState>;

asio::awaitable<ipc::Reply> vexa_services(State state, ipc::Args) {
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  // The local copy of the pointer keeps the mind alive while the coroutine is suspended, even if
  // the state lets go of it.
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
  // Arguments are read before the state is checked, so a malformed request gets its own error even
  // without a mind.
  auto domain = CO_TRY(args.text("domain"));
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  auto registered = co_await mind->discover_domain(std::move(domain));
  auto answer = CO_TRY(registered);
  co_return ipc::Json(answer);
}

constexpr size_t kMaxContentBytes = 16000;

// A finished turn carries no data in its reply: success is null, failure the error's display text.
ipc::Reply turn_answer(const base::Result<void, MindError>& turn) {
  if (!turn) return base::fail(turn.error().display());
  return ipc::Json(nullptr);
}

asio::awaitable<ipc::Reply> agent_send_text(State state, ipc::Args args) {
  auto content = CO_TRY(args.text("content"));
  auto mode = CO_TRY(args.text("mode"));
  auto agent_id = CO_TRY(args.text("agentId"));
  auto language = CO_TRY(args.opt_text("language"));
  auto refresh = CO_TRY(args.opt_flag("refreshManifests"));
  auto demo = CO_TRY(args.opt_flag("demoMode"));
  if (content.empty()) co_return base::fail("content must not be empty");
  // The limit counts bytes, not characters: 16000 bytes pass and 16001 are refused, and an "é" in
  // UTF-8 uses two.
  if (content.size() > kMaxContentBytes)
    co_return base::fail(fmt::format("content exceeds maximum length ({})", kMaxContentBytes));
  if (mode != "web" && mode != "vexa") co_return base::fail("mode must be 'vexa' or 'web'");
  CO_TRY(validate_ident("agent_id", agent_id));
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  auto input = InputNormalizer::normalize_text(std::move(content));
  // Left-out flags get different defaults: manifests are not refreshed, but demo mode is on.
  auto turn = co_await mind->process(std::move(input), std::move(mode), resolve_language(language),
                                     refresh.value_or(false), demo.value_or(true));
  co_return turn_answer(turn);
}

asio::awaitable<ipc::Reply> agent_send_design_delta(State state, ipc::Args args) {
  auto component = CO_TRY(args.text("componentType"));
  // Uses the same reader as the record check in register_commands, so both accept the same deltas.
  auto delta = CO_TRY(args.record<ComponentConfigDelta>("delta", read_delta));
  auto language = CO_TRY(args.opt_text("language"));
  auto demo = CO_TRY(args.opt_flag("demoMode"));
  CO_TRY(validate_ident("component_type", component));
  if (!state || !state->mind) co_return base::fail(kNoAgentState);
  auto mind = state->mind;
  auto input = InputNormalizer::normalize_design(std::move(component), std::move(delta));
  // A design change has no mode argument and runs as "vexa" without refreshing manifests.
  auto turn = co_await mind->process(std::move(input), "vexa", resolve_language(language), false, demo.value_or(true));
  co_return turn_answer(turn);
}

// Takes no state, so the list is available even when there is no mind.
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
  // A blank model is a request to clear the selection, so it must be handled before validation.
  if (base::unicode::trim(model).empty()) {
    co_await mind->clear_model();
    co_return ipc::Json(nullptr);
  }
  // The id returned by the validator is stored, not the raw argument.
  auto id = CO_TRY(llm_client::validate_model_id(model));
  co_await mind->set_model(std::move(id));
  co_return ipc::Json(nullptr);
}

}  // namespace

// The bound functions hold shares of the state, which therefore lives at least as long as they do.
// A null state can be bound too; handlers that need it then answer with kNoAgentState.
void register_commands(ipc::CommandTable& table, std::shared_ptr<AgentState> state) {
  table.bind_async("vexa_services", [state](ipc::Args args) { return vexa_services(state, std::move(args)); });
  table.bind_async("vexa_list_services",
                   [state](ipc::Args args) { return vexa_list_services(state, std::move(args)); });
  table.bind_async("vexa_register_domain",
                   [state](ipc::Args args) { return vexa_register_domain(state, std::move(args)); });
  // The check returns the error text for a bad record and nullopt for a good one, so an empty
  // result means success.
  table.set_record_check("ComponentConfigDelta", [](const ipc::Json& v) -> std::optional<std::string> {
    auto r = read_delta(v);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  });
  table.bind_async("agent_send_text", [state](ipc::Args args) { return agent_send_text(state, std::move(args)); });
  table.bind_async("agent_send_design_delta",
                   [state](ipc::Args args) { return agent_send_design_delta(state, std::move(args)); });
  table.bind_async("agent_get_models", [](ipc::Args args) { return agent_get_models(std::move(args)); });
  table.bind_async("agent_set_model", [state](ipc::Args args) { return agent_set_model(state, std::move(args)); });
  // The browser commands join the same table and use the same state.
  browser::register_commands(table, state);
}

}  // namespace agent_runtime
