// Web answers from the gateway: the operator tier writes the reply itself;
// on the user's own model the mind plans the query and writes the reply.
#include "agent_runtime/web.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent_runtime/llm/models.h"
#include "agent_runtime/mind.h"
#include "agent_runtime/persona.h"
#include "agent_runtime/small_talk.h"
#include "base/async_http.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "identity_broker/keystore.h"

namespace agent_runtime {

namespace {
constexpr const char* kWebTarget = "orvane_desktop::agent_runtime::web";
// These two limits count characters, not bytes, and bound what a single result can add to the
// write-up prompt.
constexpr size_t kTitleChars = 200;
constexpr size_t kSnippetChars = 400;
constexpr size_t kLoggedBodyChars = 200;
constexpr float kPlanningTemperature = 0.1f;

std::string trimmed(std::string_view text) {
  return std::string(base::unicode::trim(text));
}

// Returns null when the value is not an object, the key is absent or its value is not a string, so
// callers need one test for all three. The pointer leads into the given object and is valid only
// while that object lives unchanged.
const std::string* string_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Accepts whole numbers from zero up: 12 reads as 12, while -1, 1.5 or "12" read as 0. Through
// present the caller can tell a reported 0 from a missing or unusable value.
uint64_t count(const Json& usage, const char* key, bool* present = nullptr) {
  auto it = usage.find(key);
  bool ok = it != usage.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0));
  if (present) *present = ok;
  return ok ? it->get<uint64_t>() : 0;
}

bool has_text(std::string_view text) {
  return !base::unicode::trim(text).empty();
}

// Overwrites a key read only to learn that one is stored.
void wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping the loop as dead stores to
  // a string that is not read again. The size stays the same; only the bytes become zero.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}
}  // namespace

const std::string_view PLANNER_SYSTEM_PROMPT =
    "You turn a user's message into one web search query. Reply with ONLY the query.";

// The rules speak of "the list above", so web_synthesis_prompt has to add them after the numbered
// results.
const std::string_view WEB_REPLY_RULES =
    "Answer as Orvane — friendly, warm, enthusiastic — in 2-3 sentences. These rules about the data outrank the "
    "tone:\n"
    "- Every title, name, channel, amount and number you mention must appear in the list above, copied unchanged, "
    "not improved.\n"
    "- Never add an item that is not listed, and never name a source, publisher or channel that is not listed.\n"
    "- Do not tell the user to look at a panel, card or screen: you cannot see the canvas and it may be empty. Talk "
    "about the items themselves.\n"
    "- If the items do not answer the question, say so plainly in the first clause, then say what was returned, "
    "without covering the mismatch.\n"
    "- If a service shows 'showing their latest items instead', say there were no exact matches and then present "
    "those latest items.\n"
    "- If a service has no matches at all, say what it covers using only the words given for it, and suggest ONE "
    "concrete alternative search.\n"
    "- Highlight 2-3 of the listed items rather than all of them, and use the conversation context for the "
    "suggestion.";

// Serves both web paths: a gateway answer that searched but brought no text, and a search on the
// user's own model that found no usable item.
std::string_view searched_no_reply_text(ReplyLanguage language) {
  return pick(language, "I searched the web but couldn't synthesize a response. Check the results panel!",
              "He buscado en la web pero no he podido redactar una respuesta. ¡Echa un vistazo al panel de "
              "resultados!");
}

// Keeps an item only if its link can be opened as a web page: a url string that is not blank,
// parses, uses http or https and names a host. A mailto link or a relative path is dropped, and so
// is an item without a url.
bool keep_web_item(const Json& item) {
  const std::string* url = string_at(item, "url");
  if (!url || !has_text(*url)) return false;
  auto parsed = base::url::Url::parse(*url);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && parsed->has_host() &&
         !parsed->host().empty();
}

// The result is not empty in any case: the gateway's own text comes first, then the text for a
// search without a write-up, then a fixed sentence. web_turn_on_operator_tier therefore tests
// content itself, not this result, to decide whether the turn failed.
std::string WebAnswer::reply(ReplyLanguage language) const {
  if (!content.empty()) return content;
  if (searched) return std::string(searched_no_reply_text(language));
  return "Orvane's service replied without any text. Please try again.";
}

