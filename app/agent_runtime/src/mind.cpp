/*
 * Keeps a catalogue of VEXA services and turns a user's query into answers from them. Discovery
 * restores the cached catalogue, probes known addresses for manifests, puts the parsed entries in
 * the shared registry and saves them to disk. A turn picks ids from the registry, resolves them to
 * shared entries, queries those through run_all, classifies the language of the answers, looks up
 * marks and emits the results to the panel. ensure_auth fills the token that
 * query_matched_services copies, so it has to run before it. Registry locks are held for lookups
 * and merges, not while a request is under way.
 */
#include "agent_runtime/mind.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

#include "agent_runtime/manifest.h"
#include "agent_runtime/registry_store.h"
#include "agent_runtime/run_all.h"
#include "base/async_http.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "identity_broker/device.h"
#include "identity_broker/gateway.h"
#include "identity_broker/keystore.h"
#include "vexa_client/browse.h"
#include "vexa_client/client.h"

#ifndef ORVANE_GATEWAY_DEFAULT
// A build may define its own default; ORVANE_GATEWAY_URL in the environment overrides it at run
// time.
#define ORVANE_GATEWAY_DEFAULT "https://gateway.orvane.app"
#endif

namespace agent_runtime {

namespace {
constexpr const char* kDiscoveryTarget = "orvane_desktop::agent_runtime::discovery";
constexpr const char* kRegistryTarget = "orvane_desktop::agent_runtime::registry";
constexpr const char* kDemoEmail = "demo@brisa.orvane.app";
constexpr std::chrono::seconds kProbeTimeout{10};
constexpr std::chrono::seconds kMarkTimeout{3};
constexpr std::chrono::seconds kQueryTimeout{5};
// Measured from the start of query_service, search included, and checked only before a feed
// request begins. A request begun at 29 seconds still gets its own kQueryTimeout, so a service can
// run somewhat past the window.
constexpr std::chrono::seconds kFeedWindow{30};
constexpr const char* kMarkTarget = "orvane_desktop::agent_runtime::mark";

// The result serves as the registry's base_url and is compared as plain text, so discover_domain
// has to build it the same way for the lookup and for the insert.
std::string service_url_of(const std::string& domain) {
  if (domain.starts_with("http://") || domain.starts_with("https://")) return domain;
  return "https://" + domain;
}

// One byte outside tab and 0x20 to 0x7e rejects the whole text, and fetch_service_json then treats
// the Content-Language header as absent. Empty text passes.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

// A feed is a GET endpoint that can be called as it stands, so paths with the placeholders `:id`
// or `:cat` are out. The words are matched anywhere in the path, not as whole segments.
bool is_feed(const VexaEndpoint& ep) {
  if (ep.method != "GET") return false;
  for (auto word : {"auth", ":id", ":cat", "search", "stream"})
    if (ep.path.text().find(word) != std::string::npos) return false;
  return true;
}

// A free id, or one already held by the same base_url, counts as available, so a service can
// replace its own entry. The caller must hold the registry lock until it has acted on the answer.
bool held_by_other(const ServiceRegistry& registry, const std::string& id, const std::string& base_url) {
  const auto* held = registry.find(id);
  return held && held->base_url != base_url;
}
}  // namespace

// Accepts https for any host and plain http for the loopback names alone; a URL that does not
// parse is refused. ensure_auth asks this before it sends the account, and fetch_service_json
// before it adds the bearer token.
bool may_carry_secret(std::string_view url) {
  auto u = base::url::Url::parse(url);
  if (!u) return false;
  if (u->scheme() == "https") return true;
  if (u->scheme() != "http") return false;
  auto host = u->host();
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// The callback returns a text to refuse a hop and nullopt to allow it. Each target is compared
// with visited.front(), where the chain began, and not with the latest hop. Opaque origins are
// refused because they identify no host that could be compared.
base::http::RedirectPolicy same_origin_redirects() {
  return [](const std::string& target, const std::vector<std::string>& visited) -> std::optional<std::string> {
    auto to = base::url::Url::parse(target);
    auto from = base::url::Url::parse(visited.front());
    if (!to || !from || to->origin().opaque || !(to->origin() == from->origin()))
      return fmt::format("redirect to {} leaves the origin", target);
    return std::nullopt;
  };
}

// Without the test variable only registry_path is set here; the constructor then supplies the
// client, the secret store and the device id lookup itself. An empty variable counts as unset.
MindOptions MindOptions::from_environment() {
  MindOptions options;
  options.registry_path = default_registry_path();
  // Tests of the whole program point the provider at a loopback stand-in.
  if (const char* test_url = std::getenv("ORVANE_TEST_OPENROUTER_URL"); test_url && *test_url) {
    base::log::warn(kMindTarget, fmt::format("[mind] ORVANE_TEST_OPENROUTER_URL is set: OpenRouter calls go to {} "
                                             "(a test setting)",
                                             test_url));
    // One store goes both to the client and, through the options, to the mind, so the two read the
    // same secrets. The client must therefore be built after this line.
    options.secrets = identity_broker::keystore::SecretStore::system();
    llm_client::ClientOptions client;
    client.base_urls[llm_client::Provider::OpenRouter] = test_url;
    options.llm = std::make_shared<const llm_client::LlmClient>(options.secrets, client);
  }
  return options;
}

// A caller may pass its own client, secret store or device id function; a missing one falls back
// to the system's. State used across suspension points sits in shared holders, so a coroutine can
// keep its own reference to it.
OrvaneMind::OrvaneMind(MindOptions options)
    : http(std::make_shared<base::http::ConnectionPool>()),
      registry(std::make_shared<Locked<ServiceRegistry>>()),
      discovery(std::make_shared<Discovery>()),
      registry_path(std::move(options.registry_path)),
      discovered_at(std::make_shared<Locked<std::optional<uint64_t>>>()),
      auth(std::make_shared<Locked<VexaAuth>>()),
      selected_model(std::make_shared<Locked<std::optional<std::string>>>()),
      history(std::make_shared<Locked<std::vector<std::string>>>()),
      llm(options.llm
              ? std::move(options.llm)
              : std::make_shared<const llm_client::LlmClient>(identity_broker::keystore::SecretStore::system())),
      marks(std::make_shared<Locked<std::unordered_map<std::string, ResolvedMark>>>()),
      config(options.config),
      secrets_(options.secrets ? std::move(options.secrets) : identity_broker::keystore::SecretStore::system()),
      clock_(std::move(options.clock)),
      guard_(std::move(options.guard)),
      emit_main_(std::move(options.emit_main)),
      device_id_(options.device_id ? std::move(options.device_id) : identity_broker::device::device_id),
      load_once_(std::make_shared<Once>()),
      save_lock_(std::make_shared<base::AsyncMutex>()) {
  base::log::debug(kMindTarget, "[mind] LLM routing via gateway");
  // Read once, at creation.
  const char* email = std::getenv("VEXA_USER_EMAIL");
  // Text that is not valid UTF-8 is treated like an unset variable, because the email later goes
  // into a JSON body, which has to be UTF-8.
  if (email && base::utf8::is_valid(email)) {
    auth->value.email = email;
  } else {
    auth->value.email = kDemoEmail;
    base::log::info(kMindTarget, "VEXA_USER_EMAIL not set, using Brisa demo account");
  }
}

// Reads the environment on each call. Trailing slashes are cut because callers append routes that
// begin with one. An unset, blank or badly encoded value gives the default, and so does `/`, which
// is empty once its slash is gone.
std::string OrvaneMind::gateway_url() {
  const char* raw = std::getenv("ORVANE_GATEWAY_URL");
  std::string_view value = raw && base::utf8::is_valid(raw) ? base::unicode::trim(raw) : std::string_view();
  while (value.ends_with('/')) value.remove_suffix(1);
  return value.empty() ? std::string(ORVANE_GATEWAY_DEFAULT) : std::string(value);
}

// Restores the cache file once. `done` is set before the file is read, so a failed read is not
// tried again. The lock is held to the end, so a second caller waits for the restored entries
// instead of going on without them.
asio::awaitable<void> OrvaneMind::load_registry() {
  auto once = load_once_;
  auto held = co_await once->lock.lock();
  if (once->done) co_return;
  once->done = true;
  if (!registry_path) co_return;
  auto read = [path = *registry_path] { return read_cache(path); };
  auto file = co_await base::blocking(std::move(read));
  if (!file) co_return;
  RestoreCounts counts;
  {
    // The copy is declared before the guard and so is destroyed after it: the lock still exists
    // when the guard releases it. The same pattern recurs wherever a lock is taken below.
    auto reg = registry;
    auto write = co_await reg->lock.write();
    counts = restore(reg->value, *file, unix_now());
  }
  // The file's time is taken over only if restore brought in at least one entry; otherwise
  // discovered_at stays as it was.
  if (counts.reference + counts.external > 0 && file->cached_at) {
    auto at = discovered_at;
    auto write = co_await at->lock.write();
    at->value = file->cached_at;
  }
}

// Sets discovered_at first, even when there is no path to write to, so connector_catalog can
// report the time. The same `now` goes into the file, so memory and disk agree after a restart.
asio::awaitable<void> OrvaneMind::save_registry() {
  uint64_t now = unix_now();
  {
    auto at = discovered_at;
    auto write = co_await at->lock.write();
    at->value = now;
  }
  if (!registry_path) co_return;
  // Held from the snapshot to the rename: a later snapshot is never
  // overwritten by an earlier one.
  auto serial = save_lock_;
  auto in_turn = co_await serial->lock();
  std::vector<std::pair<std::string, EntryPtr>> snapshot;
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    // An empty registry returns before the write, which leaves the existing cache file as it is.
    if (reg->value.empty()) co_return;
    snapshot = reg->value.snapshot();
  }
  // The lambda owns its path and snapshot, so the file is written without the registry lock and
  // other turns can go on changing the registry meanwhile.
  auto write = [path = *registry_path, snapshot = std::move(snapshot), now] { write_cache(path, snapshot, now); };
  co_await base::blocking(std::move(write));
}

// Reports a failed fetch as an empty Probe and not as an error, since one silent service must not
// stop a round. Only a refusal by the hop guard comes back with its text. `guarded` is meant for
// addresses that do not come from the built-in target lists.
asio::awaitable<Probe> OrvaneMind::probe_vexa(std::string base_url, bool guarded) {
  auto url = probe_url(base_url);
  base::log::debug(kDiscoveryTarget, fmt::format("[discovery] probing {}", url));
  base::http::Request request;
  request.url = url;
  request.timeout = kProbeTimeout;
  request.max_body = kMaxManifestBytes;
  request.redirect_policy = same_origin_redirects();
  request.skip_error_body = true;
  request.pool = http;
  if (guarded) {
    auto options = guard_;
    options.timeout = kProbeTimeout;
    // The request's timeout, the guard's timeout and the guard's deadline all come from
    // kProbeTimeout; change them together, or the guard may outlast the request it belongs to.
    request.hop_guard = vexa_client::page_fetch::guarded_hops(options, Clock::now() + kProbeTimeout);
  }
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) {
    const auto& e = answer.error();
    if (guarded && e.message.find("Refusing to fetch") != std::string::npos) {
      // A refusal is recognised by its wording, so this text has to match what the guard writes.
      // Whatever stands before it is cut: `x: Refusing to fetch y` becomes `Refusing to fetch y`.
      auto at = e.message.find("Refusing to fetch");
      co_return Probe{std::nullopt, e.message.substr(at)};
    }
    co_return Probe{};
  }
  co_return Probe{manifest_in_answer(base_url, answer->status, answer->body), std::nullopt};
}

