#pragma once
// The state connection: one task per connected plugin that reads its state,
// then follows its event stream (or polls), handing states, queues and
// status changes to the broker through the interface the task declares.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "plugins/client.h"
#include "plugins/covers.h"
#include "plugins/error.h"
#include "plugins/manifest.h"
#include "plugins/vault.h"

namespace plugins::state {

using std::chrono::milliseconds;

struct Settings {
  milliseconds retry_initial{1000};
  milliseconds retry_max{30000};
  milliseconds unreachable_after{30000};
  milliseconds stream_read_timeout{45000};
  milliseconds poll_interval{2000};
};

inline constexpr size_t kBackgroundRate = 12;  // cover fetches per plugin in the sliding second
inline constexpr std::string_view kStatePath = "/vexa/v1/state";

// What the task needs of the broker. Every update carries the task's
// connection id; the broker ignores it when the plugin's current task has
// another id or none (and set_status then answers false).
class Host {
 public:
  virtual ~Host() = default;
  virtual Settings settings() const = 0;
  virtual client::PluginClient client(const std::string& id, uint16_t port) const = 0;
  virtual void record_request(const std::string& id) = 0;
  virtual bool take_rate_below(const std::string& id, size_t limit) = 0;
  virtual bool set_status(const std::string& id, PluginStatus status, uint64_t connection,
                          std::optional<std::string> message) = 0;
  virtual void set_state(const std::string& id, std::optional<base::json::Json> state, uint64_t connection) = 0;
  virtual void emit_queue(const std::string& id, base::json::Json queue, uint64_t connection) = 0;
  // The plugin refused the token: the broker takes and aborts the task.
  virtual bool unauthorized(const std::string& id) = 0;
  // After "bye": the broker releases this task's handle without aborting it
  // and drops the plugin's manifest.
  virtual void left(const std::string& id, uint64_t connection) = 0;
  virtual std::shared_ptr<covers::CoverCache> cover_cache() const = 0;
  // Read on the blocking pool.
  virtual std::shared_ptr<const vault::TokenVault> vault() const = 0;
};

// Time as the task sees it; tests replace both.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<asio::awaitable<void>(milliseconds)> sleep;
  static Clock real();
};

// The next delay after a failure: the first retry delay, then doubled up to the cap.
milliseconds next_backoff(std::optional<milliseconds> backoff, const Settings& settings);

// GET /vexa/v1/state; on a plugin 404, the manifest's GET "playback.state"
// path if it has one. An object is the state; any other JSON, or a 404
// without that action, is none.
asio::awaitable<PResult<std::optional<base::json::Json>>> fetch_state(
    client::PluginClient client, client::Token token, std::shared_ptr<const manifest::PluginManifest> manifest);

// The task. Holds the broker only during an attempt, never while it sleeps;
// ends when the broker is gone, after "bye", when the token is refused or
// missing, and at once for a type without a followed state. A keychain that
// fails is retried with the backoff, the status unreachable with "the
// keychain is unavailable" meanwhile.
asio::awaitable<void> connection(std::weak_ptr<Host> host, std::string id, std::vector<std::string> scopes,
                                 std::shared_ptr<const manifest::PluginManifest> manifest, uint64_t connection_id,
                                 uint16_t port, Clock clock = Clock::real());

}  // namespace plugins::state
