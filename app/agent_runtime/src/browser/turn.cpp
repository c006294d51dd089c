/*
 * Runs a chat turn in which a language model works with browser tools, asking the model and
 * running the tools it names until it answers without a tool call or an error, a stop or a limit
 * ends the turn. browser_turn checks the input, marks the chat busy, extends its grant with the
 * requested tab and hands over to run_turn, which sends model and tool steps through guarded.
 * Histories and busy marks share one process-wide map behind a mutex. Stopping works through the
 * token stored there, and TurnGuard removes the mark when the turn ends.
 */
#include <fmt/format.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <mutex>

#include "agent_runtime/browser/agent.h"
#include "agent_runtime/commands.h"
#include "base/log.h"
#include "base/unicode.h"
#include "devmode/devmcp.h"
#include "devtools/capture/text.h"
#include "devtools/server/server.h"
#include "devtools/transport.h"
#include "llm_client/model_id.h"

namespace agent_runtime::browser {

namespace ip = devtools::inprocess;
using llm_client::LlmError;
using llm_client::StopToken;

// ---- errors ----

const char* TurnError::code() const {
  switch (kind) {
    case Kind::NoByokKey:
      return "no_byok_key";
    case Kind::KeychainUnavailable:
      return "keychain_unavailable";
    case Kind::ModelWithoutTools:
      return "model_without_tools";
    case Kind::LimitReached:
      return "limit_reached";
    case Kind::Stopped:
      return "stopped";
    case Kind::Busy:
      return "busy";
    case Kind::InvalidInput:
      return "invalid_input";
    case Kind::LlmError:
      return "llm_error";
  }
  return "llm_error";
}

// For ModelWithoutTools, `text` must hold the model id, because it is placed inside the sentence.
// The default branch joins code and text, so LimitReached with "5 minutes in one turn" reads
// "limit_reached: 5 minutes in one turn".
std::string TurnError::display() const {
  switch (kind) {
    case Kind::NoByokKey:
      return "no_byok_key: add an OpenRouter key in Settings \u2192 BYOK to let the chat use the browser";
    case Kind::ModelWithoutTools:
      return fmt::format("model_without_tools: {} cannot call tools; pick another model for browser mode", text);
    case Kind::Stopped:
      return "stopped: the user stopped the chat";
    case Kind::Busy:
      return "busy: this chat is already working on a browser turn";
    default:
      return fmt::format("{}: {}", code(), text);
  }
}

TurnError map_llm_error(const LlmError& error, std::string_view model) {
  switch (error.kind) {
    case LlmError::Kind::MissingKey:
      return {TurnError::Kind::NoByokKey, {}};
    case LlmError::Kind::Keychain:
      return {TurnError::Kind::KeychainUnavailable, error.text};
    case LlmError::Kind::Stopped:
      return TurnError::stopped();
    case LlmError::Kind::Status: {
      std::string lower;
      // Lowers ASCII letters only, so the searches below ignore case while other bytes pass
      // through unchanged.
      for (char c : error.body) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // A refusal of tools needs a matching status, the word "tool" and a phrase of refusal
      // together. A 404 saying "No endpoints support tool use" becomes ModelWithoutTools, while a
      // 500 with the same body stays a plain llm_error.
      bool refuses_tools =
          (error.code == 400 || error.code == 404 || error.code == 422) && lower.find("tool") != std::string::npos &&
          (lower.find("support") != std::string::npos || lower.find("not available") != std::string::npos);
      if (refuses_tools) return {TurnError::Kind::ModelWithoutTools, std::string(model)};
      return TurnError::llm_error(
          fmt::format("the provider answered HTTP {}: {}", error.code, one_line(error.body, 300)));
    }
    default:
      return TurnError::llm_error(one_line(error.display(), 300));
  }
}

// ---- records ----

Json step_event(const StepUpdate& u, const std::string& chat_id, const std::string& turn_id, int64_t ts) {
  Json j = Json::object();
  j["chatId"] = chat_id;
  j["turnId"] = turn_id;
  j["index"] = u.index;
  j["tool"] = u.tool;
  j["args"] = u.args;
  j["status"] = u.status;
  // Absent values leave their key out instead of writing null, so a "running" event carries no
  // result or errorCode.
  if (u.result) j["result"] = *u.result;
  if (u.error_code) j["errorCode"] = *u.error_code;
  if (u.tab_id) j["tabId"] = *u.tab_id;
  j["ts"] = ts;
  return j;
}

Json BrowserTurnResult::to_json() const {
  Json j = Json::object();
  j["message"] = message;
  j["toolCalls"] = tool_calls;
  j["model"] = model;
  if (tab_id) j["tabId"] = *tab_id;
  j["origins"] = origins;
  return j;
}

// ---- the two step sides ----

asio::awaitable<base::Result<Json, TurnError>> ByokModel::complete(Json body, std::shared_ptr<const StopToken> stop) {
  auto awaited = client_->complete(provider_, std::move(body), std::move(stop));
  auto answer = co_await std::move(awaited);
  // Client errors are translated here, so the turn loop only has to deal with TurnError.
  if (!answer) co_return tl::unexpected(map_llm_error(answer.error(), model_));
  co_return std::move(*answer);
}

std::vector<Json> ChatTools::definitions() const {
  std::vector<Json> out;
  for (auto& tool : endpoint->openai_tools(caller)) out.emplace_back(tool);
  return out;
}

asio::awaitable<ip::CallReply> ChatTools::call(std::string tool, Json args) const {
  auto awaited = endpoint->call(caller, std::move(tool), base::json::SortedJson(args));
  co_return co_await std::move(awaited);
}

// ---- the race ----

namespace {

// Carries the outcome of one step. An empty optional means that the step threw and has no value to
// offer.
template <class T>
using Slot = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)>;

template <class T>
using Step = std::function<asio::awaitable<T>(std::shared_ptr<const StopToken>)>;

// Runs the step on its own; the race only reads the slot. The step's state
// lives in this frame, so a dropped step finishes safely on its own.
template <class T>
asio::awaitable<void> deliver(Step<T> step, std::shared_ptr<const StopToken> stop, std::shared_ptr<Slot<T>> slot) {
  // Stays empty if the step throws, which race then replaces with its `failed` value.
  std::optional<T> value;
  try {
    auto awaited = step(stop);
    value = co_await std::move(awaited);
  } catch (const std::exception& e) {
    base::log::warn("agent_runtime::browser", "a browser step failed", {{"error", e.what()}});
  }
  // try_send does not wait for a reader. The slot has room for the one value sent here, so a step
  // that finishes after the race was decided still ends normally and its value is dropped with the
  // slot.
  slot->try_send(asio::error_code{}, std::move(value));
}

// Waits for whichever comes first: the step's value, a stop of `cancel` or the deadline. The step
// runs as a separate coroutine, so losing the race ends only the waiting; the step is told through
// its own token and may still run for a while.
template <class T>
asio::awaitable<Guarded<T>> race(std::shared_ptr<StopToken> cancel, Clock::time_point deadline, Step<T> step,
                                 T failed) {
  using namespace asio::experimental::awaitable_operators;
  // Checked before anything is spawned, so no new step begins once the turn was stopped or its
  // time is used up.
  if (cancel->stopped()) co_return Stopped{};
  if (Clock::now() >= deadline) co_return Deadline{};
  auto ex = co_await asio::this_coro::executor;
  // The step gets its own token, so running out of time can halt the step without marking the
  // caller's token as stopped.
  auto stop = std::make_shared<StopToken>();
  auto slot = std::make_shared<Slot<T>>(ex, 1);
  asio::co_spawn(ex, deliver<T>(std::move(step), stop, slot), asio::detached);
  asio::steady_timer timer(ex, deadline);
  auto received = slot->async_receive(asio::use_awaitable);
  auto stopped = cancel->wait();
  auto expired = timer.async_wait(asio::use_awaitable);
  // The variant index follows the order of the operands: 0 is the slot, 1 the stop and 2 the
  // timer. The operator cancels the waits that lost.
  auto first = co_await (std::move(received) || std::move(stopped) || std::move(expired));
  // The token and the clock are read again because several waits can be ready at once. A stop wins
  // over the deadline, and both win over a value: an answer received just after the deadline is
  // reported as Deadline.
  if (cancel->stopped()) {
    stop->stop();
    co_return Stopped{};
  }
  if (Clock::now() >= deadline || first.index() != 0) {
    stop->stop();
    co_return Deadline{};
  }
  auto value = std::get<0>(std::move(first));
  if (!value) co_return std::move(failed);
  co_return std::move(*value);
}

}  // namespace

