/*
 * Holds the live picture of the plugins and tells subscribers about changes. Each discovery round
 * scans the registry folder, marks vanished plugins absent, checks the manifests of new or
 * restarted ones and connects those that are paired. Connections report back through the status,
 * state and queue methods, which drop updates carrying an outdated generation. Pairings and live
 * entries have separate locks, and where a method needs both it releases the first before taking
 * the second. Events are sent after the entries lock is released, so a subscriber may call the
 * broker.
 */
#include "plugins/broker.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"

namespace plugins::broker {

namespace {

constexpr const char* kTarget = "orvane_plugins::broker";

// Equal as JSON values: member order does not count; an integer never equals
// a floating-point number. The plugin client reads states under base/json's
// depth cap, which bounds the recursion.
bool same_json(const Json& a, const Json& b) {
  bool a_float = a.is_number_float(), b_float = b.is_number_float();
  // Numbers are compared before the types, because the JSON library stores signed and unsigned
  // integers as different types: a signed 5 must equal an unsigned 5.
  if (a.is_number() && b.is_number()) {
    if (a_float != b_float) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Keys are unique, so equal sizes plus every key of `a` found in `b` mean the same set of
    // keys.
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !same_json(v, *it)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

std::optional<BrokerConfig> BrokerConfig::default_paths(std::string app_version) {
  auto data = base::paths::data_dir();
  auto registry = registry::default_dir();
  // Both folders are required; the fields not set below keep their defaults.
  if (!data || !registry) return std::nullopt;
  BrokerConfig c;
  c.registry_dir = *registry;
  c.base_dir = *data / "orvane" / "plugins";
  c.app_version = std::move(app_version);
  return c;
}

std::string_view event_name(const BrokerEvent& e) {
  // The cases follow the order of the variant's alternatives; reordering those would send events
  // under the wrong names.
  switch (e.index()) {
    case 0:
      return "plugin:presence";
    case 1:
      return "plugin:state";
    default:
      return "plugin:queue";
  }
}

Json event_payload(const BrokerEvent& e) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        Json o{{"pluginId", v.plugin_id}, {"type", to_string(v.type)}};
        if constexpr (std::is_same_v<T, PresenceEvent>) o["status"] = to_string(v.status);
        // A state that went away is sent as an explicit null, so the receiver can tell it must
        // clear its copy.
        if constexpr (std::is_same_v<T, StateEvent>) o["state"] = v.state ? *v.state : Json(nullptr);
        if constexpr (std::is_same_v<T, QueueEvent>) o["queue"] = v.queue;
        return o;
      },
      e);
}

// The task is taken out of the entry before it is aborted, so a second call finds nothing to stop.
// The callers below hold entries_mu, so abort must not wait for code that needs that lock.
void Entry::stop_conn() {
  if (!conn) return;
  auto task = std::move(*conn);
  conn.reset();
  if (task.abort) task.abort();
}

// Fails when the HTTP client can't be made. Each stored pairing gets an entry at once, without
// registry data or manifest, so paired plugins are listed before the first scan.
PResult<PluginBroker> PluginBroker::create(BrokerConfig config, std::shared_ptr<const vault::TokenVault> vault,
                                           Connector connector) {
  auto http = TRY(client::http_client());
  if (!connector) connector = runtime_connector();
  auto inner =
      std::make_shared<BrokerInner>(std::move(config), std::move(http), std::move(vault), std::move(connector));
  inner->paired = inner->store.load();
  for (const auto& [id, record] : inner->paired) {
    Entry e;
    e.plugin_type = parse_plugin_type(record.plugin_type);
    inner->entries.emplace(id, std::move(e));
  }
  return PluginBroker(std::move(inner));
}

const BrokerConfig& PluginBroker::config() const {
  return inner_->config;
}

void PluginBroker::subscribe(std::function<void(const BrokerEvent&)> sink) const {
  std::lock_guard lock(inner_->sinks_mu);
  inner_->sinks.push_back(std::move(sink));
}

namespace {
// The sinks are copied and called without the lock, so a sink may itself subscribe; the new one
// gets events from the next send on. They run on the thread that sends.
void send(BrokerInner& inner, const BrokerEvent& event) {
  std::vector<std::function<void(const BrokerEvent&)>> sinks;
  {
    std::lock_guard lock(inner.sinks_mu);
    sinks = inner.sinks;
  }
  for (const auto& sink : sinks) sink(event);
}
}  // namespace

void PluginBroker::emit_presence(const std::string& id, PluginType type, PluginStatus status) const {
  send(*inner_, PresenceEvent{id, type, status});
}

void PluginBroker::emit_state(const std::string& id, PluginType type, std::optional<Json> state) const {
  send(*inner_, StateEvent{id, type, std::move(state)});
}

void PluginBroker::emit_queue(const std::string& id, Json queue, uint64_t generation) const {
  PluginType type;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    // A queue from a replaced or stopped connection is dropped. Queues aren't stored, so nothing
    // else needs updating.
    if (it == inner_->entries.end() || !it->second.conn || it->second.conn_generation != generation) return;
    type = it->second.plugin_type;
  }
  send(*inner_, QueueEvent{id, type, std::move(queue)});
}

