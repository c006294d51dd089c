#pragma once
// The Tests panel's project commands: the user's project list, one
// project's configuration view and environment edits, saved-test listings
// and the run history. Every body first checks that the caller is the main
// window; none needs developer mode to be on.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/project/summary.h"
#include "devtools/saved/find.h"
#include "identity_broker/keystore.h"
#include "ipc/table.h"

namespace saved_tests {

// The slow motion of a replay or collection the panel starts without one.
inline constexpr uint64_t kPanelSlowMoMs = 600;

// Refuses every caller but the main window.
base::Result<void> main_window(const ipc::Args& args);

// The data folder's "projects.json"; none without a data folder.
std::optional<std::filesystem::path> projects_path();
// The temporary saved-tests folder; none without a data folder.
std::optional<std::filesystem::path> tests_dir();
// The data folder's "test-runs"; none without a data folder.
std::optional<std::filesystem::path> test_runs_dir();
std::vector<std::filesystem::path> user_projects();

// Deletes the expired temporary tests of `folder` and logs how many went;
// answers their ids.
std::vector<std::string> prune_expired_tests(const std::filesystem::path& folder, int64_t now_ms);
// Once at start-up: prunes the temporary tests folder, when there is one, on
// a detached thread of its own.
void prune_on_startup();

// The MCP clients' roots (when developer mode runs a server), then the user's projects.
asio::awaitable<std::vector<devtools::savedexec::KnownProject>> known();
base::Result<devtools::savedexec::KnownProject> checked_root(
    const std::vector<devtools::savedexec::KnownProject>& known, std::string_view root);
// The system's secret store; test credentials live in its "orvane-test" namespace.
const std::shared_ptr<const identity_broker::keystore::SecretStore>& secret_store();
// The "orvane-test" namespace of the keychain.
base::Result<std::optional<std::string>> keychain_get(const std::string& key);

// A pasted folder (quoted, shell-escaped, a file URL, "~/…") as a path.
base::Result<std::filesystem::path> pasted_path(std::string_view input,
                                                const std::optional<std::filesystem::path>& home);

// The Tests panel's view of a project summary.
base::json::Json config_view(const devtools::project::ProjectInfo& info);

// Also the record check "EnvEdit" of the command list.
void register_commands(ipc::CommandTable& table);
// The commands that list test runs and open their reports.
void register_report_commands(ipc::CommandTable& table);
// Running and stopping a collection.
void register_collection_commands(ipc::CommandTable& table);
// The test-run id of a run reference: a test-run id itself, or the id of a
// replay of this process that has started its report.
std::optional<std::string> report_of(std::string_view run);
// tests_run and tests_pause|resume|step|stop.
void register_run_commands(ipc::CommandTable& table);

}  // namespace saved_tests
