// Turn routing: a small model picks the services of a data question from
// the catalogue; keyword rules step in whenever its answer is unusable.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent_runtime/llm/models.h"
#include "agent_runtime/mind.h"
#include "agent_runtime/small_talk.h"
#include "base/log.h"
#include "base/unicode.h"

namespace agent_runtime {

namespace {
constexpr float kRoutingTemperature = 0.1f;
constexpr size_t kLoggedReplyBytes = 200;

// Each item goes through the JSON writer, which adds the quotes and escapes quotes or control
// characters inside an id, so a log line stays unambiguous: ids a and b come out as ["a", "b"], an
// empty list as [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& i : items) q.push_back(base::json::dump(Json(i)));
  return fmt::format("[{}]", fmt::join(q, ", "));
}

// At most `n` bytes, cut back to a character boundary.
std::string_view byte_prefix(std::string_view text, size_t n) {
  // This early return also makes the read of text[n] below valid, since n is less than the size
  // from here on. Bytes of the form 10xxxxxx continue a character, so the loop steps back over
  // them: cutting "é" (C3 A9) at 1 finds A9 and backs up to 0.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}
}  // namespace

const std::string_view ROUTER_SYSTEM_PROMPT =
    "You route user requests to VEXA data services and reply with only valid JSON.";

// The text relies on its place in routing_prompt: rule 1 speaks of the service list "above", so
// the catalogue has to come first. The three field names are the ones parse_plan looks up, and
// "latest" is also its default query and what extract_query returns when no keyword is left, so a
// change to either needs the same change there.
const std::string_view ROUTING_RULES =
    "Reply with ONLY a JSON object, no markdown and no prose, of the form "
    "{\"conversation\": false, \"services\": [\"id\"], \"query\": \"topic\"}.\n"
    "\n"
    "RULES:\n"
    "1. Every id in \"services\" MUST be copied exactly from the \"Available VEXA services\" list above. The ids in "
    "the examples below are illustrations: they do not exist unless the list names them. Never invent an id and "
    "never use a content-type word (videos, news, music) as an id. When nothing fits well, pick the closest listed "
    "service.\n"
    "2. \"query\" is only the topic, in lower case. Never put a word that names a kind of content in it: videos, "
    "articles, music, photos, posts, news, emails, tweets, tweet, messages, chats, shop, shopping, store, products, "
    "deals, feed, playlist, playlists, transactions, balance, rides, orders, food, calendar, inbox.\n"
    "3. A content-type word without a named subject is a browse request: the query is \"latest\". Use a real query "
    "only when a specific topic, person, product, artist or place is named.\n"
    "   \"show me videos\" -> query \"latest\"; \"videos about surfing\" -> query \"surfing\"\n"
    "   \"muéstrame noticias\" -> query \"latest\"; \"noticias de fútbol\" -> query \"football\"\n"
    "   \"play some music\" -> query \"latest\"; \"songs by Rosalía\" -> query \"rosalía\"\n"
    "4. Pick one to three services. The type of a service already implies the format of what it returns.\n"
    "5. \"conversation\" is true ONLY for greetings, thanks and pure small talk: a message without any question "
    "that data could answer. Then \"services\" is [] and \"query\" is \"\".\n"
    "6. Questions about Orvane itself, about VEXA, about what Orvane can do, or about downloading or installing "
    "Orvane are NOT conversation: route them to the service with id \"orvane\" when it is listed.\n"
    "   \"what is Orvane?\" -> {\"conversation\": false, \"services\": [\"orvane\"], \"query\": \"latest\"}\n"
    "   \"how does VEXA work?\" -> {\"conversation\": false, \"services\": [\"orvane\"], \"query\": \"vexa\"}\n"
    "   \"where can I download Orvane?\" -> {\"conversation\": false, \"services\": [\"orvane\"], "
    "\"query\": \"download\"}\n"
    "7. Any mention of service data (chats, messages, e-mails, videos, music, balance, orders and the like) is NOT "
    "conversation.\n"
    "8. Typical requests and the services they go to:\n"
    "   \"check my messages\" -> [\"daily\"], \"latest\"\n"
    "   \"what's my balance\" -> [\"markets\"], \"latest\"\n"
    "   \"what's on my calendar\" -> [\"events\"], \"latest\"\n"
    "   \"open my inbox\" -> [\"daily\"], \"latest\"\n"
    "   \"how is my bank account doing\" -> [\"markets\"], \"latest\"\n"
    "   \"analyse my spending\" -> [\"markets\"], \"latest\"\n"
    "   \"show my transactions\" -> [\"markets\"], \"latest\"\n"
    "   \"my credit cards\" -> [\"markets\"], \"latest\"\n"
    "   \"my rides\" -> [\"travel\"], \"latest\"\n"
    "   \"order food\" -> [\"recipes\"], \"latest\"\n"
    "   \"weather in Lisbon\" -> [\"weather\"], \"lisbon\"\n"
    "   \"pasta recipes\" -> [\"recipes\"], \"pasta\"\n"
    "9. The user has accounts on all services. Never answer that there is no access or no data: always route.\n"
    "10. Browsing, viewing or analysing a service without naming an item, person or topic always uses "
    "\"latest\".\n"
    "11. All picked services receive the same query. When either side of the request lacks a subject, use "
    "\"latest\" for the whole request.\n"
    "12. Fix typos. Translate search terms to English when the service is English-only.\n"
    "13. Use the conversation history ONLY for explicit continuations: \"more of that\", a bare pronoun, a direct "
    "follow-up about the same named thing. A new generic browse word is a fresh browse with \"latest\", even right "
    "after a specific search: after a search for \"jazz\" that found nothing, a bare \"read\" means \"latest\", "
    "not \"jazz\".";

std::string LlmPlan::debug() const {
  return fmt::format("LlmPlan {{ is_conversation: {}, services: {}, query: {}, plan_usage: {} }}", is_conversation,
                     quoted_list(services), base::json::dump(Json(query)),
                     plan_usage ? fmt::format("Some({})", base::json::dump(*plan_usage)) : "None");
}

// Fails only when the text is not JSON, which sends ask_llm_for_plan to the keyword rules. Valid
// JSON of the wrong shape is no error: a field that is missing or of the wrong type keeps its
// default, and a plan left without services is one that route_turn tries to salvage.
base::Result<LlmPlan> parse_plan(std::string_view reply) {
  auto text = base::unicode::trim(reply);
  // Cutting from the first opening to the last closing brace drops markdown fences and prose
  // around the object. In 'Sure: {"query":"jazz"} ok' the braces sit at 6 and 21, so 16 bytes
  // remain. Without such a pair the whole text goes to the parser.
  auto first = text.find('{');
  auto last = text.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && last >= first)
    text = text.substr(first, last - first + 1);
  auto value = base::json::parse(text);
  if (!value) return base::fail(value.error());
  LlmPlan plan;
  plan.query = "latest";
  if (!value->is_object()) return plan;
  if (auto c = value->find("conversation"); c != value->end() && c->is_boolean()) plan.is_conversation = c->get<bool>();
  if (auto s = value->find("services"); s != value->end() && s->is_array())
    for (const auto& id : *s)
      if (id.is_string()) plan.services.push_back(id.get<std::string>());
  // An empty string counts as a query and replaces "latest", which fits the empty query that rule
  // 5 asks for on small talk.
  if (auto q = value->find("query"); q != value->end() && q->is_string()) plan.query = q->get<std::string>();
  return plan;
}

