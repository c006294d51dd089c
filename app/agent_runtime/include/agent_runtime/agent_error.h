#pragma once
// The record of a turn that ends without a reply, with its texts in
// English and Spanish.
#include <string>
#include <string_view>

#include "agent_runtime/language.h"
#include "base/json.h"

namespace agent_runtime {

enum class AgentErrorKind {
  ServicesUnreachable,
  WebSearchUnavailable,
  NoServiceCanAnswer,
  NoConnectedAccount,
  NothingFound,
  ResultsNotShown
};
enum class AgentErrorSeverity { Notice, Error };

struct AgentError {
  AgentErrorKind kind;
  AgentErrorSeverity severity;
  std::string message;

  // The kind's fixed text in the language; results_not_shown is the one
  // kind of severity "error". For web_search_unavailable: the unreachable text.
  static AgentError of(AgentErrorKind kind, ReplyLanguage language);
  static AgentError with_message(AgentErrorKind kind, std::string message);
};

std::string_view name(AgentErrorKind kind);
// {"kind", "severity", "message"} in that order.
base::json::Json to_json(const AgentError& error);

}  // namespace agent_runtime