// Runs one discovery round at a time. The lock is held across the cache load, the probes and the
// save, so a caller that arrives meanwhile waits and then finds the outcome recorded in `d`. After
// a failed round, may_retry decides when the next may start.
asio::awaitable<void> OrvaneMind::ensure_discovered() {
  auto state = discovery;
  auto held = co_await state->lock.lock();
  auto& d = state->value;
  if (d.discovered || !d.may_retry(clock_())) co_return;
  // The cache has to go in before the probe results, so that a fresh manifest replaces the cached
  // entry of the same id and not the reverse.
  if (!d.registry_loaded) {
    co_await load_registry();
    d.registry_loaded = true;
  }
  base::log::debug(kMindTarget, fmt::format("[mind] discovering VEXA services (attempt {})...", d.attempts + 1));

  auto references = reference_targets();
  auto bootstraps = bootstrap_targets();
  // An asio awaitable does not start until it is awaited, so these loops only collect work for
  // run_all. probe_vexa takes its address by value because the frame outlives the expression that
  // made it.
  std::vector<asio::awaitable<Probe>> probes;
  for (const auto& t : references) probes.push_back(probe_vexa(t.base_url, false));
  for (const auto& origin : bootstraps) probes.push_back(probe_vexa(origin, false));
  auto found = co_await run_all(std::move(probes));

  std::vector<VexaServiceEntry> reference_entries, bootstrap_entries;
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i] || !found[i]->manifest) continue;
    // Results are told apart by index, references first and bootstraps after them. With 5
    // references, result 7 belongs to bootstraps[7 - 5], the third one. The order of the two push
    // loops above must stay the same.
    if (i < references.size()) {
      reference_entries.push_back(
          parse_manifest(references[i].name, references[i].base_url, *found[i]->manifest, ServiceSource::Brisa));
    } else {
      const auto& origin = bootstraps[i - references.size()];
      // A reference service gets the id fixed in the target list. For a bootstrap the id is worked
      // out from the manifest and the slug of its origin, so it can differ from one round to the
      // next.
      auto id = resolve_external_service_id(*found[i]->manifest, domain_slug(origin));
      bootstrap_entries.push_back(parse_manifest(id, origin, *found[i]->manifest, ServiceSource::External));
    }
  }
  size_t reached = reference_entries.size() + bootstrap_entries.size();
  size_t total = 0, external = 0;
  {
    auto reg = registry;
    auto write = co_await reg->lock.write();
    for (auto& e : reference_entries) {
      base::log::debug(kRegistryTarget, fmt::format("[registry] + {} ({}) — {} keywords, {} endpoints", e.id,
                                                    e.category, e.keywords.size(), e.endpoints.size()));
      // Copied first because `e` is moved in the same call, and the order in which arguments are
      // evaluated is not fixed.
      auto id = e.id;
      reg->value.insert(id, std::move(e));
    }
    for (auto& e : bootstrap_entries) {
      base::log::debug(kRegistryTarget,
                       fmt::format("[registry] + {} ({}) via bootstrap {} — {} keywords, {} endpoints", e.id,
                                   e.category, e.base_url, e.keywords.size(), e.endpoints.size()));
      // The service may have been cached under another id. Entries with the same base_url and a
      // different id are erased, or one service would appear twice. The ids are collected first
      // because erasing inside the loop could invalidate the iteration.
      std::vector<std::string> older;
      for (const auto& [id, held] : reg->value.entries())
        if (held->base_url == e.base_url && id != e.id) older.push_back(id);
      for (const auto& id : older) reg->value.erase(id);
      auto id = e.id;
      reg->value.insert(id, std::move(e));
    }
    total = reg->value.size();
    for (const auto& [id, held] : reg->value.entries()) external += held->source == ServiceSource::External;
  }
  // One service reached is enough to end discovery and clear the retry state. A round that reached
  // none records its count and time for may_retry and saves nothing, so the cache file keeps its
  // earlier time.
  if (reached > 0) {
    d.discovered = true;
    d.attempts = 0;
    d.last_attempt.reset();
    base::log::debug(kMindTarget, fmt::format("[mind] registry: {} services ({} external), {} reached this round",
                                              total, external, reached));
    co_await save_registry();
  } else {
    d.attempts += 1;
    d.last_attempt = clock_();
    base::log::warn(kMindTarget, fmt::format("[mind] discovery round {} reached no VEXA service — {} cached "
                                             "service(s) to route with, retrying on a later turn",
                                             d.attempts, total));
  }
}

