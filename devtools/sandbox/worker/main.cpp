// orvane-sandbox: confines itself, reports ready, serves one job and exits.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "devtools/sandbox/wire.h"
#include "worker.h"

namespace worker {

// Drives the worker from start to exit and carries JSON messages over standard input and output.
// main limits the process, warms up the engine, loads the filter and reports ready, then takes an
// optional prime message and one job. The engine uses send and receive for its own traffic and
// polls g_stop, which SIGUSR1 sets, to end a script early.
volatile sig_atomic_t g_stop = 0;

namespace {

devtools::sandbox::FrameReader g_reader;

void on_stop(int) {
  g_stop = 1;
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool send(const Json& message) {
  std::string bytes = devtools::sandbox::frame(dump(message));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + off, bytes.size() - off);
    // A signal may interrupt the write; resuming at the same offset keeps the frame whole.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

std::optional<Json> receive(int timeout_ms) {
  int64_t end = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    // One read can bring several frames, so buffered ones are used before polling.
    auto next = g_reader.next();
    if (next.error) _exit(3);
    if (next.payload) {
      Json j = Json::parse(*next.payload, nullptr, false);
      if (j.is_discarded() || !j.is_object()) _exit(3);
      return j;
    }
    int wait = -1;
    if (end >= 0) {
      int64_t left = end - now_ms();
      if (left <= 0) return std::nullopt;
      wait = int(left);
    }
    pollfd p{0, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    char buf[65536];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);  // the desktop is gone: nobody waits for this job
    g_reader.feed(std::string_view(buf, size_t(n)));
  }
}

}  // namespace worker

int main(int argc, char** argv) {
  // Die with the desktop: the thread that started us lives as long as it does.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect no signal would follow; a changed parent id
  // reveals that.
  if (argc < 2 || getppid() != pid_t(std::atol(argv[1]))) return 2;

  struct sigaction sa {};
  sa.sa_handler = worker::on_stop;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART the signal cuts nanosleep short.
  sigaction(SIGUSR1, &sa, nullptr);
  // Writing to a closed pipe now returns an error, which send reports as false.
  signal(SIGPIPE, SIG_IGN);

  worker::limit_process();
  if (!worker::warm_up()) return 4;
  std::string refused = worker::confine();
  if (!worker::send({{"t", "ready"}, {"filter", refused}})) return 0;

  auto job = worker::receive(-1);
  if (job && job->value("t", "") == "prime") {
    if (!worker::prime(*job)) return 5;
    job = worker::receive(-1);
  }
  if (job) worker::serve(*job);
  _exit(0);
}
