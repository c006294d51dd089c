#pragma once
// Runs the fake plugin program as a child process for one test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace plugins::testing {

class FakePlugin {
 public:
  // `prefix` runs before the program (for example setpriv to run it as another user).
  explicit FakePlugin(std::vector<std::string> args = {}, std::vector<std::string> prefix = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = prefix;
    argv.push_back(FAKE_PLUGIN);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[256];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      int p = 0;
      if (std::sscanf(line, "PORT %d", &p) == 1) {
        port_ = static_cast<uint16_t>(p);
        break;
      }
    }
  }
  ~FakePlugin() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace plugins::testing
