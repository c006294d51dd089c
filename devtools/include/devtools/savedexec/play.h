#pragma once
// Replays the Tests panel starts and steers: the background task of one
// replay, and a user's control applied to a live one by its run id.
#include <memory>
#include <string_view>

#include "base/result.h"
#include "devtools/savedexec/control.h"
#include "devtools/savedexec/execute.h"

namespace devtools::server {
class Handler;
class Shared;
}  // namespace devtools::server

namespace devtools::savedexec {

// Registers the control and runs the prepared job in the background; the
// control is unregistered when the job ends, however it ends.
void start_play(std::shared_ptr<server::Handler> handler, std::shared_ptr<RunControl> control, Prepared prepared);

inline constexpr uint64_t kPlaySlowMoMs = 600;

// An agent's play options: none (no play), or play with its slow-motion
// delay (600 ms unless given); "play must be a boolean", "slowMoMs needs
// play: true (…)", "slowMoMs must be an integer from 0 to 5000".
base::Result<std::optional<uint64_t>> play_args(const base::json::Json& args);
// Agents start only tests saved in a known project.
base::Result<void> agent_play_allowed(const saved::SavedTest& test, const std::optional<std::filesystem::path>& root);

// "pause", "resume", "step" or "stop" on the run registered under `run_id`:
// "no running test {}", "unknown control {}".
base::Result<void> control_run(server::Shared& shared, std::string_view run_id, std::string_view verb);

}  // namespace devtools::savedexec
