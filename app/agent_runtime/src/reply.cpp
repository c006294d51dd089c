/*
 * Turns the answers of called services into the text of a model prompt, and builds the JSON that
 * reports usage and action results. The prompt, the usage counts and the language note all rely on
 * the same lookup of an answer's item list, so they agree on which services returned something.
 * Preview paths from the service entry choose what is shown for an item, with common title keys as
 * the fallback. Service texts are flattened to one line before they enter the prompt, which keeps
 * its line-based layout intact.
 */
#include "agent_runtime/reply.h"

#include <fmt/format.h>

#include <limits>

#include "base/unicode.h"
#include "devtools/capture/text.h"

namespace agent_runtime {

using vexa_client::language::LanguageOutcome;

// Order is priority, because first_item_list takes the first key that holds a non-empty array. An
// answer with both "posts" and "data" filled yields "posts", so moving a key changes which list is
// shown and counted.
const std::vector<std::string_view> ITEM_LIST_KEYS = {
    "items",    "posts",    "videos",        "tracks",        "products",  "transactions", "accounts", "emails",
    "messages", "articles", "orders",        "events",        "rides",     "titles",       "results",  "data",
    "content",  "feed",     "conversations", "notifications", "playlists", "artists"};

// The rule about 'showing their latest items instead' quotes wording produced by
// service_data_block; change both together or the model can no longer match the rule to the data.
const std::string_view SERVICE_ANSWER_INSTRUCTIONS =
    "Respond as Orvane: friendly, warm and enthusiastic, in 2-3 sentences. The rules about the data below outrank "
    "the tone.\n"
    "- Every title, name, channel, amount and number you mention must appear in the list above: copy it, do not "
    "improve it.\n"
    "- Never add an item that is not listed, even a plausible one, and never name a source, publisher or channel "
    "that is not listed.\n"
    "- Never tell the user to look at a panel, card or screen: you cannot see the canvas and it may be empty. Talk "
    "about the items themselves.\n"
    "- When the listed items do not answer the question, say so plainly in your first clause, then say what the "
    "services did return. Do not cover or fill the gap.\n"
    "- When a service shows 'showing their latest items instead', say there were no exact matches and then "
    "present those latest items.\n"
    "- When a service has no matches at all, you may say what it covers, using only the words given for it, and "
    "suggest ONE concrete alternative search.\n"
    "- Highlight 2-3 of the listed items rather than all of them, and use the conversation context for your "
    "suggestion.";

// The three fact names must match those printed by service_data_block. The trailing space matters
// too, since service_reply_prompt puts the answer instructions directly after this text.
const std::string_view CONTENT_LANGUAGE_NOTE =
    "Some service blocks above carry a fact like (content_language=..., requested=..., "
    "service_declares_requested=...). It means that service's items are not in the user's language: "
    "content_language is the language the items are written in, requested is the language the user asked for, "
    "and service_declares_requested tells whether the service can serve the requested language at all (no: it "
    "has no content in that language; yes: it has some, but not here). When you cite items of such a service, "
    "say in your own words which language that content is in, never present them as being in the user's "
    "language, and quote their titles exactly, untranslated. ";

namespace {

// Large enough that flat does no practical shortening; append_item cuts to its own lengths
// afterwards with truncate_chars.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max() / 2;

// Service texts as one line: no control characters, no line breaks.
std::string flat(std::string_view text) {
  return devtools::capture::clean_text(text, kUnbounded, false);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

bool is_off_language(const LanguageOutcome& o) {
  return o.kind == LanguageOutcome::Kind::Fallback || o.kind == LanguageOutcome::Kind::Unsupported;
}

// Stops at three labels, not three entries, so unusable entries do not use up a place. "title" is
// tried only when "label" is absent: a "label" that is not a string skips the entry.
std::vector<std::string> featured_labels(const VexaServiceEntry& e) {
  std::vector<std::string> labels;
  for (const auto& f : e.featured) {
    if (labels.size() == 3) break;
    if (!f.is_object()) continue;
    auto it = f.find("label");
    if (it == f.end()) it = f.find("title");
    if (it != f.end() && it->is_string()) labels.push_back(flat(it->get_ref<const std::string&>()));
  }
  return labels;
}

// Unlike featured_labels, a key holding something other than a string is passed over and the next
// one is tried.
std::optional<std::string> fallback_title(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  for (auto key : {"label", "title", "name", "subject"}) {
    auto it = item.find(key);
    if (it != item.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Appends one list line, or nothing when no title is found or the title is empty after cleaning.
// Snippet and meta need preview fields, so an item without them shows its title alone. With
// everything present the line reads "- title — snippet [a, b, c]".
void append_item(std::string& out, const Json& item, const std::optional<VexaPreviewFields>& preview) {
  std::optional<std::string> title;
  if (preview) title = resolve_jsonpath(item, preview->title);
  if (!title) title = fallback_title(item);
  if (!title) return;
  auto line = flat(*title);
  if (line.empty()) return;
  out += fmt::format("\n  - {}", truncate_chars(line, 100));
  if (!preview) return;
  if (!preview->snippet.empty())
    if (auto snippet = resolve_jsonpath(item, preview->snippet))
      out += fmt::format(" — {}", truncate_chars(flat(*snippet), 60));
  std::vector<std::string> meta;
  for (const auto& path : preview->meta) {
    if (meta.size() == 3) break;
    if (auto text = resolve_jsonpath(item, path)) {
      // Empty values are dropped before the limit of three is counted, so they leave no stray
      // commas and a later path can take their place.
      auto one = flat(*text);
      if (!one.empty()) meta.push_back(std::move(one));
    }
  }
  if (!meta.empty()) out += fmt::format(" [{}]", joined(meta, ", "));
}

uint64_t count_of(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end() || !it->is_number_integer()) return 0;
  // The unsigned test comes first because a count above the int64 range would look negative when
  // read as int64_t. A negative count such as -5 becomes 0 instead of wrapping to a huge total.
  return it->is_number_unsigned() || it->get<int64_t>() >= 0 ? it->get<uint64_t>() : 0;
}

double cost_of(const Json& usage) {
  auto it = usage.find("cost_usd");
  return it != usage.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// Tags that do not parse are skipped. If none remain the result is nullopt, not an empty list, so
// callers have a single form of "nothing declared" to check.
std::optional<std::vector<vexa_client::language::LangTag>> declared_languages(const VexaServiceEntry& e) {
  std::vector<vexa_client::language::LangTag> tags;
  for (const auto& text : e.languages)
    if (auto tag = vexa_client::language::LangTag::parse(text)) tags.push_back(*tag);
  if (tags.empty()) return std::nullopt;
  return tags;
}

// Empty arrays are passed over: {"items": [], "posts": [x]} yields "posts". The pointer refers
// into answer, so it must not outlive it. A null result is what the rest of the code treats as no
// matches.
const Json* first_item_list(const Json& answer) {
  if (!answer.is_object()) return nullptr;
  for (auto key : ITEM_LIST_KEYS) {
    auto it = answer.find(std::string(key));
    if (it != answer.end() && it->is_array() && !it->empty()) return &*it;
  }
  return nullptr;
}

// Follows dotted keys through nested objects. "$.author.name | x" loses its prefix and everything
// from the bar on, is trimmed to "author.name", and reads item["author"]["name"]. Arrays cannot be
// indexed: a missing key or a non-object on the way gives nullopt. A final value that is not a
// string is returned as its JSON text, so 12 becomes "12".
std::optional<std::string> resolve_jsonpath(const Json& item, std::string_view path) {
  while (path.starts_with("$.")) path.remove_prefix(2);
  if (auto bar = path.find('|'); bar != std::string_view::npos) path = path.substr(0, bar);
  path = base::unicode::trim(path);
  const Json* v = &item;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    auto key = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!v->is_object()) return std::nullopt;
    auto it = v->find(std::string(key));
    if (it == v->end()) return std::nullopt;
    v = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (v->is_string()) return v->get<std::string>();
  return base::json::dump(*v);
}

// Writes one block per answer, in the order given; answer.entry must not be null. External
// services are collected along the way and named together at the end.
std::string service_data_block(const std::vector<ClassifiedAnswer>& answers, std::string_view query) {
  std::string out;
  std::vector<std::string> external;
  for (const auto& answer : answers) {
    const auto& e = *answer.entry;
    if (e.source == ServiceSource::External) external.push_back(fmt::format("{} [{}]", flat(e.name), flat(e.base_url)));
    out += fmt::format("\n{} ({}):", flat(e.name), flat(e.category));
    const Json* items = first_item_list(answer.data);
    if (!items) {
      out += fmt::format(" no matches for '{}'.", query);
      if (!e.content_taxonomy.empty()) {
        std::vector<std::string> covers;
        for (const auto& t : e.content_taxonomy) covers.push_back(flat(t));
        out += fmt::format(" This service covers: {}.", joined(covers, ", "));
      }
      auto labels = featured_labels(e);
      if (!labels.empty()) out += fmt::format(" Featured right now: {}.", joined(labels, "; "));
      // Skips the language fact as well, since it describes items and there are none here.
      continue;
    }
    // Only the presence of the key is tested, its value is not read. The item list found above
    // guarantees that data is an object.
    if (answer.data.contains("_fallback_latest"))
      out += fmt::format(" no exact matches for '{}' — showing their latest items instead:", query);
    else
      out += fmt::format(" {} items found.", items->size());
    const auto& lang = answer.language;
    if (is_off_language(lang)) {
      bool fallback = lang.kind == LanguageOutcome::Kind::Fallback;
      out += fmt::format(" (content_language={}, requested={}, service_declares_requested={})",
                         lang.served ? lang.served->text() : "unknown", lang.requested ? lang.requested->text() : "",
                         fallback ? "yes" : "no");
    }
    std::optional<VexaPreviewFields> preview = e.search ? e.search->preview_fields : std::nullopt;
    // The count above covers the full list while at most three items are printed: 12 results give
    // "12 items found." and up to three lines.
    for (size_t i = 0; i < items->size() && i < 3; ++i) append_item(out, (*items)[i], preview);
  }
  if (!external.empty()) out += fmt::format("\n\n(Data from external VEXA services: {})", joined(external, ", "));
  return out;
}

std::string service_reply_prompt(const std::vector<ClassifiedAnswer>& answers, std::string_view query,
                                 std::string_view message, std::string_view history, std::string_view language_block) {
  std::string history_part =
      history.empty() ? std::string() : fmt::format("\n\nConversation context (previous messages):\n{}", history);
  bool note = false;
  // Mirrors the condition under which service_data_block prints a language fact, so the
  // explanation appears only when there is a fact to explain.
  for (const auto& a : answers) note = note || (first_item_list(a.data) && is_off_language(a.language));
  return fmt::format(
      "The user asked: '{}'{}\n\nHere is the data the services returned. It is the only data you "
      "have:\n{}\n\n{}{}\n\n{}",
      message, history_part, service_data_block(answers, query), note ? CONTENT_LANGUAGE_NOTE : std::string_view(),
      SERVICE_ANSWER_INSTRUCTIONS, language_block);
}

// Takes the usage of the answering call and adds that of the routing call when there was one. With
// routing at 120 prompt and 10 completion tokens and usage at 300 and 80, the result is 420, 90, a
// total of 510 and two calls. Without routing, the token and cost fields stay as they came in.
Json service_usage(Json usage, const std::optional<Json>& routing, const std::vector<ClassifiedAnswer>& answers,
                   std::string_view query, uint64_t response_time_ms) {
  // The assignments below need an object, so any other JSON value is replaced by an empty one.
  if (!usage.is_object()) usage = Json::object();
  if (!routing) {
    usage["llm_calls"] = 1;
  } else {
    uint64_t prompt = count_of(*routing, "prompt_tokens") + count_of(usage, "prompt_tokens");
    uint64_t completion = count_of(*routing, "completion_tokens") + count_of(usage, "completion_tokens");
    double cost = cost_of(*routing) + cost_of(usage);
    usage["prompt_tokens"] = prompt;
    usage["completion_tokens"] = completion;
    usage["total_tokens"] = prompt + completion;
    usage["cost_usd"] = cost;
    usage["llm_calls"] = 2;
  }
  uint64_t results = 0;
  Json called = Json::array();
  for (const auto& a : answers) {
    // Adds the full list length, not the three items shown in the prompt; an answer without a list
    // adds 0 but is still named in services_called.
    if (const Json* items = first_item_list(a.data)) results += items->size();
    called.push_back(a.entry->id);
  }
  usage["search_mode"] = "vexa";
  usage["response_time_ms"] = response_time_ms;
  usage["result_count"] = results;
  usage["services_called"] = std::move(called);
  usage["pages_crawled"] = 0;
  usage["search_queries"] = Json::array({std::string(query)});
  return usage;
}

Json action_result_payload(const VexaServiceEntry& e, const Json& data, bool success, const LanguageOutcome& language,
                           const std::optional<std::string>& mark_url) {
  Json o = Json::object();
  o["action"] = e.id;
  o["service"] = e.id;
  o["success"] = success;
  o["data"] = data;
  o["error"] = nullptr;
  o["hints"] = e.hints;
  o["language"] = vexa_client::language::to_json(language);
  // These keys are left out when the entry has no value for them, so readers must test for
  // presence rather than for null.
  if (e.publisher) o["publisher"] = *e.publisher;
  if (e.navigation) o["navigation"] = *e.navigation;
  if (e.i18n) o["i18n"] = *e.i18n;
  if (!e.languages.empty()) o["content_languages"] = e.languages;
  if (mark_url) o["mark_url"] = *mark_url;
  return o;
}

}  // namespace agent_runtime
