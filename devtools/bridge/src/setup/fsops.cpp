/*
 * Reads, compares, names and replaces config files for setup. read_existing gives the old text or
 * tells that there is none, diff shows what a new text would change, and write_with_backup
 * replaces the file, asking for a backup when one existed. timestamp makes the stamp that goes
 * into backup names. Failures come back as SetupError with the path they concern.
 */
#include "setup/fsops.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dtl/dtl.hpp>
#include <vector>

#include "base/fs.h"
#include "base/unicode.h"
#include "devtools/clientcfg/files.h"
#include "devtools/redact.h"

namespace bridge::setup::fsops {
namespace clientcfg = devtools::clientcfg;
namespace {

// Must run right after the failed call, before another one can change errno.
std::string errno_text() {
  return std::error_code(errno, std::system_category()).message();
}

std::string file_name(const fs::path& path) {
  // A path that ends in a slash has an empty last element; "config" then stands in, so that a
  // backup name does not begin with the suffix.
  std::string name = display(path.filename());
  return name.empty() ? "config" : name;
}

// Compares whole path elements, not characters: /w/app2 is not inside /w/app, though the text
// begins the same. The root counts as inside itself.
bool inside(const fs::path& child, const fs::path& root) {
  auto [r, c] = std::mismatch(root.begin(), root.end(), child.begin(), child.end());
  // A trailing empty element of "dir/" matches anything below.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

// Keeps each newline with its line, so a last line without one stays different from the same line
// with one: "a\nb" gives "a\n" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Hunk headers count lines from 1, but an empty side names the line before it: 6 lines before and
// 7 in the hunk give "7,7", a new file gives "0,0" on its old side.
std::string range(size_t before, size_t count) {
  return fmt::format("{},{}", count == 0 ? before : before + 1, count);
}

}  // namespace

// An unset optional means the file does not exist, which is no error; an existing empty file gives
// an empty string.
Result<std::optional<std::string>> read_existing(const fs::path& path) {
  // Opened just to have errno: it separates a missing file from one that cannot be read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return tl::unexpected(SetupError::io(path, errno_text()));
  }
  ::close(fd);
  auto text = base::fs::read_file(path);
  if (!text) return tl::unexpected(SetupError::io(path, text.error()));
  // Reported as a Merge failure, so the user also reads that the file was left alone.
  if (!base::unicode::is_valid_utf8(*text))
    return tl::unexpected(SetupError::merge(path, "the file is not UTF-8 text"));
  return std::optional<std::string>(std::move(*text));
}

// UTC in a fixed width, so stamps sort by time as text. Times before 1970 are clamped to the
// epoch, "19700101T000000Z".
std::string timestamp(std::chrono::system_clock::time_point t) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  long long days = secs / 86400, rem = secs % 86400;
  // Days since 1970-01-01 to a civil date.
  long long z = days + 719468;
  long long era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  // Years are counted here from March, which puts the leap day last. For day 0, mp is 10 and y is
  // 1969; that gives month 1, and the next line moves the year on to 1970.
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", y, m, d, rem / 3600, rem % 3600 / 60, rem % 60);
}

