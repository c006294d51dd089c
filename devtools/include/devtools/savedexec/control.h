#pragma once
// The user's hold on a replay: pause, step, stop and slow motion, the two
// gates where a running script waits, the registry of live controls and the
// replay-to-report pairs.
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace devtools::savedexec {

inline constexpr uint64_t kMaxSlowMoMs = 5000;
inline constexpr std::string_view kStoppedByUser = "stopped by the user";

class RunControl {
 public:
  // Slow motion above 5000 ms keeps 5000.
  static std::shared_ptr<RunControl> make(std::string run_id, std::string test_id, uint64_t slow_mo_ms, bool step_mode);

  const std::string& run_id() const { return run_id_; }
  const std::string& test_id() const { return test_id_; }
  uint64_t slow_mo_ms() const { return slow_mo_ms_; }
  // The run's cancellation flag: set by stop, and by the engine when a job ends.
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

  void pause();
  void resume();  // clears pause and step mode
  void step();
  // Asked by the user or the owner of the run; the only thing that makes it "stopped".
  void stop();
  bool stopped() const { return stop_asked_.load(); }
  bool paused() const { return paused_.load(); }
  bool step_mode() const { return step_mode_.load(); }
  bool waiting_at_step() const { return waiting_at_step_.load(); }

  // The next wake-up or 200 ms, whichever comes first.
  asio::awaitable<void> wait();
  // Before each action: slow motion, then a pause holds it; "stopped by the user".
  asio::awaitable<base::Result<void>> action_gate(std::function<void()> on_pause);
  // At each step start: a pause or step mode holds it until step, resume or stop.
  asio::awaitable<base::Result<void>> step_gate(std::function<void()> on_pause);

 private:
  RunControl(std::string run_id, std::string test_id, uint64_t slow_mo_ms, bool step_mode);
  void wake_all();

  std::string run_id_;
  std::string test_id_;
  uint64_t slow_mo_ms_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::atomic<bool> stop_asked_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> step_mode_{false};
  std::atomic<bool> waiting_at_step_{false};
  std::atomic<bool> step_granted_{false};
  std::mutex waiters_mutex_;
  std::list<std::weak_ptr<asio::steady_timer>> waiters_;
};

// The live controls by run id; a registered control makes its test count as running.
class RunControls {
 public:
  void register_control(std::shared_ptr<RunControl> control);
  void unregister_control(const std::string& run_id);
  std::shared_ptr<RunControl> find(const std::string& run_id) const;
  bool test_running(std::string_view test_id) const;
  // Stops every registered control (the server is going away).
  void stop_all();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RunControl>> map_;
};

// Unregisters a control when its scope ends, however the run ends.
class Registered {
 public:
  Registered(RunControls& controls, std::shared_ptr<RunControl> control);
  ~Registered();
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  RunControls& controls_;
  std::shared_ptr<RunControl> control_;
};

// "play-" and 12 lowercase hexadecimal digits, distinct among the ids made
// by this process even when the random source fails.
std::string new_run_id();

// At most 500 pairs, the oldest dropped first.
void remember_report(std::string run_id, std::string report_id);
// A test-run id is answered unchanged; a replay id by its newest pair.
std::optional<std::string> report_of_run(std::string_view id);

}  // namespace devtools::savedexec