// A model step that throws comes back as an llm_error value, which ends the turn in run_turn.
asio::awaitable<Guarded<base::Result<Json, TurnError>>> guarded(std::shared_ptr<StopToken> cancel,
                                                                Clock::time_point deadline,
                                                                Step<base::Result<Json, TurnError>> step) {
  base::Result<Json, TurnError> failed = tl::unexpected(TurnError::llm_error("the model step failed"));
  auto awaited = race(std::move(cancel), deadline, std::move(step), std::move(failed));
  co_return co_await std::move(awaited);
}

// A tool step that throws becomes a failed reply with code tool_error. run_turn passes it on to
// the model like other tool errors, so the turn can go on.
asio::awaitable<Guarded<ip::CallReply>> guarded(std::shared_ptr<StopToken> cancel, Clock::time_point deadline,
                                                Step<ip::CallReply> step) {
  auto awaited = race(std::move(cancel), deadline, std::move(step),
                      ip::CallReply{"the tool step failed", std::string("tool_error"), false});
  co_return co_await std::move(awaited);
}

// ---- the loop ----

namespace {

constexpr const char* kFiveMinutes = "5 minutes in one turn";

Json message(std::string_view role, std::string_view content) {
  return Json::object({{"role", role}, {"content", content}});
}

}  // namespace

