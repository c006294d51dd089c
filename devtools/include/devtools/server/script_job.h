#pragma once
// The handler's script operations: one run_script job from its arguments to
// its answer, and the tool calls a script makes. The script runs in a worker
// process (devtools/sandbox); the job serves its calls here, one at a time.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "devtools/mcp/cancel.h"
#include "devtools/sandbox/sandbox.h"
#include "devtools/server/handler.h"
#include "devtools/server/out.h"

namespace devtools::server {

// The project context a script sees: {env: {name, baseUrl} or null, credentials: {...}}.
struct ProjectCtx {
  base::json::Json context;
};

// The test state of one job. Until test runs are recorded it never holds a run.
struct TestSession {
  std::vector<base::json::Json> runs;
};

struct Job {
  std::string script;
  std::string run_id;
  std::optional<std::string> default_tab;  // at most 200 characters
  std::chrono::milliseconds timeout{30000};
  sandbox::StopFlag stop;
  std::shared_ptr<const ProjectCtx> project;
  // Its cancellation sets the stop flag: the script ends as cancelled, unanswered.
  mcp::CancelToken cancel;
};

// Runs one job to its answer: a page-JSON output under "the result of
// run_script {} (built from tool results, so it carries page content)", a
// failed one carrying "script {kind}"; or the job's own failure ("could not
// start the script: {}", "the script stopped unexpectedly", "the script did
// not stop after {} ms"). Abandoning the awaitable stops the script.
asio::awaitable<base::Result<Out>> run_job(Handler& handler, Job job);

// The run_script tool's arguments as a job: "missing string argument `code`",
// "code longer than 100000 characters", the test-object text, "no project: …".
base::Result<Job> read_run_script(const base::json::Json& args);
// The run_script tool: its arguments by the job's rules, then run_job.
asio::awaitable<base::Result<Out>> run_script(Handler& handler, base::json::Json args, mcp::CancelToken cancel = {});

// One tool call of a script: admitted, authorised, run and audited as
// "run_script:{tool}" via "run_script:{run id}". Its value or error text.
asio::awaitable<base::Result<base::json::Json>> script_call(Handler& handler, std::string tool, base::json::Json args,
                                                            std::string run_id, std::optional<std::string> default_tab);
// Until test runs are recorded: the plain call.
asio::awaitable<base::Result<base::json::Json>> script_call_in_test(Handler& handler, TestSession& session,
                                                                    std::string tool, base::json::Json args,
                                                                    std::string run_id,
                                                                    std::optional<std::string> default_tab);
// Until test runs are recorded: every operation is refused.
asio::awaitable<base::Result<base::json::Json>> test_op(Handler& handler, TestSession& session, std::string op,
                                                        base::json::Json args);

// A tool's output as the value a script receives.
base::json::Json into_script_value(Out out);

}  // namespace devtools::server
