// Whether git ignores a project file: git itself, else the ignore files read
// here, which lean to "not ignored" wherever their reading could differ.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "devtools/project/secrets.h"

extern char** environ;

namespace devtools::project {
namespace fs = std::filesystem;

namespace glob {
namespace {

struct Matcher {
  std::string_view p, t;
  std::map<std::pair<size_t, size_t>, bool> memo;

  // "**" standing alone between slashes or the ends.
  bool double_star_at(size_t pi) const {
    return pi + 1 < p.size() && p[pi] == '*' && p[pi + 1] == '*' && (pi == 0 || p[pi - 1] == '/') &&
           (pi + 2 == p.size() || p[pi + 2] == '/');
  }

  bool at(size_t pi, size_t ti) {
    auto key = std::make_pair(pi, ti);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    bool r = step(pi, ti);
    memo.emplace(key, r);
    return r;
  }

  bool step(size_t pi, size_t ti) {
    if (pi == p.size()) return ti == t.size();
    if (double_star_at(pi)) {
      if (pi + 2 == p.size()) return true;
      // "**/": zero or more whole segments, so the rest starts a segment.
      for (size_t k = ti; k <= t.size(); ++k)
        if ((k == ti || t[k - 1] == '/') && at(pi + 3, k)) return true;
      return false;
    }
    if (p[pi] == '*') {
      size_t next = pi + 1;
      while (next < p.size() && p[next] == '*') ++next;  // other runs of stars are one star
      for (size_t k = ti;; ++k) {
        if (at(next, k)) return true;
        if (k == t.size() || t[k] == '/') return false;
      }
    }
    if (ti == t.size()) return false;
    if (p[pi] == '?') return t[ti] != '/' && at(pi + 1, ti + 1);
    return p[pi] == t[ti] && at(pi + 1, ti + 1);
  }
};

}  // namespace

bool go(std::string_view pattern, std::string_view text) {
  Matcher m{pattern, text, {}};
  return m.at(0, 0);
}

}  // namespace glob

namespace {

std::string joined(const std::vector<std::string>& segments, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += segments[i];
  }
  return out;
}

// None when the line is no pattern; otherwise whether it is negated.
std::optional<bool> line_match(std::string_view line, const std::vector<std::string>& segments) {
  // git drops trailing spaces only, not tabs, and keeps one written "\ ".
  while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
    line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return std::nullopt;
  bool negated = false;
  if (line[0] == '!') {
    negated = true;
    line.remove_prefix(1);
  }
  // "\!" and "\#" start a literal pattern; before anything else git reads the
  // backslash as an escape, which is kept here and so matches nothing.
  if (line.size() >= 2 && line[0] == '\\' && (line[1] == '!' || line[1] == '#')) line.remove_prefix(1);
  bool dir_only = false;
  if (!line.empty() && line.back() == '/') {
    dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  const size_t n = segments.size();
  if (line.find('/') != std::string_view::npos) {
    if (line[0] == '/') line.remove_prefix(1);
    const bool lead = line.substr(0, 3) == "**/";
    for (size_t k = 1; k <= n; ++k) {
      if (dir_only && k == n) break;
      if (glob::go(line, joined(segments, 0, k))) return negated;
      if (lead)
        for (size_t i = 0; i < k; ++i)
          if (glob::go(line.substr(3), joined(segments, i, k))) return negated;
    }
    return std::nullopt;
  }
  for (size_t i = 0; i < n; ++i) {
    if (dir_only && i + 1 == n) break;
    if (glob::go(line, segments[i])) return negated;
  }
  return std::nullopt;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

bool gitignore_line_matches(std::string_view line, const std::vector<std::string>& segments) {
  return line_match(line, segments).has_value();
}

bool gitignore_covers(const fs::path& root, std::string_view path) {
  // Lowest rank first, so the last matching line is the one git heeds.
  const std::pair<fs::path, std::string_view> files[] = {
      {root / ".git" / "info" / "exclude", ""},
      {root / ".gitignore", ""},
      {root / ".orvane" / ".gitignore", ".orvane/"},
  };
  bool ignored = false;
  for (const auto& [file, prefix] : files) {
    auto text = read_small(file);
    if (!text || !*text) continue;
    if (path.substr(0, prefix.size()) != prefix) continue;
    auto segments = split(path.substr(prefix.size()), '/');
    for (const auto& line : split(**text, '\n'))
      if (auto negated = line_match(line, segments)) ignored = !*negated;
  }
  return ignored;
}

std::optional<bool> git_ignores(const fs::path& root, std::string_view path, std::chrono::milliseconds limit) {
  std::vector<std::string> args = {"git",          "-c", "core.fsmonitor=", "-C", root.string(),
                                   "check-ignore", "-q", "--no-index",      "--", std::string(path)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The caller's GIT_DIR, GIT_WORK_TREE ... must not point git elsewhere.
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, 4) != "GIT_") envp.push_back(*e);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) == 0) return true;
  if (WEXITSTATUS(status) == 1) return false;
  return std::nullopt;
}

}  // namespace devtools::project
