#pragma once
// One MCP session over a connection: line-delimited JSON-RPC 2.0, a task per
// request, requests to the client with their answers matched by id,
// cancellation of requests and ping; everything else goes to the handler.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/result.h"
#include "devtools/mcp/cancel.h"
#include "devtools/mcp/rpc.h"
#include "devtools/transport.h"

namespace devtools::mcp {

class Session;

// A copyable handle for sending to one client; it does not keep the session
// alive. Every operation is thread-safe.
class Peer {
 public:
  Peer() = default;
  explicit Peer(std::weak_ptr<Session> s) : session_(std::move(s)) {}

  // Queues a notification; false when the session has ended. Messages leave
  // in the order they were queued.
  bool notify(std::string_view method, const Json& params = nullptr) const;
  // Sends a request and waits for its answer: the result, the error's message,
  // "the client did not answer within {} ms" or "the session ended".
  asio::awaitable<base::Result<Json>> request(std::string method, Json params, std::chrono::milliseconds timeout) const;
  // The client's initialize parameters as recorded; null before.
  Json client_info() const;
  void set_client_info(Json info) const;
  bool alive() const;

 private:
  std::weak_ptr<Session> session_;
};

struct RequestContext {
  Peer peer;
  // Cancelled when the client cancels this request or the session ends; the
  // answer of a cancelled request is not sent.
  CancelToken cancel;
};

using Reply = tl::expected<Json, RpcError>;

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Every request but ping. Unknown methods answer kMethodNotFound.
  virtual asio::awaitable<Reply> on_request(Request request, RequestContext ctx) = 0;
  // Every notification but notifications/cancelled. Runs on the session's
  // reader: must not wait.
  virtual void on_notification(const Notification& notification, const Peer& peer) = 0;
};

RpcError method_not_found(std::string_view method);

struct Ended {
  bool initialized = false;  // an "initialize" request was answered with a result
  std::string reason;        // "the client closed the connection", "cancelled", ...
};

// Serves the session until the client leaves, the transport fails, a line
// exceeds kMaxLineBytes (WARN) or `cancel` fires. `pending` holds bytes that
// were read past the handshake. `session_id` only names the session in logs.
asio::awaitable<Ended> serve(transport::Socket stream, std::string pending, std::shared_ptr<ServiceHandler> handler,
                             CancelToken cancel, uint64_t session_id = 0);

}  // namespace devtools::mcp