// True means the update was applied, not that the status changed. Without a generation it applies
// to whatever entry exists; with one, only while that connection is the current one.
bool PluginBroker::set_status(const std::string& id, PluginStatus status, std::optional<uint64_t> generation,
                              std::optional<std::string> message) const {
  PluginStatus old;
  PluginType type;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end()) return false;
    Entry& e = it->second;
    if (generation && (!e.conn || e.conn_generation != *generation)) return false;
    // The message is replaced even when the status stays the same, but then no event is sent.
    e.message = std::move(message);
    old = e.status;
    e.status = status;
    type = e.plugin_type;
  }
  if (old != status) emit_presence(id, type, status);
  return true;
}

// Stores the state and sends an event only when it differs from the one held, so a poll that
// returns the same state stays silent. Two missing states count as equal.
void PluginBroker::set_state(const std::string& id, std::optional<Json> state,
                             std::optional<uint64_t> generation) const {
  PluginType type;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end()) return;
    Entry& e = it->second;
    if (generation && (!e.conn || e.conn_generation != *generation)) return;
    bool same = !state && !e.state;
    if (state && e.state) same = same_json(*state, *e.state);
    if (same) return;
    // Copied here, because the event below takes the original.
    e.state = state;
    type = e.plugin_type;
  }
  emit_state(id, type, std::move(state));
}

// Lets a POST answer that is itself a state take effect at once, without waiting for the
// connection to deliver it. Such an answer is recognised by a "vexa_type" equal to the state
// schema of the declared type's contract.
void PluginBroker::maybe_update_state(const std::string& id, const manifest::PluginManifest& m,
                                      const manifest::ResolvedAction& action, const Json& result) const {
  const auto& contract = contracts::contract_for(m.declared_type());
  if (contract.state_schema.empty() || action.method != manifest::Method::POST) return;
  // For an answer that isn't an object the iterator is end(), so the check below fails without a
  // lookup by key.
  auto it = result.is_object() ? result.find("vexa_type") : result.end();
  if (it != result.end() && it->is_string() && it->get_ref<const std::string&>() == contract.state_schema)
    set_state(id, result, std::nullopt);
}

// The status is set without a generation, since the connection it could name has just been
// stopped. ensure_connected skips unauthorized entries, so later rounds don't try the refused
// token again.
void PluginBroker::unauthorized(const std::string& id) const {
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end()) it->second.stop_conn();
  }
  set_status(id, PluginStatus::unauthorized, std::nullopt, "the plugin no longer accepts Orvane's token");
}

// Stops the tasks only: entries and statuses stay as they are, and no events are sent.
void PluginBroker::shutdown() const {
  std::lock_guard lock(inner_->entries_mu);
  for (auto& [id, e] : inner_->entries) e.stop_conn();
}