// The first name has no number; if it is taken, "-1", "-2" and so on are tried.
fs::path backup_path(const fs::path& path, std::string_view stamp) {
  fs::path base = path.parent_path() / (file_name(path) + ".orvane-backup-" + std::string(stamp));
  struct stat st {};
  // lstat does not follow links, so a dangling link also counts as a taken name.
  if (::lstat(base.c_str(), &st) != 0) return base;
  for (int n = 1; n <= 9999; ++n) {
    fs::path candidate(base.native() + "-" + std::to_string(n));
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return base;
}

Result<std::optional<fs::path>> write_with_backup(const fs::path& path, bool existed, std::string_view text,
                                                  std::string_view stamp, const std::optional<fs::path>& confine) {
  if (confine) {
    std::error_code ec;
    fs::path target = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
    if (ec) return tl::unexpected(SetupError::io(path, ec.message()));
    fs::path real = fs::weakly_canonical(fs::absolute(target), ec);
    fs::path root = fs::weakly_canonical(fs::absolute(*confine), ec);
    if (!inside(real, root))
      return tl::unexpected(SetupError::io(
          path, fmt::format("resolves to {}, outside the project folder {}", display(real), display(root))));
  }
  std::optional<clientcfg::Backup> backup;
  // A file that did not exist has nothing to save, so backup stays unset and none is asked for.
  if (existed) backup = clientcfg::Backup{clientcfg::Backup::Name::Unique, ".orvane-backup-" + std::string(stamp)};
  auto written = clientcfg::write_replacing(path, text, backup);
  if (!written) return tl::unexpected(SetupError::io(written.error().path, written.error().message));
  return *written;
}

// Builds a unified diff in steps: split both texts, get the edit script, mark the lines to show,
// write the hunks, then redact. Missing and empty old text look the same, with /dev/null as label.
// Equal texts give just the two label lines.
std::string diff(const fs::path& path, std::optional<std::string_view> old_text, std::string_view new_text) {
  std::string old_label = !old_text || old_text->empty() ? "/dev/null" : "a" + display(path);
  std::string new_label = new_text.empty() ? "/dev/null" : "b" + display(path);
  std::vector<std::string> a = split_lines(old_text.value_or(std::string_view()));
  std::vector<std::string> b = split_lines(new_text);

  dtl::Diff<std::string, std::vector<std::string>> d(a, b);
  d.onHuge();
  d.compose();
  struct Op {
    char kind;  // ' ', '-', '+'
    const std::string* line;
  };
  // The entries point into a and b, so those vectors must not change until the hunks are written.
  std::vector<Op> ops;
  for (const auto& [line, info] : d.getSes().getSequence()) {
    char kind = info.type == dtl::SES_ADD ? '+' : info.type == dtl::SES_DELETE ? '-' : ' ';
    // The indices in the edit script start at 1. An added line exists only in b; deleted and
    // common lines are taken from a.
    const std::string* src =
        kind == '+' ? &b[static_cast<size_t>(info.afterIdx - 1)] : &a[static_cast<size_t>(info.beforeIdx - 1)];
    ops.push_back({kind, src});
  }

  constexpr size_t kContext = 3;
  // Marks three lines on both sides of each change; marked stretches that touch become one hunk.
  // Changes at 10 and 17 mark 7 to 13 and 14 to 20, so they share a hunk, while a change at 18
  // instead leaves 14 hidden and starts a second one.
  std::vector<bool> shown(ops.size(), false);
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == ' ') continue;
    size_t from = i >= kContext ? i - kContext : 0;
    size_t to = std::min(ops.size(), i + kContext + 1);
    for (size_t k = from; k < to; ++k) shown[k] = true;
  }

  std::string out = "--- " + old_label + "\n+++ " + new_label + "\n";
  // Lines of each side that lie before the current position. Hidden and shown lines must both be
  // counted, or the headers of later hunks would be off.
  size_t old_before = 0, new_before = 0;
  for (size_t i = 0; i < ops.size();) {
    if (!shown[i]) {
      if (ops[i].kind != '+') ++old_before;
      if (ops[i].kind != '-') ++new_before;
      ++i;
      continue;
    }
    size_t j = i, old_count = 0, new_count = 0;
    std::string body;
    for (; j < ops.size() && shown[j]; ++j) {
      const std::string& line = *ops[j].line;
      if (ops[j].kind != '+') ++old_count;
      if (ops[j].kind != '-') ++new_count;
      body += ops[j].kind;
      body += line;
      // The line has no newline of its own, so one is added first to put the marker on a separate
      // line.
      if (line.empty() || line.back() != '\n') body += "\n\\ No newline at end of file\n";
    }
    out += "@@ -" + range(old_before, old_count) + " +" + range(new_before, new_count) + " @@\n" + body;
    old_before += old_count;
    new_before += new_count;
    i = j;
  }

  // Redaction comes last and goes line by line, so it cannot disturb the comparison or the hunk
  // counts. The newline is taken off before the call and put back after it.
  std::string redacted;
  for (const auto& line : split_lines(out)) {
    std::string_view content(line);
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    redacted += devtools::redact::redact_config_text(content) + "\n";
  }
  return redacted;
}

}  // namespace bridge::setup::fsops
