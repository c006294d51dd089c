#pragma once
// The user's project list ("projects.json"), folder sameness and the
// protected-environment rule of one run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devtools/project/config.h"

namespace devtools::project {

struct ProjectEntry {
  std::string root;
  int64_t added_at = 0;  // ms since the epoch
  bool operator==(const ProjectEntry&) const = default;
};

// The list, or an empty one when the file is missing or does not read.
std::vector<ProjectEntry> load_projects(const std::filesystem::path& path);
base::Result<void> save_projects(const std::filesystem::path& path, const std::vector<ProjectEntry>& entries);

// One read-modify-write of the list at a time. A file that exists but does
// not read is first renamed aside ("projects.json.unreadable-<ms>") and
// logged, so the change never overwrites it. Answers the saved list.
base::Result<std::vector<ProjectEntry>> update_projects(const std::filesystem::path& path,
                                                        const std::function<void(std::vector<ProjectEntry>&)>& change);

// Both paths canonical where they can be, then compared component by component.
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);

// Only read-only tests run on a protected environment.
base::Result<void> check_protected(const ProjectConfig& config, const EnvConfig* env, std::string_view test_id,
                                   bool read_only);

}  // namespace devtools::project