// The tool name joins plugin and action, as in "plugin:demo:launch" for the launch of "demo". Only
// the error's code is logged, not its message.
void PluginBroker::audit(const std::string& id, const std::string& action, const std::string& via,
                         const std::optional<PluginError>& error) const {
  audit::AuditLine line{audit::now_millis(),
                        id,
                        fmt::format("plugin:{}:{}", id, action),
                        via,
                        !error,
                        error ? std::optional<std::string>(error->code()) : std::nullopt};
  inner_->audit_log.record(line);
}

// --- summaries -----------------------------------------------------------------

PResult<records::PluginSummary> PluginBroker::summary(const std::string& id) const {
  std::optional<paired::PairedRecord> record;
  {
    std::lock_guard lock(inner_->paired_mu);
    auto it = inner_->paired.find(id);
    if (it != inner_->paired.end()) record = it->second;
  }
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  // Either source is enough: a pairing without an entry still has a summary, and only an id
  // missing from both is unknown.
  if (it == inner_->entries.end() && !record) return base::unexpected(PluginError::unknown_plugin(id));
  std::optional<records::EntryView> view;
  if (it != inner_->entries.end()) {
    const Entry& e = it->second;
    view = records::EntryView{e.registry, e.manifest, e.status, e.plugin_type, e.message, e.gaps};
  }
  return records::summarize(id, view ? &*view : nullptr, record ? &*record : nullptr);
}

std::vector<records::PluginSummary> PluginBroker::list() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(inner_->entries_mu);
    for (const auto& [id, e] : inner_->entries) ids.push_back(id);
  }
  {
    std::lock_guard lock(inner_->paired_mu);
    for (const auto& [id, r] : inner_->paired)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  std::vector<records::PluginSummary> out;
  // summary() takes the locks itself, so they are released by now; a plugin that disappeared in
  // between is left out.
  for (const auto& id : ids)
    if (auto s = summary(id)) out.push_back(std::move(*s));
  return out;
}

PResult<std::optional<Json>> PluginBroker::state(const std::string& id) const {
  bool is_paired;
  {
    std::lock_guard lock(inner_->paired_mu);
    is_paired = inner_->paired.count(id) > 0;
  }
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  if (it != inner_->entries.end()) return it->second.state;
  // A paired plugin without an entry has no state, which is an answer and not an error.
  if (is_paired) return std::optional<Json>{};
  return base::unexpected(PluginError::unknown_plugin(id));
}

// Tells three refusals apart: no entry, an entry without a running process, and a running plugin
// whose manifest was not accepted. The last one repeats the reason verify stored, if any. The
// manifest is returned as a shared pointer, so a caller keeps its version while a later check
// replaces the entry's.
PResult<std::pair<uint16_t, std::shared_ptr<const manifest::PluginManifest>>> PluginBroker::present(
    const std::string& id) const {
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  if (it == inner_->entries.end()) return base::unexpected(PluginError::unknown_plugin(id));
  const Entry& e = it->second;
  if (!e.registry) return base::unexpected(PluginError::not_running(id));
  if (!e.manifest)
    return base::unexpected(
        PluginError::contract(e.message ? *e.message : fmt::format("{} has no valid manifest", id)));
  return std::pair{e.registry->port, e.manifest};
}

client::PluginClient PluginBroker::client(const std::string& id, uint16_t port) const {
  return client::PluginClient(id, inner_->loopback, port);
}

std::string PluginBroker::canonical_action(const std::string& id, const std::string& text) const {
  // Only text starting with "/" is taken as a path. When the plugin isn't present there is no
  // manifest to search, and the text is returned as given.
  if (text.empty() || text[0] != '/') return text;
  auto p = present(id);
  if (!p) return text;
  return records::canonical_action(p->second.get(), text);
}

std::optional<PluginStatus> PluginBroker::status_of(const std::string& id) const {
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  if (it == inner_->entries.end()) return std::nullopt;
  return it->second.status;
}

std::optional<std::string> PluginBroker::message_of(const std::string& id) const {
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  if (it == inner_->entries.end()) return std::nullopt;
  return it->second.message;
}

