// One chat turn: recorded, routed, answered from services or as a
// conversation, and always ended by one reply or one agent error.
#include <fmt/format.h>

#include "agent_runtime/mind.h"
#include "agent_runtime/persona.h"
#include "base/log.h"
#include "base/unicode.h"

namespace agent_runtime {

namespace {
// More is stored than a prompt shows: get_history_context takes the last five before the current
// message.
constexpr size_t kHistoryKept = 10;
constexpr size_t kHistoryShown = 5;
constexpr size_t kPreviewChars = 80;
}  // namespace

// The closing token event goes out ahead of the response, for failed replies too. `failed` and
// `usage` are left out of the payload when they do not apply, so a listener must treat both as
// optional.
void OrvaneMind::emit_response_with_usage(const Completion& reply) const {
  base::log::debug(kMindTarget, fmt::format("response: {}...", truncate_chars(reply.text, kPreviewChars)));
  emit("agent:token", Json{{"done", true}, {"token", ""}});
  Json payload = Json::object();
  if (reply.failed) payload["failed"] = true;
  payload["modality"] = "text";
  payload["text"] = reply.text;
  if (reply.usage) payload["usage"] = base::json::sorted(*reply.usage);
  emit("agent:response", payload);
}

void OrvaneMind::emit_error(const AgentError& error) const {
  emit("agent:error", to_json(error));
}

void OrvaneMind::report_nothing_can_serve(ReplyLanguage language) const {
  emit_error(AgentError::of(AgentErrorKind::NoServiceCanAnswer, language));
}

void OrvaneMind::report_nothing_reachable(ReplyLanguage language) const {
  base::log::warn(kMindTarget, "[mind] no VEXA service in the catalog — reporting the turn as unreachable");
  emit_error(AgentError::of(AgentErrorKind::ServicesUnreachable, language));
}

void OrvaneMind::report_no_connected_account(ReplyLanguage language) const {
  base::log::info(kMindTarget,
                  "[mind] Demo Mode is off and only demonstration services could have served this turn "
                  "— reporting it as nothing connected");
  emit_error(AgentError::of(AgentErrorKind::NoConnectedAccount, language));
}

// Lists each registered service on a line of its own, under the read lock. With an empty registry
// the heading is left out as well, so the model is not shown an empty list.
asio::awaitable<std::string> OrvaneMind::build_persona(ReplyLanguage language) {
  std::string base = fmt::format("{}\n{}", PERSONA, language_block(language));
  auto reg = registry;
  auto read = co_await reg->lock.read();
  if (reg->value.empty()) co_return base;
  std::string lines;
  for (const auto& [id, e] : reg->value.entries()) {
    std::string summary;
    // Hints may be any JSON value, so the lookup is made only on an object. The same test is
    // repeated before the iterators are compared.
    auto d = e->hints.is_object() ? e->hints.find("description") : e->hints.end();
    if (e->hints.is_object() && d != e->hints.end() && d->is_string()) {
      const auto& text = d->get_ref<const std::string&>();
      // Cuts at the first dot: "Plays music. Has radio." gives "Plays music". Without a dot, find
      // returns npos and the whole text stays.
      summary = std::string(base::unicode::trim(std::string_view(text).substr(0, text.find('.'))));
    } else {
      summary = fmt::format("{} ({})", e->name, e->category);
    }
    if (!lines.empty()) lines += "\n";
    lines += fmt::format("- {}: {}", e->name, summary);
  }
  co_return fmt::format("{}\n\nYour connected services:\n{}", base, lines);
}

// Leaves out the newest entry, which is the message being answered: process() calls remember()
// before anything reads the history. A first message therefore has no context.
asio::awaitable<std::string> OrvaneMind::get_history_context() {
  auto h = history;
  auto read = co_await h->lock.read();
  const auto& all = h->value;
  if (all.size() <= 1) co_return std::string();
  size_t end = all.size() - 1;
  // With 10 messages kept, end is 9 and begin is 4, so entries 4 to 8 are shown, oldest first.
  // With 3 kept, end is 2 and begin stays 0.
  size_t begin = end > kHistoryShown ? end - kHistoryShown : 0;
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (!out.empty()) out += "\n";
    out += "- " + all[i];
  }
  co_return out;
}

asio::awaitable<void> OrvaneMind::remember(std::string message) {
  auto h = history;
  auto write = co_await h->lock.write();
  h->value.push_back(std::move(message));
  // One message is added per call, so dropping one from the front is enough to hold the limit.
  if (h->value.size() > kHistoryKept) h->value.erase(h->value.begin());
}

// The history and the service names go into the system prompt, and the message alone is the user's
// part. No results are on screen, so an empty completion turns into a failed reply.
asio::awaitable<void> OrvaneMind::process_conversation_with_history(std::string message, ReplyLanguage language) {
  auto history_text = co_await get_history_context();
  std::string services;
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    for (const auto& [id, e] : reg->value.entries()) {
      if (!services.empty()) services += ", ";
      services += fmt::format("{} ({})", e->name, e->category);
    }
  }
  std::string services_line = services.empty() ? "No services connected yet." : "Connected services: " + services;
  std::string history_block = history_text.empty() ? "" : "\n\nPrevious user messages:\n" + history_text;
  std::string system =
      fmt::format("{}\n{}\n\n{}{}{}", PERSONA, language_block(language), services_line, history_block, GREETING_RULES);
  auto reply = co_await call_byok_openrouter(std::move(system), std::move(message), language, false);
  emit_response_with_usage(reply);
}

