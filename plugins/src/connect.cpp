// The broker's side of the state connection: the host the task talks to and
// the connector that starts one task per connected plugin on the runtime.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "base/runtime.h"
#include "plugins/broker.h"
#include "plugins/state.h"

namespace plugins::broker {

namespace {

class BrokerHost : public state::Host {
 public:
  explicit BrokerHost(const std::shared_ptr<BrokerInner>& inner)
      : inner_(inner), http_(inner->loopback), cache_(inner->cover_cache), vault_(inner->vault) {
    // Copied once at construction, so the task keeps these values for its whole life. The
    // initialiser is positional and has to follow the field order of state::Settings.
    const BrokerConfig& c = inner->config;
    settings_ = {c.retry_initial, c.retry_max, c.unreachable_after, c.stream_read_timeout, c.poll_interval};
  }
  state::Settings settings() const override { return settings_; }
  client::PluginClient client(const std::string& id, uint16_t port) const override {
    return client::PluginClient(id, http_, port);
  }
  void record_request(const std::string& id) override {
    if (auto b = broker()) b->record_request(id);
  }
  bool take_rate_below(const std::string& id, size_t limit) override {
    auto b = broker();
    // False covers both a refused request and a broker that is gone, so the caller needs no
    // separate check for shutdown.
    return b && b->take_rate_below(id, limit).has_value();
  }
  bool set_status(const std::string& id, PluginStatus status, uint64_t connection,
                  std::optional<std::string> message) override {
    auto b = broker();
    return b && b->set_status(id, status, connection, std::move(message));
  }
  void set_state(const std::string& id, std::optional<Json> state, uint64_t connection) override {
    if (auto b = broker()) b->set_state(id, std::move(state), connection);
  }
  void emit_queue(const std::string& id, Json queue, uint64_t connection) override {
    if (auto b = broker()) b->emit_queue(id, std::move(queue), connection);
  }
  bool unauthorized(const std::string& id) override {
    auto b = broker();
    if (b) b->unauthorized(id);
    // Reports whether the broker still exists, not whether the call changed anything.
    return b.has_value();
  }
  void left(const std::string& id, uint64_t connection) override {
    auto inner = inner_.lock();
    if (!inner) return;
    // Declared outside the locked block so that the handle is destroyed after entries_mu is
    // released; its stop function holds a reference to this host, and the destructors it sets off
    // should not run under the lock.
    std::optional<ConnTask> released;
    {
      std::lock_guard lock(inner->entries_mu);
      auto it = inner->entries.find(id);
      // A late call from an old task must not clear its successor. If generation 3 leaves once the
      // entry holds generation 4, the numbers differ and nothing is touched.
      if (it == inner->entries.end() || !it->second.conn || it->second.conn_generation != connection) return;
      released = std::move(it->second.conn);
      // Moving out of an optional leaves it engaged, so it has to be reset for the entry to count
      // as unconnected.
      it->second.conn.reset();
      it->second.manifest.reset();
    }
  }
  std::shared_ptr<covers::CoverCache> cover_cache() const override { return cache_; }
  std::shared_ptr<const vault::TokenVault> vault() const override { return vault_; }

 private:
  std::optional<PluginBroker> broker() const {
    auto inner = inner_.lock();
    if (!inner) return std::nullopt;
    return PluginBroker(std::move(inner));
  }
  // Weak because the broker's entries own the ConnTask, which owns this host; a strong pointer
  // would close the cycle and keep all of them alive.
  std::weak_ptr<BrokerInner> inner_;
  std::shared_ptr<const client::HttpClient> http_;
  std::shared_ptr<covers::CoverCache> cache_;
  std::shared_ptr<const vault::TokenVault> vault_;
  state::Settings settings_;
};

}  // namespace

// Each task runs on a strand of its own; stopping it emits the cancellation
// on that strand, and releasing the handle drops the task's host, so a task
// that is between attempts ends at its next one.
Connector runtime_connector() {
  return [](std::weak_ptr<BrokerInner> weak, ConnectRequest req) -> ConnTask {
    auto inner = weak.lock();
    // With the broker already gone there is nothing to serve, so an empty handle is returned and
    // no task starts.
    if (!inner) return {};
    auto host = std::make_shared<BrokerHost>(inner);
    auto strand = asio::make_strand(base::Runtime::instance().executor());
    auto signal = std::make_shared<asio::cancellation_signal>();
    // The task gets only a weak host, which leaves the ConnTask as the owner that decides how long
    // the host lives. The completion handler captures the signal because the slot belongs to it
    // and must stay valid until the coroutine has finished, even if the handle is dropped earlier.
    asio::co_spawn(strand,
                   state::connection(std::weak_ptr<state::Host>(host), req.plugin_id, req.scopes, req.manifest,
                                     req.generation, req.port),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    // A cancellation_signal must not be used from several threads at once, hence the post instead
    // of a direct emit. The posted handler has its own copy of the signal and so outlives the
    // handle.
    return ConnTask{
        [host, strand, signal] { asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); }); }};
  };
}

}  // namespace plugins::broker
