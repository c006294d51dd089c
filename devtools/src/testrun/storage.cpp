/*
 * Names, creates, writes, reads and deletes the folders that hold test runs. create_run_dir()
 * builds an id from a time and the slug() of a name, and write_report() puts report.json and, on
 * request, report.html into a folder. read_report() and run_dirs() accept just ids of that shape.
 * An OpenRun object keeps its id in a process-wide set for as long as it lives, and prune() passes
 * over the ids in that set when it deletes old folders.
 */
#include "devtools/testrun/storage.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include "base/fs.h"
#include "base/utf8.h"
#include "devtools/report_html/render.h"
#include "devtools/testrun/private_file.h"
#include "devtools/testrun/runs.h"

namespace devtools::testrun {
namespace {

IoError sys_error(const char* what, const std::filesystem::path& p) {
  // Saved first, because the formatting below may overwrite errno.
  int code = errno;
  return {code, fmt::format("could not {} {}: {}", what, p.string(), std::strerror(code))};
}

// The letter an accented Latin-1 letter folds to, or 0.
char fold(char32_t c) {
  if (c >= 0xE0) c -= 0x20;  // the lower-case half mirrors the upper one
  switch (c) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC4:
      return 'a';
    case 0xC7:
      return 'c';
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
      return 'e';
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF:
      return 'i';
    case 0xD1:
      return 'n';
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD6:
      return 'o';
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
      return 'u';
    default:
      return 0;
  }
}

std::mutex open_lock;
// A multiset, so two OpenRun objects with the same id each hold an entry and the id stays open
// until both are gone. Callers must hold open_lock.
std::multiset<std::string>& open_ids() {
  static std::multiset<std::string> ids;
  return ids;
}

bool is_open(const std::string& id) {
  std::lock_guard lock(open_lock);
  return open_ids().count(id) > 0;
}

}  // namespace

// A character that yields no letter or digit just marks a dash as due, and the dash is written
// before the next kept character. So a run of them collapses into one dash, and none leads or
// trails: "Été à Paris!" becomes "ete-a-paris".
std::string slug(std::string_view name) {
  std::string out;
  bool dash_due = false;
  for (size_t i = 0; i < name.size();) {
    auto step = base::utf8::decode(name, i);
    i += step.len;
    char c = 0;
    if (step.c < 0x80 && std::isalnum(static_cast<unsigned char>(step.c)))
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(step.c)));
    else if (step.c >= 0xC0 && step.c <= 0xFF)
      c = fold(step.c);
    if (!c) {
      dash_due = true;
      continue;
    }
    if (dash_due && !out.empty()) out += '-';
    dash_due = false;
    out += c;
    // One pass can add a dash and a letter, so the result may reach 41 characters. With 16 for the
    // time stamp and 3 for a suffix such as "-99", an id has 60, within the 64 that valid_run_id()
    // allows.
    if (out.size() >= 40) break;
  }
  return out.empty() ? "test" : out;
}

std::string run_id_for(int64_t ms, std::string_view name) {
  auto t = utc_time(ms);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     slug(name));
}

IoResult<void> create_private_dir(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return tl::unexpected(
          IoError{ec.value(), fmt::format("could not create {}: {}", path.parent_path().string(), ec.message())});
  }
  // Unlike create_directories(), mkdir fails with EEXIST when the path is already there, which is
  // how create_run_dir() tells a taken name from a fresh one.
  if (::mkdir(path.c_str(), 0700) != 0) return tl::unexpected(sys_error("create", path));
  return {};
}

IoResult<std::pair<std::string, std::filesystem::path>> create_run_dir(const std::filesystem::path& root, int64_t ms,
                                                                       std::string_view name) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec)
    return tl::unexpected(IoError{ec.value(), fmt::format("could not create {}: {}", root.string(), ec.message())});
  (void)::chmod(root.c_str(), 0700);
  std::string base_id = run_id_for(ms, name);
  // The first try uses the bare id, later ones add -2 up to -99. Just EEXIST leads to another try;
  // a different error is returned at once.
  for (int n = 1; n <= 99; ++n) {
    std::string id = n == 1 ? base_id : fmt::format("{}-{}", base_id, n);
    auto folder = root / id;
    auto made = create_private_dir(folder);
    if (made) return std::pair{id, folder};
    if (made.error().code != EEXIST) return tl::unexpected(made.error());
  }
  return tl::unexpected(IoError{EEXIST, "too many runs with this name in the same second"});
}

