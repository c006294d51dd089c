/*
 * Carries an action call to a plugin and its answer back, and also handles option changes,
 * launches and reads of the audit log. A call first passes the checks that need no network, then
 * takes a slot in the plugin's rate window, gets the token and sends the request. Covers in the
 * answer are rewritten before the answer may become the plugin's state. The window in each entry
 * is shared by calls, retries and cover fetches. Locks guard short lookups and are released before
 * a coroutine suspends.
 */
#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime.h"
#include "plugins/broker.h"
#include "plugins/launch.h"
#include "plugins/params.h"
#include "plugins/state.h"

namespace plugins::broker {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kRateWindow{1};
constexpr size_t kUserRate = 20;
// record_request adds stamps without checking a limit; this cap keeps the window from growing
// without bound.
constexpr size_t kKeptStamps = 80;
// Added to a wait so that the oldest stamp has left the window by the time the timer fires.
constexpr milliseconds kRateSlack{5};
// In milliseconds. When a plugin asks for a longer wait, its refusal goes straight to the caller.
constexpr uint64_t kLongestRetryAfter = 1000;
constexpr milliseconds kRetrySlack{10};
constexpr const char* kOptionKey = "pauseOrvaneVideo";

asio::awaitable<void> pause(milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Runs `f` on the blocking pool; a worker that throws is a storage error.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking_or_storage(F f) {
  // The exception is caught on the worker, so the caller handles one kind of failure whether `f`
  // returned it or threw it.
  auto guarded = [f = std::move(f)]() -> std::invoke_result_t<F> {
    try {
      return f();
    } catch (const std::exception& e) {
      return base::unexpected(PluginError::storage(e.what()));
    }
  };
  return base::blocking(std::move(guarded));
}

}  // namespace

// The name is made canonical first, so a call by endpoint path and a call by action name are
// audited alike. Refused calls are audited too.
asio::awaitable<PResult<Json>> PluginBroker::action(std::string id, std::string reference, Json params) const {
  auto self = *this;
  std::string name = canonical_action(id, reference);
  auto call = self.action_inner(id, name, std::move(params));
  auto outcome = co_await std::move(call);
  auto written = audit_blocking(id, name, outcome ? std::nullopt : std::optional<PluginError>(outcome.error()));
  co_await std::move(written);
  co_return outcome;
}

// The checks run from cheap to costly: pairing, presence, action, scopes and parameters are
// settled before a rate slot is spent or the keychain is read.
asio::awaitable<PResult<Json>> PluginBroker::action_inner(std::string id, std::string action, Json params) const {
  auto self = *this;
  auto record = paired_record(id);
  if (!record) {
    std::lock_guard lock(inner_->entries_mu);
    if (inner_->entries.count(id)) co_return base::unexpected(PluginError::not_paired(id));
    co_return base::unexpected(PluginError::unknown_plugin(id));
  }
  auto where = present(id);
  auto [port, manifest] = CO_TRY(where);
  std::optional<Json> cached;
  {
    // present() has released the lock, so the entry may be gone by now and is looked up again. The
    // state is copied for check_control below.
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end()) co_return base::unexpected(PluginError::not_running(id));
    if (it->second.status == PluginStatus::unauthorized) co_return base::unexpected(PluginError::token_invalid(id));
    cached = it->second.state;
  }
  auto resolved = manifest->resolve(action);
  if (!resolved || resolved->deprecated) co_return base::unexpected(PluginError::unknown_action(id, action));
  // Compared with the scopes granted at pairing, not with those the manifest offers now.
  for (const auto& scope : resolved->scopes)
    if (std::find(record->scopes.begin(), record->scopes.end(), scope) == record->scopes.end())
      co_return base::unexpected(PluginError::scope_missing(scope));
  if (!params.is_null() && !params.is_object())
    co_return base::unexpected(PluginError::invalid_params("params must be an object"));
  Params map;
  if (params.is_object())
    for (auto& [k, v] : params.items()) map.emplace(k, std::move(v));
  PluginType type = manifest->declared_type();
  if (action == "playback.control" && (type == PluginType::music || type == PluginType::video))
    CO_TRY_VOID(check_control(*manifest, map, cached));
  // fill_path takes the parameters it uses out of `map`, and only the rest goes into the body or
  // query. With "/items/:id" and {id: "7", n: 2} the path is "/items/7" and n is left over.
  auto filled = fill_path(resolved->path, map);
  std::string path = CO_TRY(filled);

  auto rate = self.wait_rate(id);
  auto slot = co_await std::move(rate);
  CO_TRY_VOID(slot);
  auto read = [vault = inner_->vault, id]() { return vault->get(id); };
  auto got = co_await blocking_or_storage(std::move(read));
  auto token = CO_TRY(got);
  // The pairing record exists, but without a token the plugin can't be called, so it counts as not
  // paired.
  if (!token) co_return base::unexpected(PluginError::not_paired(id));

