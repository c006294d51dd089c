#include "bridge.h"

#include <fmt/format.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cerrno>

#include "base/json.h"
#include "base/unicode.h"
#include "setup/jsonmerge.h"

namespace bridge {
namespace {

using namespace asio::experimental::awaitable_operators;
namespace t = devtools::transport;

std::error_code connect_error(Socket& s, const DevPaths& paths) {
  std::error_code ec;
  try {
    asio::local::stream_protocol::endpoint ep(paths.socket.native());
    s.connect(ep, ec);
  } catch (const std::system_error& e) {
    // A path that does not fit a Unix socket address.
    ec = e.code();
  }
  return ec;
}

// Standard input to the socket; at its end, a half-close and the grace wait.
asio::awaitable<void> upstream(Socket& stream, asio::posix::stream_descriptor& in, bool& ended,
                               std::chrono::milliseconds grace) {
  std::array<char, kCopyBuffer> buf;
  for (;;) {
    std::error_code ec;
    size_t n = co_await in.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;  // the other direction ended first
    if (ec || n == 0) break;
    co_await asio::async_write(stream, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) break;
  }
  ended = true;
  std::error_code ec;
  stream.shutdown(asio::socket_base::shutdown_send, ec);
  asio::steady_timer timer(stream.get_executor());
  timer.expires_after(grace);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The socket to standard output; each chunk is written out before the next read.
asio::awaitable<void> downstream(Socket& stream, asio::posix::stream_descriptor& out) {
  std::array<char, kCopyBuffer> buf;
  for (;;) {
    std::error_code ec;
    size_t n = co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    co_await asio::async_write(out, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

}  // namespace

std::string BridgeError::display() const {
  switch (kind_) {
    case Kind::NotRunning:
      return fmt::format("Orvane is not running, or Developer mode (MCP) is off. {}", kEnableHint);
    case Kind::StaleSocket:
      return fmt::format(
          "Orvane's MCP socket exists but nothing answers (Orvane quit without cleaning up, or is restarting). "
          "Start Orvane and enable Developer mode. {}",
          kEnableHint);
    case Kind::Refused:
      return fmt::format("Orvane refused this connection: {}", reason_);
    case Kind::Transport:
      return transport_ ? transport_->display() : reason_;
    case Kind::Closed:
      return "Orvane closed the MCP session (Developer mode turned off, the client was disconnected, or Orvane quit)";
  }
  return reason_;
}

std::optional<DevPaths> locate(const std::optional<std::string>& dir) {
  if (dir) return DevPaths::in(*dir);
  return DevPaths::default_location();
}

asio::awaitable<Result<Socket>> connect(const DevPaths& paths) {
  auto token = t::read_token(paths);
  if (!token) co_return tl::unexpected(BridgeError::not_running());
  Socket stream(co_await asio::this_coro::executor);
  if (auto ec = connect_error(stream, paths)) {
    if (ec.value() == ENOENT) co_return tl::unexpected(BridgeError::not_running());
    if (ec.value() == ECONNREFUSED) co_return tl::unexpected(BridgeError::stale_socket());
    co_return tl::unexpected(BridgeError::transport(t::TransportError::io(ec)));
  }
  // The token goes only to a listener of our own user behind a private folder.
  if (auto r = t::check_private_dir(paths.dir); !r) co_return tl::unexpected(BridgeError::transport(r.error()));
  if (auto r = t::check_peer(stream, paths.socket); !r) co_return tl::unexpected(BridgeError::transport(r.error()));
  auto hs = co_await t::client_handshake(stream, *token);
  if (!hs) {
    std::error_code ec;
    stream.close(ec);
    if (hs.error().kind() == t::TransportError::Kind::Auth)
      co_return tl::unexpected(BridgeError::refused(hs.error().detail()));
    co_return tl::unexpected(BridgeError::transport(hs.error()));
  }
  co_return stream;
}

asio::awaitable<Result<void>> run(Socket& stream, asio::posix::stream_descriptor& in,
                                  asio::posix::stream_descriptor& out, std::chrono::milliseconds grace) {
  bool agent_ended = false;
  co_await (upstream(stream, in, agent_ended, grace) || downstream(stream, out));
  if (agent_ended) co_return Result<void>{};
  co_return tl::unexpected(BridgeError::closed());
}

std::optional<std::string> unavailable_answer(std::string_view line, std::string_view failure) {
  auto value = base::json::Json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  auto dump = [](const base::json::Json& j) { return base::json::dump(j); };
  // The id goes back in its own source text: a reparsed number could come
  // back as another text (a large integer as a float, 1.50 as 1.5).
  std::string id_text;
  if (auto members = setup::jsonmerge::members(line)) {
    for (const auto& m : *members)
      if (m.name == "id") id_text = m.raw;
  }
  if (id_text.empty()) id_text = dump(*id);
  return fmt::format("{{\"error\":{{\"code\":-32000,\"message\":{}}},\"id\":{},\"jsonrpc\":\"2.0\"}}\n",
                     dump(base::json::Json(std::string(failure))), id_text);
}

asio::awaitable<void> serve_unavailable(asio::posix::stream_descriptor& in, asio::posix::stream_descriptor& out,
                                        std::string failure) {
  std::string buffer;
  std::array<char, kCopyBuffer> chunk;
  bool at_end = false;
  while (!at_end || !buffer.empty()) {
    size_t nl = buffer.find('\n');
    if (nl == std::string::npos && !at_end) {
      std::error_code ec;
      size_t n = co_await in.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof || (!ec && n == 0)) {
        at_end = true;
      } else if (ec) {
        co_return;
      } else {
        buffer.append(chunk.data(), n);
      }
      continue;
    }
    std::string line = nl == std::string::npos ? std::move(buffer) : buffer.substr(0, nl);
    buffer = nl == std::string::npos ? std::string() : buffer.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!base::unicode::is_valid_utf8(line)) co_return;
    auto answer = unavailable_answer(line, failure);
    if (!answer) continue;
    std::error_code ec;
    co_await asio::async_write(out, asio::buffer(*answer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

}  // namespace bridge
