/*
 * Answers newline-separated JSON-RPC requests on a token-protected socket, with a mode that
 * selects how the server misbehaves. run_devsock_server prepares the folder, binds and writes the
 * token, then an accept loop starts one serve coroutine per connection, which hands each line to
 * answer. The coroutines all run on the thread inside io.run, so they need no locks; the stop flag
 * is atomic and polled by a timer.
 */
#include "devsock_server.h"

#include <chrono>
#include <memory>

#include "base/json.h"
#include "devtools/transport.h"

namespace orvane_test {
namespace {

namespace t = devtools::transport;
using json = base::json::Json;

std::string answer(const json& req) {
  // A notification has no id and gets no reply; a line that failed to parse is not an object and
  // ends here too. The empty string tells serve to send nothing.
  if (!req.is_object() || !req.contains("id")) return {};
  json res = {{"jsonrpc", "2.0"}, {"id", req["id"]}};
  std::string method = req.value("method", "");
  if (method == "initialize") {
    std::string version = req.contains("params") ? req["params"].value("protocolVersion", "2025-06-18") : "2025-06-18";
    res["result"] = {{"protocolVersion", version},
                     {"capabilities", {{"tools", json::object()}}},
                     {"serverInfo", {{"name", "orvane-test"}, {"version", "0.2.1"}}}};
  } else if (method == "ping") {
    res["result"] = json::object();
  } else if (method == "tools/list") {
    json tool;
    tool["name"] = "echo";
    tool["description"] = "Returns its text.";
    tool["inputSchema"] = json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})");
    res["result"]["tools"] = json::array({tool});
  } else if (method == "tools/call") {
    std::string text = req["params"]["arguments"].value("text", "");
    res["result"] = {{"content", {{{"type", "text"}, {"text", text}}}}};
  } else {
    res["error"] = {{"code", -32601}, {"message", "method not found"}};
  }
  return res.dump() + "\n";
}

asio::awaitable<void> serve(t::Socket stream, std::shared_ptr<t::SocketToken> token, ServerMode mode) {
  // Input is read and discarded to keep the connection open, so the client meets silence and not a
  // disconnect.
  if (mode == ServerMode::Silent) {
    char buf[1024];
    std::error_code ec;
    while (!ec) co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  auto admitted = co_await t::accept_handshake(std::move(stream), *token);
  if (!admitted || mode == ServerMode::Close) co_return;
  // Bytes that arrived together with the handshake may already hold the first request.
  std::string buffer = std::move(admitted->pending);
  asio::steady_timer delay(admitted->stream.get_executor());
  for (;;) {
    size_t nl;
    // One read can bring several lines or half of one; the incomplete rest stays in buffer for the
    // next read.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      auto req = json::parse(line, nullptr, false);
      std::string out = answer(req);
      if (out.empty()) continue;
      std::error_code ec;
      // Requests are handled one after another, so three sent together are answered after about
      // 300, 600 and 900 ms.
      if (mode == ServerMode::Slow) {
        delay.expires_after(std::chrono::milliseconds(300));
        co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      co_await asio::async_write(admitted->stream, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    char chunk[8192];
    std::error_code ec;
    size_t n =
        co_await admitted->stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    buffer.append(chunk, n);
  }
}

}  // namespace

int run_devsock_server(const std::filesystem::path& dir, ServerMode mode, const std::function<void()>& ready,
                       const std::atomic<bool>& stop) {
  asio::io_context io(1);
  auto paths = t::DevPaths::in(dir);
  if (!t::prepare_dir(paths)) return 1;
  auto acceptor = t::bind(io.get_executor(), paths);
  if (!acceptor) return 1;
  auto token = t::new_token();
  if (!token || !t::write_token(paths, *token)) return 1;
  // Shared ownership gives each serve coroutine its own hold on the token.
  auto current = std::make_shared<t::SocketToken>(mode == ServerMode::Refuse ? std::string(64, '0') : *token);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto acc = co_await t::accept(*acceptor);
          if (acc.error) co_return;
          if (acc.stream) asio::co_spawn(io, serve(std::move(*acc.stream), current, mode), asio::detached);
        }
      },
      asio::detached);
  asio::steady_timer poll(io);
  // Each run arms the timer again with itself as handler; the direct call below starts the chain.
  std::function<void(std::error_code)> tick = [&](std::error_code) {
    if (stop) {
      io.stop();
      return;
    }
    poll.expires_after(std::chrono::milliseconds(50));
    poll.async_wait(tick);
  };
  tick({});
  // The socket is bound and the token written by now, so a client may connect even before io.run
  // starts.
  ready();
  io.run();
  t::cleanup(paths);
  return 0;
}

}  // namespace orvane_test
