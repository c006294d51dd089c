/*
 * Keeps a list of project folders in a JSON file, and adds two checks: whether two paths are the
 * same folder, and whether a test may run on a protected env. load_projects gives an empty list
 * for a missing or broken file alike. update_projects reads, changes and saves under one lock, and
 * moves an unreadable file aside before writing. save_projects takes no lock, so a change based on
 * the current list belongs in update_projects.
 */
#include "devtools/project/projects.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace devtools::project {
namespace fs = std::filesystem;
using base::fail;

namespace {

enum class Read { Missing, Listed, Unreadable };

// All or nothing: one bad entry empties out and makes the whole file Unreadable, so a later save
// cannot silently drop entries.
Read read_list(const fs::path& path, std::vector<ProjectEntry>& out) {
  out.clear();
  std::error_code ec;
  // Looks at the link itself, so a dangling link counts as present and ends as Unreadable, not
  // Missing.
  if (!fs::exists(fs::symlink_status(path, ec))) return Read::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Read::Unreadable;
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = std::move(buf).str();
  if (in.bad() || !base::utf8::is_valid(text)) return Read::Unreadable;
  auto doc = parse_project_json(text);
  if (!doc || !doc->is_array()) return Read::Unreadable;
  for (const auto& e : *doc) {
    if (!e.is_object()) return out.clear(), Read::Unreadable;
    auto root = e.find("root");
    auto added = e.find("addedAt");
    // A number above INT64_MAX would turn negative when read as int64_t, so 9223372036854775808 is
    // refused. So is a fraction such as 1.5.
    if (root == e.end() || !root->is_string() || added == e.end() || !added->is_number_integer() ||
        (added->is_number_unsigned() && added->get<uint64_t>() > uint64_t(INT64_MAX)))
      return out.clear(), Read::Unreadable;
    out.push_back({root->get<std::string>(), added->get<int64_t>()});
  }
  return Read::Listed;
}

// Serialises updates within this process only; other processes are not held back.
std::mutex& list_mutex() {
  static std::mutex m;
  return m;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::vector<ProjectEntry> load_projects(const fs::path& path) {
  std::vector<ProjectEntry> out;
  read_list(path, out);
  return out;
}

base::Result<void> save_projects(const fs::path& path, const std::vector<ProjectEntry>& entries) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  base::json::Json list = base::json::Json::array();
  for (const auto& e : entries) {
    base::json::Json item = base::json::Json::object();
    // dump throws on invalid UTF-8, which a folder name may contain.
    item["root"] = base::utf8::sanitize(e.root);
    item["addedAt"] = e.added_at;
    list.push_back(std::move(item));
  }
  auto written = base::fs::write_atomic(path, list.dump(2));
  if (!written) return fail(fmt::format("could not save the project list: {}", written.error()));
  return {};
}

// change runs with the lock held, so it must not call update_projects itself: the mutex is not
// recursive.
base::Result<std::vector<ProjectEntry>> update_projects(const fs::path& path,
                                                        const std::function<void(std::vector<ProjectEntry>&)>& change) {
  std::lock_guard lock(list_mutex());
  std::vector<ProjectEntry> entries;
  if (read_list(path, entries) == Read::Unreadable) {
    fs::path aside = path;
    aside += fmt::format(".unreadable-{}", now_ms());
    std::error_code ec;
    fs::rename(path, aside, ec);
    // Returning here leaves the unreadable file in place instead of saving over it.
    if (ec)
      return fail(fmt::format("could not save the project list: {} does not read and could not be set aside: {}",
                              path.string(), ec.message()));
    base::log::write(base::log::Level::Warn, "orvane_mcp::project", "the project list did not read and was set aside",
                     {{"path", path.string()}, {"aside", aside.string()}});
  }
  change(entries);
  TRY(save_projects(path, entries));
  return entries;
}

bool same_dir(const fs::path& a, const fs::path& b) {
  auto canon = [](const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    // A path that cannot be resolved, such as a missing folder, is compared as spelled. Dropping
    // empty and "." parts makes "/a/./b/" equal "/a/b".
    if (ec) c = p;
    std::vector<std::string> parts;
    for (const auto& part : c) {
      const std::string s = part.string();
      if (s.empty() || s == ".") continue;
      if (s == "/" && !parts.empty()) continue;
      parts.push_back(s);
    }
    return parts;
  };
  return canon(a) == canon(b);
}

// A null env passes.
base::Result<void> check_protected(const ProjectConfig& config, const EnvConfig* env, std::string_view test_id,
                                   bool read_only) {
  if (!env || read_only || !config.is_protected(*env)) return {};
  return fail(fmt::format(
      "test {} is not marked readOnly and env {} is protected: only tests with \"readOnly\": true in their header may "
      "run on a protected env. Run it on another env, or (if it really changes nothing) save it again with readOnly: "
      "true.",
      test_id, base::debug_quoted(env->name)));
}

}  // namespace devtools::project
