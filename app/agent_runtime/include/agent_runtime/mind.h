#pragma once
// The assistant's mind as far as data services go: the catalogue and its
// cache file, discovery and registration, the interface's catalogue and the
// remembered brand marks. One record for the whole run; every member that
// changes sits behind its own async lock.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_runtime/agent_error.h"
#include "agent_runtime/catalog.h"
#include "agent_runtime/completion.h"
#include "agent_runtime/config.h"
#include "agent_runtime/discovery.h"
#include "agent_runtime/entry.h"
#include "agent_runtime/input/normalizer.h"
#include "agent_runtime/language.h"
#include "agent_runtime/marks.h"
#include "agent_runtime/reply.h"
#include "agent_runtime/web.h"
#include "base/async_lock.h"
#include "base/http.h"
#include "base/result.h"
#include "llm_client/client.h"
#include "vexa_client/page_fetch.h"

namespace agent_runtime {

inline constexpr size_t kMaxManifestBytes = 2u << 20;
inline constexpr size_t kMaxAnswerBytes = 8u << 20;
inline constexpr size_t kMaxSmallAnswerBytes = 64u << 10;  // login and mark answers

template <class T>
struct Locked {
  base::AsyncRwLock lock;
  T value{};
};

struct VexaAuth {
  std::string email;
  std::string passkey;
  std::string token;
  uint64_t expires_at = 0;
};

// What a probe found. `refused`: the guarded fetch refused the name or an
// address before any request.
struct Probe {
  std::optional<Json> manifest;
  std::optional<std::string> refused;
};

struct MindOptions {
  // The cache file; none keeps the catalogue in memory only.
  std::optional<std::filesystem::path> registry_path;
  std::function<Clock::time_point()> clock = Clock::now;
  // Name and address checks for registered domains.
  vexa_client::page_fetch::Options guard;
  // The installation's device id sent to the gateway.
  std::function<std::string()> device_id;
  // Agent events, always to the main window; false when not delivered.
  // None drops them.
  std::function<bool(std::string_view event, const Json& payload)> emit_main;
  MindConfig config;
  // The secret store ("byok"/"openrouter"); none: the system's.
  std::shared_ptr<const identity_broker::keystore::SecretStore> secrets;
  // The provider client; none: one over `secrets`.
  std::shared_ptr<const llm_client::LlmClient> llm;
  // The cache file in the user's data folder.
  static MindOptions from_environment();
};

// What a data-service turn is.
struct RouteOutcome {
  enum class Kind { Services, NothingReachable, Conversation, Unanswerable, NoConnectedAccount };
  Kind kind = Kind::Unanswerable;
  std::vector<std::string> services;
  std::string query;
  std::optional<Json> plan_usage;
};

struct LlmPlan {
  bool is_conversation = false;
  std::vector<std::string> services;
  std::string query;
  std::optional<Json> plan_usage;
  // The fields in order.
  std::string debug() const;
};

// The plan in a routing reply (the span from its first "{" to its last "}",
// else the whole trimmed text), or the parser's error.
base::Result<LlmPlan> parse_plan(std::string_view reply);
// One "- id:{} name:{} ..." line per routable entry.
std::string routing_catalogue(const ServiceRegistry& registry, bool demo_mode);
// The user prompt of the routing call.
std::string routing_prompt(std::string_view catalogue, std::string_view history, std::string_view message);
extern const std::string_view ROUTER_SYSTEM_PROMPT;
extern const std::string_view ROUTING_RULES;

class OrvaneMind {
 public:
  explicit OrvaneMind(MindOptions options);
  OrvaneMind(const OrvaneMind&) = delete;
  OrvaneMind& operator=(const OrvaneMind&) = delete;

  // Members (shared handles: a task may hold one beyond a call).
  std::shared_ptr<base::http::ConnectionPool> http;
  std::shared_ptr<Locked<ServiceRegistry>> registry;
  struct Discovery {
    base::AsyncMutex lock;
    DiscoveryState value;
  };
  std::shared_ptr<Discovery> discovery;
  std::optional<std::filesystem::path> registry_path;
  std::shared_ptr<Locked<std::optional<uint64_t>>> discovered_at;
  std::shared_ptr<Locked<VexaAuth>> auth;
  std::shared_ptr<Locked<std::optional<std::string>>> selected_model;
  std::shared_ptr<Locked<std::vector<std::string>>> history;
  std::shared_ptr<const llm_client::LlmClient> llm;
  std::shared_ptr<Locked<std::unordered_map<std::string, ResolvedMark>>> marks;
  const MindConfig config;

  // "agent:searching", "agent:action_result", ...: to the main window only.
  // False when the event was not delivered.
  bool emit(std::string_view event, const Json& payload) const { return emit_main_ && emit_main_(event, payload); }