// True means the service is registered, now or from before; false means no manifest was found; an
// error carries a text for a refused domain, a refused fetch or an id conflict. The domain is
// validated before it is looked up or probed.
asio::awaitable<base::Result<bool>> OrvaneMind::discover_domain(std::string domain) {
  if (auto refusal = vexa_client::browse::validate_public_domain(domain)) co_return base::fail(*refusal);
  auto service_url = service_url_of(domain);
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    // Compared by base_url because the id is not known until the manifest has been read.
    for (const auto& [id, held] : reg->value.entries())
      if (held->base_url == service_url) {
        base::log::debug(kDiscoveryTarget, fmt::format("[discovery] {} already registered", domain));
        co_return true;
      }
  }
  // The save below writes the whole catalogue: what only the file holds must be in it.
  co_await load_registry();
  auto probe = co_await probe_vexa(service_url, true);
  if (probe.refused) co_return base::fail(*probe.refused);
  if (!probe.manifest) {
    base::log::debug(kDiscoveryTarget, fmt::format("[discovery] {} — no VEXA manifest found", domain));
    co_return false;
  }
  auto slug = domain_slug(domain);
  auto declared = resolve_external_service_id(*probe.manifest, slug);
  {
    auto reg = registry;
    auto write = co_await reg->lock.write();
    // An id another service holds is not taken over.
    std::string id = declared;
    // The id from the manifest is tried first, then the domain's slug; if other services hold
    // both, nothing is registered. The checks and the insert share one write lock, so no other
    // coroutine can take the id between them.
    if (held_by_other(reg->value, id, service_url)) id = slug;
    if (held_by_other(reg->value, id, service_url))
      co_return base::fail(fmt::format("another service is already registered as '{}'", id));
    auto entry = parse_manifest(id, service_url, *probe.manifest, ServiceSource::External);
    base::log::debug(kDiscoveryTarget, fmt::format("[discovery] ✓ registered {} as '{}' ({}) — {} endpoints", domain,
                                                   id, entry.category, entry.endpoints.size()));
    reg->value.insert(id, std::move(entry));
  }
  co_await save_registry();
  co_return true;
}