  auto client = self.client(id, port);
  bool post = resolved->method == manifest::Method::POST;
  client::Query query;
  std::optional<Json> body;
  if (post) {
    // A POST without parameters left still sends an empty object.
    body = Json::object();
    for (auto& [k, v] : map) (*body)[k] = std::move(v);
  } else {
    auto pairs = query_of(map, *manifest);
    query = CO_TRY(pairs);
  }
  std::string method = post ? "POST" : "GET";
  auto first = client.request(method, path, query, body, *token);
  auto answer = co_await std::move(first);
  // One retry at most, and only when the plugin names a wait of up to 1000 ms: 400 leads to a
  // pause of 410 ms, 2000 to none. The second answer stands whatever it is.
  if (!answer && answer.error().kind() == PluginError::Kind::plugin && answer.error().http_status() == 429 &&
      answer.error().retry_after_ms() && *answer.error().retry_after_ms() <= kLongestRetryAfter) {
    co_await pause(milliseconds(*answer.error().retry_after_ms()) + kRetrySlack);
    // The retry is stamped without asking for a slot, so it can't be refused here but still counts
    // against later calls.
    self.record_request(id);
    auto second = client.request(method, path, query, body, *token);
    answer = co_await std::move(second);
  }
  if (!answer) {
    if (answer.error().kind() == PluginError::Kind::token_invalid) self.unauthorized(id);
    co_return answer;
  }
  // Cover fetches ask the background permit, whose lower limit leaves room in the window for the
  // user's own calls.
  auto rewrite =
      covers::inline_covers(std::move(*answer), client, *token, inner_->cover_cache, self.background_permit(id));
  Json result = co_await std::move(rewrite);
  // Runs after the cover rewrite, so a state kept from this answer holds the rewritten covers.
  self.maybe_update_state(id, *manifest, *resolved, result);
  co_return result;
}

// Tries for a slot, waits once until the oldest stamp expires, then tries again; a second refusal
// is returned as the error. With the oldest stamp 300 ms old the wait is 5 + 700 = 705 ms.
asio::awaitable<PResult<void>> PluginBroker::wait_rate(std::string id) const {
  auto self = *this;
  if (self.take_rate(id)) co_return PResult<void>{};
  milliseconds delay = kRateSlack;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end() && !it->second.rate_window.empty()) {
      auto age = Clock::now() - it->second.rate_window.front();
      // Rounded up to whole milliseconds, since rounding down could wake the call while the stamp
      // still counts.
      if (age < kRateWindow)
        delay += std::chrono::ceil<milliseconds>(std::chrono::duration_cast<Clock::duration>(kRateWindow) - age);
    }
  }
  co_await pause(delay);
  co_return self.take_rate(id);
}

// Callers with different limits share one window. With 12 stamps in it a cover fetch (limit 12) is
// refused, while user calls (limit 20) still have 8 slots.
PResult<void> PluginBroker::take_rate_below(const std::string& id, size_t limit) const {
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  if (it == inner_->entries.end()) return base::unexpected(PluginError::not_running(id));
  auto& window = it->second.rate_window;
  auto now = Clock::now();
  while (!window.empty() && now - window.front() >= kRateWindow) window.pop_front();
  // A refused request leaves no stamp, so repeated attempts don't lengthen the wait.
  if (window.size() >= limit) return base::unexpected(PluginError::rate_limited(id));
  window.push_back(now);
  return {};
}

PResult<void> PluginBroker::take_rate(const std::string& id) const {
  return take_rate_below(id, kUserRate);
}

void PluginBroker::record_request(const std::string& id) const {
  std::lock_guard lock(inner_->entries_mu);
  auto it = inner_->entries.find(id);
  if (it == inner_->entries.end()) return;
  auto& window = it->second.rate_window;
  window.push_back(Clock::now());
  // Each call adds one stamp, so dropping one is enough to hold the cap.
  if (window.size() > kKeptStamps) window.pop_front();
}

covers::Permit PluginBroker::background_permit(const std::string& id) const {
  // The permit owns a copy of the broker, so it stays usable after the caller's broker object is
  // gone.
  return [self = *this, id] { return self.take_rate_below(id, state::kBackgroundRate).has_value(); };
}

asio::awaitable<PResult<void>> PluginBroker::set_option(std::string id, std::string key, Json value) const {
  if (key != kOptionKey) co_return base::unexpected(PluginError::invalid_params(fmt::format("unknown option {}", key)));
  if (!value.is_boolean()) co_return base::unexpected(PluginError::invalid_params(fmt::format("{} is a boolean", key)));
  {
    std::lock_guard lock(inner_->paired_mu);
    auto it = inner_->paired.find(id);
    if (it == inner_->paired.end()) co_return base::unexpected(PluginError::not_paired(id));
    it->second.options[kOptionKey] = value.get<bool>();
  }
  auto inner = inner_;
  auto save = [inner] {
    // The pairings are copied when the store runs this callback, so changes made up to that moment
    // are saved as well.
    return inner->store.save_with([inner] {
      std::lock_guard lock(inner->paired_mu);
      return inner->paired;
    });
  };
  auto saved = co_await blocking_or_storage(std::move(save));
  co_return saved;
}

asio::awaitable<PResult<void>> PluginBroker::launch(std::string id) const {
  auto record = paired_record(id);
  if (!record) co_return base::unexpected(PluginError::not_paired(id));
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    // A plugin that is already registered counts as launched: success, with no new process and no
    // audit line.
    if (it != inner_->entries.end() && it->second.registry) co_return PResult<void>{};
  }
  if (!record->exe)
    co_return base::unexpected(PluginError::launch(fmt::format("Orvane does not know where {} is installed yet", id)));
  auto start = [exe = *record->exe] { return launch::spawn_detached(exe); };
  auto started = co_await blocking_or_storage(std::move(start));
  auto written = audit_blocking(id, "launch", started ? std::nullopt : std::optional<PluginError>(started.error()));
  co_await std::move(written);
  co_return started;
}

// Reads the file on the calling thread.
std::vector<audit::AuditLine> PluginBroker::audit_lines(const std::string& id, uint32_t limit) const {
  return inner_->audit_log.read(id, limit);
}

}  // namespace plugins::broker
