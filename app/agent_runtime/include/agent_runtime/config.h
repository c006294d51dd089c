#pragma once
// The mind's tuning values, read once at start-up, and the error of a chat turn.
#include <cstdint>
#include <string>

namespace agent_runtime {

struct MindConfig {
  uint32_t max_input_bytes = 32768;
  uint32_t max_services = 20;
  uint32_t max_history_chars = 1000;
  uint32_t max_history = 10;
  uint32_t max_tokens = 4096;  // MIND_LLM_MAX_TOKENS
  float temperature = 0.7f;    // MIND_LLM_TEMPERATURE

  // Unset or unreadable values keep the defaults.
  static MindConfig from_env();
};

// The error side of a chat turn's result; no ending of a turn gives one.
struct MindError {
  enum class Kind { Llm, Gorlen, Execution, Emit, Input, Intent, Memory };
  Kind kind;
  std::string text;
  // "LLM error: {}", "Gorlen error: {}", ...
  std::string display() const;
};

}  // namespace agent_runtime