// Unknown ids are skipped, and an entry whose probe brings no manifest stays as it was. Id,
// address and source are carried over from the held entry, so a manifest read here cannot rename a
// service or change its source.
asio::awaitable<void> OrvaneMind::refresh_manifests(std::vector<std::string> ids) {
  std::vector<std::tuple<std::string, std::string, ServiceSource>> targets;
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    for (const auto& id : ids)
      if (const auto* held = reg->value.find(id)) targets.emplace_back(id, held->base_url, held->source);
  }
  if (targets.empty()) co_return;
  std::vector<asio::awaitable<Probe>> probes;
  for (const auto& [id, base_url, source] : targets)
    probes.push_back(probe_vexa(base_url, source == ServiceSource::External));
  // found[i] is matched to targets[i] by index, so `targets` must not change between here and the
  // merge.
  auto found = co_await run_all(std::move(probes));
  size_t replaced = 0;
  {
    auto reg = registry;
    auto write = co_await reg->lock.write();
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!found[i] || !found[i]->manifest) continue;
      const auto& [id, base_url, source] = targets[i];
      auto entry = parse_manifest(id, base_url, *found[i]->manifest, source);
      base::log::debug(kRegistryTarget, fmt::format("[registry] refreshed {} — manifest re-read on request ({} "
                                                    "endpoints)",
                                                    id, entry.endpoints.size()));
      reg->value.insert(id, std::move(entry));
      ++replaced;
    }
  }
  // Saving also moves discovered_at to the present, so a refresh that replaced nothing leaves that
  // time alone.
  if (replaced > 0) co_await save_registry();
}

// Builds the POST without sending it; the caller adds its own timeout and size limit. `route` must
// begin with a slash, since gateway_url cuts trailing ones. When sign() gives no signature, the
// request simply goes without that header.
asio::awaitable<base::http::Request> OrvaneMind::gateway_request(std::string route, const Json& body) {
  base::http::Request request;
  request.method = "POST";
  request.url = gateway_url() + route;
  request.redirect_policy = same_origin_redirects();
  request.pool = http;
  request.headers.emplace_back("Content-Type", "application/json");
  // The function is copied into the lambda, so the blocking work does not reach back into this
  // object.
  auto device = [id = device_id_] { return id(); };
  auto device_id = co_await base::blocking(std::move(device));
  request.headers.emplace_back("X-Orvane-Device-Id", std::move(device_id));
  if (auto sig = identity_broker::gateway::sign()) request.headers.emplace_back("X-Gateway-Sig", *sig);
  request.body = base::json::dump(body);
  co_return request;
}