// Alternates between model requests and tool calls and returns the final text with the number of
// calls run. Failures of the model end the turn, while failures of a tool are told to the model as
// text. The parameters are taken by value because the coroutine suspends and must own what it uses
// afterwards.
asio::awaitable<base::Result<TurnOutcome, TurnError>> run_turn(std::string model_id, std::string system,
                                                               std::vector<Json> history, std::string text,
                                                               std::function<void(StepUpdate)> on_step,
                                                               std::shared_ptr<ChatModel> model,
                                                               std::shared_ptr<const ChatTools> tools,
                                                               std::shared_ptr<StopToken> cancel, TurnLimits limits) {
  // One deadline covers the whole turn; steps share it and do not restart the time.
  const auto deadline = Clock::now() + limits.budget;
  std::vector<Json> conversation;
  conversation.push_back(message("system", system));
  for (auto& m : history) conversation.push_back(std::move(m));
  conversation.push_back(message("user", text));
  std::vector<Trail> trail;
  // `count` is the number of tool calls run so far in the turn, and `step` is the number of model
  // requests.
  size_t count = 0;
  size_t step = 0;
  for (;;) {
    // Runs before each request and before `step` is raised, so it receives the number of the
    // previous round, 0 at first. The trail goes with the conversation because its entries hold
    // positions in it.
    compact_context(conversation, trail, step);
    ++step;
    Json body = Json::object();
    body["model"] = model_id;
    body["messages"] = Json(conversation);
    body["tools"] = Json(tools->definitions());
    body["tool_choice"] = "auto";
    body["max_tokens"] = 1500;
    body["temperature"] = 0.2;
    // The lambda owns a copy of the body and a share of the model, since the spawned step can
    // outlive this loop pass after a stop or the deadline.
    Step<base::Result<Json, TurnError>> ask = [model, body](std::shared_ptr<const StopToken> stop) {
      return model->complete(body, std::move(stop));
    };
    auto awaited = guarded(cancel, deadline, std::move(ask));
    auto outcome = co_await std::move(awaited);
    if (std::holds_alternative<Stopped>(outcome)) co_return tl::unexpected(TurnError::stopped());
    if (std::holds_alternative<Deadline>(outcome)) co_return tl::unexpected(TurnError::limit_reached(kFiveMinutes));
    auto& answer = std::get<0>(outcome);
    if (!answer) co_return tl::unexpected(answer.error());

    // Points into `answer`, so it is valid only while `outcome` of this pass exists.
    const Json* msg = nullptr;
    if (answer->is_object())
      if (auto c = answer->find("choices");
          c != answer->end() && c->is_array() && !c->empty() && (*c)[0].is_object() && (*c)[0].contains("message"))
        msg = &(*c)[0]["message"];
    // A provider can report a failure inside a well-formed answer. For {"error":{"message":"no
    // credits"}} the error text is "no credits"; otherwise the general sentence stays.
    if (!msg) {
      std::string why = "the answer has no choices";
      if (answer->is_object())
        if (auto e = answer->find("error"); e != answer->end() && e->is_object())
          if (auto m = e->find("message"); m != e->end() && m->is_string()) why = m->get<std::string>();
      co_return tl::unexpected(TurnError::llm_error(one_line(why, 300)));
    }
    auto calls = tool_calls_of(*msg, step);
    if (calls.empty()) {
      auto final_text = content_text(*msg);
      // Keeps an empty assistant message out of the chat's history, where browser_turn stores this
      // text.
      if (final_text.empty()) final_text = "(no answer)";
      co_return TurnOutcome{std::move(final_text), count};
    }

    // The assistant message with its calls goes in before the replies, because the chat API
    // expects a tool message to follow the message that announced its tool_call_id. It is rebuilt
    // from the parsed calls, so both sides use the same ids.
    Json asking = Json::object();
    asking["role"] = "assistant";
    auto said = content_text(*msg);
    asking["content"] = said.empty() ? Json(nullptr) : Json(said);
    Json listed = Json::array();
    for (const auto& c : calls)
      listed.push_back(Json::object({{"id", c.id},
                                     {"type", "function"},
                                     {"function", Json::object({{"name", c.name}, {"arguments", c.arguments}})}}));
    asking["tool_calls"] = std::move(listed);
    conversation.push_back(std::move(asking));

    // Calls over a limit also get a reply, since the API expects an answer to each announced id.
    // With per_step 2 and three calls, the first two can run and the third is answered with "not
    // run: at most 2 tool calls per step".
    for (size_t i = 0; i < calls.size(); ++i) {
      const auto& c = calls[i];
      std::string reply;
      bool ok = false;
      if (i >= limits.per_step) {
        reply = fmt::format("not run: at most {} tool calls per step. Call it again if it is still needed.",
                            limits.per_step);
      } else if (count >= limits.per_turn) {
        reply = fmt::format("not run: the limit of {} tool calls for this turn was reached.", limits.per_turn);
      } else {
        // Counted before the arguments are parsed, so a call with malformed arguments uses up the
        // turn's limit too. The first step update therefore has index 1.
        ++count;
        std::optional<Json> args;
        // `args` stays empty for text that is not JSON and for JSON that is not an object, such as
        // "[1]".
        if (auto parsed = base::json::parse(c.arguments); parsed && parsed->is_object()) args = std::move(*parsed);
        StepUpdate update{count, c.name, args_summary(args.value_or(Json::object())), "running", {}, {}, {}};
        if (args)
          if (auto t = args->find("tabId"); t != args->end() && t->is_string()) update.tab_id = t->get<std::string>();
        // A counted call is reported here as "running" and, if it finishes, once more below with
        // the same index. Calls refused by a limit are not reported.
        on_step(update);
        ip::CallReply out;
        if (args) {
          // Name, arguments and tools are captured by value because a started call is not given
          // the token: after a stop or the deadline it runs on without this frame, and its reply
          // is dropped.
          Step<ip::CallReply> run = [tools, name = c.name, a = *args](std::shared_ptr<const StopToken>) {
            return tools->call(name, a);
          };
          auto awaited2 = guarded(cancel, deadline, std::move(run));
          auto ran = co_await std::move(awaited2);
          if (std::holds_alternative<Stopped>(ran)) co_return tl::unexpected(TurnError::stopped());
          if (std::holds_alternative<Deadline>(ran)) co_return tl::unexpected(TurnError::limit_reached(kFiveMinutes));
          out = std::move(std::get<0>(ran));
        } else {
          out = ip::CallReply{"the arguments were not a JSON object", std::string("tool_error"), false};
        }
        ok = out.ok;
        update.status = ok ? "ok" : "error";
        // The step event gets a shortened text, while the model receives the full one in `reply`.
        update.result = short_result(out.text);
        update.error_code = out.code;
        on_step(update);
        // The code is put in front for the model, for example "error (tool_error): the arguments
        // were not a JSON object".
        reply = ok ? out.text : fmt::format("error ({}): {}", out.code.value_or("tool_error"), out.text);
      }
      // The trail entry must come first: conversation.size() is at this moment the index the reply
      // gets in the next line.
      trail.push_back(Trail{c.name, conversation.size(), step, ok});
      conversation.push_back(Json::object({{"role", "tool"}, {"tool_call_id", c.id}, {"content", reply}}));
    }
    // Reaching the limit ends the turn without another model request. With per_turn 3, a step that
    // raises the count from 2 to 3 returns "3 tool calls in one turn", even if the calls
    // succeeded.
    if (count >= limits.per_turn)
      co_return tl::unexpected(TurnError::limit_reached(fmt::format("{} tool calls in one turn", limits.per_turn)));
  }
}