  static uint64_t unix_now() { return agent_runtime::unix_now(); }
  static std::string truncate_chars(std::string_view text, size_t n) { return agent_runtime::truncate_chars(text, n); }
  // ORVANE_GATEWAY_URL trimmed, without trailing '/'; the built-in gateway otherwise.
  static std::string gateway_url();

  // Restores the cache file once per process (also when called before any
  // discovery round: a registration must not drop what only the file holds).
  asio::awaitable<void> load_registry();
  // Writes the whole catalogue; saves run one at a time, each writing the
  // snapshot it took, so the file always ends with the latest catalogue.
  asio::awaitable<void> save_registry();

  // GET "{base}/.well-known/vexa.json" (10 s, at most 2 MiB, redirects only
  // within the origin); `guarded` adds the name and address checks.
  asio::awaitable<Probe> probe_vexa(std::string base_url, bool guarded);
  asio::awaitable<void> ensure_discovered();
  // "vexa_register_domain": true when registered (now or before), false when
  // no manifest answered; the domain check's or the guard's refusal as error.
  asio::awaitable<base::Result<bool>> discover_domain(std::string domain);
  asio::awaitable<void> refresh_manifests(std::vector<std::string> ids);

  // The entry's absolute mark URL: the remembered answer while the declared
  // hints version is unchanged, else the gateway's (remembered too, also
  // when it is none). Never fails.
  asio::awaitable<std::optional<std::string>> mark_url(EntryPtr entry);
  // All entries at once; the ids whose mark resolved.
  asio::awaitable<std::unordered_map<std::string, std::string>> resolve_marks(std::vector<EntryPtr> entries);
  // POST "{gateway}/v1/mark/resolve" (3 s, answer at most 64 KiB); every
  // failure is logged at debug level and answers none.
  asio::awaitable<std::optional<std::string>> ask_gateway_for_mark(EntryPtr entry);

  // Routing's plain selections. With Demo Mode off only entries that do not
  // carry demonstration data are kept.
  asio::awaitable<std::vector<std::string>> keyword_services(std::string message, bool demo_mode);
  asio::awaitable<std::vector<std::string>> searchable_services(bool demo_mode);
  // The keyword selection, else the searchable one.
  asio::awaitable<std::vector<std::string>> salvage_services(std::string message, bool demo_mode);

  // Registers once per run, then logs in whenever the token has 60 s or
  // less left. Best effort: failures only log. The account's secrets go only
  // over https or to loopback; answers over 64 KiB count as none.
  asio::awaitable<void> ensure_auth();
  // The first reference service (table order) with an "auth" endpoint, else
  // the first reference service's base URL. Takes the registry's read lock.
  asio::awaitable<std::string> auth_base_url();

  // Copies of the entries of `ids` that the registry holds, in order.
  asio::awaitable<std::vector<EntryPtr>> resolve_services(std::vector<std::string> ids);

  // One GET (5 s, at most 8 MiB, redirects only within the origin) read as
  // JSON with its Content-Language; none on any failure. The token goes only
  // over https or to loopback; `guarded` adds the name and address checks.
  asio::awaitable<std::optional<std::pair<Json, std::optional<std::string>>>> fetch_service_json(
      std::string url, std::optional<std::string> token,
      std::optional<vexa_client::language::LanguagePreference> preference,
      std::vector<vexa_client::language::LangTag> declared, bool guarded);
  // The search endpoint (unless the query is "latest"), then the GET feed
  // endpoints in order until one answers items; no new feed candidate once
  // 30 s have passed. The token goes to reference services only.
  asio::awaitable<ServiceAnswer> query_service(EntryPtr entry, std::string query, std::string token,
                                               std::optional<vexa_client::language::LanguagePreference> preference);
  // A turn's queries: "agent:searching", every service asked at once, the
  // answers classified, marks resolved, one "agent:action_result" per service
  // with items. Gives every classified answer, in the services' order.
  asio::awaitable<std::vector<ClassifiedAnswer>> query_matched_services(std::vector<EntryPtr> services,
                                                                        std::string query, std::string reply_language);
  // The queries, then one ending: "nothing_found" when no service had
  // items, "results_not_shown" when a results event was not delivered,
  // else the reply written from the data.
  asio::awaitable<void> process_matched_services(std::vector<EntryPtr> services, std::string query, std::string message,
                                                 ReplyLanguage language, std::optional<Json> routing_usage);
  asio::awaitable<void> write_service_reply(std::vector<ClassifiedAnswer> answers, std::string query,
                                            std::string message, ReplyLanguage language,
                                            std::optional<Json> routing_usage, Clock::time_point started);

