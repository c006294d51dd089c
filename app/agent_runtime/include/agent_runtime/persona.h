#pragma once
// The fixed texts of the reply system prompt: who the assistant is, and
// which language it writes.
#include <string_view>

#include "agent_runtime/language.h"

namespace agent_runtime {

extern const std::string_view PERSONA;
// The LANGUAGE block of the reply language.
std::string_view language_block(ReplyLanguage language);
// The greeting rules closing the small-talk system prompt (starts with "\n\n").
extern const std::string_view GREETING_RULES;

}  // namespace agent_runtime
