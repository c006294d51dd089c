#pragma once
// Test-run ids and the brief listing of the runs kept in the test-runs folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devtools::testrun {

// 17 to 64 characters: eight digits, "-", six digits, "-", then lowercase
// letters, digits and dashes (20261104-153012-login).
bool valid_run_id(std::string_view text);

// The brief of one run as the resource listing reads it.
struct RunBrief {
  std::string id;
  std::string status;  // "running", "passed" or "failed"
  std::string name;
  bool operator==(const RunBrief&) const = default;
};

// The folders whose names are run ids, newest (greatest name) first, of the
// first 1000 those whose report.json reads as an object with a string
// "status"; at most `max`. A missing folder gives an empty list. Blocking.
std::vector<RunBrief> list_runs(const std::filesystem::path& dir, size_t max);

}  // namespace devtools::testrun
