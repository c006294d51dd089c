#pragma once
// The browser agent: one chat drives one tab through a tool loop between the
// user's own model (OpenRouter) and developer mode's in-process tools.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent_runtime/browser/text.h"
#include "base/json.h"
#include "base/result.h"
#include "devtools/inprocess/inprocess.h"
#include "llm_client/client.h"
#include "llm_client/stop.h"

namespace agent_runtime {
struct AgentState;
}

namespace agent_runtime::browser {

using Clock = std::chrono::steady_clock;

// Everything that ends a turn without an answer.
struct TurnError {
  enum class Kind {
    NoByokKey,
    KeychainUnavailable,
    ModelWithoutTools,
    LimitReached,
    Stopped,
    Busy,
    InvalidInput,
    LlmError
  };
  Kind kind;
  std::string text;  // the payload, when the kind has one

  const char* code() const;
  // "{code}: ..."
  std::string display() const;
  bool operator==(const TurnError&) const = default;

  static TurnError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
  static TurnError llm_error(std::string t) { return {Kind::LlmError, std::move(t)}; }
  static TurnError limit_reached(std::string t) { return {Kind::LimitReached, std::move(t)}; }
  static TurnError stopped() { return {Kind::Stopped, {}}; }
  static TurnError busy() { return {Kind::Busy, {}}; }
};

TurnError map_llm_error(const llm_client::LlmError& error, std::string_view model);

// One tool call as the loop reports it.
struct StepUpdate {
  size_t index = 0;
  std::string tool;
  std::string args;
  const char* status = "running";
  std::optional<std::string> result;
  std::optional<std::string> error_code;
  std::optional<std::string> tab_id;
};
// The "chat-browser:step" payload, keys in declared order.
Json step_event(const StepUpdate& update, const std::string& chat_id, const std::string& turn_id, int64_t ts);

struct BrowserTurnResult {
  std::string message;
  size_t tool_calls = 0;
  std::string model;
  std::optional<std::string> tab_id;
  std::vector<std::string> origins;  // ascending
  Json to_json() const;
};

struct TurnLimits {
  size_t per_turn = 25;
  size_t per_step = 8;
  Clock::duration budget = std::chrono::seconds(300);
};

// The model side of a step.
class ChatModel {
 public:
  virtual ~ChatModel() = default;
  // `stop` closes the request at once when the step is dropped.
  virtual asio::awaitable<base::Result<Json, TurnError>> complete(
      Json body, std::shared_ptr<const llm_client::StopToken> stop) = 0;
};

// The user's own key through the provider client.
class ByokModel final : public ChatModel {
 public:
  ByokModel(std::string model, std::shared_ptr<const llm_client::LlmClient> client,
            llm_client::Provider provider = llm_client::Provider::OpenRouter)
      : model_(std::move(model)), client_(std::move(client)), provider_(provider) {}
  asio::awaitable<base::Result<Json, TurnError>> complete(Json body,
                                                          std::shared_ptr<const llm_client::StopToken> stop) override;

 private:
  std::string model_;
  std::shared_ptr<const llm_client::LlmClient> client_;
  llm_client::Provider provider_;
};

// The tool side: the chat's calls through the in-process endpoint.
struct ChatTools {
  devtools::inprocess::Caller caller;
  std::shared_ptr<devtools::inprocess::InProcess> endpoint;
  std::vector<Json> definitions() const;
  asio::awaitable<devtools::inprocess::CallReply> call(std::string tool, Json args) const;
};

struct Stopped {};
struct Deadline {};
template <class T>
using Guarded = std::variant<T, Stopped, Deadline>;

// Runs `step` against the chat's stop and the turn's deadline: a fired stop
// wins, then a passed deadline, then the step. The losing step is dropped
// (its stop token fires, so a provider call closes its connection).
asio::awaitable<Guarded<base::Result<Json, TurnError>>> guarded(
    std::shared_ptr<llm_client::StopToken> cancel, Clock::time_point deadline,
    std::function<asio::awaitable<base::Result<Json, TurnError>>(std::shared_ptr<const llm_client::StopToken>)> step);
asio::awaitable<Guarded<devtools::inprocess::CallReply>> guarded(
    std::shared_ptr<llm_client::StopToken> cancel, Clock::time_point deadline,
    std::function<asio::awaitable<devtools::inprocess::CallReply>(std::shared_ptr<const llm_client::StopToken>)> step);

struct TurnOutcome {
  std::string text;
  size_t tool_calls = 0;
};

// The tool loop. The model and the tools must outlive it.
asio::awaitable<base::Result<TurnOutcome, TurnError>> run_turn(
    std::string model_id, std::string system, std::vector<Json> history, std::string text,
    std::function<void(StepUpdate)> on_step, std::shared_ptr<ChatModel> model, std::shared_ptr<const ChatTools> tools,
    std::shared_ptr<llm_client::StopToken> cancel, TurnLimits limits);

base::Result<void, TurnError> valid_chat_id(std::string_view chat_id);

// What a turn reaches beyond its arguments; defaults: developer mode's
// endpoint and turn reports, the mind's provider client and events.
struct BrowserDeps {
  std::function<base::Result<std::shared_ptr<devtools::inprocess::InProcess>>()> endpoint;
  std::function<void(uint64_t session)> turn_started;
  std::function<void(uint64_t session)> turn_ended;
  std::shared_ptr<const llm_client::LlmClient> client;
  std::function<void(std::string_view event, const Json& payload)> emit_main;
  TurnLimits limits;
};
BrowserDeps default_deps(const std::shared_ptr<AgentState>& state);

asio::awaitable<base::Result<BrowserTurnResult, TurnError>> browser_turn(
    BrowserDeps deps, std::shared_ptr<AgentState> state, std::string chat_id, std::optional<std::string> tab_id,
    std::string text, std::optional<std::string> model);

// Whether a running turn of the chat was told to stop.
base::Result<bool, TurnError> stop_chat(std::string_view chat_id);
// Refuses while a turn runs; otherwise forgets the chat here and, through
// `forget`, in the endpoint, the chat staying busy until `forget` returns.
base::Result<void, TurnError> reset_chat(std::string_view chat_id, const std::function<void()>& forget);
// Stops every running turn.
void stop_all();
// A copy of the chat's stored history; none when it has no entry.
std::optional<std::vector<Json>> chat_history(std::string_view chat_id);

}  // namespace agent_runtime::browser