// ---- the chats ----

namespace {

// The history holds only the user's texts and the final answers, not the tool traffic. A non-null
// `cancel` is the busy mark, which reset_chat also sets for its own work.
struct ChatState {
  std::vector<Json> history;
  std::shared_ptr<StopToken> cancel;  // present while a turn runs
};

// The mutex guards the map and the states in it, and is not held across a co_await. std::less<>
// allows lookups by string_view without building a string.
struct Chats {
  std::mutex mutex;
  std::map<std::string, ChatState, std::less<>> map;
};

Chats& chats() {
  static Chats c;
  return c;
}

// Counts messages, not exchanges: 20 entries are ten questions with their answers.
constexpr size_t kHistory = 20;
constexpr size_t kMaxText = 16000;
constexpr const char* kDefaultModel = "openai/gpt-4o-mini";

// The busy mark of one turn, from the busy check until the turn ends
// (also when its task is dropped half-way).
class TurnGuard {
 public:
  TurnGuard(std::string chat_id, std::shared_ptr<StopToken> token, std::function<void(uint64_t)> ended)
      : chat_id_(std::move(chat_id)), token_(std::move(token)), ended_(std::move(ended)) {}
  // A copy would clear the busy mark when it is destroyed, while the turn is still running.
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  // The mark is cleared only if it is still this turn's token. The lock ends before the callback
  // runs, so the callback may use functions that take the same mutex.
  ~TurnGuard() {
    {
      std::lock_guard lock(chats().mutex);
      if (auto it = chats().map.find(chat_id_); it != chats().map.end() && it->second.cancel == token_)
        it->second.cancel = nullptr;
    }
    // The end is reported only if started() was called, so a turn refused earlier reports none.
    if (session_ && ended_) ended_(*session_);
  }
  void started(uint64_t session) { session_ = session; }