// A spent quota shows the message that classify stored in the failure, so quota_message must be
// set for that kind. Unreachable leaves the switch and gets the general text in the user's
// language.
std::string GatewaySearchFailure::message(ReplyLanguage language) const {
  switch (kind) {
    case Kind::QuotaExhausted:
      return quota_message;
    case Kind::RateLimited:
      return std::string(kBusyText);
    case Kind::Unreachable:
      break;
  }
  return AgentError::of(AgentErrorKind::WebSearchUnavailable, language).message;
}

Json web_search_request(std::string_view search_text, ReplyLanguage language) {
  Json body = Json::object();
  body["mode"] = "web";
  // The language instruction travels as an earlier user turn with a ready-made acknowledgement, so
  // the last message holds nothing but the search text, cut to the character limit.
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", language_block(language)}},
                                  Json{{"role", "assistant"}, {"content", "Understood."}},
                                  Json{{"role", "user"}, {"content", truncate_chars(search_text, kSearchTextChars)}}});
  return body;
}

// Gathers text, queries, links and usage from one gateway answer. It has no failure result: a part
// that is missing or has the wrong type is skipped, so an answer of the wrong shape gives an empty
// WebAnswer with searched false.
WebAnswer read_web_answer(const Json& answer, std::string_view search_text) {
  WebAnswer out;
  if (const auto* c = string_at(answer, "content")) out.content = trimmed(*c);
  if (answer.is_object())
    if (auto data = answer.find("data"); data != answer.end() && data->is_array())
      for (const auto& block : *data) {
        if (!block.is_object()) continue;
        const Json* payload = nullptr;
        if (auto p = block.find("data"); p != block.end() && p->is_object()) payload = &*p;
        const std::string* type = payload ? string_at(*payload, "type") : nullptr;
        const std::string* service = string_at(block, "serviceId");
        // Either mark identifies a web block: the payload's type or the block's serviceId. Blocks
        // from other services in the same answer are passed over.
        if (!(type && *type == "vexa:web_search") && !(service && *service == "web")) continue;
        // Set before the payload test, so a web block without a usable payload still counts as a
        // search, one with no items.
        out.searched = true;
        if (!payload) continue;
        if (const auto* q = string_at(*payload, "query")) {
          auto query = trimmed(*q);
          // Several blocks may repeat a query; it is kept once, in order of first appearance.
          // Items are not compared, so a page found by two searches is listed twice.
          if (!query.empty() && std::find(out.queries.begin(), out.queries.end(), query) == out.queries.end())
            out.queries.push_back(query);
        }
        if (auto items = payload->find("items"); items != payload->end() && items->is_array())
          for (const auto& item : *items)
            if (keep_web_item(item)) out.items.push_back(item);
      }
  // A search that did not name its query is shown with the text that was sent, so a searched
  // answer has at least one query.
  if (out.searched && out.queries.empty()) out.queries.push_back(std::string(search_text));
  // Usage stays unset when the gateway sent none. If the key exists but does not hold an object,
  // the record is still made, with zero counts. The contains test is also needed because reading
  // an absent key through a const object is not allowed.
  if (answer.is_object() && answer.contains("usage")) {
    const Json& usage = answer["usage"];
    Json u = Json::object();
    uint64_t prompt = 0, completion = 0, total = 0;
    bool has_total = false;
    if (usage.is_object()) {
      prompt = count(usage, "prompt_tokens");
      completion = count(usage, "completion_tokens");
      total = count(usage, "total_tokens", &has_total);
    }
    u["prompt_tokens"] = prompt;
    u["completion_tokens"] = completion;
    // A reported total is trusted as it is, even 0. Without one the parts are added: 120 prompt
    // and 30 completion tokens give 150.
    u["total_tokens"] = has_total ? total : prompt + completion;
    u["cost_usd"] = 0.0;
    u["tier"] = tier_of(answer);
    const auto* model = string_at(answer, "model");
    u["model"] = model ? *model : "orvane-gateway";
    const auto* provider = string_at(answer, "provider");
    u["provider"] = provider ? *provider : "orvane-gateway";
    out.usage = std::move(u);
  }
  return out;
}

