/*
 * Starts, hands out and disposes of the worker processes that run scripts, optionally keeping one
 * started in advance. Launches are queued to a single spawner thread, while callers either take
 * the waiting worker or block until a new one has reported ready. State shared between callers and
 * that thread is guarded by one mutex, which is released before any process is started or reaped.
 * A taken worker belongs to the caller, who must hand it back through retire.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "devtools/sandbox/sandbox.h"
#include "devtools/sandbox/wire.h"

namespace devtools::sandbox {

namespace {

constexpr int kReadyMs = 3000;

// Prefers a program next to the running executable and falls back to the path fixed at build time.
// The error_code overloads keep a failed lookup from throwing.
std::string default_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "orvane-sandbox";
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
  return ORVANE_SANDBOX_BUILT;
}

// Reads the worker's first frame: it has confined itself and holds a fresh engine.
base::Result<void> await_ready(int fd) {
  FrameReader reader;
  auto until = Clock::now() + std::chrono::milliseconds(kReadyMs);
  for (;;) {
    auto next = reader.next();
    if (next.error) return base::fail(*next.error);
    if (next.payload) {
      auto msg = base::json::parse(*next.payload);
      if (!msg || !msg->is_object() || msg->value("t", "") != "ready")
        return base::fail("the worker did not report ready");
      std::string refused = msg->value("filter", std::string());
      // Shared by all starts, so the message is logged once per process even if every worker
      // reports the same refusal.
      static std::once_flag warned;
      if (!refused.empty())
        std::call_once(warned, [&] {
          base::log::warn("orvane_mcp::sandbox", "devmcp: the kernel refused the script worker's system-call filter",
                          {{"error", refused}});
        });
      return {};
    }
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) return base::fail("the worker did not start within 3 s");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    // Nothing to read yet; the time check at the top of the loop ends the wait.
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail("the worker exited at start");
    reader.feed(std::string_view(buf, size_t(n)));
  }
}

}  // namespace

// Every worker is started from one thread that lives as long as the process:
// the worker's parent-death signal follows the thread that started it.
struct Workers::Impl {
  // Guards the fields below and also program_ in the owning object.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::optional<Worker> ready;
  // True while a start in advance is queued or running; whoever sets it under the lock must call
  // prepare_ahead, which clears it, so at most one is under way.
  bool preparing = false;
  bool keep = false;
  std::optional<std::string> map;  // what workers started ahead are primed with

  Impl() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "orvane-spawner");
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [&] { return !tasks.empty(); });
          task = std::move(tasks.front());
          tasks.pop_front();
        }
        // Run without the lock, since the tasks take the same non-recursive mutex themselves and
        // callers must be able to queue more meanwhile.
        task();
      }
    }).detach();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }
};

Workers& Workers::shared() {
  static Workers* w = new Workers();  // never destroyed: its thread outlives every static
  return *w;
}

Workers::Workers() : impl_(std::make_shared<Impl>()), program_(default_program()) {}

void Workers::set_program(std::string path) {
  std::optional<Worker> stale;
  {
    std::lock_guard lock(impl_->mutex);
    program_ = std::move(path);
    stale = std::move(impl_->ready);
    // Moving out of an optional leaves it engaged, so it has to be reset or the same worker would
    // be handed out twice.
    impl_->ready.reset();
  }
  if (stale) end(*stale);
}

// Runs on the spawner thread and blocks it until the worker is ready or has failed. On failure
// both pipes are closed and any started process is reaped before returning.
base::Result<Workers::Worker> Workers::start(std::optional<std::string> map) {
  int to[2], from[2];
  // Close-on-exec keeps these ends out of other child processes; a stray copy would hold the pipe
  // open and hide its end of file.
  if (pipe2(to, O_CLOEXEC) != 0) return base::fail(std::strerror(errno));
  if (pipe2(from, O_CLOEXEC) != 0) {
    int e = errno;
    close(to[0]);
    close(to[1]);
    return base::fail(std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The worker talks over its standard input and output; the duplicates do not inherit
  // close-on-exec. Everything from descriptor 2 up is then closed in the child, standard error
  // included.
  posix_spawn_file_actions_adddup2(&fa, to[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child would otherwise inherit the blocked and ignored signals of this process, and a
  // blocked SIGUSR1 could not interrupt a script.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program;
  {
    std::lock_guard lock(impl_->mutex);
    program = program_;
  }
  std::string parent = std::to_string(getpid());
  char* argv[] = {program.data(), parent.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The child's ends must be closed here, or reading would not see end of file when the worker
  // exits.
  close(to[0]);
  close(from[1]);
  if (rc != 0) {
    close(to[1]);
    close(from[0]);
    return base::fail(std::strerror(rc));
  }
  Worker w{pid, to[1], from[0], std::nullopt};
  auto ready = await_ready(w.from);
  if (!ready) {
    end(w);
    return base::fail(ready.error());
  }
  if (map) {
    std::string bytes = frame(base::json::dump(base::json::Json{{"t", "prime"}, {"map", *map}}));
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(w.to, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end(w);
        return base::fail("the worker exited at start");
      }
      off += size_t(n);
    }
    // Set after the whole frame is written; take compares it with the functions a run asks for.
    w.primed = map;
  }
  return w;
}

// Uses the waiting worker if it is alive and fits, otherwise starts one and waits for it. Must not
// be called on the spawner thread, which would then wait for a task only it can run.
base::Result<Workers::Worker> Workers::take(std::optional<std::string> map) {
  std::optional<Worker> got;
  std::optional<Worker> stale;
  bool prepare = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (map) impl_->map = map;
    if (impl_->ready) {
      // A worker primed for other functions cannot serve this run.
      if (map && impl_->ready->primed != map)
        stale = std::move(impl_->ready);
      else
        got = std::move(impl_->ready);
      impl_->ready.reset();
    }
    prepare = impl_->keep && !impl_->preparing;
    // Claimed under the lock so that two callers at once do not both start a spare.
    if (prepare) impl_->preparing = true;
  }
  if (stale) retire(*stale);
  if (got) {
    int status = 0;
    // Zero means still running. Otherwise the pid has been reaped and may be reused, so it is
    // cleared before end, which would else kill by that number.
    if (waitpid(got->pid, &status, WNOHANG) != 0) {  // died while it waited
      got->pid = -1;
      end(*got);
      got.reset();
    }
  }
  if (got) {
    if (prepare) prepare_ahead();
    return *got;
  }
  std::promise<base::Result<Worker>> promise;
  auto future = promise.get_future();
  // The promise is captured by reference, which holds because this function waits on the future
  // before leaving.
  impl_->post([this, &promise, map] { promise.set_value(start(map)); });
  auto w = future.get();
  // Queued after this caller's own start, so the spare does not delay the current run.
  if (prepare) prepare_ahead();
  return w;
}

// Kills and reaps on the calling thread, so it returns once the process is gone. The pid test
// matters because kill with -1 would signal every process it may reach.
void Workers::end(Worker& w) {
  if (w.pid > 0) {
    ::kill(w.pid, SIGKILL);
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (w.to >= 0) close(w.to);
  if (w.from >= 0) close(w.from);
  w = Worker{};
}

// Starts the next worker on the spawner thread; the caller has set preparing.
void Workers::prepare_ahead() {
  auto impl = impl_;
  std::optional<std::string> map;
  {
    std::lock_guard lock(impl_->mutex);
    map = impl_->map;
  }
  impl_->post([this, impl, map] {
    auto w = start(map);
    std::optional<Worker> extra;
    {
      std::lock_guard lock(impl->mutex);
      // Cleared even when the start failed, so that a later take can try again.
      impl->preparing = false;
      // Keeping may have been switched off while the worker was starting; a worker with no place
      // to wait is ended after the lock is released.
      if (w && impl->keep && !impl->ready)
        impl->ready = *w;
      else if (w)
        extra = *w;
    }
    if (extra) end(*extra);
  });
}

// Like end, but leaves the reaping to the spawner thread so the caller does not wait. The pid is
// copied first because the worker is reset before the task runs.
void Workers::retire(Worker& w) {
  if (w.pid > 0) ::kill(w.pid, SIGKILL);
  if (w.to >= 0) close(w.to);
  if (w.from >= 0) close(w.from);
  int pid = w.pid;
  w = Worker{};
  if (pid > 0)
    impl_->post([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
}

// Switching on starts a spare unless one is waiting or under way; switching off ends the waiting
// one, and a start still running sees the flag when it completes.
void Workers::keep_ready(bool on) {
  std::optional<Worker> stale;
  bool prepare = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->keep = on;
    if (!on && impl_->ready) {
      stale = std::move(impl_->ready);
      impl_->ready.reset();
    }
    prepare = on && !impl_->ready && !impl_->preparing;
    if (prepare) impl_->preparing = true;
  }
  if (stale) end(*stale);
  if (prepare) prepare_ahead();
}

}  // namespace devtools::sandbox
