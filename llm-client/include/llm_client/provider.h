#pragma once
// The bring-your-own-key providers, all speaking the OpenAI-compatible
// chat-completions interface.
#include <array>
#include <string_view>

#include "base/result.h"
#include "llm_client/error.h"

namespace llm_client {

enum class Provider { Groq, Cerebras, Gemini, OpenAi, Mistral, DeepSeek, Xai, OpenRouter, Anthropic, Nvidia, Ollama };

inline constexpr std::array<Provider, 11> kProviders = {
    Provider::Groq, Provider::Cerebras,   Provider::Gemini,    Provider::OpenAi, Provider::Mistral, Provider::DeepSeek,
    Provider::Xai,  Provider::OpenRouter, Provider::Anthropic, Provider::Nvidia, Provider::Ollama};

// "groq" ... "ollama": the text form and the account of the key in "byok".
std::string_view id(Provider p);
// The service's endpoint, without a trailing slash.
std::string_view base_url(Provider p);
// Every provider but the local model server needs a stored key.
bool needs_key(Provider p);

// Exact, case-sensitive match of the id; otherwise `UnknownProvider`.
base::Result<Provider, LlmError> from_str(std::string_view text);

}  // namespace llm_client