base::Result<Report> write_report(const std::filesystem::path& folder, const Report& report,
                                  const std::vector<std::string>& secrets, bool html) {
  Report copy = report;
  copy.summary = copy.markdown(folder);
  Json value;
  Report sealed = copy.sealed(secrets, &value);
  // The page is rendered beside the printing and writing of report.json.
  std::future<std::string> page;
  // The task borrows sealed, so page is declared after it: a future from std::async waits in its
  // destructor, which runs before sealed is destroyed, even when an exception leaves early.
  if (html) page = std::async(std::launch::async, [&sealed] { return report_html::render(sealed); });
  std::string text = value.is_null() ? report_text(sealed) : pretty_text(value);
  auto json_written = write_private(folder / "report.json", text);
  std::string rendered = html ? page.get() : std::string();
  TRY(json_written);
  if (html) TRY(write_private(folder / "report.html", rendered));
  return sealed;
}

base::Result<std::pair<Report, std::filesystem::path>> read_report(const std::filesystem::path& root,
                                                                   std::string_view id) {
  // Checked before the id is joined to root, so that text such as "../x" can't name a folder
  // elsewhere.
  if (!valid_run_id(id))
    return base::fail("not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)");
  auto folder = root / std::string(id);
  auto bytes = base::fs::read_file(folder / "report.json");
  if (!bytes) return base::fail(fmt::format("no test run {} (it may have been deleted to keep the newest runs)", id));
  auto report = read_report_text(*bytes);
  if (!report) return base::fail(fmt::format("the report of {} could not be read: {}", id, report.error()));
  return std::pair{std::move(*report), folder};
}

std::vector<std::string> run_dirs(const std::filesystem::path& root) {
  std::vector<std::string> ids;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!valid_run_id(name)) continue;
    std::error_code type_ec;
    // is_directory() follows links, so a link to a directory has to be ruled out separately.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  if (ids.size() > 1000) ids.resize(1000);
  return ids;
}

OpenRun::OpenRun(std::string id) : id_(std::move(id)) {
  std::lock_guard lock(open_lock);
  open_ids().insert(id_);
}

OpenRun::~OpenRun() {
  std::lock_guard lock(open_lock);
  auto it = open_ids().find(id_);
  // Erasing by iterator drops one entry; erasing by value would also drop those of other OpenRun
  // objects with this id.
  if (it != open_ids().end()) open_ids().erase(it);
}

std::vector<std::string> prune(const std::filesystem::path& root, size_t keep,
                               const std::optional<std::string>& current) {
  std::vector<std::string> removed;
  auto ids = run_dirs(root);
  // Starting at 1 or later spares the newest run even when keep is 0. With keep 3 and five ids,
  // indexes 3 and 4 are candidates, and one that is skipped isn't made up for by deleting a newer
  // run.
  for (size_t i = std::max<size_t>(keep, 1); i < ids.size(); ++i) {
    const auto& id = ids[i];
    if ((current && id == *current) || is_open(id)) continue;
    auto folder = root / id;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(folder, ec);
    if (ec || !std::filesystem::is_directory(status)) continue;
    std::filesystem::remove_all(folder, ec);
    if (!ec) removed.push_back(id);
  }
  return removed;
}

std::string shot_file(uint64_t sequence, uint64_t step, const std::optional<std::string>& name) {
  std::string base = step == 0 ? fmt::format("{:02}-test", sequence) : fmt::format("{:02}-step{}", sequence, step);
  if (name) {
    std::string s = slug(*name);
    // slug() gives "test" when a name has nothing usable, so that result adds no suffix. Sequence
    // 3, step 2 and "Login page" give "03-step2-login-page.png".
    if (s != "test") return fmt::format("{}-{}.png", base, s);
  }
  return base + ".png";
}

std::string dom_file(std::string_view shot) {
  if (shot.size() > 3 && shot.substr(shot.size() - 4) == ".png") shot.remove_suffix(4);
  return std::string(shot) + ".dom.txt";
}

}  // namespace devtools::testrun
