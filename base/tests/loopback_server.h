#pragma once
// A cpp-httplib server on 127.0.0.1 that takes bursts of connections: the
// packaged library listens with a backlog of 5, so a burst of connects would
// wait a second or more for SYN retransmits.
#include <httplib.h>
#include <sys/socket.h>

#include <memory>

namespace base::testing {

// Binds `server` to a free loopback port and widens its backlog; the port, or -1.
inline int bind_loopback(httplib::Server& server, int backlog = 1024) {
  auto fd = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([fd](socket_t s) {
    httplib::default_socket_options(s);
    *fd = s;
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port > 0 && *fd != INVALID_SOCKET) ::listen(*fd, backlog);  // a second listen() resizes the queue
  return port;
}

}  // namespace base::testing
