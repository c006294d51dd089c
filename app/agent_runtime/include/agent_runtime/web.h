#pragma once
// Web answers: the gateway's two search routes, the reading of their
// answers, and the prompts of the turn that writes on the user's own model.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_runtime/language.h"
#include "base/json.h"

namespace agent_runtime {

using base::json::Json;

struct WebAnswer {
  std::string content;
  std::vector<Json> items;
  std::vector<std::string> queries;
  bool searched = false;
  std::optional<Json> usage;
  // The content, else the searched-but-no-reply text, else the empty-reply text.
  std::string reply(ReplyLanguage language) const;
};

struct WebResults {
  std::string query;
  std::vector<Json> items;
  bool searched = false;
};

struct GatewaySearchFailure {
  enum class Kind { Unreachable, QuotaExhausted, RateLimited };
  Kind kind;
  std::string quota_message;
  std::string message(ReplyLanguage language) const;
};

inline constexpr size_t kSearchTextChars = 16000;
inline constexpr size_t kSearchQueryChars = 512;
inline constexpr size_t kPlannedQueryChars = 120;

// A result item the interface may show: an object whose "url" is an
// absolute http or https URL.
bool keep_web_item(const Json& item);

Json web_search_request(std::string_view search_text, ReplyLanguage language);
WebAnswer read_web_answer(const Json& answer, std::string_view search_text);
WebResults read_web_only(const Json& answer, std::string_view sent_query);
std::optional<std::string> read_planned_query(std::string_view reply);
std::string web_query_prompt(std::string_view text, std::string_view history);
std::string web_synthesis_prompt(std::string_view text, std::string_view history, const std::vector<Json>& items,
                                 ReplyLanguage language);
Json web_usage(std::optional<Json> usage, uint64_t elapsed_ms, const std::vector<std::string>& queries,
               size_t result_count);
// {"action": "web_search", "service": "web", "success": true, "data": {"items"}, "hints"}.
Json web_result_record(const std::vector<Json>& items);

std::string_view searched_no_reply_text(ReplyLanguage language);
extern const std::string_view PLANNER_SYSTEM_PROMPT;
extern const std::string_view WEB_REPLY_RULES;

}  // namespace agent_runtime
