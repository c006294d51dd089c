#pragma once
// The plugin broker: the table of live plugins, the pairings, the events the
// interface follows, and the discovery loop that keeps the table in step
// with the running plugin programs.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "plugins/audit.h"
#include "plugins/client.h"
#include "plugins/conformance.h"
#include "plugins/covers.h"
#include "plugins/error.h"
#include "plugins/manifest.h"
#include "plugins/paired.h"
#include "plugins/records.h"
#include "plugins/registry.h"
#include "plugins/vault.h"

namespace plugins::broker {

using namespace std::chrono_literals;
using base::json::Json;

struct BrokerConfig {
  std::filesystem::path registry_dir;
  std::filesystem::path base_dir;
  std::string app_version;
  std::chrono::milliseconds rescan_interval = 5s;
  std::chrono::milliseconds retry_initial = 1s;
  std::chrono::milliseconds retry_max = 30s;
  std::chrono::milliseconds unreachable_after = 30s;
  std::chrono::milliseconds stream_read_timeout = 45s;
  std::chrono::milliseconds poll_interval = 2s;

  // Under the data folder; none without one.
  static std::optional<BrokerConfig> default_paths(std::string app_version);
};

struct PresenceEvent {
  std::string plugin_id;
  PluginType type;
  PluginStatus status;
};
struct StateEvent {
  std::string plugin_id;
  PluginType type;
  std::optional<Json> state;
};
struct QueueEvent {
  std::string plugin_id;
  PluginType type;
  Json queue;
};
using BrokerEvent = std::variant<PresenceEvent, StateEvent, QueueEvent>;
// "plugin:presence", "plugin:state" or "plugin:queue".
std::string_view event_name(const BrokerEvent& event);
Json event_payload(const BrokerEvent& event);

struct PendingPairing {
  std::string pairing_id;
  std::vector<std::string> scopes;
  std::chrono::steady_clock::time_point deadline;
};

// A running state-stream task: stopping it ends the task.
struct ConnTask {
  std::function<void()> abort;
};

struct Entry {
  std::vector<conformance::Gap> gaps;
  std::deque<std::chrono::steady_clock::time_point> rate_window;
  std::optional<registry::RegistryEntry> registry;
  std::optional<std::string> message;
  std::optional<PendingPairing> pending;
  std::optional<Json> state;
  std::shared_ptr<const manifest::PluginManifest> manifest;
  std::optional<ConnTask> conn;
  uint64_t conn_generation = 0;
  PluginType plugin_type = PluginType::generic;
  PluginStatus status = PluginStatus::absent;

  void stop_conn();
};

class BrokerInner;

// What a state-stream task is started with.
struct ConnectRequest {
  std::string plugin_id;
  std::vector<std::string> scopes;
  std::shared_ptr<const manifest::PluginManifest> manifest;
  uint64_t generation = 0;
  uint16_t port = 0;
};
// Starts the state-stream task of a plugin; the broker handle it gets is weak.
using Connector = std::function<ConnTask(std::weak_ptr<BrokerInner>, ConnectRequest)>;
// Runs the state connection of each plugin on the application's runtime.
Connector runtime_connector();

class PluginBroker {
 public:
  // Without a connector, state connections run on the application's runtime.
  static PResult<PluginBroker> create(BrokerConfig config, std::shared_ptr<const vault::TokenVault> vault,
                                      Connector connector = {});
  explicit PluginBroker(std::shared_ptr<BrokerInner> inner) : inner_(std::move(inner)) {}

  // Events sent after the call reach `sink` (on the sender's thread).
  void subscribe(std::function<void(const BrokerEvent&)> sink) const;
  void emit_presence(const std::string& id, PluginType type, PluginStatus status) const;
  void emit_state(const std::string& id, PluginType type, std::optional<Json> state) const;
  void emit_queue(const std::string& id, Json queue, uint64_t generation) const;
  bool set_status(const std::string& id, PluginStatus status, std::optional<uint64_t> generation,
                  std::optional<std::string> message) const;
  void set_state(const std::string& id, std::optional<Json> state, std::optional<uint64_t> generation) const;
  void maybe_update_state(const std::string& id, const manifest::PluginManifest& manifest,
                          const manifest::ResolvedAction& action, const Json& result) const;
  void unauthorized(const std::string& id) const;
  void shutdown() const;
  void audit(const std::string& id, const std::string& action, const std::string& via,
             const std::optional<PluginError>& error) const;