// --- discovery -------------------------------------------------------------------

namespace {

// The loop holds its own copy from the call on: run() is often spawned on a
// broker that goes out of scope before the coroutine first resumes.
asio::awaitable<void> discovery_loop(PluginBroker self) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto round = self.rescan();
    co_await std::move(round);
    // The interval starts when a round ends, so a slow round delays the next one instead of
    // overlapping it.
    timer.expires_after(self.config().rescan_interval);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<void> PluginBroker::run() const {
  return discovery_loop(*this);
}

namespace {
// The entry holds a manifest checked for this very process and port.
bool checked_as(const Entry& e, const registry::RegistryEntry& live) {
  // Only pid and port count: a registry file that the same process rewrites with another name or
  // version leads to no new check.
  return e.manifest && e.registry && e.registry->pid == live.pid && e.registry->port == live.port;
}
}  // namespace

// One discovery round: scan, mark the vanished absent, settle the unchanged, check the rest in
// parallel, then expire overdue pairings. It returns once the last check has reported.
asio::awaitable<void> PluginBroker::rescan() const {
  auto self = *this;
  // The folder and the cache are captured by value, so the worker doesn't depend on this object.
  // The scan reads files and therefore runs on the blocking pool.
  auto job = [dir = inner_->config.registry_dir, cache = inner_->scan_cache] {
    return registry::scan(dir, cache.get());
  };
  registry::Scan scan = co_await base::blocking(std::move(job));
  for (const auto& [path, why] : scan.errors)
    base::log::debug(kTarget, "plugins: registry file ignored", {{"path", path.string()}, {"why", why}});
  std::map<std::string, registry::RegistryEntry> live;
  // If two registry files carry the same id, the first one scanned wins.
  for (auto& e : scan.entries) live.emplace(e.id, std::move(e));
  std::vector<std::string> gone;
  {
    // The ids are collected first, because mark_absent takes the lock itself and may erase entries
    // during the loop.
    std::lock_guard lock(inner_->entries_mu);
    for (const auto& [id, e] : inner_->entries)
      if (e.registry && !live.count(id)) gone.push_back(id);
  }
  for (const auto& id : gone) mark_absent(id);
  // A plugin with the same pid and port as its checked manifest needs no
  // check: settled here, without a task of its own.
  std::vector<std::string> settled;
  {
    std::lock_guard lock(inner_->entries_mu);
    for (auto it = live.begin(); it != live.end();) {
      auto e = inner_->entries.find(it->first);
      if (e == inner_->entries.end() || !checked_as(e->second, it->second)) {
        ++it;
        continue;
      }
      settled.push_back(it->first);
      it = live.erase(it);
    }
  }
  // An unchanged plugin may still lack a connection, for instance when it was paired after its
  // check.
  for (const auto& id : settled) ensure_connected(id);
  // Pairings must expire even when no plugin needs a check, hence the call before this early
  // return.
  if (live.empty()) {
    expire_pairings();
    co_return;
  }
  // New and changed plugins are checked at once, so one hung plugin costs a
  // round its deadline, not a deadline each.
  auto ex = co_await asio::this_coro::executor;
  // Shared with the checks: a sender may still be inside try_send when the
  // last receive returns.
  auto done =
      std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, int)>>(ex, live.size() + 1);
  // Each check sends exactly one value and the channel has room for more than all of them, so
  // try_send doesn't fail for lack of space. A lost value would leave the loop below waiting.
  for (const auto& [id, entry] : live) {
    asio::co_spawn(
        ex,
        [self, id = id, entry = entry, done]() -> asio::awaitable<void> {
          auto check = self.verify(id, entry);
          co_await std::move(check);
          self.ensure_connected(id);
          done->try_send(asio::error_code{}, 0);
        },
        asio::detached);
  }
  for (size_t i = 0; i < live.size(); ++i) {
    asio::error_code ec;
    co_await done->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }
  expire_pairings();
}

