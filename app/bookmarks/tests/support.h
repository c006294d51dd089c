#pragma once
// Shared helpers of the bookmark tests: private temporary folders and a way
// to act as an ordinary user when the tests run as root.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/crypto.h"

namespace bookmarks::test {

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("orvane-bk-test-" + base::crypto::uuid_v4())) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Runs `fn` in a child process as the user "nobody" when we are root (root
// ignores file permissions), else in this process. Returns fn's exit code.
inline int as_unprivileged(const std::function<int()>& fn) {
  if (::geteuid() != 0) return fn();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Makes a tree readable by everyone, so the unprivileged child reaches it.
inline void open_up(const std::filesystem::path& p) {
  using std::filesystem::perms;
  std::error_code ec;
  for (auto dir = p; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
    std::filesystem::permissions(dir, perms::others_exec | perms::others_read | perms::group_exec,
                                 std::filesystem::perm_options::add, ec);
}

}  // namespace bookmarks::test