  PResult<records::PluginSummary> summary(const std::string& id) const;
  std::vector<records::PluginSummary> list() const;
  PResult<std::optional<Json>> state(const std::string& id) const;
  PResult<std::pair<uint16_t, std::shared_ptr<const manifest::PluginManifest>>> present(const std::string& id) const;
  client::PluginClient client(const std::string& id, uint16_t port) const;
  std::string canonical_action(const std::string& id, const std::string& text) const;

  // Action calls: checked here, then one loopback request; audited.
  asio::awaitable<PResult<Json>> action(std::string id, std::string reference, Json params) const;
  asio::awaitable<PResult<Json>> action_inner(std::string id, std::string action, Json params) const;
  // The rate window of one plugin: user actions below 20 in the sliding
  // second, cover fetches below 12; the state task stamps without a limit.
  asio::awaitable<PResult<void>> wait_rate(std::string id) const;
  PResult<void> take_rate_below(const std::string& id, size_t limit) const;
  PResult<void> take_rate(const std::string& id) const;
  void record_request(const std::string& id) const;
  covers::Permit background_permit(const std::string& id) const;

  // The one option of a paired plugin, saved in paired.json.
  asio::awaitable<PResult<void>> set_option(std::string id, std::string key, Json value) const;
  // Starts the recorded program of a paired plugin that is not running.
  asio::awaitable<PResult<void>> launch(std::string id) const;
  // Newest first; blocks.
  std::vector<audit::AuditLine> audit_lines(const std::string& id, uint32_t limit) const;

  // The discovery loop: a round, then the rescan interval, forever.
  asio::awaitable<void> run() const;
  asio::awaitable<void> rescan() const;
  asio::awaitable<void> verify(std::string id, registry::RegistryEntry live) const;
  void mark_absent(const std::string& id) const;
  void ensure_connected(const std::string& id) const;
  void expire_pairings() const;

  // Pairing and revocation.
  static std::vector<std::string> default_scopes(const manifest::PluginManifest& manifest);
  asio::awaitable<PResult<records::PairingStarted>> pair_begin(std::string id,
                                                               std::optional<std::vector<std::string>> scopes) const;
  asio::awaitable<PResult<records::PluginSummary>> pair_complete(std::string id, std::string pairing_id,
                                                                 std::string code,
                                                                 std::vector<std::string> approved) const;
  asio::awaitable<PResult<void>> revoke(std::string id) const;
  void cancel_pairing(const std::string& id) const;
  // The audit line written on the blocking pool.
  asio::awaitable<void> audit_blocking(std::string id, std::string action, std::optional<PluginError> error) const;
  std::optional<paired::PairedRecord> paired_record(const std::string& id) const;

  // A copy of one entry's status, for callers and tests; none without an entry.
  std::optional<PluginStatus> status_of(const std::string& id) const;
  std::optional<std::string> message_of(const std::string& id) const;
  const BrokerConfig& config() const;

  std::shared_ptr<BrokerInner> inner() const { return inner_; }

 private:
  std::shared_ptr<BrokerInner> inner_;
};

class BrokerInner {
 public:
  BrokerConfig config;
  std::filesystem::path paired_path;
  audit::AuditLog audit_log;
  std::shared_ptr<client::HttpClient> loopback;
  std::shared_ptr<const vault::TokenVault> vault;
  Connector connector;
  paired::PairedStore store;
  std::shared_ptr<covers::CoverCache> cover_cache = std::make_shared<covers::CoverCache>();
  // Registry files read by earlier rounds, so an unchanged one is not read again.
  std::shared_ptr<registry::ScanCache> scan_cache = std::make_shared<registry::ScanCache>();

  std::mutex entries_mu;
  std::map<std::string, Entry> entries;
  std::mutex paired_mu;
  paired::Records paired;
  std::atomic<uint64_t> next_conn_generation{0};

  std::mutex sinks_mu;
  std::vector<std::function<void(const BrokerEvent&)>> sinks;

  BrokerInner(BrokerConfig c, std::shared_ptr<client::HttpClient> http, std::shared_ptr<const vault::TokenVault> v,
              Connector conn)
      : config(std::move(c)),
        paired_path(config.base_dir / "paired.json"),
        audit_log(config.base_dir / "audit.log"),
        loopback(std::move(http)),
        vault(std::move(v)),
        connector(std::move(conn)),
        store(paired_path) {}
};

}  // namespace plugins::broker
