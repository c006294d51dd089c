#pragma once
// Test-run ids and the brief listing of the runs kept in the test-runs folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/testrun/records.h"

namespace devtools::testrun {

// 17 to 64 characters: eight digits, "-", six digits, "-", then lowercase
// letters, digits and dashes (20261104-153012-login).
bool valid_run_id(std::string_view text);

// The listing entry of one run (`Report::brief`); the interim listing below
// fills only the first three fields.
struct RunBrief {
  std::string id;
  std::string status;  // "running", "passed" or "failed"
  std::string name;
  int64_t started_at = 0;
  uint64_t duration_ms = 0;
  Summary totals;
  std::string summary;
  std::optional<std::string> error;
  std::optional<std::string> test_id;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  bool stopped = false;
  std::string dir;
  std::string report_html;
  std::string report_json;
  bool operator==(const RunBrief&) const = default;

  // "{id} {status} {passed}/{steps} {durationMs}ms {first 120 characters of the name}".
  std::string line() const;
  // The 15 keys in declaration order; error, testId, ticket, env only when
  // set, stopped only when true.
  Json to_json() const;
};

// The folders whose names are run ids, newest (greatest name) first, of the
// first 1000 those whose report.json reads as an object with a string
// "status"; at most `max`. A missing folder gives an empty list. Blocking.
std::vector<RunBrief> list_runs(const std::filesystem::path& dir, size_t max);

}  // namespace devtools::testrun
