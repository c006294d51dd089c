/*
 * Runs HTTP requests as coroutines over a single libcurl multi handle. fetch_async takes an
 * exchange hop by hop and hands each hop to Multi, which gives its easy handle to curl. Curl then
 * asks for socket waits through on_socket and for a timeout through on_timer. When one fires, act
 * lets curl work and collects finished transfers, and end resumes the waiting coroutine. Once
 * built, the multi handle and both maps are touched only on the strand and have no lock, so new
 * code that uses them must post there first.
 */
#include "base/async_http.h"

#include <asio.hpp>
#include <unordered_map>

#include "base/runtime.h"
#include "completion.h"
#include "http_hop.h"

namespace base::http {
namespace {

// One libcurl multi handle driven by Asio: every call into it runs on one
// strand of the runtime's io_context.
class Multi {
 public:
  static Multi& instance() {
    // Never destroyed, like the runtime it runs on.
    static Multi* m = new Multi(Runtime::instance().io());
    return *m;
  }

  // Runs `hop` to its end; completes with curl's result and whether the
  // transfer was cancelled. `keep` holds what the hop's callbacks use.
  template <class Token>
  auto run(std::shared_ptr<const void> keep, std::shared_ptr<detail::Hop> hop, Token&& token) {
    return asio::async_initiate<Token, void(CURLcode, bool)>(
        [this, keep = std::move(keep), hop = std::move(hop)](auto handler) mutable {
          // The slot has to be read before the handler is moved into t->done, because a moved-from
          // handler no longer yields it.
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto t = std::make_shared<Transfer>();
          t->keep = std::move(keep);
          t->hop = std::move(hop);
          t->done = base::detail::store_completion<CURLcode, bool>(std::move(handler));
          // The slot is filled before add is posted, since after that another thread may already
          // be completing the handler. The weak pointer keeps a pending cancel from holding a
          // finished transfer alive.
          if (slot.is_connected())
            slot.assign([this, weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
              // A late cancel is harmless: either the weak pointer has expired or end finds no map
              // entry. While t is locked its hop still owns the handle, so the address cannot
              // belong to a newer transfer.
              asio::post(strand_, [this, weak] {
                if (auto t = weak.lock()) end(t->hop->handle(), CURLE_ABORTED_BY_CALLBACK, true);
              });
            });
          asio::post(strand_, [this, t] { add(t); });
        },
        token);
  }

 private:
  struct Transfer {
    std::shared_ptr<const void> keep;
    std::shared_ptr<detail::Hop> hop;
    std::unique_ptr<base::detail::Completion<CURLcode, bool>> done;
  };
  // Shared by the socket map and the pending waits. A wait may finish after curl has dropped the
  // socket, and its reference to the reading or writing flag must still be valid then.
  struct Socket {
    explicit Socket(const asio::any_io_executor& ex) : fd(ex) {}
    asio::posix::stream_descriptor fd;  // curl's socket, watched, never closed by us
    int want = 0;                       // CURL_POLL_IN / OUT bits
    bool reading = false;
    bool writing = false;
    // Set once curl has dropped the socket. The descriptor number may be reused from then on, so a
    // late wait must not report it to curl.
    bool gone = false;
  };

  // The timer is built on the strand, so its callbacks run there without a separate post. The
  // callbacks given to curl are static and get this object back through the two DATA options.
  explicit Multi(asio::io_context& io) : strand_(asio::make_strand(io)), timer_(strand_) {
    detail::global_init();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  // If curl refuses the handle, the entry is taken out again and the caller gets CURLE_FAILED_INIT
  // as an ordinary failure, not as a cancellation.
  void add(const std::shared_ptr<Transfer>& t) {
    CURL* h = t->hop->handle();
    transfers_[h] = t;
    if (CURLMcode rc = curl_multi_add_handle(multi_, h); rc != CURLM_OK) {
      transfers_.erase(h);
      t->done->post(CURLE_FAILED_INIT, false);
    }
  }

  // Removes a transfer (finished, failed or cancelled) and resumes its caller.
  void end(CURL* h, CURLcode rc, bool cancelled) {
    // Whichever of completion and cancellation comes first removes the entry, and the other
    // returns here, so the handler is posted once. The local t keeps the hop and its handle alive
    // while curl lets go of them.
    auto it = transfers_.find(h);
    if (it == transfers_.end()) return;
    auto t = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, h);  // a transfer cut short closes its connection
    t->done->post(rc, cancelled);
  }