 private:
  std::string chat_id_;
  std::shared_ptr<StopToken> token_;
  std::function<void(uint64_t)> ended_;
  std::optional<uint64_t> session_;
};

// Falls back to the clock in milliseconds when no token can be made.
std::string turn_id() {
  if (auto token = devtools::transport::new_token()) return token->substr(0, 12);
  return std::to_string(devtools::server::now_ms());
}

// Picks the requested model first, then the stored selection, then the default. The request is
// only trimmed here, as browser_turn has already validated it.
asio::awaitable<std::string> model_for_turn(std::shared_ptr<AgentState> state, std::optional<std::string> requested) {
  if (requested) {
    auto trimmed = std::string(base::unicode::trim(*requested));
    if (!trimmed.empty()) co_return trimmed;
  }
  std::optional<std::string> selected;
  if (state && state->mind) {
    auto slot = state->mind->selected_model;
    auto guard = co_await slot->lock.read();
    selected = slot->value;
  }
  // A stored "gateway" or an id that fails validation leads to the default model instead of an
  // error.
  if (selected && *selected != "gateway" && llm_client::validate_model_id(*selected)) co_return *selected;
  co_return std::string(kDefaultModel);
}

}  // namespace

// Works on bytes, so a non-ASCII character is refused, as is the space in "chat 1".
base::Result<void, TurnError> valid_chat_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 128;
  for (char c : id)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!ok) return tl::unexpected(TurnError::invalid_input("chatId must be 1-128 characters of A-Z, a-z, 0-9, - and _"));
  return {};
}

