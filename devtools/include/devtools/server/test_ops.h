#pragma once
// The test operations of a script (orvane.test, step, expect, screenshot)
// and the two ends of a recorded run. Each works on the job's TestSession;
// the job serves them one at a time.
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "devtools/server/handler.h"
#include "devtools/testexec/testexec.h"

namespace devtools::server {

using testexec::TestSession;

// One operation ("begin", "end", "stepStart", "stepEnd", "assert", "page",
// "expectRequest", "expectNoErrors", "screenshot"): its value or its refusal.
// `run_id` is the run_script call's id, `call_tab` its tabId.
asio::awaitable<base::Result<base::json::Json>> test_op(Handler& handler, std::shared_ptr<TestSession> session,
                                                        std::string op, base::json::Json args,
                                                        std::optional<std::string> call_tab);

// Closes the open run with `error` (and a failed `assertion`): report.json
// and report.html written, old runs pruned, the agent told. It runs as its
// own task: the run is closed even when the caller gives up waiting, which it
// does after 20 s (null then). Null when no run is open.
asio::awaitable<base::json::Json> finish_run(Handler& handler, std::shared_ptr<TestSession> session,
                                             std::optional<std::string> error,
                                             std::optional<testrun::Assertion> assertion);

// The same close for a job that is gone: started in the background, never awaited.
void finish_abandoned(Handler& handler, std::shared_ptr<TestSession> session, std::string note);

// The end of a replayed saved test that recorded no run; nothing for a
// plain run_script call.
asio::awaitable<void> finish_unstarted(Handler& handler, std::shared_ptr<TestSession> session,
                                       std::optional<std::string> error);

}  // namespace devtools::server
