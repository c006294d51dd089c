/*
 * Starts a program with its three standard streams on pipes and gathers its output in memory, so a
 * test can talk to it and check its text and exit code. The constructor spawns the process;
 * read_lines and wait both take in output through pump, which fills one buffer per stream. out
 * returns only what was pumped so far, so call read_lines or wait before it. The destructor kills
 * and reaps a child that wait has not already reaped.
 */
#pragma once
// A child process with pipes on its standard input, output and error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace orvane_test {

class Child {
 public:
  // `env` entries replace or add variables; a value of "\x01" removes one.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}) {
    // Index 0 is the read end and 1 the write end. O_CLOEXEC closes the original descriptors in
    // the child, while the copies made onto 0, 1 and 2 stay open. Otherwise the child would hold
    // the write end of its own input and never see it end.
    int in[2], out[2], err[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_s, which must not change again before the spawn; env_s and
    // envp follow the same rule.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      // Splits at the first "=" only, so A=b=c keeps the value b=c.
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v == "\x01") {
        vars.erase(k);
      } else {
        vars[k] = v;
      }
    }
    std::vector<std::string> env_s;
    for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so program must be a path.
    posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    // Closing the child's ends here lets the parent see end of file once no other process holds
    // them.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    close_stdin();
    // After wait has reaped the child its pid may belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  void write(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      // A pipe may take only part of the data, so the loop continues from what was accepted.
      ssize_t n = ::write(in_, s.data() + done, s.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads standard output until it holds `count` lines or the time runs out.
  std::string read_lines(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (lines(out_text_) < count && std::chrono::steady_clock::now() < deadline) pump(50);
    return out_text_;
  }
  // Waits for the exit (killing the child after `limit`) and drains both outputs.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      // Pumping on each turn keeps the child from blocking on a full pipe, which would stop it
      // from ever exiting.
      pump(20);
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
    }
    exited_ = true;
    // Output may remain after the exit, and one pump reads at most 64 KiB per stream.
    while (pump(0)) {
    }
    // Death by signal becomes 128 plus its number, so a child killed at the limit gives 128 + 9 =
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& out() const { return out_text_; }
  const std::string& err() {
    pump(0);
    return err_text_;
  }

 private:
  static size_t lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }
  // Reads what is available; true when anything was read.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return false;
    bool any = false;
    char buf[65536];
    for (int k = 0; k < 2; ++k) {
      // A hang-up is read too, since data may still be waiting; at end of file read returns 0 and
      // any stays false.
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? out_text_ : err_text_).append(buf, static_cast<size_t>(n));
        any = true;
      }
    }
    return any;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string out_text_, err_text_;
};

}  // namespace orvane_test
