// The origin's listener and connections on the async runtime.
#include <fmt/format.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/runtime.h"
#include "base/utf8.h"
#include "media/embed.h"

namespace media::embed {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
// Makes asynchronous calls return their error code in a tuple instead of throwing, so the loops
// below can decide on each error.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// One instance serves the listener and its connections. Token and port are set before the first
// coroutine starts and only read afterwards; the open count changes while connections run and is
// therefore atomic.
struct Shared {
  std::string token;
  uint16_t port = 0;
  std::atomic<size_t> open{0};
};

// Accept failures the system recovers from: wait and accept again.
bool transient(const asio::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    // The peer gave up before it was accepted; the listener itself is still sound.
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

void dropped(const std::string& peer, const asio::error_code& ec) {
  base::log::debug(kTarget, "video embed connection dropped", {{"peer", peer}, {"error", ec.message()}});
}

// Serves a single request and closes: reads the head under a deadline, answers with the wrapper
// page or kNotFound, then shuts the socket down. On a timeout or read error nothing is sent.
asio::awaitable<void> handle(std::shared_ptr<tcp::socket> sock, std::shared_ptr<Shared> shared) {
  // Gives back the slot that serve took before spawning this coroutine. As a destructor it runs on
  // each way out, including the early co_return.
  struct Count {
    Shared* s;
    ~Count() { --s->open; }
  } count{shared.get()};
  asio::error_code ec;
  auto ep = sock->remote_endpoint(ec);
  std::string peer = ec ? "?" : fmt::format("{}:{}", ep.address().to_string(), ep.port());

  // The head: pieces of 1 KiB until the blank line, 8 KiB or the end, within 5 s.
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer deadline(sock->get_executor(), 5s);
  // The captured socket stays alive until the timer handler is done. An error here means the timer
  // was cancelled because reading had ended, so the flag is left alone.
  deadline.async_wait([sock, timed_out](const asio::error_code& e) {
    if (e) return;
    *timed_out = true;
    asio::error_code ignored;
    sock->cancel(ignored);
  });
  std::string buf;
  bool answer = true;
  char piece[1024];
  for (;;) {
    auto [rec, n] = co_await sock->async_read_some(asio::buffer(piece), kTuple);
    // End of file is not a failure: a peer may close its sending side after the request, and what
    // has arrived is still routed.
    if (*timed_out || (rec && rec != asio::error::eof)) {
      answer = false;
      break;
    }
    buf.append(piece, n);
    // Searches the whole buffer, so a blank line split between two pieces is found. The size is
    // tested after appending, so the buffer can reach 8191 + 1024 = 9215 bytes at most.
    if (rec == asio::error::eof || buf.find("\r\n\r\n") != std::string::npos || buf.size() >= 8192) break;
  }
  deadline.cancel();

  if (answer) {
    std::string head = base::utf8::sanitize(buf);
    std::string out;
    if (auto r = route(head, shared->token, shared->port)) {
      base::log::info(kTarget, "video embed wrapper served",
                      {{"provider", std::string(r->video.provider().slug)}, {"id", r->video.id()}});
      out = wrapper_response(r->video, shared->port, r->start);
    } else {
      base::log::debug(kTarget, "video embed request refused");
      // Each refusal gets the same answer, so the reply does not tell which check in route failed.
      out = std::string(kNotFound);
    }
    auto [wec, written] = co_await asio::async_write(*sock, asio::buffer(out), kTuple);
    (void)written;
    if (wec) {
      dropped(peer, wec);
      sock->close(ec);
      co_return;
    }
  }
  // Ends the sending side first, so the peer sees the end of the response before the socket is
  // closed.
  sock->shutdown(tcp::socket::shutdown_send, ec);
  if (ec && ec != asio::error::not_connected) dropped(peer, ec);
  sock->close(ec);
}

// Accepts until an error that transient does not list. The flag limits the warning to one per run
// of shortages and is cleared by the next successful accept.
asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared) {
  bool short_of_resources = false;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec && transient(ec)) {
      if (!short_of_resources)
        base::log::warn(kTarget, "video embed listener is short of resources; accepting again in 100 ms",
                        {{"error", ec.message()}});
      short_of_resources = true;
      // Without the pause a lasting shortage of descriptors would make accept fail again at once
      // and keep the loop spinning.
      asio::steady_timer pause(acceptor->get_executor(), 100ms);
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (ec) {
      base::log::warn(kTarget, "video embed listener stopped accepting", {{"error", ec.message()}});
      asio::error_code ignored;
      acceptor->close(ignored);
      co_return;
    }
    short_of_resources = false;
    // Over the limit the newcomer is closed at once; the others keep their descriptors.
    if (shared->open.load() >= kMaxConnections) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Counted here and not in the coroutine, so the limit check for the next connection already
    // sees this one. The Count object in handle takes it off again.
    ++shared->open;
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    asio::co_spawn(acceptor->get_executor(), handle(sock, shared), asio::detached);
  }
}

// Opens the listener, spawns serve and returns the base URL. The socket is listening before the
// URL exists, so a client that uses it at once can connect.
base::Result<std::string> start() {
  auto token = mint_token();
  if (!token) return base::fail(token.error());
  auto acceptor = std::make_shared<tcp::acceptor>(base::Runtime::instance().executor());
  asio::error_code ec;
  // Port 0 lets the system choose a free port, which is read back below because both the URL and
  // the Host check need it.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(at.protocol(), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::fail(fmt::format("could not bind a loopback port for the video player: {}", ec.message()));
  auto local = acceptor->local_endpoint(ec);
  if (ec) {
    asio::error_code ignored;
    acceptor->close(ignored);
    return base::fail(fmt::format("could not read the video player's port: {}", ec.message()));
  }
  auto shared = std::make_shared<Shared>();
  shared->token = *token;
  shared->port = local.port();
  std::string url = base_url(shared->port, shared->token);
  base::log::info(
      kTarget, "video embed origin listening",
      {{"port", std::to_string(shared->port)}, {"providers", std::to_string(vitrin::video::providers().size())}});
  asio::co_spawn(base::Runtime::instance().executor(), serve(acceptor, shared), asio::detached);
  return url;
}

}  // namespace

// The first caller runs start while concurrent ones wait in call_once. The outcome is kept for the
// life of the process, a failure too, so a failed start is not tried again.
base::Result<std::string> video_embed_base() {
  static std::once_flag once;
  static base::Result<std::string> outcome = base::fail(std::string());
  std::call_once(once, [] { outcome = start(); });
  return outcome;
}

}  // namespace media::embed