// Starts from the query that was sent and replaces it only if the gateway names one that is not
// blank, so the result carries a query even when the answer is malformed.
WebResults read_web_only(const Json& answer, std::string_view sent_query) {
  WebResults out;
  out.query = std::string(sent_query);
  if (const auto* q = string_at(answer, "query"))
    if (auto t = trimmed(*q); !t.empty()) out.query = t;
  if (!answer.is_object()) return out;
  auto searched = answer.find("searched");
  // Only a literal true counts as a search. Otherwise items are not read at all, and
  // web_turn_on_own_model reports an error instead of an empty result.
  out.searched = searched != answer.end() && searched->is_boolean() && searched->get<bool>();
  if (!out.searched) return out;
  if (auto items = answer.find("items"); items != answer.end() && items->is_array())
    for (const auto& item : *items)
      if (keep_web_item(item)) out.items.push_back(item);
  return out;
}

// Reduces a model reply to one bare query: first line, outer white space, then surrounding quotes
// and backticks. The reply "surf spots" in quotes, followed by a line of explanation, gives surf
// spots. Nothing is returned for an empty or overlong line, and plan_web_query then uses its
// keywords.
std::optional<std::string> read_planned_query(std::string_view reply) {
  auto text = base::unicode::trim(reply);
  // The trim above makes the first line one with text in it. If there is no line break, find gives
  // npos and substr takes the whole text.
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = base::unicode::trim(line);
  while (!line.empty() && line.front() == '"') line.remove_prefix(1);
  while (!line.empty() && line.back() == '"') line.remove_suffix(1);
  while (!line.empty() && line.front() == '`') line.remove_prefix(1);
  while (!line.empty() && line.back() == '`') line.remove_suffix(1);
  line = base::unicode::trim(line);
  // A line over the limit is more likely prose than a query, so it is refused rather than cut.
  if (line.empty() || char_count(line) > kPlannedQueryChars) return std::nullopt;
  return std::string(line);
}

// The history goes in front and is left out together with its heading when empty. The closing rule
// asks for the bare query that read_planned_query expects.
std::string web_query_prompt(std::string_view text, std::string_view history) {
  std::string out;
  if (!history.empty()) out = fmt::format("Previous messages:\n{}\n\n", history);
  out += fmt::format("User message: \"{}\"\n\n", text);
  out +=
      "Rules:\n"
      "- Keep the user's own language; do not translate.\n"
      "- Fix obvious typos.\n"
      "- Drop conversational filler (\"can you tell me\", \"I was wondering\").\n"
      "- 2 to 8 words.\n"
      "- Use the previous messages only to resolve what \"it\" or \"that\" refers to.\n"
      "- Reply with only the query: no quotes, no explanation, no punctuation at the end.";
  return out;
}

// Puts the question, the history, the numbered results, the rules and the language instruction in
// this order, because the rules refer back to the list. The prompt says that no page was opened,
// since titles, domains and snippets are all the model gets.
std::string web_synthesis_prompt(std::string_view text, std::string_view history, const std::vector<Json>& items,
                                 ReplyLanguage language) {
  std::string out = fmt::format("The user asked: '{}'", text);
  if (!history.empty()) out += fmt::format("\n\nConversation context (previous messages):\n{}", history);
  out +=
      "\n\nThese web results are the only pages you have: you have not opened any of them, you have their titles, "
      "domains and snippets.\n";
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    // The label wins over the title, and a fixed placeholder stands in when neither is a string,
    // so the numbering has no nameless entry.
    const std::string* title = string_at(item, "label");
    if (!title) title = string_at(item, "title");
    out +=
        fmt::format("{}. {}", i + 1, truncate_chars(base::unicode::trim(title ? *title : "(untitled)"), kTitleChars));
    // Domain and snippet are optional: a blank one adds nothing, which keeps empty dashes and
    // lines out of the list.
    if (const auto* domain = string_at(item, "source_domain"); domain && has_text(*domain))
      out += " — " + trimmed(*domain);
    out += "\n";
    if (const auto* snippet = string_at(item, "snippet"); snippet && has_text(*snippet))
      out += "   " + truncate_chars(base::unicode::trim(*snippet), kSnippetChars) + "\n";
  }
  out += fmt::format("\n\n{}\n{}", WEB_REPLY_RULES, language_block(language));
  return out;
}

