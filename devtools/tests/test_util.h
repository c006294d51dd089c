/*
 * Gives tests a temporary folder that goes away with its object, a way to run one coroutine to its
 * end, and blocking calls on Unix domain sockets. The socket helpers return a raw descriptor that
 * the caller closes, or -1. Reading and writing report no errors, so a short result is the one
 * sign of a failure.
 */
#pragma once
// Helpers for tests over real sockets and folders.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

namespace orvane_test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orv-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Runs one coroutine to completion on its own io_context.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); },
      [](std::exception_ptr e) {
        // This handler runs inside io.run(), so the exception leaves run() there and reaches the
        // test before out is read.
        if (e) std::rethrow_exception(e);
      });
  // An earlier run leaves the context stopped, and run() would then return at once.
  io.restart();
  io.run();
  return std::move(*out);
}

inline int raw_connect(const std::filesystem::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// With do_listen false the path exists but connections to it are refused. An old socket file is
// removed first, since bind fails on an existing path.
inline int raw_listen(const std::filesystem::path& p, bool do_listen = true) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  ::unlink(p.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (do_listen && ::listen(fd, 16) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until a newline (included) or end of stream.
inline std::string read_line(int fd) {
  // Reads byte by byte so that nothing after the newline is taken from the next reader.
  std::string out;
  char c;
  while (::read(fd, &c, 1) == 1) {
    out += c;
    if (c == '\n') break;
  }
  return out;
}

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace orvane_test