// Builds one prompt line per service. It takes no lock itself, so the caller must hold the
// registry's read lock until it returns, as ask_llm_for_plan does.
std::string routing_catalogue(const ServiceRegistry& registry, bool demo_mode) {
  std::vector<std::string> lines;
  for (const auto& [id, e] : registry.entries()) {
    // With demo mode off the model is not shown demonstration services. route_turn still checks
    // for them, because a model can name an id that was not listed.
    if (!demo_mode && e->carries_demonstration_data()) continue;
    std::string line = fmt::format("- id:{} name:{} category:{} tags:[{}]", e->id, e->name, e->category,
                                   e->search ? fmt::format("{}", fmt::join(e->search->domain_tags, ", ")) : "");
    if (!e->content_taxonomy.empty()) line += fmt::format(" topics:[{}]", fmt::join(e->content_taxonomy, ", "));
    if (!e->intents.empty()) line += fmt::format(" intents:[{}]", fmt::join(e->intents, ", "));
    // Stats that are present but malformed still print, as "items:0 updated:unknown". A negative
    // or fractional total also reads as 0, because only unsigned numbers are accepted. A service
    // without stats gets neither field.
    if (e->content_stats) {
      uint64_t items = 0;
      std::string updated = "unknown";
      if (e->content_stats->is_object()) {
        const auto& stats = *e->content_stats;
        if (auto t = stats.find("total_items"); t != stats.end() && t->is_number_unsigned()) items = t->get<uint64_t>();
        if (auto u = stats.find("update_frequency"); u != stats.end() && u->is_string())
          updated = u->get<std::string>();
      }
      line += fmt::format(" items:{} updated:{}", items, updated);
    }
    std::string description;
    if (e->hints.is_object())
      if (auto d = e->hints.find("description"); d != e->hints.end() && d->is_string())
        description = d->get<std::string>();
    line += " — " + description;
    lines.push_back(std::move(line));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string routing_prompt(std::string_view catalogue, std::string_view history, std::string_view message) {
  std::string history_part = history.empty() ? "" : fmt::format("\nConversation history:\n{}\n", history);
  return fmt::format("Available VEXA services:\n{}\n{}\nUser message: \"{}\"\n\n{}", catalogue, history_part, message,
                     ROUTING_RULES);
}

// Builds a plan without the model. Keyword matches win over small talk, so a greeting that also
// matches a service keyword is still routed; a message with neither goes to whatever
// searchable_services returns. The list can still end up empty, and route_turn then treats the
// turn as a miss.
asio::awaitable<LlmPlan> OrvaneMind::fallback_plan(std::string message, bool demo_mode) {
  LlmPlan plan;
  plan.query = extract_query(message);
  plan.services = co_await keyword_services(message, demo_mode);
  if (plan.services.empty()) {
    if (is_conversational(message)) {
      plan.is_conversation = true;
      // extract_query would keep a greeting such as "hello" as a search topic, so the query is
      // cleared to match what the model is asked to give for small talk.
      plan.query.clear();
    } else {
      plan.services = co_await searchable_services(demo_mode);
    }
  }
  co_return plan;
}

asio::awaitable<LlmPlan> OrvaneMind::ask_llm_for_plan(std::string message, bool demo_mode) {
  std::string catalogue;
  {
    // The braces end the read guard before the history and model calls, so a slow model reply does
    // not hold up writers of the registry. The catalogue is a plain string by then and needs no
    // lock.
    auto reg = registry;
    auto read = co_await reg->lock.read();
    catalogue = routing_catalogue(reg->value, demo_mode);
  }
  auto history = co_await get_history_context();
  auto prompt = routing_prompt(catalogue, history, message);
  auto reply = co_await call_openrouter(kDefaultModel, std::string(ROUTER_SYSTEM_PROMPT), std::move(prompt),
                                        kRoutingTemperature, ReplyLanguage::English);
  auto plan = parse_plan(reply.text);
  // The warning carries just the error and the length; the reply's text goes to the debug log, at
  // most 200 bytes of it. The message is still whole here because routing_prompt took a view of
  // it, so it can be moved into the fallback.
  if (!plan) {
    base::log::warn(kMindTarget, fmt::format("[mind] failed to parse LLM plan: {} — response: {} characters",
                                             plan.error(), char_count(reply.text)));
    base::log::debug(kMindTarget, fmt::format("[mind] unparsed plan: {}", byte_prefix(reply.text, kLoggedReplyBytes)));
    co_return co_await fallback_plan(std::move(message), demo_mode);
  }
  // parse_plan leaves the usage unset; attaching it here lets route_turn pass the planning call's
  // usage on with the services.
  plan->plan_usage = std::move(reply.usage);
  co_return std::move(*plan);
}

// Tells two dead ends apart. With demo mode off it repeats the salvage as if the mode were on: a
// hit means demonstration services would have taken the question, so the outcome is
// NoConnectedAccount, otherwise Unanswerable. The services found are logged, not queried.
asio::awaitable<RouteOutcome> OrvaneMind::nothing_to_query(std::string message, bool demo_mode) {
  using K = RouteOutcome::Kind;
  if (demo_mode) co_return RouteOutcome{K::Unanswerable};
  auto would = co_await salvage_services(std::move(message), true);
  if (would.empty()) co_return RouteOutcome{K::Unanswerable};
  base::log::info(kMindTarget, fmt::format("[mind] nothing routable with Demo Mode off, but {} would have served this "
                                           "turn — reporting it as nothing connected rather than as a question no "
                                           "service covers",
                                           quoted_list(would)));
  co_return RouteOutcome{K::NoConnectedAccount};
}

// Narrows the turn step by step: what is reachable, the model's plan, a check of its ids against
// the registry, the salvage, and last the choice between two kinds of failure. The message is
// passed on as a copy until the final call, because later steps still need it.
asio::awaitable<RouteOutcome> OrvaneMind::route_turn(std::string message, bool demo_mode) {
  using K = RouteOutcome::Kind;
  // Discovery is awaited before the registry is tested; otherwise a catalogue not yet filled would
  // be reported as NothingReachable.
  co_await ensure_discovered();
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    if (reg->value.empty()) co_return RouteOutcome{K::NothingReachable};
    // Without this check the model would be asked to choose from an empty catalogue, since
    // routing_catalogue leaves out demonstration services in this mode.
    if (!demo_mode) {
      bool any_live = false;
      for (const auto& [id, e] : reg->value.entries())
        if (!e->carries_demonstration_data()) {
          any_live = true;
          break;
        }
      if (!any_live) {
        base::log::info(kMindTarget, fmt::format("[mind] all {} reachable service(s) carry demonstration data and "
                                                 "Demo Mode is off — nothing to route to this turn",
                                                 reg->value.size()));
        co_return RouteOutcome{K::NoConnectedAccount};
      }
    }
  }
  auto plan = co_await ask_llm_for_plan(message, demo_mode);
  base::log::info(kMindTarget, fmt::format("[mind] LLM plan: {} service(s), conversation {}, query of {} characters",
                                           plan.services.size(), plan.is_conversation, char_count(plan.query)));
  base::log::debug(kMindTarget, fmt::format("[mind] LLM plan: {}", plan.debug()));
  // Small talk ends here, before the ids are looked at, so services named in such a plan are
  // ignored.
  if (plan.is_conversation) co_return RouteOutcome{K::Conversation};

  std::vector<std::string> resolved, withheld, unmatched;
  {
    // The lock was free while the model answered, so the registry may have changed since the
    // catalogue was built and the ids are looked up afresh. The entry pointer is used only under
    // this guard; what leaves the block is copied ids.
    auto reg = registry;
    auto read = co_await reg->lock.read();
    for (const auto& id : plan.services) {
      const auto* e = reg->value.find(id);
      if (!e)
        unmatched.push_back(id);
      else if (!demo_mode && e->carries_demonstration_data())
        withheld.push_back(id);
      else
        resolved.push_back(id);
    }
  }
  if (!unmatched.empty()) {
    std::vector<std::string> routable;
    {
      auto reg = registry;
      auto read = co_await reg->lock.read();
      for (const auto& [id, e] : reg->value.entries())
        if (demo_mode || !e->carries_demonstration_data()) routable.push_back(id);
    }
    base::log::warn(kMindTarget, fmt::format("[mind] router named {} service id(s) this catalog does not have: {} "
                                             "(resolved: {}, catalog: {})",
                                             unmatched.size(), quoted_list(unmatched), quoted_list(resolved),
                                             quoted_list(routable)));
  }
  if (!withheld.empty())
    base::log::info(kMindTarget, fmt::format("[mind] router named {}, which this catalog has but Demo Mode withholds "
                                             "— not querying them",
                                             quoted_list(withheld)));
  // One usable id is enough: if the model names "weather" and "videos" and the registry has only
  // "weather", the turn goes to "weather" and the other id is just logged.
  if (!resolved.empty()) co_return RouteOutcome{K::Services, std::move(resolved), plan.query, plan.plan_usage};

  auto salvaged = co_await salvage_services(message, demo_mode);
  if (!salvaged.empty()) {
    base::log::info(kMindTarget, fmt::format("[mind] routing miss salvaged onto {}", quoted_list(salvaged)));
    // A blank query from the model is replaced by keywords of the message: "pasta recipes please"
    // gives "pasta recipes".
    bool has_query = !base::unicode::trim(plan.query).empty();
    co_return RouteOutcome{K::Services, std::move(salvaged), has_query ? plan.query : extract_query(message),
                           plan.plan_usage};
  }
  size_t size = 0;
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    size = reg->value.size();
  }
  base::log::warn(kMindTarget, fmt::format("[mind] routing miss and nothing to salvage with — no keyword match and no "
                                           "searchable service in a catalog of {} — reporting the turn as "
                                           "unanswerable",
                                           size));
  co_return co_await nothing_to_query(std::move(message), demo_mode);
}

}  // namespace agent_runtime
