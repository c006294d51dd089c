// The mind's language-model completions: the user's own OpenRouter key
// first, the gateway's free tier when no key can be read.
#include <fmt/format.h>

#include "agent_runtime/llm/models.h"
#include "agent_runtime/mind.h"
#include "base/async_http.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "vexa_client/page_fetch.h"

namespace agent_runtime {

namespace {
// Set only on the gateway request; the OpenRouter call passes no timeout from here.
constexpr std::chrono::seconds kGatewayTimeout{30};
constexpr size_t kPreviewChars = 80;
constexpr size_t kLoggedBodyChars = 200;
// Sent as max_tokens with an OpenRouter request. The gateway's request body carries no such limit.
constexpr uint32_t kReplyTokens = 300;
// Stands in as the model's name when the gateway's answer has no string `model`.
constexpr const char* kGatewayLabel = "orvane-gateway";
// Read as "no model of the user's own" (the interface clears it instead).
constexpr std::string_view kGatewayModel = "gateway";

// The message's words go to DEBUG only; INFO says how long it is.
void log_outgoing(std::string_view where, std::string_view user) {
  base::log::info(kMindTarget, fmt::format("[mind] → {}: {} characters", where, char_count(user)));
  base::log::debug(kMindTarget, fmt::format("[mind] → {}: {}...", where, truncate_chars(user, kPreviewChars)));
}

// A failed completion is still a reply: its text is what the user gets to see, and callers tell it
// apart by the flag alone. It carries no usage.
Completion failure(std::string text) {
  return Completion{std::move(text), std::nullopt, true};
}
}  // namespace

// An error comes back only when the client call itself fails. An answer of an unexpected shape
// gives an empty, unfailed text, which call_byok_openrouter later replaces with a message.
asio::awaitable<base::Result<Completion, llm_client::LlmError>> OrvaneMind::openrouter_turn(
    std::string model, std::string system, std::string user, std::optional<float> temperature) {
  Json request = Json::object();
  request["model"] = model;
  request["messages"] =
      Json::array({Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
  request["max_tokens"] = kReplyTokens;
  request["usage"] = Json{{"include", true}};
  if (temperature) request["temperature"] = static_cast<double>(*temperature);
  log_outgoing(fmt::format("openrouter ({})", model), user);
  // The coroutine keeps its own handle, so the awaited call goes on with this client even if the
  // member is reassigned meanwhile.
  auto client = llm;
  auto answer = co_await client->complete(llm_client::Provider::OpenRouter, std::move(request));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  Completion out;
  const Json& a = *answer;
  if (a.is_object()) {
    // Each level is checked before it is entered, because a lookup on a wrong JSON type would
    // throw or be undefined. An answer of {"choices": []} stops here and leaves the text empty.
    auto choices = a.find("choices");
    if (choices != a.end() && choices->is_array() && !choices->empty()) {
      const Json& first = (*choices)[0];
      if (first.is_object())
        if (auto m = first.find("message"); m != first.end() && m->is_object())
          if (auto c = m->find("content"); c != m->end() && c->is_string()) out.text = c->get<std::string>();
    }
    // Read outside the choices check, so an answer without text still reports what it used.
    out.usage = openrouter_usage(a, model);
  }
  co_return out;
}

// Only a missing key or an unreadable keychain leads to the gateway. Other errors end the turn
// with a failed reply, so a refused request on the user's own key is not repeated on the free
// tier.
asio::awaitable<Completion> OrvaneMind::call_openrouter(std::string model, std::string system, std::string user,
                                                        std::optional<float> temperature, ReplyLanguage language) {
  // The prompts are passed as copies because the fallback below needs them again.
  auto own = co_await openrouter_turn(model, system, user, temperature);
  if (own) co_return std::move(*own);
  // Refers into `own`, which lives until the coroutine ends, so it can still be read after the
  // gateway call.
  const auto& error = own.error();
  using Kind = llm_client::LlmError::Kind;
  if (error.kind == Kind::MissingKey) {
    base::log::info(kMindTarget, fmt::format("[mind] no BYOK key stored for '{}' — falling back to the Orvane "
                                             "gateway free tier",
                                             error.text));
  } else if (error.kind == Kind::Keychain) {
    base::log::warn(kMindTarget, fmt::format("[mind] BYOK keychain unavailable ({}) — falling back to the Orvane "
                                             "gateway free tier",
                                             error.display()));
  } else {
    base::log::error(kMindTarget, fmt::format("[mind] openrouter request failed: {}", error.display()));
    co_return failure(own_key_failure_text(error, language));
  }
  auto answer = co_await call_orvane_gateway(std::move(system), std::move(user), temperature, language);
  answer.usage = note_byok_fallback(std::move(answer.usage), error);
  co_return answer;
}

// The failures handled here come back as a failed completion with a text to show, so the caller
// has no error channel to check.
asio::awaitable<Completion> OrvaneMind::call_orvane_gateway(std::string system, std::string user,
                                                            std::optional<float> temperature, ReplyLanguage language) {
  Json body = Json::object();
  body["system"] = system;
  body["user"] = user;
  if (temperature) body["temperature"] = static_cast<double>(*temperature);
  log_outgoing("orvane gateway /v1/llm", user);
  auto request = co_await gateway_request("/v1/llm", body);
  request.timeout = kGatewayTimeout;
  request.max_body = kMaxAnswerBytes;
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) {
    base::log::error(kMindTarget, fmt::format("[mind] orvane gateway unreachable: {}", answer.error().message));
    co_return failure(std::string(gateway_unreachable_text(language)));
  }
  // 429 and 402 are tested ahead of the general range check, which would otherwise give them the
  // unreachable text.
  if (answer->status == 429) {
    base::log::warn(kMindTarget, "[mind] orvane gateway rate-limited");
    co_return failure(std::string(kBusyText));
  }
  if (answer->status == 402) {
    // This parse reports bad JSON as a discarded value instead of throwing. It becomes null, so
    // the message is still built when the body is unreadable, and the scope is logged as
    // "unknown".
    auto parsed = Json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) parsed = nullptr;
    std::string scope = "unknown";
    if (parsed.is_object())
      if (auto s = parsed.find("scope"); s != parsed.end() && s->is_string()) scope = s->get<std::string>();
    base::log::warn(kMindTarget, fmt::format("[mind] orvane gateway quota exhausted (scope: {})", scope));
    co_return failure(quota_exhausted_message(parsed));
  }
  // An empty 204 passes this check and then fails in the parse below, ending with the same text.
  if (answer->status < 200 || answer->status > 299) {
    base::log::error(kMindTarget, fmt::format("[mind] orvane gateway HTTP {}: {}", answer->status,
                                              truncate_chars(base::utf8::sanitize(answer->body), kLoggedBodyChars)));
    co_return failure(std::string(gateway_unreachable_text(language)));
  }
  Json parsed;
  try {
    parsed = Json::parse(answer->body);
  } catch (const Json::exception& e) {
    base::log::error(kMindTarget, fmt::format("[mind] orvane gateway sent an unreadable body: {}", e.what()));
    co_return failure(std::string(gateway_unreachable_text(language)));
  }
  std::string content, model = kGatewayLabel;
  if (parsed.is_object()) {
    if (auto c = parsed.find("content"); c != parsed.end() && c->is_string()) content = c->get<std::string>();
    if (auto m = parsed.find("model"); m != parsed.end() && m->is_string()) model = m->get<std::string>();
  }
  auto usage = parsed.is_object() ? gateway_usage(parsed, model) : std::nullopt;
  // Trimming is for the test only: "\n " counts as empty, while a real answer keeps its outer
  // whitespace. The usage is dropped with an empty answer.
  if (base::unicode::trim(content).empty()) co_return failure(std::string(gateway_empty_text(language)));
  co_return Completion{std::move(content), std::move(usage), false};
}

// Empty means the user has no model of their own: none was set, or the stored id is the gateway's.
asio::awaitable<std::optional<std::string>> OrvaneMind::chat_model() {
  std::optional<std::string> model;
  {
    // The block ends the read lock as soon as the value is copied.
    auto slot = selected_model;
    auto read = co_await slot->lock.read();
    model = slot->value;
  }
  if (model && *model == kGatewayModel) model.reset();
  co_return model;
}

asio::awaitable<Completion> OrvaneMind::call_byok_openrouter(std::string system, std::string user,
                                                             ReplyLanguage language, bool results_shown) {
  auto selected = co_await chat_model();
  std::string model = selected.value_or(kDefaultModel);
  auto reply = co_await call_openrouter(model, std::move(system), std::move(user), std::nullopt, language);
  // With results on the canvas an empty text is still a good turn and keeps its usage. Otherwise
  // the replacement is a failure without usage, which also skips the tier check below.
  if (!reply.failed && reply.text.empty()) {
    if (results_shown)
      reply.text = kPanelsText;
    else
      reply = Completion{std::string(model_empty_text(language)), std::nullopt, true};
  }
  if (reply.usage) {
    // The free tier answered, so the chosen model did not. `selected` is passed rather than
    // `model`, so that the default is not taken for a choice of the user.
    auto tier = reply.usage->find("tier");
    if (tier != reply.usage->end() && tier->is_string() && *tier == "orvane_free")
      mark_model_not_used(*reply.usage, selected);
  }
  co_return reply;
}

// A turn that has already read its model keeps that copy; the new id counts from the next
// chat_model call.
asio::awaitable<void> OrvaneMind::set_model(std::string id) {
  auto slot = selected_model;
  auto write = co_await slot->lock.write();
  slot->value = std::move(id);
}

asio::awaitable<void> OrvaneMind::clear_model() {
  auto slot = selected_model;
  auto write = co_await slot->lock.write();
  slot->value.reset();
}

}  // namespace agent_runtime
