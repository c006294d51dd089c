/*
 * Turns the report.json files of the run folders into briefs and answers questions about a test's
 * last and recent runs. shared_briefs does the walking: it lists the folders through one open
 * descriptor and parses a report only if its stamp differs from the cached one. run_briefs,
 * last_runs and test_detail all build on that list and its newest-first order. The cache is shared
 * by the whole process under cache_lock, which is held to look up or store an entry but not while
 * a report is read.
 */
#include "devtools/savedexec/runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/fs.h"
#include "devtools/testrun/runs.h"
#include "devtools/testrun/storage.h"

namespace devtools::savedexec {
namespace fs = std::filesystem;

namespace {

// Identifies one state of a report file. The inode helps notice a file swapped for another of
// equal size and time.
struct Stamp {
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

using Brief = std::shared_ptr<const testrun::RunBrief>;

struct Cached {
  Stamp stamp;
  Brief brief;  // null: the record did not read
};

// Per test-runs folder, keyed by run id; dropped whole once it grows past
// this (folders no longer walked stay out).
constexpr size_t kCacheCap = 4096;
constexpr size_t kRunFolders = 1000;
constexpr size_t kDetailRuns = 10;

// Guards the map returned by cache(). References into that map may be used only while the lock is
// held, since another thread can clear or grow it afterwards.
std::mutex cache_lock;
std::unordered_map<std::string, std::unordered_map<std::string, Cached>>& cache() {
  static std::unordered_map<std::string, std::unordered_map<std::string, Cached>> folders;
  return folders;
}

// `file` relative to the folder `dir` (an open descriptor, or AT_FDCWD).
std::optional<Stamp> stamp_of(int dir, const char* file) {
  struct stat st {};
  // Follows symbolic links, as the flags are 0, and gives nothing for a missing file or one that
  // is not a regular file.
  if (::fstatat(dir, file, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2'000'000'005.
  return Stamp{st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Null stands for both an unreadable file and a report that does not parse; shared_briefs can
// cache either result.
Brief read_brief(const fs::path& folder, const fs::path& file) {
  auto bytes = base::fs::read_file(file);
  if (!bytes) return nullptr;
  auto report = testrun::read_report_text(*bytes);
  if (!report) return nullptr;
  return std::make_shared<const testrun::RunBrief>(report->brief(folder));
}

// Owns the descriptor and closes it on every way out of shared_briefs. Copying is disabled because
// two owners would close the same number twice. fd is negative when the folder could not be
// opened, so it has to be checked before use.
struct Dir {
  int fd;
  explicit Dir(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Dir() {
    if (fd >= 0) ::close(fd);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

// The run folders of `dir` as testrun::run_dirs picks them (real folders
// with run-id names, newest 1000), read through the open descriptor from the
// entries' types, without a path or a stat per entry.
std::vector<std::string> run_ids(int dir) {
  std::vector<std::string> ids;
  // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
  // and the caller's descriptor stays usable.
  const int copy = ::dup(dir);
  if (copy < 0) return ids;
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    ::close(copy);
    return ids;
  }
  while (const dirent* e = ::readdir(stream)) {
    const std::string_view name = e->d_name;
    if (!testrun::valid_run_id(name)) continue;
    bool folder = e->d_type == DT_DIR;
    // Some filesystems do not report entry types. Only then is a stat made, without following
    // links, so a link to a folder is not taken for a run.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) ids.emplace_back(name);
  }
  ::closedir(stream);
  // Descending order of the id text puts the newest runs first, so the cut below drops the oldest
  // ones.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  if (ids.size() > kRunFolders) ids.resize(kRunFolders);
  return ids;
}

// The briefs shared with the cache, newest first.
std::vector<Brief> shared_briefs(const fs::path& runs_dir) {
  std::vector<Brief> out;
  const Dir dir(runs_dir);
  if (dir.fd < 0) return out;
  const auto ids = run_ids(dir.fd);
  for (const auto& id : ids) {
    const std::string relative = id + "/report.json";
    auto stamp = stamp_of(dir.fd, relative.c_str());
    if (!stamp) continue;
    {
      std::lock_guard lock(cache_lock);
      auto& folder_cache = cache()[runs_dir.native()];
      auto it = folder_cache.find(id);
      if (it != folder_cache.end() && it->second.stamp == *stamp) {
        // A matching stamp with a null brief means the report is known to be unreadable; it is
        // skipped without being parsed again until the file changes.
        if (it->second.brief) out.push_back(it->second.brief);
        continue;
      }
    }
    const fs::path folder = runs_dir / id;
    auto brief = read_brief(folder, folder / "report.json");
    // The brief is returned even if the check below finds the file changed; only caching is
    // skipped then. This copies the pointer, as the original is moved into the cache later.
    if (brief) out.push_back(brief);
    // A file replaced while it was read is looked at again next time.
    if (stamp_of(dir.fd, relative.c_str()) != stamp) continue;
    std::lock_guard lock(cache_lock);
    // Looked up again because the lock was released during the read, and the earlier reference may
    // no longer be valid.
    auto& folder_cache = cache()[runs_dir.native()];
    if (folder_cache.size() >= kCacheCap) folder_cache.clear();
    folder_cache[id] = Cached{*stamp, std::move(brief)};
  }
  return out;
}

}  // namespace

std::vector<testrun::RunBrief> run_briefs(const fs::path& runs_dir) {
  std::vector<testrun::RunBrief> out;
  for (const auto& b : shared_briefs(runs_dir)) out.push_back(*b);
  return out;
}

// The stopped flag outranks the stored status, in line with what run_finished reports.
saved::LastRun last_run_of(const testrun::RunBrief& b) {
  return {b.id, b.stopped ? "stopped" : b.status, b.started_at, b.duration_ms};
}

// The list is newest first and try_emplace keeps the first entry for a key, so each test ends up
// with its newest run. Runs without a test id are left out.
std::map<std::string, saved::LastRun> last_runs(const std::optional<fs::path>& runs_dir) {
  std::map<std::string, saved::LastRun> out;
  if (!runs_dir) return out;
  for (const auto& b : shared_briefs(*runs_dir))
    if (b->test_id) out.try_emplace(*b->test_id, last_run_of(*b));
  return out;
}

base::json::SortedJson test_detail(const saved::SavedTest& test, const std::optional<fs::path>& root,
                                   const std::optional<fs::path>& runs_dir) {
  auto brief = test.brief();
  // The project root is taken from where the test was found. A temporary test keeps the root
  // stored in its own metadata, written there by save_test.
  if (!test.meta.temporary) brief.meta.project_root = root ? std::optional(display(*root)) : std::nullopt;
  base::json::SortedJson runs = base::json::SortedJson::array();
  if (runs_dir)
    for (const auto& b : shared_briefs(*runs_dir)) {
      if (b->test_id != test.meta.id) continue;
      // The first match is the newest run, so it doubles as the last run; the loop then ends after
      // kDetailRuns matches.
      if (runs.empty()) brief.last_run = last_run_of(*b);
      runs.push_back(base::json::SortedJson(b->to_json()));
      if (runs.size() == kDetailRuns) break;
    }
  base::json::SortedJson steps = base::json::SortedJson::array();
  for (auto& s : step_names(test.script)) steps.push_back(std::move(s));
  return base::json::SortedJson{{"runs", std::move(runs)},
                                {"source", test.script},
                                {"steps", std::move(steps)},
                                {"test", base::json::SortedJson(brief.to_json())}};
}

}  // namespace devtools::savedexec