// entry->mark must be set, as it is dereferenced unchecked; mark_url tests it first. The by-value
// pointer keeps `mark` valid across the awaits. A failure along the way is logged at debug level
// and gives nullopt, because a service can be shown without its mark.
asio::awaitable<std::optional<std::string>> OrvaneMind::ask_gateway_for_mark(EntryPtr entry) {
  const auto& mark = *entry->mark;
  auto gateway = gateway_url();
  auto body = mark_request(*entry, mark);
  auto request = co_await gateway_request("/v1/mark/resolve", body);
  request.timeout = kMarkTimeout;
  request.max_body = kMaxSmallAnswerBytes;
  request.skip_error_body = true;
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) {
    auto text = answer.error().kind == base::http::ErrorKind::TooLarge
                    ? fmt::format("the answer is larger than {} bytes", kMaxSmallAnswerBytes)
                    : answer.error().message;
    base::log::debug(kMarkTarget, fmt::format("[mark] {} — gateway unreachable, no mark: {}", entry->id, text));
    co_return std::nullopt;
  }
  if (answer->status < 200 || answer->status > 299) {
    base::log::debug(kMarkTarget, fmt::format("[mark] {} — gateway answered {}", entry->id,
                                              vexa_client::page_fetch::status_text(answer->status)));
    co_return std::nullopt;
  }
  auto read = read_mark_answer(answer->body);
  if (!read) {
    base::log::debug(kMarkTarget, fmt::format("[mark] {} — unreadable resolve body: {}", entry->id, read.error()));
    co_return std::nullopt;
  }
  // A refusal wins even if the same answer also carries a URL.
  if (read->refused) {
    base::log::debug(kMarkTarget, fmt::format("[mark] {} — gateway refused the mark: {}", entry->id, *read->refused));
    co_return std::nullopt;
  }
  // A missing mark_url becomes empty text, which absolute_mark_url turns into nullopt.
  auto url = absolute_mark_url(gateway, read->mark_url.value_or(""));
  if (!url)
    base::log::debug(kMarkTarget, fmt::format("[mark] {} — resolve answered neither a URL nor a refusal", entry->id));
  co_return url;
}

// Remembers one result per service id, valid as long as hints_version stays the same; a changed
// version asks again and overwrites it. A nullopt is remembered too, so the gateway is not asked
// on each turn about a service without a mark. The lock is not held during the request, so two
// callers may both ask, and the later write stands.
asio::awaitable<std::optional<std::string>> OrvaneMind::mark_url(EntryPtr entry) {
  if (!entry || !entry->mark) co_return std::nullopt;
  auto remembered = marks;
  {
    auto read = co_await remembered->lock.read();
    auto it = remembered->value.find(entry->id);
    if (it != remembered->value.end() && it->second.hints_version == entry->mark->hints_version)
      co_return it->second.url;
  }
  auto url = co_await ask_gateway_for_mark(entry);
  {
    auto write = co_await remembered->lock.write();
    remembered->value[entry->id] = ResolvedMark{entry->mark->hints_version, url};
  }
  co_return url;
}

asio::awaitable<std::unordered_map<std::string, std::string>> OrvaneMind::resolve_marks(std::vector<EntryPtr> entries) {
  std::vector<asio::awaitable<std::optional<std::string>>> asks;
  for (const auto& e : entries) asks.push_back(mark_url(e));
  auto urls = co_await run_all(std::move(asks));
  std::unordered_map<std::string, std::string> out;
  // There are two layers of optional: the outer is empty when the run gave no result, the inner
  // when the service has no mark. Either way the id is left out of the map.
  for (size_t i = 0; i < entries.size(); ++i)
    if (urls[i] && *urls[i]) out[entries[i]->id] = **urls[i];
  co_return out;
}

// Returns ids and not the matched pointers, because the registry may replace or erase those
// entries once the lock is released. Outside demo mode, services that carry demonstration data are
// left out.
asio::awaitable<std::vector<std::string>> OrvaneMind::keyword_services(std::string message, bool demo_mode) {
  auto reg = registry;
  auto read = co_await reg->lock.read();
  std::vector<std::string> ids;
  for (const auto* e : reg->value.match_services(message))
    if (demo_mode || !e->carries_demonstration_data()) ids.push_back(e->id);
  co_return ids;
}

asio::awaitable<std::vector<std::string>> OrvaneMind::searchable_services(bool demo_mode) {
  auto reg = registry;
  auto read = co_await reg->lock.read();
  std::vector<std::string> ids;
  for (const auto& [id, e] : reg->value.entries())
    if (e->search && (demo_mode || !e->carries_demonstration_data())) ids.push_back(e->id);
  co_return ids;
}

// The wider list of services with a search endpoint is used only when no keyword matches. Both
// steps apply the same demo filter.
asio::awaitable<std::vector<std::string>> OrvaneMind::salvage_services(std::string message, bool demo_mode) {
  auto matched = co_await keyword_services(std::move(message), demo_mode);
  if (!matched.empty()) co_return matched;
  co_return co_await searchable_services(demo_mode);
}

