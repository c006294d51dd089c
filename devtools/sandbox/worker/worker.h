#pragma once
// orvane-sandbox: one script job per process. The desktop writes the job on
// fd 0 and reads requests, console lines and the outcome on fd 1; every
// message is one frame of compact JSON.
#include <csignal>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace worker {

using Json = nlohmann::json;

// Set by SIGUSR1: the desktop's stop flag.
extern volatile sig_atomic_t g_stop;

// Writes one frame to the desktop; false when the pipe is gone.
bool send(const Json& message);
// The next frame from the desktop within timeout_ms (negative: no limit):
// the parsed message, or nothing on timeout. The desktop gone ends the process.
std::optional<Json> receive(int timeout_ms);

// Process limits and the system-call filter; the filter's failure text, empty when it holds.
void limit_process();
std::string confine();

// The engine, created before the job arrives.
bool warm_up();
// Runs the prelude ahead of a job with the map of a "prime" message; false
// when it failed (the job then fails to start).
bool prime(const Json& message);
// Serves one job message ("job" or "check") to its end.
void serve(const Json& job);

std::string dump(const Json& value);

}  // namespace worker