// Three outcomes, tested in this order: no items anywhere, items without a panel, and a written
// reply. The first two end in an agent error and spend no completion.
asio::awaitable<void> OrvaneMind::process_matched_services(std::vector<EntryPtr> services, std::string query,
                                                           std::string message, ReplyLanguage language,
                                                           std::optional<Json> routing_usage) {
  // Taken before the services are queried, so the time reported with the usage covers them as well
  // as the model.
  auto started = Clock::now();
  auto answers = co_await query_matched_services(services, query, std::string(code(language)));
  bool any_items = false;
  std::vector<std::string> undelivered;
  for (const auto& a : answers) {
    any_items = any_items || first_item_list(a.data);
    if (a.undelivered) undelivered.push_back(a.entry->id);
  }
  if (!any_items) {
    base::log::info(kMindTarget, fmt::format("[mind] {} service(s) answered with no items for a query of {} "
                                             "characters — reporting the turn rather than composing a reply",
                                             services.size(), char_count(query)));
    emit_error(AgentError::of(AgentErrorKind::NothingFound, language));
    co_return;
  }
  // One undelivered answer is enough to stop the turn, even if the other services' panels were
  // shown.
  if (!undelivered.empty()) {
    std::string ids;
    for (const auto& id : undelivered) ids += (ids.empty() ? "" : ", ") + id;
    base::log::error(kMindTarget, fmt::format("[mind] reporting the turn as unshown — no panel for: {}", ids));
    emit_error(AgentError::of(AgentErrorKind::ResultsNotShown, language));
    co_return;
  }
  co_await write_service_reply(std::move(answers), std::move(query), std::move(message), language,
                               std::move(routing_usage), started);
}

// The service data travels in the user's part of the completion and the persona in the system
// part. Panels are already shown, so an empty completion gets the panels text instead of failing.
asio::awaitable<void> OrvaneMind::write_service_reply(std::vector<ClassifiedAnswer> answers, std::string query,
                                                      std::string message, ReplyLanguage language,
                                                      std::optional<Json> routing_usage, Clock::time_point started) {
  auto history_text = co_await get_history_context();
  auto prompt = service_reply_prompt(answers, query, message, history_text, language_block(language));
  auto persona = co_await build_persona(language);
  auto reply = co_await call_byok_openrouter(std::move(persona), std::move(prompt), language, true);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // A negative duration would wrap to a huge number in the unsigned cast, hence the clamp at 0. A
  // reply without usage stays without it.
  if (reply.usage)
    reply.usage = service_usage(std::move(*reply.usage), routing_usage, answers, query,
                                static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)));
  emit_response_with_usage(reply);
}

// The returned result is a success on each path here; what went wrong for the user is told through
// agent error events. A caller cannot learn from the result whether the turn was answered.
asio::awaitable<base::Result<void, MindError>> OrvaneMind::process(UnifiedInput input, std::string mode,
                                                                   ReplyLanguage language, bool refresh,
                                                                   bool demo_mode) {
  using K = RouteOutcome::Kind;
  // Refers into the coroutine's own parameter, so it stays valid across the awaits below.
  const std::string& message = input.text;
  base::log::debug(kMindTarget, fmt::format("[mind] input: {} (mode={}, language={}, demo_mode={})", message, mode,
                                            code(language), demo_mode));
  // Must come before routing and answering, since get_history_context takes the last entry to be
  // this message. Web turns are remembered too.
  co_await remember(message);
  if (mode == "web") {
    co_await process_web_search(message, language);
    co_return base::Result<void, MindError>{};
  }
  auto outcome = co_await route_turn(message, demo_mode);
  switch (outcome.kind) {
    case K::NothingReachable:
      report_nothing_reachable(language);
      co_return base::Result<void, MindError>{};
    case K::Conversation:
      co_await process_conversation_with_history(message, language);
      co_return base::Result<void, MindError>{};
    case K::Unanswerable:
      report_nothing_can_serve(language);
      co_return base::Result<void, MindError>{};
    case K::NoConnectedAccount:
      report_no_connected_account(language);
      co_return base::Result<void, MindError>{};
    case K::Services:
      break;
  }
  co_await ensure_auth();
  // Refreshing finishes before the lookup, so the entries used below are resolved afterwards.
  if (refresh) co_await refresh_manifests(outcome.services);
  auto entries = co_await resolve_services(outcome.services);
  // Routing already knew the demo setting, but the registry can change before the lookup, so
  // demonstration services are filtered once more. Of three entries with one demonstration, two
  // are kept and `withheld` is 1.
  size_t withheld = 0;
  if (!demo_mode) {
    std::vector<EntryPtr> kept;
    for (auto& e : entries) {
      if (e->carries_demonstration_data())
        ++withheld;
      else
        kept.push_back(std::move(e));
    }
    entries = std::move(kept);
  }
  if (!entries.empty()) {
    co_await process_matched_services(std::move(entries), outcome.query, message, language,
                                      std::move(outcome.plan_usage));
    co_return base::Result<void, MindError>{};
  }
  // No entry is left here. A count above 0 means that the lookup found only demonstration
  // services; 0 means that it found none.
  if (withheld > 0) {
    base::log::warn(kMindTarget, fmt::format("[mind] {} routed service(s) became non-routable between routing and "
                                             "lookup with Demo Mode off — reporting nothing connected",
                                             withheld));
    report_no_connected_account(language);
  } else {
    base::log::warn(kMindTarget,
                    "[mind] every routed service vanished from the registry between routing and lookup "
                    "— reporting the turn rather than answering it as chat");
    report_nothing_can_serve(language);
  }
  co_return base::Result<void, MindError>{};
}

}  // namespace agent_runtime
