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

// "pause", "resume", "step" or "stop" on the run registered under `run_id`:
// "no running test {}", "unknown control {}".
base::Result<void> control_run(server::Shared& shared, std::string_view run_id, std::string_view verb);

}  // namespace devtools::savedexec