// Adds the search figures to the usage of whichever model answered. Other fields, such as token
// counts and the model, stay; the four keys below are overwritten. A missing or malformed usage
// starts as an empty object, so the result is an object in each case.
Json web_usage(std::optional<Json> usage, uint64_t elapsed_ms, const std::vector<std::string>& queries,
               size_t result_count) {
  Json out = usage && usage->is_object() ? std::move(*usage) : Json::object();
  out["search_mode"] = "web";
  out["response_time_ms"] = elapsed_ms;
  out["result_count"] = result_count;
  out["search_queries"] = queries;
  return out;
}

// Wraps the links in the record that emit_web_results sends as an action result. Success is fixed
// to true, which holds because that method sends nothing for an empty list.
Json web_result_record(const std::vector<Json>& items) {
  Json record = Json::object();
  record["action"] = "web_search";
  record["service"] = "web";
  record["success"] = true;
  record["data"] = Json{{"items", items}};
  record["hints"] = Json{{"category", "web"}, {"rendering", Json{{"default_view", "list"}, {"layout", "list"}}}};
  return record;
}

// ---------------------------------------------------------------------------
// The mind's side.

namespace {
uint64_t since(Clock::time_point started) {
  // A negative difference is raised to 0 before the cast; as an unsigned number it would turn into
  // a huge duration.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  return static_cast<uint64_t>(std::max<int64_t>(ms, 0));
}

// The reply when the write-up on the user's own model failed: unreachable
// or refused, named as it was.
std::string write_up_failure_text(const std::string& model, bool unreachable, ReplyLanguage language) {
  // The format text is chosen while the program runs, so fmt cannot check it at compile time and
  // needs fmt::runtime. Each translation must keep exactly one placeholder, for the model, because
  // a second one would throw when the message is built.
  if (unreachable)
    return fmt::format(
        fmt::runtime(pick(
            language,
            "The search ran and the results are on your canvas — what did not happen is the write-up: I could not "
            "reach OpenRouter for {}, so there was nothing of yours to answer with. I am not going to quietly "
            "answer on a model you did not pick, which is why there is no summary here. Check your connection and "
            "ask again.",
            "La búsqueda se ha hecho y tienes los resultados en el lienzo; lo que no ha salido es el resumen: no he "
            "podido conectar con OpenRouter para {}, así que no había nada tuyo con lo que responder. No voy a "
            "contestarte en silencio con un modelo que no has elegido, y por eso aquí no hay resumen. Comprueba tu "
            "conexión y vuelve a preguntarme.")),
        model);
  else
    return fmt::format(
        fmt::runtime(pick(
            language,
            "The search ran and the results are on your canvas — what did not happen is the write-up: your own "
            "provider refused the request for {}, so there was nothing of yours to answer with. I am not going to "
            "quietly answer on a model you did not pick, which is why there is no summary here. Check that key's "
            "credit and limits, or choose another model, and ask again.",
            "La búsqueda se ha hecho y tienes los resultados en el lienzo; lo que no ha salido es el resumen: tu "
            "propio proveedor ha rechazado la petición de {}, así que no había nada tuyo con lo que responder. No "
            "voy a contestarte en silencio con un modelo que no has elegido, y por eso aquí no hay resumen. Revisa "
            "el saldo y los límites de esa clave, o elige otro modelo, y vuelve a preguntarme.")),
        model);
}

Json searching_payload(const std::string& query) {
  Json payload = Json::object();
  payload["query"] = query;
  payload["services"] = Json::array({"web"});
  return payload;
}

// The gateway's status read as a failure, or none for 2xx.
std::optional<GatewaySearchFailure> classify(const base::http::Response& r, std::string_view route_note) {
  using K = GatewaySearchFailure::Kind;
  // The two statuses with a meaning of their own come before the range test, which would otherwise
  // report them as Unreachable.
  if (r.status == 429) {
    base::log::warn(kWebTarget, "[mind:web] gateway rate-limited, nothing searched");
    return GatewaySearchFailure{K::RateLimited, {}};
  }
  if (r.status == 402) {
    // Parsing is told not to throw. An unreadable body becomes null, for which string_at finds no
    // scope, so the log says "unknown" and the turn still ends as a spent quota.
    auto body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    const auto* scope = string_at(body, "scope");
    base::log::warn(kWebTarget, fmt::format("[mind:web] gateway quota exhausted (scope: {}), nothing searched",
                                            scope ? *scope : "unknown"));
    return GatewaySearchFailure{K::QuotaExhausted, quota_exhausted_message(body)};
  }
  // Redirects that reach this point count as failures too, since only 200 to 299 passes. The body
  // is sanitised first and then cut, so the log gets a short excerpt of valid text.
  if (r.status < 200 || r.status > 299) {
    base::log::error(kWebTarget, fmt::format("[mind:web] gateway HTTP {}{}, nothing searched: {}", r.status, route_note,
                                             truncate_chars(base::utf8::sanitize(r.body), kLoggedBodyChars)));
    return GatewaySearchFailure{K::Unreachable, {}};
  }
  return std::nullopt;
}
}  // namespace

