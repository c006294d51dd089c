#pragma once
// The script sandbox: one script run in a fresh engine inside a confined
// worker process (orvane-sandbox), with limits on memory, stack, time, tool
// calls and console output. The calling thread is the run's link: it serves
// the worker's requests through ScriptHost and kills the worker when it
// overruns. Nothing of a script ever runs in this process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace devtools::sandbox {

using Clock = std::chrono::steady_clock;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

enum class Failure : uint8_t { exception, syntax, timeout, memory, stalled, cancelled, engine };
// "exception", "syntax", "timeout", "memory", "stalled", "cancelled", "engine".
std::string_view kind_text(Failure kind);

struct Limits {
  uint64_t memory = 64u << 20;
  uint64_t stack = 1u << 20;
  uint64_t max_calls = 200;
  uint64_t max_log_lines = 100;
  uint64_t max_line_chars = 500;
  uint64_t max_log_chars = 8000;
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  std::chrono::nanoseconds max_sleep = std::chrono::seconds(10);
};

struct Failed {
  Failure kind;
  std::string text;
};

struct Outcome {
  // The script's value, or the failure.
  std::variant<base::json::Json, Failed> result;
  // The value is the first 20,000 characters of its JSON text, as a string.
  bool cut = false;
  std::vector<std::string> logs;
  std::chrono::nanoseconds elapsed{0};
  uint64_t logs_dropped = 0;
  uint64_t calls = 0;

  bool ok() const { return result.index() == 0; }
};

// What a run reaches of the application; called on the link's thread, one
// request at a time.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  virtual base::Result<base::json::Json> call(const std::string& tool, base::json::Json args,
                                              Clock::time_point deadline) = 0;
  virtual std::string help(std::optional<std::string> topic) = 0;
  virtual base::Result<base::json::Json> test(const std::string& op, base::json::Json args,
                                              Clock::time_point deadline) = 0;
  // The project context, null without one.
  virtual base::json::Json context() = 0;
};

// The (name, tool) pairs reachable on `orvane`.
using Functions = std::vector<std::pair<std::string, std::string>>;

// Runs one script to its end on the calling thread. The error is the run's
// end without an outcome: "the script stopped unexpectedly" (the worker died
// or sent a bad frame) or "could not start the script: {}".
base::Result<Outcome> run_blocking(const std::string& script, const Functions& fns, const Limits& limits, StopFlag stop,
                                   ScriptHost& host);

// Compiles the script as an async function body without running it; nothing
// when it compiles, else why not. Blocks up to 2.5 s.
std::optional<std::string> check_syntax(const std::string& script);

// Cancelled "the script was stopped by Orvane" when the flag is set, else timeout with an empty text.
Failed stopped(const std::atomic<bool>& stop);
// "the script ran out of memory (limit {} MB)".
std::string memory_message(const Limits& limits);
// "the script was stopped after {} ms (timeoutMs; max 120000)".
std::string timeout_message(const Limits& limits);

// The worker processes. One waits started ahead while keep_ready is on, so
// a run does not pay for the start. Thread-safe.
class Workers {
 public:
  // The process's pool. The worker program is orvane-sandbox beside this
  // program's executable, else the one of the build tree.
  static Workers& shared();

  struct Worker {
    int pid = -1;
    int to = -1;                        // job and replies
    int from = -1;                      // requests, lines and the outcome
    std::optional<std::string> primed;  // the function map its prelude ran with
  };
  // A started worker that has reported ready, or the start's failure. With a
  // function map (compact JSON) the worker has run the prelude with it, and
  // the workers started ahead are primed with the same map.
  base::Result<Worker> take(std::optional<std::string> map = std::nullopt);
  // Kills (when still running) and reaps the worker and closes its pipes.
  static void end(Worker& w);
  // The same, with the reaping left to the pool's thread: the caller does not
  // wait for the process to go.
  void retire(Worker& w);

  void keep_ready(bool on);
  void set_program(std::string path);
  const std::string& program() const { return program_; }

 private:
  Workers();
  base::Result<Worker> start(std::optional<std::string> map);
  void prepare_ahead();
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::string program_;
};

}  // namespace devtools::sandbox
