#pragma once
// The run history of saved tests: "test-history.jsonl" beside the test-runs
// folder, one compact JSON entry per line.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace devtools::history {

inline constexpr uint64_t kRewriteAbove = 2097152;
inline constexpr size_t kKeep = 5000;

struct HistoryEntry {
  std::string test_id;
  std::optional<std::string> env;
  std::optional<std::string> project_root;
  std::string status;
  std::string run_id;
  std::optional<std::string> report_id;
  int64_t at = 0;
  uint64_t duration_ms = 0;
  std::optional<std::string> collection_run_id;

  base::json::Json to_json() const;
  static std::optional<HistoryEntry> parse(std::string_view line);
  bool operator==(const HistoryEntry&) const = default;
};

struct Filter {
  std::optional<std::string> test_id;
  std::optional<std::string> env;
  std::optional<std::filesystem::path> project_root;

  bool matches(const HistoryEntry& e) const;
};

// Guards every append and rewrite of the file in this process.
std::mutex& lock();

std::filesystem::path history_path(const std::filesystem::path& test_runs_dir);
base::Result<void> append(const std::filesystem::path& file, const HistoryEntry& entry);
// Every line that reads as an entry, in file order; a bad line (invalid
// UTF-8 included) is skipped alone.
std::vector<HistoryEntry> read_all(const std::filesystem::path& file);
std::vector<HistoryEntry> query(const std::filesystem::path& file, const Filter& filter, size_t limit);
std::map<std::string, std::vector<HistoryEntry>> recent_by_test(const std::filesystem::path& file, const Filter& filter,
                                                                size_t count);
std::string line(const HistoryEntry& e);

}  // namespace devtools::history
