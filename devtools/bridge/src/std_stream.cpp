#include "std_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace bridge {

StdStream::StdStream(asio::io_context& io, int fd) : desc_(io) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  std::error_code ec;
  // A regular file or /dev/null cannot be polled; asio then treats it as always ready.
  if (copy >= 0) desc_.assign(copy, ec);
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace bridge
