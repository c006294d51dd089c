/*
 * Exposes the chat browser to the interface as three commands: run a turn, stop a chat and reset a
 * chat. Each one refuses callers other than the main webview before it reads an argument, then
 * passes the chat id on and turns a failure into display text. The turn is bound as a coroutine,
 * while stop and reset answer directly.
 */
#include "agent_runtime/browser/commands.h"

#include "agent_runtime/browser/agent.h"
#include "base/log.h"
#include "devmode/devmcp.h"

namespace agent_runtime::browser {

namespace {

constexpr const char* kMainOnly = "Developer mode commands are only available to Orvane's main window";

bool from_main(const ipc::Args& args) {
  return args.caller().webview == "main";
}

// State and arguments are taken by value because the coroutine frame must own them across
// suspension.
asio::awaitable<ipc::Reply> agent_browser_turn(std::shared_ptr<AgentState> state, ipc::Args args) {
  if (!from_main(args)) co_return base::fail(kMainOnly);
  auto chat_id = CO_TRY(args.text("chatId"));
  auto tab_id = CO_TRY(args.opt_text("tabId"));
  auto text = CO_TRY(args.text("text"));
  auto model = CO_TRY(args.opt_text("model"));
  auto turn = browser_turn(default_deps(state), state, std::move(chat_id), std::move(tab_id), std::move(text),
                           std::move(model));
  auto result = co_await std::move(turn);
  if (!result) {
    // The log gets only the error code; the display text goes to the caller.
    base::log::info("agent_runtime::browser", "chat browser turn ended without an answer",
                    {{"code", result.error().code()}});
    co_return base::fail(result.error().display());
  }
  co_return result->to_json();
}

ipc::Reply agent_browser_stop(const ipc::Args& args) {
  if (!from_main(args)) return base::fail(kMainOnly);
  auto chat_id = TRY(args.text("chatId"));
  auto stopped = stop_chat(chat_id);
  if (!stopped) return base::fail(stopped.error().display());
  return ipc::Json(*stopped);
}

ipc::Reply agent_browser_reset(const ipc::Args& args) {
  if (!from_main(args)) return base::fail(kMainOnly);
  auto chat_id = TRY(args.text("chatId"));
  // The callback also makes the in-process endpoint, if there is one, forget this chat. It borrows
  // chat_id, so it must run before this function returns.
  auto reset = reset_chat(chat_id, [&chat_id] {
    if (auto endpoint = devmode::in_process()) (*endpoint)->forget(devtools::inprocess::Caller{chat_id});
  });
  if (!reset) return base::fail(reset.error().display());
  return ipc::Json(nullptr);
}

}  // namespace

void register_commands(ipc::CommandTable& table, std::shared_ptr<AgentState> state) {
  table.bind_async("agent_browser_turn",
                   [state](ipc::Args args) { return agent_browser_turn(state, std::move(args)); });
  table.bind("agent_browser_stop", agent_browser_stop);
  table.bind("agent_browser_reset", agent_browser_reset);
  devmode::set_chat_stopper(stop_all);
}

}  // namespace agent_runtime::browser