// Picks the first name, in reference_names order, whose entry has `auth` in an endpoint path. The
// source test keeps the account from going to an external service registered under a reference
// name. If none fits, as before discovery, the first reference's own address is used.
asio::awaitable<std::string> OrvaneMind::auth_base_url() {
  auto reg = registry;
  auto read = co_await reg->lock.read();
  for (auto name : reference_names()) {
    const auto* e = reg->value.find(std::string(name));
    if (!e || e->source != ServiceSource::Brisa) continue;
    for (const auto& ep : e->endpoints)
      if (ep.path.text().find("auth") != std::string::npos) co_return e->base_url;
  }
  co_return service_base_url(reference_names()[0]);
}

namespace {
constexpr const char* kAuthTarget = "orvane_desktop::agent_runtime::auth";
// In seconds, for a login answer without a usable expires_in.
constexpr uint64_t kDefaultLifetime = 3600;
constexpr const char* kRegisterRoute = "/vexa/v1/auth/register";
constexpr const char* kLoginRoute = "/vexa/v1/auth/login";

// POST of a JSON body; the answer's JSON whatever the status, or none.
asio::awaitable<std::optional<Json>> post_json(std::shared_ptr<base::http::ConnectionPool> pool, std::string url,
                                               Json body) {
  base::http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = base::json::dump(body);
  request.max_body = kMaxSmallAnswerBytes;
  // A redirect re-sends the body: it may not leave the origin.
  request.redirect_policy = same_origin_redirects();
  request.pool = std::move(pool);
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) co_return std::nullopt;
  auto json = base::json::parse(answer->body);
  if (!json) co_return std::nullopt;
  co_return std::move(*json);
}
}  // namespace

// Registers when there is no passkey yet, then logs in. It returns no error: after a failure the
// state keeps whatever token it had. The write lock is held over both requests, so
// query_matched_services waits here for the new token when it comes to copy it.
asio::awaitable<void> OrvaneMind::ensure_auth() {
  uint64_t now = unix_now();
  auto login = auth;
  {
    auto read = co_await login->lock.read();
    // Renews a minute early, so a token does not run out during a turn: at now = 1000, one that
    // ends at 1060 is renewed and one that ends at 1061 is kept.
    if (!login->value.token.empty() && login->value.expires_at > now + 60) co_return;
  }
  base::log::debug(kAuthTarget, "[auth] authenticating...");
  auto write = co_await login->lock.write();
  auto& state = login->value;
  // This takes the registry lock while the auth lock is held. Code that took the two in the other
  // order could deadlock with it.
  auto base = co_await auth_base_url();
  while (base.ends_with('/')) base.pop_back();
  if (!may_carry_secret(base)) {
    base::log::debug(kAuthTarget,
                     fmt::format("[auth] {} is neither https nor loopback — not sending the account", base));
    co_return;
  }
  // The passkey stays in the state after a failed login, so the next call goes straight to the
  // login step.
  if (state.passkey.empty()) {
    // Built before the co_await: g++ 12 cannot keep a braced JSON list in a coroutine frame.
    Json body = Json::object();
    body["email"] = state.email;
    auto answer = co_await post_json(http, base + kRegisterRoute, std::move(body));
    if (answer && answer->is_object())
      if (auto it = answer->find("passkey"); it != answer->end() && it->is_string()) {
        state.passkey = it->get<std::string>();
        base::log::debug(kAuthTarget, "[auth] registered — got session secret");
      }
  }
  if (state.passkey.empty()) {
    base::log::debug(kAuthTarget, "[auth] failed to get session secret");
    co_return;
  }
  Json body = Json::object();
  body["email"] = state.email;
  body["passkey"] = state.passkey;
  auto answer = co_await post_json(http, base + kLoginRoute, std::move(body));
  if (!answer || !answer->is_object()) co_return;
  auto token = answer->find("token");
  if (token == answer->end() || !token->is_string()) co_return;
  uint64_t lifetime = kDefaultLifetime;
  // A negative, fractional or non-numeric value leaves the default in place. The library stores
  // integers as signed or unsigned, so the sign is checked before the value is read as uint64_t.
  if (auto in = answer->find("expires_in"); in != answer->end() && in->is_number_integer())
    if (in->is_number_unsigned() || in->get<int64_t>() >= 0) lifetime = in->get<uint64_t>();
  state.token = token->get<std::string>();
  // Stops at UINT64_MAX instead of wrapping, since a wrapped sum would be small and the new token
  // would look expired at once. `now` dates from before the requests, so the recorded end comes
  // slightly early and not late.
  state.expires_at = lifetime > UINT64_MAX - now ? UINT64_MAX : now + lifetime;
  base::log::debug(kAuthTarget, fmt::format("[auth] logged in — token valid for {}s", lifetime));
}

// The shared pointers keep the entries alive after the lock is released, even if a refresh
// replaces them in the registry. Unknown ids are dropped, so positions in the result need not
// match those in `ids`.
asio::awaitable<std::vector<EntryPtr>> OrvaneMind::resolve_services(std::vector<std::string> ids) {
  auto reg = registry;
  auto read = co_await reg->lock.read();
  std::vector<EntryPtr> out;
  for (const auto& id : ids)
    if (auto e = reg->value.find_shared(id)) out.push_back(std::move(e));
  co_return out;
}

