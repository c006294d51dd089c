/*
 * Runs one JSON-RPC session over a local socket, in both directions. A read loop on the strand
 * splits the input into lines and passes each message on: requests go to the handler on the worker
 * executor, and responses wake the coroutine that asked. Everything outgoing is queued by send and
 * written by a single chain on the strand. When reading ends, run shuts the session down, which
 * fails the waiting requests and cancels the running ones. Peer is the handler's view of the
 * session and does not keep it alive.
 */
#include "devtools/mcp/session.h"

#include <fmt/format.h>

#include <deque>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/runtime.h"

namespace devtools::mcp {

namespace {
constexpr const char* kTarget = "orvane_mcp::server";
constexpr size_t kReadChunk = 64 * 1024;
constexpr const char* kSessionEnded = "the session ended";

// The key of a request id in the maps: its compact JSON text.
std::string id_key(const Json& id) {
  // Strings keep their quotes in this text, so the ids 1 and "1" do not collide.
  return base::json::dump(id);
}
}  // namespace

// Must be owned by a shared_ptr, because its asynchronous steps hold on to it through
// shared_from_this.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Members are built in the order they are declared, so strand_ exists before socket_ needs it.
  // The descriptor is released from the old socket and wrapped again, so that completions run on
  // the strand by default.
  Session(transport::Socket stream, std::shared_ptr<ServiceHandler> handler, uint64_t id)
      : strand_(asio::make_strand(stream.get_executor())),
        socket_(strand_, asio::local::stream_protocol(), stream.release()),
        worker_(stream.get_executor()),
        handler_(std::move(handler)),
        id_(id) {}

