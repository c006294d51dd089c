// The stand-in server as a program, for the end-to-end tests:
//   devsock-test-server DIR MODE   (prints "ready" once it listens; ends when stdin closes)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "devsock_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: devsock-test-server DIR ok|refuse|silent|close|slow\n");
    return 2;
  }
  using orvane_test::ServerMode;
  std::string m = argv[2];
  ServerMode mode = m == "refuse"   ? ServerMode::Refuse
                    : m == "silent" ? ServerMode::Silent
                    : m == "close"  ? ServerMode::Close
                    : m == "slow"   ? ServerMode::Slow
                                    : ServerMode::Ok;
  std::atomic<bool> stop{false};
  std::thread watch([&] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    stop = true;
  });
  int rc = orvane_test::run_devsock_server(
      argv[1], mode,
      [] {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      stop);
  stop = true;
  watch.detach();
  return rc;
}