void OrvaneMind::emit_web_results(const std::vector<Json>& items) const {
  // With no links there is no event, so the interface is not sent an empty result list.
  if (items.empty()) return;
  emit("agent:action_result", Json{{"results", Json::array({web_result_record(items)})}});
}

// Has the gateway search and write in one request. Failures are sorted in the order they can
// occur: no response, a status outside 2xx, then a body that is not JSON. The first and last
// become Unreachable, while classify decides the middle one.
asio::awaitable<base::Result<WebAnswer, GatewaySearchFailure>> OrvaneMind::ask_gateway_to_search(
    std::string search_text, ReplyLanguage language) {
  auto request = co_await gateway_request("/v1/chat", web_search_request(search_text, language));
  // Caps how much of the response is accepted, so an oversized answer cannot fill memory.
  request.max_body = kMaxAnswerBytes;
  base::log::info(kWebTarget,
                  fmt::format("[mind:web] → {} (mode=web): {} characters", request.url, char_count(search_text)));
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) {
    base::log::error(kWebTarget,
                     fmt::format("[mind:web] gateway unreachable, nothing searched: {}", answer.error().message));
    co_return tl::unexpected(GatewaySearchFailure{GatewaySearchFailure::Kind::Unreachable, {}});
  }
  if (auto failure = classify(*answer, "")) co_return tl::unexpected(std::move(*failure));
  auto body = base::json::parse(answer->body);
  if (!body) {
    base::log::error(kWebTarget, fmt::format("[mind:web] gateway sent an unreadable body: {}", body.error()));
    co_return tl::unexpected(GatewaySearchFailure{GatewaySearchFailure::Kind::Unreachable, {}});
  }
  co_return read_web_answer(*body, search_text);
}

// Fetches links without a written reply, for turns where the user's own model does the writing.
// Failures are sorted as in ask_gateway_to_search.
asio::awaitable<base::Result<WebResults, GatewaySearchFailure>> OrvaneMind::ask_gateway_for_results(std::string query) {
  // The trimmed and cut text is kept, because it is both sent and handed to read_web_only as the
  // default query; the query shown is then the one searched for.
  auto sent = truncate_chars(base::unicode::trim(query), kSearchQueryChars);
  Json body_out = Json::object();
  body_out["query"] = sent;
  auto request = co_await gateway_request("/v1/web/search", body_out);
  request.max_body = kMaxAnswerBytes;
  base::log::info(kWebTarget,
                  fmt::format("[mind:web] → {} (search only): {} characters", request.url, char_count(sent)));
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) {
    base::log::error(kWebTarget,
                     fmt::format("[mind:web] gateway unreachable, nothing searched: {}", answer.error().message));
    co_return tl::unexpected(GatewaySearchFailure{GatewaySearchFailure::Kind::Unreachable, {}});
  }
  if (auto failure = classify(*answer, " on the search route")) co_return tl::unexpected(std::move(*failure));
  auto body = base::json::parse(answer->body);
  if (!body) {
    base::log::error(kWebTarget, fmt::format("[mind:web] gateway sent an unreadable search body: {}", body.error()));
    co_return tl::unexpected(GatewaySearchFailure{GatewaySearchFailure::Kind::Unreachable, {}});
  }
  co_return read_web_only(*body, sent);
}

