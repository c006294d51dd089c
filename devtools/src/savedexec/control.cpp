/*
 * Lets a running test be slowed, paused, stepped or stopped from outside. The control methods set
 * flags and then call wake_all; the test's coroutine passes through action_gate and step_gate,
 * which check those flags again after each wake. RunControls finds a control by run id, and
 * Registered keeps it listed for the length of a scope. Separately, a bounded list remembers which
 * report belongs to which run.
 */
#include "devtools/savedexec/control.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <asio/experimental/as_tuple.hpp>
#include <chrono>
#include <deque>

#include "base/crypto.h"
#include "devtools/testrun/runs.h"

namespace devtools::savedexec {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPairs = 500;

// as_tuple returns the timer's error as a value instead of throwing. This timer is not among the
// waiters, so wake_all cannot cut it short; action_gate therefore sleeps in slices.
asio::awaitable<void> sleep(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  auto waiting = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_await std::move(waiting);
}

base::Result<void> stopped_by_user() {
  return base::fail(std::string(kStoppedByUser));
}

}  // namespace

RunControl::RunControl(std::string run_id, std::string test_id, uint64_t slow_mo_ms, bool step_mode)
    : run_id_(std::move(run_id)),
      test_id_(std::move(test_id)),
      slow_mo_ms_(std::min(slow_mo_ms, kMaxSlowMoMs)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      step_mode_(step_mode) {}

std::shared_ptr<RunControl> RunControl::make(std::string run_id, std::string test_id, uint64_t slow_mo_ms,
                                             bool step_mode) {
  return std::shared_ptr<RunControl>(new RunControl(std::move(run_id), std::move(test_id), slow_mo_ms, step_mode));
}

void RunControl::pause() {
  paused_ = true;
  wake_all();
}

// Leaves step mode as well; otherwise the next step_gate would still hold.
void RunControl::resume() {
  paused_ = false;
  step_mode_ = false;
  wake_all();
}

void RunControl::step() {
  step_mode_ = true;
  paused_ = false;
  // A grant is given only while a step is being held, so pressing step during a running step does
  // not skip the next hold.
  if (waiting_at_step_) step_granted_ = true;
  wake_all();
}

void RunControl::stop() {
  stop_asked_ = true;
  // The gates watch this flag, and nothing here clears it, so a stop is final for the run.
  stop_->store(true);
  wake_all();
}

void RunControl::wake_all() {
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  {
    // The lock covers only collecting the timers; the shared pointers keep them alive until the
    // posted cancel has run.
    std::lock_guard lock(waiters_mutex_);
    for (auto& w : waiters_)
      if (auto t = w.lock()) timers.push_back(std::move(t));
  }
  // Each timer is cancelled on its own executor: timers are not thread-safe.
  for (auto& t : timers) asio::post(t->get_executor(), [t] { t->cancel(); });
}

asio::awaitable<void> RunControl::wait() {
  // The 200 ms limit covers a wake that arrives before the timer is waiting: the gate then looks
  // again a little later instead of hanging.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, 200ms);
  std::list<std::weak_ptr<asio::steady_timer>>::iterator at;
  {
    std::lock_guard lock(waiters_mutex_);
    at = waiters_.insert(waiters_.end(), timer);
  }
  auto waiting = timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_await std::move(waiting);
  std::lock_guard lock(waiters_mutex_);
  // A list iterator stays valid while other waiters come and go, so each wait removes exactly its
  // own entry.
  waiters_.erase(at);
}

// Applies the slow-motion delay first and then holds while paused. Step mode alone does not hold
// an action, so the actions within a step run on.
asio::awaitable<base::Result<void>> RunControl::action_gate(std::function<void()> on_pause) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(slow_mo_ms_);
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    if (stop_->load()) co_return stopped_by_user();
    // The cast rounds down, so 0.4 ms left would become a zero sleep; the extra 1 ms avoids
    // spinning. Slices of at most 100 ms let a stop take effect soon.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms;
    auto sleeping = sleep(std::min<std::chrono::milliseconds>(left, 100ms));
    co_await std::move(sleeping);
  }
  if (stop_->load()) co_return stopped_by_user();
  if (paused_) {
    if (on_pause) on_pause();
    for (;;) {
      if (stop_->load()) co_return stopped_by_user();
      if (!paused_) break;
      auto waiting = wait();
      co_await std::move(waiting);
    }
  }
  co_return base::Result<void>{};
}