  // True means queued, not written; false means the session has been shut down.
  bool send(std::string line) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(line));
      // A running chain takes the new line when it gets there. Setting writing_ under the same
      // lock keeps two senders from starting two chains, whose writes could mix on the socket.
      if (writing_) return true;
      writing_ = true;
    }
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
    return true;
  }

  // Sends a request to the client and waits for one of three outcomes: its response, the timeout
  // or the end of the session. Each is delivered through the same wait object.
  asio::awaitable<base::Result<Json>> request(std::string method, Json params, std::chrono::milliseconds timeout) {
    auto wait = std::make_shared<base::MainWait<Json>>(worker_);
    int64_t id;
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return base::fail(kSessionEnded);
      id = ++next_request_;
      // Registered before sending, so that even an immediate response finds its wait.
      waits_[id] = wait;
    }
    asio::steady_timer timer(worker_, timeout);
    timer.async_wait([wait, timeout](const asio::error_code& ec) {
      // Cancelling the timer also calls this handler, with an error; only a real expiry may report
      // a timeout.
      if (!ec) wait->deliver(base::fail(fmt::format("the client did not answer within {} ms", timeout.count())));
    });
    // The session can close between the registration and this call.
    if (!send(request_line(id, method, params))) wait->deliver(base::fail(kSessionEnded));
    auto awaited1 = wait->receive();
    auto out = co_await std::move(awaited1);
    timer.cancel();
    {
      std::lock_guard lock(mutex_);
      // From here on a late response finds no wait and is dropped. If shut_down already took the
      // map, this does nothing.
      waits_.erase(id);
    }
    co_return out;
  }

  Json client_info() {
    std::lock_guard lock(mutex_);
    return client_info_;
  }
  void set_client_info(Json info) {
    std::lock_guard lock(mutex_);
    client_info_ = std::move(info);
  }
  bool alive() {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

  asio::awaitable<Ended> run(std::string pending, CancelToken cancel) {
    // The callback holds only a weak reference, so a registered token does not prolong the
    // session. It moves to the strand because cancelled_ and socket_ are used there.
    uint64_t reg = cancel.on_cancel([weak = weak_from_this()] {
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->cancelled_ = true, self->close_socket(); });
    });
    auto read = asio::co_spawn(strand_, read_loop(std::move(pending)), asio::use_awaitable);
    std::string reason = co_await std::move(read);
    cancel.forget(reg);
    // Runs only after the read loop has returned, so no further message is dispatched once the
    // session is closed.
    shut_down();
    co_return Ended{initialized_.load(), std::move(reason)};
  }

 private:
  // Writes one line and calls itself again on completion until the queue is empty.
  void write_next() {
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_) {
        // Cleared under the lock that found the queue empty, so a later send knows it must start a
        // new chain.
        writing_ = false;
        return;
      }
      // asio::buffer only refers to the text, so it is kept in a member until the write completes.
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    asio::async_write(socket_, asio::buffer(current_), [self = shared_from_this()](const asio::error_code& ec, size_t) {
      if (ec) {
        // Closing the socket also ends the read in progress, and through it the session.
        self->close_socket();
        std::lock_guard lock(self->mutex_);
        self->writing_ = false;
        return;
      }
      self->write_next();
    });
  }

  // Can run more than once, after a cancellation, a failed write and the shutdown, so errors go
  // into ec and are ignored.
  void close_socket() {
    asio::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_both, ec);
    socket_.close(ec);
  }

  // Runs on the strand; answers why the session ended.
  asio::awaitable<std::string> read_loop(std::string buffer) {
    size_t start = 0;  // first byte of the line being read
    // Where the next newline search begins. Bytes already searched are skipped, so a long line
    // arriving in many chunks is not scanned from its start each time.
    size_t scanned = 0;
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      size_t nl = buffer.find('\n', scanned);
      if (nl != std::string::npos) {
        std::string_view line(buffer.data() + start, nl - start);
        // Catches a complete line over the limit; the check further down catches one whose newline
        // has not arrived, before the buffer grows on without end.
        if (line.size() > kMaxLineBytes) co_return too_long();
        auto msg = read_message(line);
        start = scanned = nl + 1;
        if (!msg) continue;
        // initialize is answered before the next line is read, so that a
        // notification sent right behind it sees what it recorded.
        if (auto* r = std::get_if<Request>(&*msg); r && r->method == "initialize") {
          std::string key = id_key(r->id);
          CancelToken token;
          {
            std::lock_guard lock(mutex_);
            in_flight_.emplace(key, token);
          }
          co_await answer(shared_from_this(), std::move(*r), std::move(key), token);
          continue;
        }
        std::visit([this](auto& m) { on_message(std::move(m)); }, *msg);
        continue;
      }
      if (buffer.size() - start > kMaxLineBytes) co_return too_long();
      if (start > 0) {
        // Consumed lines are removed only when no complete line is left, so one erase serves a
        // whole batch.
        buffer.erase(0, start);
        start = 0;
      }
      scanned = buffer.size();
      asio::error_code ec;
      size_t n = co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      // Tested before ec, because a cancellation closes the socket and would otherwise be reported
      // as a read error.
      if (cancelled_) co_return "cancelled";
      if (ec == asio::error::eof) co_return "the client closed the connection";
      if (ec) co_return ec.message();
      buffer.append(chunk.data(), n);
    }
  }

  std::string too_long() {
    base::log::warn(kTarget, "devmcp: MCP line too long, ending the session",
                    {{"session", std::to_string(id_)}, {"limit", std::to_string(kMaxLineBytes)}});
    // The log entry takes the limit from kMaxLineBytes, but this text spells it out, so they must
    // be changed together.
    return "a line exceeded 16 MiB";
  }

  void on_message(Malformed m) { send(error_line(m.id, m.error)); }

  void on_message(Response r) {
    // Ids made by request are integers, so no other kind can match a wait.
    if (!r.id.is_number_integer()) return;
    std::shared_ptr<base::MainWait<Json>> wait;
    {
      std::lock_guard lock(mutex_);
      auto it = waits_.find(r.id.get<int64_t>());
      if (it == waits_.end()) return;
      wait = it->second;
    }
    // read_message sets either a result or an error, so the error may be read when there is no
    // result. An empty message is replaced by the code, for example "error 7".
    if (r.result)
      wait->deliver(std::move(*r.result));
    else
      wait->deliver(base::fail(r.error->message.empty() ? fmt::format("error {}", r.error->code) : r.error->message));
  }

  // Cancellation is handled here; other notifications go to the handler directly on the strand, so
  // a slow handler holds up reading.
  void on_message(Notification n) {
    if (n.method == "notifications/cancelled") {
      if (!n.params.is_object() || !n.params.contains("requestId")) return;
      std::string key = id_key(n.params["requestId"]);
      CancelToken token;
      {
        std::lock_guard lock(mutex_);
        auto it = in_flight_.find(key);
        // The request may have been answered already or never have existed; both are ignored.
        if (it == in_flight_.end()) return;
        token = it->second;
        in_flight_.erase(it);
      }
      token.cancel();
      return;
    }
    handler_->on_notification(n, Peer(weak_from_this()));
  }

  void on_message(Request r) {
    // Answered at once with an empty object, without involving the handler.
    if (r.method == "ping") {
      send(result_line(r.id, Json::object()));
      return;
    }
    std::string key = id_key(r.id);
    CancelToken token;
    {
      std::lock_guard lock(mutex_);
      if (in_flight_.count(key)) {
        send(error_line(r.id, {code::kInvalidRequest, "Invalid request: this id is already in use"}));
        return;
      }
      in_flight_.emplace(key, token);
    }
    // Reading continues while the handler works, so replies can go out in a different order from
    // the requests.
    asio::co_spawn(worker_, answer(shared_from_this(), std::move(r), std::move(key), token), asio::detached);
  }

  // Static, so that the session lives as long as its answer is being made.
  static asio::awaitable<void> answer(std::shared_ptr<Session> self, Request r, std::string key, CancelToken token) {
    bool initialize = r.method == "initialize";
    // Copied, like the method test above, before r is moved into the handler.
    Json id = r.id;
    RequestContext ctx{Peer(self), token};
    auto awaited2 = self->handler_->on_request(std::move(r), std::move(ctx));
    Reply reply = co_await std::move(awaited2);
    {
      std::lock_guard lock(self->mutex_);
      // Done before the reply is sent, so the client can reuse the id as soon as it sees the
      // answer.
      self->in_flight_.erase(key);
    }
    // A cancelled request gets no reply, neither a result nor an error.
    if (token.cancelled()) co_return;
    // Only a successful initialize counts, and run reports it when the session ends.
    if (reply && initialize) self->initialized_ = true;
    self->send(reply ? result_line(id, *reply) : error_line(id, reply.error()));
  }

  // Ends the session: no more sends, pending client requests fail, running
  // requests are cancelled.
  void shut_down() {
    std::map<int64_t, std::shared_ptr<base::MainWait<Json>>> waits;
    std::map<std::string, CancelToken> running;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
      // The maps are emptied under the lock but used after it is released, since the coroutines
      // woken below take the same mutex to remove their entries.
      waits.swap(waits_);
      running.swap(in_flight_);
    }
    for (auto& [id, w] : waits) w->deliver(base::fail(kSessionEnded));
    for (auto& [id, t] : running) t.cancel();
    asio::post(strand_, [self = shared_from_this()] { self->close_socket(); });
  }

  asio::strand<asio::any_io_executor> strand_;
  transport::Socket socket_;
  asio::any_io_executor worker_;
  std::shared_ptr<ServiceHandler> handler_;
  uint64_t id_;
  std::atomic<bool> initialized_{false};
  bool cancelled_ = false;  // strand only

  // Guards the members below except current_. They are reached from the strand, the worker and
  // callers of Peer.
  std::mutex mutex_;
  bool closed_ = false;
  // True from the moment a write chain is posted until it finds nothing more to write or fails.
  bool writing_ = false;
  std::deque<std::string> queue_;
  std::string current_;  // strand only: the line being written
  int64_t next_request_ = 0;
  // Requests sent to the client and still waiting, by the number request gave them.
  std::map<int64_t, std::shared_ptr<base::MainWait<Json>>> waits_;
  // Requests from the client that are still being answered, by id_key.
  std::map<std::string, CancelToken> in_flight_;
  Json client_info_;
};

