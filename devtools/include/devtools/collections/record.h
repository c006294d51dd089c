#pragma once
// The record of one collection run, sent whole with every progress event and
// written once at the end as report.json and report.html under
// "collection-runs". Plain data work; the file writes are blocking.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/collections/plan.h"
#include "devtools/testrun/storage.h"

namespace devtools::collections {

struct CollectionTestResult {
  std::string id;
  std::string name;
  bool read_only = false;
  std::string status;  // pending, skipped, running, passed, failed, stopped
  std::optional<std::string> run_id;
  std::optional<std::string> replay_id;
  std::optional<std::string> report_path;
  uint64_t duration_ms = 0;
  std::optional<std::string> reason;

  base::json::Json to_json() const;  // declared key order, absent keys left out
};

struct CollectionRun {
  uint32_t version = 1;
  std::string collection_run_id;
  std::optional<std::string> report_id;
  std::string collection_id;
  std::string name;
  std::string project_root;
  std::optional<std::string> env;
  std::optional<std::string> base_url;
  bool is_protected = false;
  std::string status = "running";
  std::optional<std::string> tab_id;
  uint64_t current = 0;
  uint64_t total = 0;
  uint64_t passed = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
  std::vector<CollectionTestResult> per_test;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  uint64_t duration_ms = 0;
  std::optional<std::string> started_by;
  std::string report_html;
  std::string report_json;
  int64_t ts = 0;

  base::json::Json to_json() const;      // declared key order: the event and report.json
  std::string compact() const;           // the "tests:collection" payload
  std::string pretty() const;            // report.json
  base::json::SortedJson value() const;  // keys in byte order, for the agent

  void recount();
  std::string final_status(bool stopped) const;
  // The agent's summary: a header line, one line per test, the report line.
  std::string lines() const;
};

CollectionRun initial(const Plan& plan, const std::string& id, const std::filesystem::path& root,
                      const std::optional<std::string>& started_by, int64_t now_ms);

// "collection-runs" beside the test-runs folder (inside a root without parent).
std::filesystem::path collection_runs_dir(const std::filesystem::path& test_runs_root);

// A fresh folder under `root` named from the start time and the collection
// id, report.json then report.html written privately, the folder's path; the
// report fields of `run` are filled first. Keeps the 50 newest folders.
testrun::IoResult<std::filesystem::path> write_report(const std::filesystem::path& root, CollectionRun& run);

std::string render_html(const CollectionRun& run);
// The first character in upper case (full mapping), the rest unchanged.
std::string capitalized(std::string_view text);
// "{} ms" below a second, else seconds with one decimal.
std::string duration_text(uint64_t ms);

// "col-" and 12 hex digits of the system's random source. A failing source
// refuses rather than giving a predictable id. The source is replaceable for
// tests; none restores the system's.
base::Result<std::string> new_collection_run_id();
using RandomSource = std::function<base::Result<std::string>(size_t)>;
void set_random_source(RandomSource source);

}  // namespace devtools::collections
