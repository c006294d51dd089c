#pragma once
// The handler's script operations: one run_script job from its arguments to
// its answer, and the tool calls a script makes. The script runs in a worker
// process (devtools/sandbox); the job serves its calls here, one at a time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "devtools/mcp/cancel.h"
#include "devtools/project/config.h"
#include "devtools/sandbox/sandbox.h"
#include "devtools/server/handler.h"
#include "devtools/server/out.h"
#include "devtools/server/test_ops.h"

namespace devtools::savedexec {
struct SavedCtx;
}  // namespace devtools::savedexec

namespace devtools::server {

// The project context a script sees: {env: {name, baseUrl} or null, credentials: {...}}.
struct ProjectCtx {
  base::json::Json context;
  // A replay's project: its configuration, root (none for a temporary test) and env.
  project::ProjectConfig config;
  std::optional<std::filesystem::path> root;
  std::optional<project::EnvConfig> env;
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
  // The run_script call's progress: test runs report their steps on it.
  std::shared_ptr<Progress> progress;
  // Set when the job replays a saved test.
  std::shared_ptr<const savedexec::SavedCtx> saved;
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
asio::awaitable<base::Result<Out>> run_script(Handler& handler, base::json::Json args, mcp::CancelToken cancel = {},
                                              std::shared_ptr<Progress> progress = {});

// One tool call of a script: admitted, authorised, run and audited as
// "run_script:{tool}" via "run_script:{run id}". Its value or error text.
asio::awaitable<base::Result<base::json::Json>> script_call(Handler& handler, std::string tool, base::json::Json args,
                                                            std::string run_id, std::optional<std::string> default_tab);
// One tool call of a script while its test state may hold a run.
asio::awaitable<base::Result<base::json::Json>> script_call_in_test(Handler& handler, TestSession& session,
                                                                    std::string tool, base::json::Json args,
                                                                    std::string run_id,
                                                                    std::optional<std::string> default_tab);

// A tool's output as the value a script receives.
base::json::Json into_script_value(Out out);

}  // namespace devtools::server
