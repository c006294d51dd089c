#pragma once
// A collection ready to run: its saved tests read, in order, with the ones
// a protected env may not run marked as skipped. Blocking (reads files).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devtools/project/config.h"
#include "devtools/saved/saved.h"

namespace devtools::collections {

struct PlannedTest {
  saved::SavedTest test;
  std::optional<std::string> skip;  // why it never runs
};

struct Plan {
  project::Collection collection;
  std::vector<PlannedTest> tests;
  std::optional<project::EnvConfig> env;
  bool is_protected = false;

  bool all_skipped() const;  // true only when there are tests
};

base::Result<Plan> plan(const std::filesystem::path& root, const project::ProjectConfig& config,
                        const std::string& collection_id, const std::optional<std::string>& env);

// The configuration of the root, then `plan`: "this project has no
// .orvane/config.json, so no collections" without one.
base::Result<Plan> plan_collection(const std::filesystem::path& root, const std::string& collection_id,
                                   const std::optional<std::string>& env);

}  // namespace devtools::collections