// The HTTP status is not consulted: a body that parses as JSON is returned along with its language
// header, and callers judge it by whether it holds an item list. A failed request and unreadable
// JSON both give nullopt.
asio::awaitable<std::optional<std::pair<Json, std::optional<std::string>>>> OrvaneMind::fetch_service_json(
    std::string url, std::optional<std::string> token,
    std::optional<vexa_client::language::LanguagePreference> preference,
    std::vector<vexa_client::language::LangTag> declared, bool guarded) {
  base::http::Request request;
  request.url = url;
  request.timeout = kQueryTimeout;
  request.max_body = kMaxAnswerBytes;
  request.redirect_policy = same_origin_redirects();
  request.pool = http;
  // For a URL that may not carry a secret, the token is left out and the request is still made.
  if (token && may_carry_secret(url)) request.headers.emplace_back("Authorization", "Bearer " + *token);
  request = vexa_client::client::with_accept_language(std::move(request), preference, declared);
  if (guarded) request.hop_guard = vexa_client::page_fetch::guarded_hops(guard_, Clock::now() + kQueryTimeout);
  auto answer = co_await base::http::fetch_async(std::move(request));
  if (!answer) co_return std::nullopt;
  std::optional<std::string> language;
  if (auto header = answer->header("Content-Language"); header && visible_ascii(*header)) language = *header;
  auto json = base::json::parse(answer->body);
  if (!json) co_return std::nullopt;
  co_return std::make_pair(std::move(*json), std::move(language));
}

// Tries the manifest's search endpoint, then the feeds in their declared order, and returns the
// first body that holds an item list. Finding nothing gives an empty object, not an error. The
// query `latest` goes straight to the feeds.
asio::awaitable<ServiceAnswer> OrvaneMind::query_service(
    EntryPtr entry, std::string query, std::string token,
    std::optional<vexa_client::language::LanguagePreference> preference) {
  auto started = clock_();
  auto declared = declared_languages(*entry).value_or(std::vector<vexa_client::language::LangTag>{});
  bool reference = entry->source == ServiceSource::Brisa;
  bool guarded = !reference;
  // Only a Brisa service receives the account's token. The others get none and are fetched through
  // the hop guard instead.
  std::optional<std::string> bearer = reference ? std::optional<std::string>(token) : std::nullopt;
  bool fallback = false;
  if (query != "latest" && entry->search) {
    auto url = vexa_client::endpoint::resolve(entry->base_url, entry->search->endpoint);
    if (!url) {
      base::log::warn(kMindTarget, fmt::format("[mind] {} search endpoint refused, not requested: {}", entry->id,
                                               url.error().message()));
    } else {
      // Set once a search is really attempted, so that a feed answer used in its place can be
      // marked as such. A refused search endpoint leaves it false.
      fallback = true;
      auto search_url = url->href() + "?" + base::url::serialize_form({{entry->search->param, query}});
      base::log::debug(kMindTarget, fmt::format("[mind] → {} search: {}", entry->id, search_url));
      auto body = co_await fetch_service_json(search_url, bearer, preference, declared, guarded);
      if (body) {
        if (const Json* items = first_item_list(body->first)) {
          base::log::debug(kMindTarget,
                           fmt::format("[mind] → {} ✓ {} items via manifest search", entry->id, items->size()));
          co_return ServiceAnswer{entry, std::move(body->first), std::move(body->second)};
        }
        base::log::debug(kMindTarget, fmt::format("[mind] → {} 0 results for '{}'", entry->id, query));
      }
    }
  }
  for (const auto& ep : entry->endpoints) {
    if (!is_feed(ep)) continue;
    if (clock_() - started >= kFeedWindow) break;  // a stalled service does not hold the turn without end
    auto url = vexa_client::endpoint::resolve(entry->base_url, ep.path);
    if (!url) {
      base::log::warn(kMindTarget, fmt::format("[mind] {} feed endpoint refused, not requested: {}", entry->id,
                                               url.error().message()));
      continue;
    }
    base::log::debug(kMindTarget, fmt::format("[mind] → {} feed: {}", entry->id, url->href()));
    auto body = co_await fetch_service_json(url->href(), bearer, preference, declared, guarded);
    if (!body) continue;
    if (const Json* items = first_item_list(body->first)) {
      // `items` points into body->first, so the count is taken before that object is changed and
      // moved.
      auto count = items->size();
      // Tells the reader of the answer that these are the latest items and not matches for the
      // query. Only an object can take the member; a bare array goes out unmarked.
      if (fallback && body->first.is_object()) body->first["_fallback_latest"] = true;
      base::log::debug(kMindTarget, fmt::format("[mind] → {} ✓ {} items via feed endpoint", entry->id, count));
      co_return ServiceAnswer{entry, std::move(body->first), std::move(body->second)};
    }
  }
  base::log::debug(kMindTarget, fmt::format("[mind] → {} no data found", entry->id));
  co_return ServiceAnswer{entry, Json::object(), std::nullopt};
}