// Without a mind, `client` and `emit_main` stay unset; browser_turn then reports that the client
// is not available.
BrowserDeps default_deps(const std::shared_ptr<AgentState>& state) {
  BrowserDeps d;
  d.endpoint = [] { return devmode::in_process(); };
  d.turn_started = [](uint64_t session) {
    if (auto dev = devmode::state()) dev->chat_turn_started(session);
  };
  d.turn_ended = [](uint64_t session) {
    if (auto dev = devmode::state()) dev->chat_turn_ended(session);
  };
  if (state && state->mind) {
    d.client = state->mind->llm;
    // A weak pointer keeps the callback from extending the life of the mind; events that come
    // after its end are dropped.
    std::weak_ptr<OrvaneMind> mind = state->mind;
    d.emit_main = [mind](std::string_view event, const Json& payload) {
      if (auto m = mind.lock()) m->emit(event, payload);
    };
  }
  return d;
}

asio::awaitable<base::Result<BrowserTurnResult, TurnError>> browser_turn(
    BrowserDeps deps, std::shared_ptr<AgentState> state, std::string chat_id, std::optional<std::string> tab_id,
    std::string text, std::optional<std::string> model) {
  if (auto v = valid_chat_id(chat_id); !v) co_return tl::unexpected(v.error());
  // Trimming decides only whether the text is blank; the length is measured in bytes on the text
  // as given.
  if (base::unicode::trim(text).empty() || text.size() > kMaxText)
    co_return tl::unexpected(TurnError::invalid_input(fmt::format("text must be 1 to {} bytes", kMaxText)));
  if (model && !base::unicode::trim(*model).empty()) {
    if (auto valid = llm_client::validate_model_id(base::unicode::trim(*model)); !valid)
      co_return tl::unexpected(TurnError::invalid_input(valid.error()));
  }
  auto chosen = model_for_turn(state, model);
  std::string model_id = co_await std::move(chosen);
  auto endpoint = deps.endpoint ? deps.endpoint() : base::Result<std::shared_ptr<ip::InProcess>>(base::fail(""));
  if (!endpoint) co_return tl::unexpected(TurnError::llm_error(endpoint.error()));
  auto tools_side = *endpoint;
  ip::Caller caller{chat_id};

  // The busy mark comes before any change to the grant: a refused second
  // turn never widens what the running one may touch.
  auto cancel = std::make_shared<StopToken>();
  std::vector<Json> history;
  {
    std::lock_guard lock(chats().mutex);
    // Check and mark happen under one lock, so of two simultaneous turns only one gets through.
    // The lookup creates the entry of a new chat, and the history is copied out so that the turn
    // can run without the lock.
    auto& chat = chats().map[chat_id];
    if (chat.cancel) co_return tl::unexpected(TurnError::busy());
    chat.cancel = cancel;
    history = chat.history;
  }
  // Built right after the mark is set and the lock released; from here on, leaving the function
  // clears the mark. Its destructor takes the same mutex and must not run while this coroutine
  // holds it.
  TurnGuard guard(chat_id, cancel, deps.turn_ended);

  if (tab_id) {
    auto listing = tools_side->shared()->host().list_tabs();
    auto tabs = co_await std::move(listing);
    const devtools::server::TabInfo* tab = nullptr;
    for (const auto& t : tabs)
      if (t.id == *tab_id && t.kind == devtools::policy::TabKind::Browser) tab = &t;
    if (!tab)
      co_return tl::unexpected(TurnError::invalid_input(
          fmt::format("{} is not a browser tab", devtools::capture::clean_text(*tab_id, 80, false))));
    // The entry stays locked from the check to the insert, so the tab limit cannot be passed in
    // between. The tab listing is awaited before this, not under the lock.
    auto e = tools_side->entry(caller);
    auto lock = e->lock();
    auto& g = e->grant;
    // Only a new tab counts against the limit. With max_tabs 1 and tab "a" held, "b" is refused
    // with a message naming "a", while "a" is accepted again.
    if (!g.tabs.contains(*tab_id) && g.tabs.size() >= g.max_tabs)
      co_return tl::unexpected(
          TurnError::invalid_input(fmt::format("this chat already controls tab {}", *g.tabs.begin())));
    g.tabs.insert(*tab_id);
    if (auto origin = ip::origin_of(tab->url)) g.allowed.insert(*origin);
  }

  uint64_t session = tools_side->entry(caller)->session;
  // The start is announced before the guard is told, so an end never comes without a start.
  if (deps.turn_started) deps.turn_started(session);
  guard.started(session);

  // Read after the tab was added, so that the system prompt names it and its origin.
  auto grant = tools_side->grant(caller);
  std::optional<std::string> current;
  if (!grant.tabs.empty()) current = *grant.tabs.begin();
  std::vector<std::string> allowed(grant.allowed.begin(), grant.allowed.end());
  auto system = system_prompt(current, allowed);
  auto id = turn_id();
  auto client = deps.client;
  if (!client) co_return tl::unexpected(TurnError::llm_error("the provider client is not available"));
  auto chat_model = std::make_shared<ByokModel>(model_id, client, llm_client::Provider::OpenRouter);
  auto tools = std::make_shared<const ChatTools>(ChatTools{caller, tools_side});
  auto emit = deps.emit_main;
  auto on_step = [chat_id, id, emit](StepUpdate u) {
    if (emit) emit("chat-browser:step", step_event(u, chat_id, id, devtools::server::now_ms()));
  };
  // `text` is copied rather than moved because it is needed again for the history.
  auto loop = run_turn(model_id, std::move(system), std::move(history), text, std::move(on_step), chat_model, tools,
                       cancel, deps.limits);
  auto outcome = co_await std::move(loop);
  // A failed or stopped turn leaves the history as it was, without the user's message.
  if (!outcome) co_return tl::unexpected(outcome.error());

  {
    std::lock_guard lock(chats().mutex);
    if (auto it = chats().map.find(chat_id); it != chats().map.end()) {
      auto& h = it->second.history;
      h.push_back(message("user", text));
      h.push_back(message("assistant", outcome->text));
      // Drops the oldest entries: 20 stored messages plus this pair make 22, so the first two go
      // and questions stay with their answers.
      if (h.size() > kHistory) h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(h.size() - kHistory));
    }
  }
  // The grant is read again because it may have changed while the tools ran.
  auto after = tools_side->grant(caller);
  BrowserTurnResult result;
  result.message = outcome->text;
  result.tool_calls = outcome->tool_calls;
  result.model = model_id;
  if (!after.tabs.empty()) result.tab_id = *after.tabs.begin();
  result.origins.assign(after.allowed.begin(), after.allowed.end());
  co_return result;
}

