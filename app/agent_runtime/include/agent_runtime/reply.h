#pragma once
// The reply from service data: the data block, the prompt around it, the
// usage record, and the results-panel record of one service answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_runtime/entry.h"
#include "vexa_client/language.h"

namespace agent_runtime {

// The keys an answer's list of items is looked for under, in order.
extern const std::vector<std::string_view> ITEM_LIST_KEYS;
extern const std::string_view SERVICE_ANSWER_INSTRUCTIONS;
extern const std::string_view CONTENT_LANGUAGE_NOTE;

// The first non-empty array under ITEM_LIST_KEYS; none for anything else.
const Json* first_item_list(const Json& answer);

// A dotted path ("$.a.b", everything from "|" ignored) into one item, as text:
// strings unchanged, other values in compact JSON.
std::optional<std::string> resolve_jsonpath(const Json& item, std::string_view path);

struct ServiceAnswer {
  EntryPtr entry;
  Json data = Json::object();
  std::optional<std::string> content_language;
};

// The entry's language texts that read as tags; none when no tag remains.
std::optional<std::vector<vexa_client::language::LangTag>> declared_languages(const VexaServiceEntry& entry);

struct ClassifiedAnswer {
  EntryPtr entry;
  Json data = Json::object();
  vexa_client::language::LanguageOutcome language;
  bool undelivered = false;  // its results event did not reach the interface
};

// One paragraph per answer; every service text is flattened to one line.
std::string service_data_block(const std::vector<ClassifiedAnswer>& answers, std::string_view query);

// The user-side prompt of the reply completion.
std::string service_reply_prompt(const std::vector<ClassifiedAnswer>& answers, std::string_view query,
                                 std::string_view message, std::string_view history, std::string_view language_block);

// The completion's usage record extended with the routing usage and the
// turn's facts ("search_mode" "vexa", "services_called", ...).
Json service_usage(Json reply_usage, const std::optional<Json>& routing_usage,
                   const std::vector<ClassifiedAnswer>& answers, std::string_view query, uint64_t response_time_ms);

// The results-panel record {action, service, success, data, error, hints,
// language, ...}.
Json action_result_payload(const VexaServiceEntry& entry, const Json& data, bool success,
                           const vexa_client::language::LanguageOutcome& language,
                           const std::optional<std::string>& mark_url);

}  // namespace agent_runtime
