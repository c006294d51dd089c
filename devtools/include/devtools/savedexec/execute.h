#pragma once
// Replaying a saved test: a request made ready to run (the test, its
// project's configuration, the env, the tab and the wrapped script), then
// handed to the script engine.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/mcp/cancel.h"
#include "devtools/project/config.h"
#include "devtools/saved/find.h"
#include "devtools/saved/saved.h"
#include "devtools/savedexec/control.h"
#include "devtools/server/out.h"
#include "devtools/server/script_job.h"
#include "devtools/testrun/records.h"

namespace devtools::savedexec {

struct PlayRequest {
  std::string id;
  std::optional<std::string> project;  // restricts the search to that root
  std::optional<std::string> env;      // an env name or an http(s) URL
  std::optional<std::string> record;   // overrides the test's record mode
  std::optional<std::string> tab_id;
  std::optional<uint64_t> slow_mo_ms;  // for the caller's control
  bool step_mode = false;              // for the caller's control
};

// What the run learns about the saved test behind it.
struct SavedCtx {
  std::string test_id;
  std::optional<std::string> ticket;
  std::optional<std::string> env;  // "url" for an env made from a URL
  std::optional<std::string> collection_run_id;
  std::shared_ptr<RunControl> control;
  std::optional<testrun::RecordMode> record;
};

struct Prepared {
  std::string script;
  std::optional<std::string> tab;
  SavedCtx saved;
  std::chrono::milliseconds timeout{120000};
  std::shared_ptr<const server::ProjectCtx> project;
};

inline constexpr std::string_view kTestsOff =
    "tests are off: turn on Developer mode, scripts and tests in Orvane → Settings → Developer";

// The env named by the request, else the test's own env or base URL, else
// the configuration's default; a given text is tried as a URL first.
base::Result<std::optional<project::EnvConfig>> pick_env(const project::ProjectConfig& config,
                                                         const std::optional<std::string>& env,
                                                         const saved::SavedTest& test);

// {"credentials": {name: {fields, name, username?}}, "env": {baseUrl, name} or null}; no secret in it.
base::json::Json context_json(const project::ProjectConfig& config, const std::optional<project::EnvConfig>& env);

// The context of one run, shared read-only by everything the run does.
std::shared_ptr<const server::ProjectCtx> project_ctx(project::ProjectConfig config,
                                                      std::optional<std::filesystem::path> root,
                                                      std::optional<project::EnvConfig> env);

// A script without its own orvane.test runs as the body of one recorded test
// named after the saved test; its return value stays the run's.
std::string wrap_script(const saved::SavedTest& test, std::string_view record);

// The session's client roots (every client's without a session), then the user's projects.
asio::awaitable<std::vector<KnownProject>> handler_projects(server::Handler& handler);

// Finds the test and its project, loads the configuration, picks the env,
// checks protection, credentials, the record override and the settings, and
// settles the tab (opening one at the env's URL through the script-call path).
asio::awaitable<base::Result<Prepared>> prepare(server::Handler& handler, std::chrono::milliseconds timeout,
                                                PlayRequest request, std::shared_ptr<RunControl> control);

// Runs the prepared script to its end under the control's stop flag: the
// engine's answer, with every secret the run typed masked in it.
asio::awaitable<base::Result<server::Out>> execute(server::Handler& handler, Prepared prepared,
                                                   mcp::CancelToken cancel = {},
                                                   std::shared_ptr<server::Progress> progress = {});

}  // namespace devtools::savedexec
