#pragma once
// The browser agent's conversation text: one-line summaries, the reading of
// an answer message, the compaction of older tool outputs and the system
// prompt. Character counts are code points. None of these blocks or fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace agent_runtime::browser {

using base::json::Json;

// Whitespace runs collapsed to one space, trimmed; more than `limit`
// characters become limit-1 of them and "…".
std::string one_line(std::string_view text, size_t limit);
// "url=/a, text=\"Sign in\", steps=3 steps": eleven keys in a fixed order.
std::string args_summary(const Json& args);
// The first line of a tool's text that is not the untrusted wrapper's.
std::string short_result(std::string_view text);
// The message's "content" text (a string or text parts), trimmed.
std::string content_text(const Json& message);

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, not parsed
  bool operator==(const ToolCall&) const = default;
};
// The message's tool calls in order; a missing id is "call_{step}_{i}".
std::vector<ToolCall> tool_calls_of(const Json& message, size_t step);

// One tool call of the running turn, as compact_context reads it.
struct Trail {
  std::string tool;
  size_t message_index = 0;
  size_t step = 0;
  bool ok = false;
};
// Replaces the outputs of older steps, but the newest good snapshot, with a
// short note. `step`: the model steps already made.
void compact_context(std::vector<Json>& messages, const std::vector<Trail>& trail, size_t step);

std::string system_prompt(const std::optional<std::string>& current_tab, const std::vector<std::string>& allowed);

}  // namespace agent_runtime::browser
