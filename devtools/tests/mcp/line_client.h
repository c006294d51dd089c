#pragma once
// A blocking line client for tests: writes JSON-RPC lines and reads answers
// with a receive limit, so a missing answer fails the test instead of hanging.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane_test {

class LineClient {
 public:
  explicit LineClient(int fd, int timeout_ms = 5000) : fd_(fd) {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LineClient() { close(); }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool write(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool send(const base::json::Json& msg) { return write(base::json::dump(msg) + "\n"); }

  // The next line without its newline; none at end of stream or time-out.
  std::optional<std::string> line() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::optional<base::json::Json> message() {
    auto l = line();
    if (!l) return std::nullopt;
    auto v = base::json::parse(*l);
    if (!v) return std::nullopt;
    return *v;
  }
  // True when the peer closed the stream (no more bytes within the limit).
  bool closed() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0;
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace orvane_test
