/*
 * Keeps the audit log as one JSON object per line: calls are appended to the file and read back
 * per plugin, newest first. Writing and reading share no state but the file. Reading looks at no
 * more than the last kReadWindow bytes when the size is known, so older lines drop out of view
 * though they stay in the file.
 */
#include "plugins/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>

#include "base/fs.h"
#include "base/log.h"
#include "base/utf8.h"

namespace plugins::audit {

namespace {

constexpr const char* kTarget = "orvane_plugins::audit";

std::optional<AuditLine> parse_line(std::string_view text) {
  auto doc = base::json::parse_strict(text);
  if (!doc) return std::nullopt;
  base::json::Reader r(*doc);
  if (!r.expect_object()) return std::nullopt;
  AuditLine line;
  auto ts = r.get<int64_t>("ts");
  auto plugin = r.get<std::string>("plugin");
  auto tool = r.get<std::string>("tool");
  auto via = r.get<std::string>("via");
  auto ok = r.get<bool>("ok");
  auto error = r.get_opt<std::string>("error");
  // `error` is an optional inside an optional: the outer one tells whether the field could be
  // read, the inner one whether the line has an error.
  if (!ts || !plugin || !tool || !via || !ok || !error) return std::nullopt;
  return AuditLine{*ts, std::move(*plugin), std::move(*tool), std::move(*via), *ok, std::move(*error)};
}

}  // namespace

base::json::Json to_json(const AuditLine& line) {
  base::json::Json o = {
      {"ts", line.ts}, {"plugin", line.plugin}, {"tool", line.tool}, {"via", line.via}, {"ok", line.ok}};
  // A successful call's line has no "error" key at all.
  if (line.error) o["error"] = *line.error;
  return o;
}

int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of a negative time.
  return std::max<int64_t>(0, ms.count());
}

// Failures are only logged, so a broken log never fails the call being audited.
void AuditLog::record(const AuditLine& line) const {
  std::string buffer = base::json::dump(to_json(line));
  buffer.push_back('\n');
  // The folder holds the pairings and this log: the owner's alone.
  (void)base::fs::ensure_private_dir(path_.parent_path());
  // O_APPEND puts each write at the current end of the file. The mode applies only when the file
  // is created, and O_CLOEXEC keeps the descriptor out of programs this process starts.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    base::log::warn(kTarget, "plugins: could not open the audit log", {{"error", std::strerror(errno)}});
    return;
  }
  if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
    base::log::warn(kTarget, "plugins: could not append to the audit log", {{"error", std::strerror(errno)}});
  ::close(fd);
}

std::vector<AuditLine> AuditLog::read(const std::string& plugin, uint32_t limit) const {
  // A limit of 0 becomes 1.
  limit = std::clamp<uint32_t>(limit, 1, kMaxLines);
  std::ifstream in(path_, std::ios::binary);
  if (!in) return {};
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path_, ec);
  if (ec) size = 0;
  // A file of kReadWindow + 100 bytes is read from byte 100 on.
  uintmax_t from = size > kReadWindow ? size - kReadWindow : 0;
  if (!in.seekg(static_cast<std::streamoff>(from))) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  // The window may start inside a multi-byte character, so the bytes can be invalid UTF-8 even
  // when the file is not.
  std::string text = base::utf8::is_valid(bytes) ? std::move(bytes) : base::utf8::sanitize(bytes);
  std::string_view rest = text;
  // The first line is probably cut, so everything up to the first line end is dropped; without a
  // line end nothing remains.
  if (size > kReadWindow) {
    auto lf = rest.find('\n');
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  std::vector<AuditLine> lines;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view one = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    auto line = parse_line(one);
    // Lines that don't parse are skipped, so one damaged line doesn't hide the others.
    if (line && line->plugin == plugin) lines.push_back(std::move(*line));
  }
  // Reversed before the cut: the file is oldest first, and the newest lines must survive the
  // limit.
  std::reverse(lines.begin(), lines.end());
  if (lines.size() > limit) lines.resize(limit);
  return lines;
}

}  // namespace plugins::audit
