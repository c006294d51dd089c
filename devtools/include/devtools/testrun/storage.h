#pragma once
// Run folders and their files: ids, private folders, report.json, listing
// and pruning. Every function is blocking: async callers use the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devtools/testrun/records.h"

namespace devtools::testrun {

// A failed file-system call: the system's error number (EEXIST when a name
// is taken) and one display text.
struct IoError {
  int code = 0;
  std::string message;
};
template <class T>
using IoResult = tl::expected<T, IoError>;

// Lowercase ASCII letters and digits, accented Latin-1 vowels, Ç and Ñ folded,
// every run of other characters one "-", none at either end; stops once 40 or
// more characters were appended; "test" when nothing is left.
std::string slug(std::string_view name);

// "YYYYMMDD-hhmmss-{slug}" of an instant in ms since the epoch (UTC, before 1970 too).
std::string run_id_for(int64_t ms, std::string_view name);

// Creates the missing parents (0777 before umask), then the folder itself
// with 0700; fails with EEXIST when the folder is already there.
IoResult<void> create_private_dir(const std::filesystem::path& path);

// A fresh private run folder under `root` (made 0700): the run id, or the id
// with "-2" … "-99" when taken; then EEXIST "too many runs with this name in
// the same second". Answers (id, folder).
IoResult<std::pair<std::string, std::filesystem::path>> create_run_dir(const std::filesystem::path& root, int64_t ms,
                                                                       std::string_view name);

// report.json of the run folder: a copy of the record with its Markdown
// summary, sealed with the secrets, written privately; with `html` also
// report.html of the sealed copy, after report.json (which stays written when
// the page fails). Answers the sealed copy.
base::Result<Report> write_report(const std::filesystem::path& folder, const Report& report,
                                  const std::vector<std::string>& secrets, bool html = false);

// The record in root/id/report.json, and the folder. Failures:
// "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)",
// "no test run {id} (it may have been deleted to keep the newest runs)",
// "the report of {id} could not be read: {reader's text}".
base::Result<std::pair<Report, std::filesystem::path>> read_report(const std::filesystem::path& root,
                                                                   std::string_view id);

// The run folders under `root` (real folders, valid ids), newest first, at most 1000.
std::vector<std::string> run_dirs(const std::filesystem::path& root);

// While one is alive, its run id is open in this process and `prune` leaves
// the run's folder alone, whichever session is pruning.
class OpenRun {
 public:
  explicit OpenRun(std::string id);
  ~OpenRun();
  OpenRun(const OpenRun&) = delete;
  OpenRun& operator=(const OpenRun&) = delete;

 private:
  std::string id_;
};

// Deletes the run folders after the newest max(keep, 1), never `current` nor
// a run open in this process; answers the ids deleted. Never fails.
std::vector<std::string> prune(const std::filesystem::path& root, size_t keep,
                               const std::optional<std::string>& current);

// "{:02}-test" or "{:02}-step{}", then "-{slug}" when the name's slug is not
// "test", then ".png": 01-test.png, 04-step2-checkout-form.png.
std::string shot_file(uint64_t sequence, uint64_t step, const std::optional<std::string>& name);
// The DOM-snapshot name of a screenshot: a final ".png" dropped, ".dom.txt" appended.
std::string dom_file(std::string_view shot);

}  // namespace devtools::testrun
