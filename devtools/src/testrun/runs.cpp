/*
 * Lists stored test runs, newest first, from the folders under one directory. list_runs() gathers
 * the folder names that valid_run_id() accepts, sorts them as plain text, and has read_brief()
 * load reports until enough briefs are found. Folders without a usable report are passed over and
 * don't count towards the limit.
 */
#include "devtools/testrun/runs.h"

#include <algorithm>
#include <system_error>

#include "base/fs.h"
#include "base/json.h"

namespace devtools::testrun {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr size_t kScanned = 1000;
constexpr size_t kReportCap = 64u << 20;

std::optional<RunBrief> read_brief(const std::filesystem::path& dir, const std::string& id) {
  auto text = base::fs::read_file(dir / id / "report.json", kReportCap);
  if (!text) return std::nullopt;
  // A whole record gives the whole brief; anything else with a status its first fields.
  if (auto report = read_report_text(*text)) return report->brief(dir / id);
  auto value = base::json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto status = value->find("status");
  if (status == value->end() || !status->is_string()) return std::nullopt;
  RunBrief brief;
  brief.id = id;
  brief.status = status->get<std::string>();
  if (auto name = value->find("name"); name != value->end() && name->is_string()) brief.name = name->get<std::string>();
  return brief;
}

}  // namespace

bool valid_run_id(std::string_view t) {
  // Seventeen is the shortest form: eight digits, a dash, six digits, a dash and one more
  // character. Slashes and dots are refused, so an accepted id stays a single path component.
  if (t.size() < 17 || t.size() > 64) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i < 8 || (i >= 9 && i < 15)) {
      if (!digit(c)) return false;
    } else if (i == 8 || i == 15) {
      if (c != '-') return false;
    } else if (!(c == '-' || digit(c) || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

std::vector<RunBrief> list_runs(const std::filesystem::path& dir, size_t max) {
  std::vector<std::string> ids;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the loop, which stops on ec.
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (valid_run_id(name)) ids.push_back(std::move(name));
  }
  // Ids begin with a fixed-width date and time, so descending text order is newest first.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  if (ids.size() > kScanned) ids.resize(kScanned);
  std::vector<RunBrief> out;
  for (const auto& id : ids) {
    if (out.size() >= max) break;
    if (auto brief = read_brief(dir, id)) out.push_back(std::move(*brief));
  }
  return out;
}

}  // namespace devtools::testrun
