/*
 * Reads the model settings from environment variables and renders errors as text with a prefix for
 * their kind. Each read starts from the defaults of a new config and replaces a value only if the
 * whole variable parses.
 */
#include "agent_runtime/config.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace agent_runtime {

namespace {
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}
}  // namespace

MindConfig MindConfig::from_env() {
  MindConfig config;
  if (auto tokens = env("MIND_LLM_MAX_TOKENS"); !tokens.empty()) {
    // from_chars takes no leading plus sign, so one is removed first: "+5" gives 5, while "++5" is
    // still refused.
    if (tokens.front() == '+') tokens.remove_prefix(1);
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(tokens.data(), tokens.data() + tokens.size(), n);
    // The end test refuses trailing text such as "100x", and ec reports a number too large for 32
    // bits. Either way the default stays in place.
    if (ec == std::errc() && end == tokens.data() + tokens.size() && !tokens.empty()) config.max_tokens = n;
  }
  if (auto t = env("MIND_LLM_TEMPERATURE"); !t.empty()) {
    if (t.front() == '+') t.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);  // not the locale's decimal mark
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) config.temperature = value;
  }
  return config;
}

std::string MindError::display() const {
  switch (kind) {
    case Kind::Llm:
      return "LLM error: " + text;
    case Kind::Gorlen:
      return "Gorlen error: " + text;
    case Kind::Execution:
      return "Execution error: " + text;
    case Kind::Emit:
      return "Emit error: " + text;
    case Kind::Input:
      return "Input error: " + text;
    case Kind::Intent:
      return "Intent error: " + text;
    case Kind::Memory:
      return "Memory error: " + text;
  }
  // Reached only when kind holds a value outside the cases above.
  return text;
}

}  // namespace agent_runtime
