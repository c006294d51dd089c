#pragma once
// Which project folders are known, finding one saved test by id and listing
// saved tests with their last runs.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devtools/saved/saved.h"

namespace devtools::savedexec {

struct KnownProject {
  std::filesystem::path root;
  std::string origin;  // "mcp" (a client root) or "user" (the user's list)
  bool operator==(const KnownProject&) const = default;
};

// A path as display text (invalid UTF-8 replaced).
std::string display(const std::filesystem::path& path);

// Client roots first, then the user's projects; existing folders only, each once.
std::vector<KnownProject> known_projects(const std::vector<std::filesystem::path>& client_roots,
                                         const std::vector<std::filesystem::path>& user_projects);

// The project a tool's `project` text names: a path of the same folder, the
// folder's name or the configuration's project name. Blank text: the first.
base::Result<std::optional<KnownProject>> pick_project(const std::vector<KnownProject>& known,
                                                       const std::optional<std::string>& text);

struct Located {
  saved::SavedTest test;
  std::optional<std::filesystem::path> root;
};

base::Result<Located> find_test(std::string_view id, const std::optional<std::filesystem::path>& preferred,
                                const std::vector<KnownProject>& known,
                                const std::optional<std::filesystem::path>& temporary_dir);

// `last_runs` maps a test id to its newest run.
std::vector<saved::TestBrief> list_tests(const std::vector<KnownProject>& known,
                                         const std::optional<std::filesystem::path>& temporary_dir,
                                         const std::map<std::string, saved::LastRun>& last_runs,
                                         const std::optional<std::filesystem::path>& project_filter,
                                         const std::optional<std::string>& ticket_query);

// Literal names of the script's orvane.step( calls, at most 100.
std::vector<std::string> step_names(std::string_view script);

}  // namespace devtools::savedexec