// Does not report failure to its caller: a refused call and an unusable reply both end in the
// keyword query, which is worked out first. A broken planner thus costs precision, not the search.
asio::awaitable<std::string> OrvaneMind::plan_web_query(std::string model, std::string text) {
  auto fallback = extract_query(text);
  auto history_text = co_await get_history_context();
  auto reply = co_await openrouter_turn(model, std::string(PLANNER_SYSTEM_PROMPT), web_query_prompt(text, history_text),
                                        kPlanningTemperature);
  if (!reply) {
    base::log::info(kWebTarget, "[mind:web:byok] query planning unavailable, using keywords");
    co_return fallback;
  }
  auto planned = read_planned_query(reply->text);  // an empty reply plans nothing
  if (!planned) co_return fallback;
  base::log::info(kWebTarget, fmt::format("[mind:web:byok] planned a query of {} characters", char_count(*planned)));
  base::log::debug(kWebTarget, fmt::format("[mind:web:byok] planned query '{}' from '{}'", *planned, text));
  co_return std::move(*planned);
}

// Runs plan, search and write-up in sequence. The links are emitted before the write-up starts, so
// they stay with the user if the model then fails, which is what write_up_failure_text tells them.
// A failed search ends the turn with an error, and no other model is asked to write.
asio::awaitable<void> OrvaneMind::web_turn_on_own_model(std::string model, std::string keyword_query,
                                                        std::string message, ReplyLanguage language) {
  auto started = Clock::now();
  std::string text = has_text(message) ? message : keyword_query;
  auto query = co_await plan_web_query(model, text);
  // Sent after planning so that the event carries the query really searched for.
  emit("agent:searching", searching_payload(query));
  auto results = co_await ask_gateway_for_results(query);
  if (!results) {
    emit_error(AgentError::with_message(AgentErrorKind::WebSearchUnavailable, results.error().message(language)));
    co_return;
  }
  // An answer without a search is an error, unlike a search that found nothing, which is handled
  // below as a normal response.
  if (!results->searched) {
    base::log::warn(kWebTarget, "[mind:web:byok] the gateway answered without searching");
    emit_error(AgentError::of(AgentErrorKind::WebSearchUnavailable, language));
    co_return;
  }
  emit_web_results(results->items);
  std::vector<std::string> queries{results->query};
  // With nothing to describe, the model is not called. The response is flagged as failed and its
  // usage holds just the search figures.
  if (results->items.empty()) {
    base::log::info(kWebTarget, "[mind:web:byok] searched, nothing found");
    emit_response_with_usage(Completion{std::string(searched_no_reply_text(language)),
                                        web_usage(std::nullopt, since(started), queries, 0), true});
    co_return;
  }
  auto system = co_await build_persona(language);
  auto history_text = co_await get_history_context();
  auto prompt = web_synthesis_prompt(text, history_text, results->items, language);
  // The planner's low temperature is left out here; the write-up passes none.
  auto reply = co_await openrouter_turn(model, std::move(system), std::move(prompt), std::nullopt);
  size_t n = results->items.size();
  if (!reply) {
    const auto& e = reply.error();
    // An error of kind Status means the provider replied and refused; other kinds are treated as
    // not having reached it. The user's advice differs: check the key and its credit, or check the
    // connection.
    bool unreachable = e.kind != llm_client::LlmError::Kind::Status;
    base::log::error(kWebTarget,
                     fmt::format("[mind:web:byok] {} {}, no summary composed: {}", model,
                                 unreachable ? "could not be reached" : "refused the request", e.display()));
    std::string text_out = write_up_failure_text(model, unreachable, language);
    emit_response_with_usage(
        Completion{std::move(text_out), web_usage(std::nullopt, since(started), queries, n), true});
    co_return;
  }
  if (reply->text.empty()) reply->text = kPanelsText;  // the results are on the canvas
  auto usage = web_usage(std::move(reply->usage), since(started), queries, n);
  // Prefers the model named in the usage, since it can differ from the one asked for; without that
  // field the requested name is logged.
  const auto* answered_by = string_at(usage, "model");
  base::log::info(kWebTarget,
                  fmt::format("[mind:web:byok] {} results, answered by {}", n, answered_by ? *answered_by : model));
  emit_response_with_usage(Completion{std::move(reply->text), std::move(usage), false});
}

