/*
 * Maps a Provider to its id and base URL through one constant table, and id text back to a
 * Provider. The enum's numeric value is the row index, so rows must stay in enum order.
 */
#include "llm_client/provider.h"

namespace llm_client {
namespace {

struct Row {
  std::string_view id;
  std::string_view base_url;
};

constexpr Row kTable[] = {
    {"groq", "https://api.groq.com/openai/v1"},
    {"cerebras", "https://api.cerebras.ai/v1"},
    {"gemini", "https://generativelanguage.googleapis.com/v1beta/openai"},
    {"openai", "https://api.openai.com/v1"},
    {"mistral", "https://api.mistral.ai/v1"},
    {"deepseek", "https://api.deepseek.com/v1"},
    {"xai", "https://api.x.ai/v1"},
    {"openrouter", "https://openrouter.ai/api/v1"},
    {"anthropic", "https://api.anthropic.com/v1"},
    {"nvidia", "https://integrate.api.nvidia.com/v1"},
    {"ollama", "http://127.0.0.1:11434/v1"},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kTable) == kProviders.size());

}  // namespace

std::string_view id(Provider p) {
  return kTable[static_cast<size_t>(p)].id;
}
std::string_view base_url(Provider p) {
  return kTable[static_cast<size_t>(p)].base_url;
}
bool needs_key(Provider p) {
  return p != Provider::Ollama;
}

// The comparison is exact, without trimming or case folding: "Groq" fails, and the error carries
// the text as given.
base::Result<Provider, LlmError> from_str(std::string_view text) {
  for (Provider p : kProviders)
    if (id(p) == text) return p;
  return tl::unexpected(LlmError::unknown_provider(text));
}

}  // namespace llm_client