  // Routing of a data-service turn.
  asio::awaitable<RouteOutcome> route_turn(std::string message, bool demo_mode);
  asio::awaitable<LlmPlan> ask_llm_for_plan(std::string message, bool demo_mode);
  asio::awaitable<LlmPlan> fallback_plan(std::string message, bool demo_mode);
  asio::awaitable<RouteOutcome> nothing_to_query(std::string message, bool demo_mode);

  // The reply system prompt: persona, LANGUAGE block, connected services.
  asio::awaitable<std::string> build_persona(ReplyLanguage language);
  // The earlier messages (up to five before the newest), one "- {}" line each.
  asio::awaitable<std::string> get_history_context();
  // Appends the message; keeps the newest ten.
  asio::awaitable<void> remember(std::string message);

  // One chat turn; every ending is an event. Never fails.
  asio::awaitable<base::Result<void, MindError>> process(UnifiedInput input, std::string mode, ReplyLanguage language,
                                                         bool refresh_manifests, bool demo_mode);
  asio::awaitable<void> process_conversation_with_history(std::string message, ReplyLanguage language);
  // A web turn: the user's own model when an OpenRouter key is stored, else
  // the gateway's operator tier.
  asio::awaitable<void> process_web_search(std::string message, ReplyLanguage language);
  asio::awaitable<void> web_turn_on_own_model(std::string model, std::string keyword_query, std::string message,
                                              ReplyLanguage language);
  asio::awaitable<void> web_turn_on_operator_tier(std::string message, std::string keyword_query,
                                                  std::optional<std::string> selected, bool keychain_fallback,
                                                  ReplyLanguage language);
  // POST "/v1/chat" / "/v1/web/search"; result items keep absolute http(s) URLs only.
  asio::awaitable<base::Result<WebAnswer, GatewaySearchFailure>> ask_gateway_to_search(std::string search_text,
                                                                                       ReplyLanguage language);
  asio::awaitable<base::Result<WebResults, GatewaySearchFailure>> ask_gateway_for_results(std::string query);
  // The planned query, else the keyword query. The words go to DEBUG only.
  asio::awaitable<std::string> plan_web_query(std::string model, std::string text);
  void emit_web_results(const std::vector<Json>& items) const;

  // "agent:token" then "agent:response"; a failed completion carries "failed": true.
  void emit_response_with_usage(const Completion& reply) const;
  void emit_error(const AgentError& error) const;
  void report_nothing_can_serve(ReplyLanguage language) const;
  void report_nothing_reachable(ReplyLanguage language) const;
  void report_no_connected_account(ReplyLanguage language) const;

  // Completions. `call_openrouter` tries the user's own OpenRouter key, then
  // (no key stored, or the store unreadable) the gateway's free tier; every
  // failure becomes a failed Completion naming its cause.
  asio::awaitable<Completion> call_openrouter(std::string model, std::string system, std::string user,
                                              std::optional<float> temperature, ReplyLanguage language);
  // The own-key call alone; an empty reply stays empty.
  asio::awaitable<base::Result<Completion, llm_client::LlmError>> openrouter_turn(std::string model, std::string system,
                                                                                  std::string user,
                                                                                  std::optional<float> temperature);
  // A chat reply on the selected model, no temperature. An empty reply is
  // the panels text when results are on the canvas, else a failed notice.
  asio::awaitable<Completion> call_byok_openrouter(std::string system, std::string user, ReplyLanguage language,
                                                   bool results_shown);
  // POST "/v1/llm" (30 s).
  asio::awaitable<Completion> call_orvane_gateway(std::string system, std::string user,
                                                  std::optional<float> temperature, ReplyLanguage language);
  // The selected model as a chat reply reads it: none for "gateway".
  asio::awaitable<std::optional<std::string>> chat_model();
  asio::awaitable<void> set_model(std::string id);
  asio::awaitable<void> clear_model();

  // A POST of `body` to the gateway's `route` with the device id and,
  // when one can be made, the signature.
  asio::awaitable<base::http::Request> gateway_request(std::string route, const Json& body);

  asio::awaitable<ConnectorCatalog> connector_catalog();
  // "vexa_list_services": one record per entry, under the registry's read lock.
  asio::awaitable<Json> list_services();

 private:
  std::shared_ptr<const identity_broker::keystore::SecretStore> secrets_;
  std::function<Clock::time_point()> clock_;
  vexa_client::page_fetch::Options guard_;
  std::function<bool(std::string_view, const Json&)> emit_main_;
  std::function<std::string()> device_id_;
  struct Once {
    base::AsyncMutex lock;
    bool done = false;
  };
  std::shared_ptr<Once> load_once_;
  std::shared_ptr<base::AsyncMutex> save_lock_;
};

// A token or passkey may go to `url`: https, or plain http to this machine.
bool may_carry_secret(std::string_view url);

// Refuses a redirect whose target's origin differs from the first URL's.
base::http::RedirectPolicy same_origin_redirects();

}  // namespace agent_runtime
