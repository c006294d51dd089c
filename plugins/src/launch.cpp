/*
 * Starts an installed program as a detached child with a filtered environment and no inherited
 * descriptors. spawn_detached first has check_installed examine the path, then takes the
 * environment from child_environment and calls posix_spawn with the standard streams on /dev/null.
 * A waiter thread collects the exit status, so the caller returns once the child is started.
 */
#include "plugins/launch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

namespace plugins::launch {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Matching is case-sensitive and goes by the name alone, so FOO_TOKEN is held back while foo_token
// passes.
bool secret_name(std::string_view name) {
  if (name == "GATEWAY_API_KEY" || name.rfind("ORVANE_TEST_", 0) == 0) return true;
  for (std::string_view tail : {"_KEY", "_TOKEN", "_SECRET", "_PASSWORD"})
    if (ends_with(name, tail)) return true;
  return false;
}

// Owned by us or root, not writable by group or others.
bool trusted(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

PResult<void> check_installed(const std::string& path) {
  auto refuse = [&] {
    return base::unexpected(PluginError::launch(fmt::format("{} is not an installed executable", path)));
  };
  std::filesystem::path p(path);
  if (!p.is_absolute()) return refuse();
  std::error_code ec;
  // Symlinks are resolved first, so the checks below look at the real file and the folder that
  // holds it, not at a link.
  auto real = std::filesystem::canonical(p, ec);
  if (ec) return refuse();
  struct stat file {
  }, folder{};
  if (::stat(real.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return refuse();
  if (::stat(real.parent_path().c_str(), &folder) != 0) return refuse();
  if (!trusted(file) || !trusted(folder) || ::access(real.c_str(), X_OK) != 0) return refuse();
  return {};
}

std::vector<std::string> child_environment(char** env) {
  std::vector<std::string> out;
  for (char** e = env; e && *e; ++e) {
    std::string_view entry(*e);
    // An entry without '=' is judged whole, because substr takes the full text when find returns
    // npos.
    if (!secret_name(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  return out;
}

PResult<void> spawn_detached(const std::string& path) {
  TRY(check_installed(path));
  std::vector<std::string> env = child_environment(environ);
  std::vector<char*> envp;
  // envp borrows the buffers of env, so env must stay unchanged until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0)
    return base::unexpected(PluginError::launch(fmt::format("could not start {}: {}", path, std::strerror(rc))));
  try {
    // pid is copied because the thread can outlive this call. Without the wait, the exited child
    // would stay a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The program runs; only its exit status goes uncollected.
  }
  return {};
}

}  // namespace plugins::launch