// Fetches and parses the manifest of one registered plugin, then brings its entry in line with the
// result: accepted, unsupported protocol, or any other failure. Nothing is locked during the
// fetch, so the entry is looked up afresh afterwards.
asio::awaitable<void> PluginBroker::verify(std::string id, registry::RegistryEntry live) const {
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end() && checked_as(it->second, live)) co_return;
  }
  auto c = client(id, live.port);
  auto fetch = c.manifest();
  auto body = co_await std::move(fetch);
  // A failed fetch and a failed parse end up in one result, so both go through the same branches
  // below.
  PResult<manifest::PluginManifest> checked = body ? manifest::PluginManifest::parse(*body, id, live.type)
                                                   : PResult<manifest::PluginManifest>(base::unexpected(body.error()));
  // Read after the fetch, so a pairing finished or removed meanwhile is taken into account.
  bool is_paired;
  {
    std::lock_guard lock(inner_->paired_mu);
    is_paired = inner_->paired.count(id) > 0;
  }
  // The status before this check; an event is prepared only when the new one differs or the entry
  // is new.
  std::optional<PluginStatus> noted;
  std::optional<std::pair<PluginType, PluginStatus>> presence;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end()) noted = it->second.status;
    if (checked) {
      // A new object replaces the old one instead of changing it, since running calls may still
      // hold the previous manifest.
      auto shared = std::make_shared<const manifest::PluginManifest>(std::move(*checked));
      auto gaps = conformance::conformance(*shared);
      auto type = conformance::effective_type(*shared, gaps);
      if (it == inner_->entries.end()) {
        Entry fresh;
        fresh.plugin_type = type;
        it = inner_->entries.emplace(id, std::move(fresh)).first;
      }
      Entry& e = it->second;
      // Another pid or port means another process, so the old connection and an open pairing no
      // longer apply. This must be compared before `registry` is overwritten.
      if (e.registry && (e.registry->pid != live.pid || e.registry->port != live.port)) {
        e.stop_conn();
        e.pending.reset();
      }
      e.registry = live;
      e.manifest = std::move(shared);
      e.gaps = std::move(gaps);
      e.plugin_type = type;
      e.message.reset();
      // A pairing in progress and a refused token outlast the check; any other status starts again
      // at discovered, and ensure_connected takes it from there.
      if (!e.pending && e.status != PluginStatus::unauthorized) e.status = PluginStatus::discovered;
      if (!noted || *noted != e.status) presence = {e.plugin_type, e.status};
    } else if (checked.error().kind() == PluginError::Kind::unsupported_protocol) {
      // A plugin with an unsupported protocol is listed even when unpaired, so the message can say
      // why it doesn't work.
      if (it == inner_->entries.end()) {
        Entry fresh;
        fresh.plugin_type = parse_plugin_type(live.type);
        it = inner_->entries.emplace(id, std::move(fresh)).first;
      }
      Entry& e = it->second;
      e.stop_conn();
      // Without a manifest checked_as is false, so the plugin is checked again in the next round.
      e.manifest.reset();
      e.registry = live;
      e.status = PluginStatus::discovered;
      e.message = fmt::format("speaks {}, which this version of Orvane does not support", checked.error().second());
      if (!noted || *noted != PluginStatus::discovered) presence = {e.plugin_type, e.status};
    } else {
      base::log::debug(kTarget, "plugins: manifest check failed", {{"id", id}, {"error", checked.error().message()}});
      // A paired plugin stays listed as unreachable with the reason. An unpaired one is removed if
      // it was known, and otherwise never gets an entry.
      if (is_paired) {
        if (it == inner_->entries.end()) {
          Entry fresh;
          fresh.plugin_type = parse_plugin_type(live.type);
          it = inner_->entries.emplace(id, std::move(fresh)).first;
        }
        Entry& e = it->second;
        e.stop_conn();
        e.manifest.reset();
        e.registry = live;
        e.status = PluginStatus::unreachable;
        e.message = checked.error().message();
        if (!noted || *noted != PluginStatus::unreachable) presence = {e.plugin_type, e.status};
      } else if (it != inner_->entries.end()) {
        // Copied before the erase, which invalidates the iterator.
        PluginType type = it->second.plugin_type;
        it->second.stop_conn();
        inner_->entries.erase(it);
        presence = {type, PluginStatus::absent};
      }
    }
  }
  if (presence) emit_presence(id, presence->first, presence->second);
}