// Here the gateway gets the user's full message, while the searching event shows only the
// keywords. Links are emitted even when the gateway wrote no text, and reply then supplies a
// sentence.
asio::awaitable<void> OrvaneMind::web_turn_on_operator_tier(std::string message, std::string keyword_query,
                                                            std::optional<std::string> selected, bool keychain_fallback,
                                                            ReplyLanguage language) {
  auto started = Clock::now();
  std::string search_text = has_text(message) ? message : keyword_query;
  emit("agent:searching", searching_payload(keyword_query));
  auto answer = co_await ask_gateway_to_search(search_text, language);
  if (!answer) {
    emit_error(AgentError::with_message(AgentErrorKind::WebSearchUnavailable, answer.error().message(language)));
    co_return;
  }
  // Measured once, so the log and the usage record show the same time.
  auto elapsed = since(started);
  base::log::info(kWebTarget, fmt::format("[mind:web] {} results from {} search(es), searched={}, {}ms",
                                          answer->items.size(), answer->queries.size(), answer->searched, elapsed));
  emit_web_results(answer->items);
  auto usage = web_usage(answer->usage, elapsed, answer->queries, answer->items.size());
  mark_model_not_used(usage, selected);
  if (keychain_fallback) usage["byok_fallback"] = "keychain_unavailable";
  if (!answer->searched) base::log::warn(kWebTarget, "[mind:web] the gateway answered without searching");
  // Judged on the gateway's own text, because reply puts a sentence in place of a missing one and
  // would hide the failure.
  bool failed = answer->content.empty();
  emit_response_with_usage(Completion{answer->reply(language), std::move(usage), failed});
}

// Picks the path from three outcomes of the key lookup: a stored key leads to the user's own
// model, no key to the operator tier, and an unreadable keychain also to the operator tier, with a
// mark in the usage so that the switch is visible.
asio::awaitable<void> OrvaneMind::process_web_search(std::string message, ReplyLanguage language) {
  auto keyword_query = extract_query(message);
  auto selected = co_await chat_model();
  // The lambda holds its own copy of the store handle, so it does not reach through this object
  // while it runs. The keychain read is handed to base::blocking because it may wait.
  auto read = [store = secrets_] { return store->get("byok", "openrouter"); };
  auto key = co_await base::blocking(std::move(read));
  bool fallback = false;
  if (key && key->has_value()) {
    // Only the presence of a key matters here, so its bytes are cleared at once and it is not
    // passed on to the turn.
    wipe(**key);
    std::string model = selected ? trimmed(*selected) : std::string();
    // Covers both no selection and one made of white space, so the turn has a model name to send.
    if (model.empty()) model = kDefaultModel;
    co_await web_turn_on_own_model(std::move(model), std::move(keyword_query), std::move(message), language);
    co_return;
  }
  if (!key) {
    base::log::warn(kWebTarget, fmt::format("[mind:web] keychain unreadable ({}) — routing this turn to the operator "
                                            "tier",
                                            key.error().display()));
    fallback = true;
  }
  co_await web_turn_on_operator_tier(std::move(message), std::move(keyword_query), std::move(selected), fallback,
                                     language);
}

}  // namespace agent_runtime