asio::awaitable<base::Result<void>> RunControl::step_gate(std::function<void()> on_pause) {
  if (stop_->load()) co_return stopped_by_user();
  if (paused_ || step_mode_) {
    // Set before on_pause runs, so a step() called from that callback is already granted.
    waiting_at_step_ = true;
    if (on_pause) on_pause();
    for (;;) {
      if (stop_->load()) {
        waiting_at_step_ = false;
        co_return stopped_by_user();
      }
      // exchange uses up the grant, so one step() opens one gate. Step mode stays on, and the next
      // step is held again.
      if (step_granted_.exchange(false)) break;
      if (!paused_ && !step_mode_) break;
      auto waiting = wait();
      co_await std::move(waiting);
    }
    waiting_at_step_ = false;
  }
  co_return base::Result<void>{};
}

void RunControls::register_control(std::shared_ptr<RunControl> control) {
  std::lock_guard lock(mutex_);
  // The id is copied before the pointer is moved. Registering the same id again replaces the
  // earlier control.
  std::string id = control->run_id();
  map_[id] = std::move(control);
}

void RunControls::unregister_control(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  map_.erase(run_id);
}

// The shared pointer keeps the control usable even if the run is unregistered meanwhile.
std::shared_ptr<RunControl> RunControls::find(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(run_id);
  return it == map_.end() ? nullptr : it->second;
}

bool RunControls::test_running(std::string_view test_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, c] : map_)
    if (c->test_id() == test_id) return true;
  return false;
}

void RunControls::stop_all() {
  // Copied first so that stop() runs without the map's lock.
  std::vector<std::shared_ptr<RunControl>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, c] : map_) all.push_back(c);
  }
  for (auto& c : all) c->stop();
}

size_t RunControls::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

Registered::Registered(RunControls& controls, std::shared_ptr<RunControl> control)
    : controls_(controls), control_(std::move(control)) {
  controls_.register_control(control_);
}

// Removes the entry however the scope ends; the RunControls object must outlive this one.
Registered::~Registered() {
  controls_.unregister_control(control_->run_id());
}

std::string new_run_id() {
  static std::atomic<uint64_t> counter{0};
  uint8_t bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) == ssize_t(sizeof bytes)) return "play-" + base::crypto::to_hex(bytes, 6);
  // Without randomness: the clock's milliseconds and a counter, distinct within this process.
  uint64_t ms = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The low 16 bits are the counter, the 32 above them come from the clock. Millisecond 1 with
  // counter 2 gives "play-000000010002".
  uint64_t n = ((ms << 16) | (counter.fetch_add(1) & 0xffff)) & 0xffffffffffffULL;
  return fmt::format("play-{:012x}", n);
}

namespace {
struct Pairs {
  std::mutex mutex;
  std::deque<std::pair<std::string, std::string>> list;
};
Pairs& pairs() {
  // Allocated once and never freed, so it stays usable while the program shuts down.
  static Pairs* p = new Pairs;
  return *p;
}
}  // namespace

void remember_report(std::string run_id, std::string report_id) {
  Pairs& p = pairs();
  std::lock_guard lock(p.mutex);
  // At 500 pairs the oldest makes room, so the report of a very old run can no longer be found.
  if (p.list.size() >= kMaxPairs) p.list.pop_front();
  p.list.emplace_back(std::move(run_id), std::move(report_id));
}

std::optional<std::string> report_of_run(std::string_view id) {
  if (testrun::valid_run_id(id)) return std::string(id);
  Pairs& p = pairs();
  std::lock_guard lock(p.mutex);
  // Searches from the newest pair, so a run remembered twice gives its latest report.
  for (auto it = p.list.rbegin(); it != p.list.rend(); ++it)
    if (it->first == id) return it->second;
  return std::nullopt;
}

}  // namespace devtools::savedexec
