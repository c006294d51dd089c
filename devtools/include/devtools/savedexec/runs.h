#pragma once
// The runs of saved tests: run briefs read once per report file, each test's
// last run, and the detail view of one test. Blocking.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "devtools/saved/find.h"
#include "devtools/testrun/runs.h"

namespace devtools::savedexec {

// The briefs of the newest 1000 run folders, newest first; a folder whose
// record does not read is left out. A record is read again only when its
// report.json changed (inode, size or mtime).
std::vector<testrun::RunBrief> run_briefs(const std::filesystem::path& runs_dir);

// "stopped" for a run the user stopped, else the run's status.
saved::LastRun last_run_of(const testrun::RunBrief& brief);

// Each test id's newest run; empty without a folder.
std::map<std::string, saved::LastRun> last_runs(const std::optional<std::filesystem::path>& runs_dir);

// {"runs": the newest 10 run briefs, "source", "steps", "test": the brief}.
// A project test's projectRoot is `root` (none without); a temporary test
// keeps its header's.
base::json::SortedJson test_detail(const saved::SavedTest& test, const std::optional<std::filesystem::path>& root,
                                   const std::optional<std::filesystem::path>& runs_dir);

}  // namespace devtools::savedexec