  void act(curl_socket_t s, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, s, events, &running);
    int left = 0;
    // Handle and result are passed by value because curl's message does not outlive the handle's
    // removal in end.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
      if (msg->msg == CURLMSG_DONE) end(msg->easy_handle, msg->data.result, false);
  }

  // Arms a one-shot wait for each wanted direction that has none pending. If want goes from IN to
  // IN and OUT, the pending read wait stays and only a write wait is added.
  void watch(const std::shared_ptr<Socket>& sock, curl_socket_t s) {
    auto wait = [&](bool& busy, int bit, asio::posix::descriptor_base::wait_type type, int event) {
      if (busy || !(sock->want & bit)) return;
      busy = true;
      sock->fd.async_wait(type, asio::bind_executor(strand_, [this, sock, s, &busy, event](asio::error_code ec) {
                            // Cleared before act, because curl may call on_socket from inside it
                            // and that must be able to arm this direction again. Afterwards watch
                            // reads want afresh, as curl may have changed it.
                            busy = false;
                            if (ec || sock->gone) return;
                            act(s, event);
                            if (!sock->gone) watch(sock, s);
                          }));
    };
    wait(sock->reading, CURL_POLL_IN, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    wait(sock->writing, CURL_POLL_OUT, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* self = static_cast<Multi*>(user);
    auto it = self->sockets_.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->sockets_.end()) {
        it->second->gone = true;
        it->second->fd.release();  // deregisters before curl closes it; waits end as aborted
        self->sockets_.erase(it);
      }
      return 0;
    }
    // First sight of this socket. Returning -1 tells curl that it could not be watched.
    if (it == self->sockets_.end()) {
      auto sock = std::make_shared<Socket>(self->strand_);
      asio::error_code ec;
      sock->fd.assign(s, ec);
      if (ec) return -1;
      it = self->sockets_.emplace(s, std::move(sock)).first;
    }
    // CURL_POLL_IN is 1, CURL_POLL_OUT is 2 and CURL_POLL_INOUT is 3, so the value serves directly
    // as a bit mask.
    it->second->want = what;
    self->watch(it->second, s);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* user) {
    auto* self = static_cast<Multi*>(user);
    if (ms < 0) {
      self->timer_.cancel();
      return 0;
    }
    // Setting a new expiry aborts the earlier wait, whose handler then sees an error and does
    // nothing. Even a delay of 0 goes through the timer, since calling act here would re-enter
    // curl from its own callback.
    self->timer_.expires_after(std::chrono::milliseconds(ms));
    self->timer_.async_wait([self](asio::error_code ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace

asio::awaitable<Result<Response, Error>> fetch_async(Request request) {
  detail::global_init();
  // Shared with the transfer: it outlives this frame if the frame goes first.
  auto req = std::make_shared<const Request>(std::move(request));
  detail::Exchange exchange(*req);
  for (;;) {
    // Declared inside the loop so that a pin from one hop is not carried over to the next.
    std::optional<Pin> pin;
    if (req->hop_guard) {
      // The closure owns its copies of the request pointer, URL and hop, because it runs through
      // base::blocking and not in this coroutine.
      auto guard = [req, url = exchange.url(), hop = exchange.hop()] { return req->hop_guard(url, hop); };
      auto guarded = co_await base::blocking(std::move(guard));
      if (!guarded) co_return tl::unexpected(exchange.guard_error(guarded.error()));
      pin = std::move(*guarded);
    }
    auto started = exchange.start(pin);
    auto hop = std::shared_ptr<detail::Hop>(CO_TRY(std::move(started)));
    auto [rc, cancelled] = co_await Multi::instance().run(req, hop, asio::use_awaitable);
    // Checked before finish, so a cancelled request is reported as Aborted and not as a curl
    // failure.
    if (cancelled) co_return tl::unexpected(Error{ErrorKind::Aborted, "the request was cancelled"});
    auto resp = hop->finish(rc);
    auto answered = CO_TRY(std::move(resp));
    auto next = exchange.after(std::move(answered));
    auto final = CO_TRY(std::move(next));
    // An empty result means the exchange needs another hop, and the loop starts again with the
    // guard.
    if (final) co_return std::move(*final);
  }
}

}  // namespace base::http