// False if the session is gone or closed; true only says that the line was queued.
bool Peer::notify(std::string_view method, const Json& params) const {
  auto s = session_.lock();
  return s && s->send(notification_line(method, params));
}

asio::awaitable<base::Result<Json>> Peer::request(std::string method, Json params,
                                                  std::chrono::milliseconds timeout) const {
  // The locked pointer stays in the coroutine, which keeps the session alive until the request has
  // finished.
  auto s = session_.lock();
  if (!s) co_return base::fail(kSessionEnded);
  auto awaited3 = s->request(std::move(method), std::move(params), timeout);
  co_return co_await std::move(awaited3);
}

// Gives a null value once the session is gone; setting the info is then silently skipped.
Json Peer::client_info() const {
  auto s = session_.lock();
  return s ? s->client_info() : Json();
}

void Peer::set_client_info(Json info) const {
  if (auto s = session_.lock()) s->set_client_info(std::move(info));
}

bool Peer::alive() const {
  auto s = session_.lock();
  return s && s->alive();
}

RpcError method_not_found(std::string_view method) {
  return RpcError{code::kMethodNotFound, fmt::format("Method not found: {}", method)};
}

// Serves one connection until it ends. The pending text starts the read buffer, so lines in it are
// handled before anything is read from the socket.
asio::awaitable<Ended> serve(transport::Socket stream, std::string pending, std::shared_ptr<ServiceHandler> handler,
                             CancelToken cancel, uint64_t session_id) {
  auto session = std::make_shared<Session>(std::move(stream), std::move(handler), session_id);
  auto awaited4 = session->run(std::move(pending), std::move(cancel));
  co_return co_await std::move(awaited4);
}

}  // namespace devtools::mcp