// Returns one row per service in the order given, with or without items. It emits one
// `agent:searching` event, then one `agent:action_result` for each service that has items, after
// the marks are known.
asio::awaitable<std::vector<ClassifiedAnswer>> OrvaneMind::query_matched_services(std::vector<EntryPtr> services,
                                                                                  std::string query,
                                                                                  std::string reply_language) {
  std::vector<std::string> labels;
  Json ids = Json::array();
  for (const auto& s : services) {
    labels.push_back(fmt::format("\"{}({})\"", s->id, s->source == ServiceSource::Brisa ? "brisa" : "ext"));
    ids.push_back(s->id);
  }
  base::log::debug(kMindTarget, fmt::format("[mind] searching: [{}]", fmt::join(labels, ", ")));
  emit("agent:searching", Json{{"services", ids}, {"query", query}});
  std::string token;
  {
    auto login = auth;
    auto read = co_await login->lock.read();
    // Copied under the read lock, so the queries run without holding it and a later login does not
    // disturb them.
    token = login->value.token;
  }
  std::optional<vexa_client::language::LanguagePreference> preference;
  // A reply language that cannot be parsed leaves the preference empty, and the queries go ahead
  // without one.
  if (auto p = vexa_client::language::LanguagePreference::create(reply_language)) preference = *p;
  std::vector<asio::awaitable<ServiceAnswer>> asks;
  for (const auto& s : services) asks.push_back(query_service(s, query, token, preference));
  auto answers = co_await run_all(std::move(asks));

  std::vector<ClassifiedAnswer> classified;
  std::vector<EntryPtr> with_items;
  for (size_t i = 0; i < services.size(); ++i) {
    // A run without a result becomes an empty answer, which keeps one row per service.
    ServiceAnswer answer = answers[i] ? std::move(*answers[i]) : ServiceAnswer{services[i], Json::object(), {}};
    auto served = answer.content_language;
    // The Content-Language header comes first; a `lang` string in the body counts only when there
    // is no usable header.
    if (!served && answer.data.is_object())
      if (auto it = answer.data.find("lang"); it != answer.data.end() && it->is_string())
        served = it->get<std::string>();
    auto outcome = vexa_client::language::classify(preference, served, declared_languages(*answer.entry));
    if (outcome.kind == vexa_client::language::LanguageOutcome::Kind::Fallback ||
        outcome.kind == vexa_client::language::LanguageOutcome::Kind::Unsupported)
      base::log::debug(kMindTarget,
                       fmt::format("[mind] {} answered in another language: {}", answer.entry->id, outcome.debug()));
    // Has to come before the next line, which moves answer.data away.
    if (first_item_list(answer.data)) with_items.push_back(answer.entry);
    classified.push_back(ClassifiedAnswer{answer.entry, std::move(answer.data), outcome});
  }
  // Without items there is nothing to show, so no marks are looked up and no result event is sent.
  if (with_items.empty()) co_return classified;
  auto mark_urls = co_await resolve_marks(with_items);
  for (auto& a : classified) {
    const Json* items = first_item_list(a.data);
    if (!items) continue;
    // A body can hold items and an error text at once; it is still emitted, but marked as
    // unsuccessful.
    bool success = !(a.data.is_object() && a.data.contains("error") && a.data["error"].is_string());
    base::log::debug(kMindTarget, fmt::format("[mind] emitting {} → {} items", a.entry->id, items->size()));
    auto mark = mark_urls.find(a.entry->id);
    auto record = action_result_payload(*a.entry, a.data, success, a.language,
                                        mark == mark_urls.end() ? std::nullopt : std::optional(mark->second));
    // Each service gets its own event, so one that is not delivered affects only its own row. The
    // undelivered flag lets the caller know that the panel does not show these items.
    if (!emit("agent:action_result", Json{{"results", Json::array({std::move(record)})}})) {
      base::log::error(kMindTarget, fmt::format("[mind] {} fetched {} items and the panel event could not be "
                                                "delivered: {}",
                                                a.entry->id, items->size(), "no window took it"));
      a.undelivered = true;
    }
  }
  co_return classified;
}

asio::awaitable<ConnectorCatalog> OrvaneMind::connector_catalog() {
  // Has to finish before the discovery lock is taken below, because it takes that same lock
  // itself.
  co_await ensure_discovered();
  ConnectorCatalog catalog;
  {
    auto state = discovery;
    auto held = co_await state->lock.lock();
    catalog.reached = state->value.discovered;
  }
  {
    // The locks are taken one after another and not together, so a save in between can make this
    // time and the list of services come from different moments.
    auto at = discovered_at;
    auto read = co_await at->lock.read();
    catalog.discovered_at = at->value;
  }
  {
    auto reg = registry;
    auto read = co_await reg->lock.read();
    catalog.services.reserve(reg->value.size());
    for (const auto& [id, entry] : reg->value.entries()) catalog.services.push_back(as_connector(*entry));
  }
  // Sorted once the registry lock is released, since the rows are copies by then.
  sort_rows(catalog.services);
  co_return catalog;
}

// Shows the registry as it stands and does not start discovery as connector_catalog does, so an
// empty registry gives an empty array.
asio::awaitable<Json> OrvaneMind::list_services() {
  auto reg = registry;
  auto read = co_await reg->lock.read();
  Json out = Json::array();
  for (const auto& [id, entry] : reg->value.entries()) out.push_back(list_service_record(*entry));
  co_return out;
}

}  // namespace agent_runtime