// Only signals the stop and does not wait. True means that a mark was found; the chat stays busy
// until its holder clears it. An unknown or idle chat gives false.
base::Result<bool, TurnError> stop_chat(std::string_view chat_id) {
  if (auto v = valid_chat_id(chat_id); !v) return tl::unexpected(v.error());
  std::lock_guard lock(chats().mutex);
  auto it = chats().map.find(chat_id);
  if (it == chats().map.end() || !it->second.cancel) return false;
  it->second.cancel->stop();
  return true;
}

base::Result<void, TurnError> reset_chat(std::string_view chat_id, const std::function<void()>& forget) {
  if (auto v = valid_chat_id(chat_id); !v) return tl::unexpected(v.error());
  // The chat stays busy until the endpoint has forgotten it: a turn that
  // starts meanwhile is refused instead of running on a fresh, empty grant.
  auto mark = std::make_shared<StopToken>();
  {
    std::lock_guard lock(chats().mutex);
    // Creates an entry for an unknown chat too, since the mark needs a place to stand.
    auto& chat = chats().map[std::string(chat_id)];
    if (chat.cancel) return tl::unexpected(TurnError::busy());
    chat.cancel = mark;
  }
  // Runs without the mutex, so the callback may use functions that take it.
  if (forget) forget();
  std::lock_guard lock(chats().mutex);
  // The entry still exists here: entries are erased only by a reset, and the mark makes a second
  // reset fail as busy.
  chats().map.erase(chats().map.find(chat_id));
  return {};
}

// Signals the marked chats and returns at once; histories stay.
void stop_all() {
  std::lock_guard lock(chats().mutex);
  for (auto& [id, chat] : chats().map)
    if (chat.cancel) chat.cancel->stop();
}

// Returns a copy. nullopt means an unknown chat, an empty list one without a finished turn.
std::optional<std::vector<Json>> chat_history(std::string_view chat_id) {
  std::lock_guard lock(chats().mutex);
  auto it = chats().map.find(chat_id);
  if (it == chats().map.end()) return std::nullopt;
  return it->second.history;
}

}  // namespace agent_runtime::browser