// A paired plugin keeps its entry with status absent, an unpaired one loses it. Either way the
// connection, an open pairing and the state end with the process.
void PluginBroker::mark_absent(const std::string& id) const {
  bool is_paired;
  {
    std::lock_guard lock(inner_->paired_mu);
    is_paired = inner_->paired.count(id) > 0;
  }
  std::optional<Json> state;
  PluginType type;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end()) return;
    Entry& e = it->second;
    e.stop_conn();
    e.registry.reset();
    e.pending.reset();
    e.status = PluginStatus::absent;
    state = std::move(e.state);
    // Moving out of an optional leaves it engaged, so it must be reset to count as no state.
    e.state.reset();
    type = e.plugin_type;
    // `e` is invalid after this, which is why the type and state were taken out above.
    if (!is_paired) inner_->entries.erase(it);
  }
  // Subscribers first see the state cleared, if there was one, and then the plugin go absent.
  if (state) emit_state(id, type, std::nullopt);
  emit_presence(id, type, PluginStatus::absent);
}

// Starts the connection of a paired plugin that is running, has a manifest and has neither a
// connection nor an open pairing. Otherwise it does nothing, so each round can call it again.
void PluginBroker::ensure_connected(const std::string& id) const {
  std::optional<paired::PairedRecord> record;
  {
    std::lock_guard lock(inner_->paired_mu);
    auto it = inner_->paired.find(id);
    if (it == inner_->paired.end()) return;
    record = it->second;
  }
  // A number is used up even when no connection follows. Generations are only compared for
  // equality, so gaps don't matter.
  uint64_t generation = ++inner_->next_conn_generation;
  PluginType type;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end()) return;
    Entry& e = it->second;
    if (!e.registry || !e.manifest || e.conn || e.pending || e.status == PluginStatus::unauthorized) return;
    const auto& offered = e.manifest->auth.scopes;
    // The manifest may offer more than was granted, but not less. Paired with "read", a manifest
    // offering "read" and "write" matches, while one offering only "write" doesn't.
    bool matches = record->plugin_type == e.manifest->plugin.type &&
                   std::all_of(record->scopes.begin(), record->scopes.end(), [&](const std::string& s) {
                     return std::find(offered.begin(), offered.end(), s) != offered.end();
                   });
    if (matches) {
      if (!inner_->connector) return;
      // Runs under entries_mu, so the connector must start the task without waiting for it to
      // report. The task's updates take the same lock and therefore find both the handle and its
      // generation set.
      e.conn = inner_->connector(inner_, ConnectRequest{id, record->scopes, e.manifest, generation, e.registry->port});
      e.conn_generation = generation;
      return;
    }
    // The stored token is not tried against the changed manifest. The status also makes later
    // rounds skip this entry, so the event is sent once and not every round.
    e.status = PluginStatus::unauthorized;
    e.message = "the plugin changed its type or scopes since it was paired; reconnect it";
    type = e.plugin_type;
  }
  emit_presence(id, type, PluginStatus::unauthorized);
}

// Runs at the end of a discovery round, so a pairing can outlive its deadline until the next
// round. A deadline equal to the current time counts as passed.
void PluginBroker::expire_pairings() const {
  auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, PluginType>> expired;
  {
    std::lock_guard lock(inner_->entries_mu);
    for (auto& [id, e] : inner_->entries) {
      if (!e.pending || e.pending->deadline > now) continue;
      e.pending.reset();
      e.status = PluginStatus::discovered;
      expired.emplace_back(id, e.plugin_type);
    }
  }
  // Sent from a copied list, after the lock is released.
  for (const auto& [id, type] : expired) emit_presence(id, type, PluginStatus::discovered);
}

}  // namespace plugins::broker
