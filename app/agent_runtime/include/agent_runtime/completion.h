#pragma once
// The pieces of a language-model completion that need no mind: the usage
// records, the fallback marks and the texts a failed completion answers with.
#include <optional>
#include <string>
#include <string_view>

#include "agent_runtime/language.h"
#include "base/json.h"
#include "llm_client/error.h"

namespace agent_runtime {

using base::json::Json;

// A reply text with its usage record. `failed`: the text tells why there is
// no answer (the interface shows it as a notice).
struct Completion {
  std::string text;
  std::optional<Json> usage;
  bool failed = false;
};

inline constexpr std::string_view kPanelsText = "I found some results! Check the panels.";
inline constexpr std::string_view kBusyText =
    "Orvane is handling a lot of requests right now. Wait a moment and try again.";

// The gateway could not be reached or answered what cannot be read.
std::string_view gateway_unreachable_text(ReplyLanguage language);
// The gateway answered without any text.
std::string_view gateway_empty_text(ReplyLanguage language);
// The user's own model answered without any text.
std::string_view model_empty_text(ReplyLanguage language);
// Why a call on the user's own OpenRouter key failed: unreachable, the key
// refused, no credit, rate-limited, or the provider's own message (one
// line, at most 200 characters).
std::string own_key_failure_text(const llm_client::LlmError& error, ReplyLanguage language);

// {"prompt_tokens", "completion_tokens", "total_tokens", "cost_usd",
// "model", "provider"} of a provider answer; none without "usage".
std::optional<Json> openrouter_usage(const Json& answer, std::string_view requested_model);
// Counts of a gateway answer with the tier; none without "usage".
std::optional<Json> gateway_usage(const Json& answer, std::string_view model);
// "byok_fallback": "keychain_unavailable" when the key store could not be read.
std::optional<Json> note_byok_fallback(std::optional<Json> usage, const llm_client::LlmError& error);
// "requested_model" when the answer came from another model than the selected one.
void mark_model_not_used(Json& usage, const std::optional<std::string>& requested);
// The 402 body's message, with the hint to add an own key unless it is there
// or the body asks for none.
std::string quota_exhausted_message(const Json& body);
// The tier of a gateway answer: "tier" trimmed when not blank, else "orvane_free".
std::string tier_of(const Json& answer);
// The provider part of a model id ("anthropic/claude" gives "anthropic").
std::string provider_of(std::string_view model);
// Characters (code points) of UTF-8 text; an invalid byte counts as one.
size_t char_count(std::string_view text);
// White space runs as one blank, trimmed, at most `max` characters.
std::string one_line(std::string_view text, size_t max);

}  // namespace agent_runtime
