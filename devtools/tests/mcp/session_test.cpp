/*
 * Runs real MCP sessions over a socket pair: the test speaks raw lines on one end while the
 * session is served on the other from the shared runtime. Served joins the two ends and turns the
 * value that serve returns into a future. A test therefore talks through the client first, ends
 * the session by closing, cancelling or sending an overlong line, and then reads the reason.
 * TestHandler answers what the session passes on; ping is answered by the session itself. Most
 * replies are compared as exact text, so key order counts as well as content.
 */
#include "devtools/mcp/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "base/log.h"
#include "base/runtime.h"
#include "line_client.h"

namespace m = devtools::mcp;
using m::Json;
using namespace std::chrono_literals;

namespace {

// "echo" answers its params, "slow" waits until cancelled, "ask" asks the
// client for its roots, "initialize" succeeds; others are unknown.
class TestHandler : public m::ServiceHandler {
 public:
  asio::awaitable<m::Reply> on_request(m::Request r, m::RequestContext ctx) override {
    if (r.method == "initialize") co_return Json{{"ok", true}};
    if (r.method == "echo") co_return r.params;
    if (r.method == "slow") {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer timer(ex, 10s);
      // The callback posts to the executor instead of touching the timer on whichever thread calls
      // cancel.
      uint64_t reg = ctx.cancel.on_cancel([&] { asio::post(ex, [&] { timer.cancel(); }); });
      asio::error_code ec;
      // redirect_error keeps a cancelled wait from throwing. The code in ec is not looked at,
      // because the token tells whether the wait was cut short.
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // The callback refers to locals of this coroutine, so it is unregistered before they go
      // away.
      ctx.cancel.forget(reg);
      // A promise takes one value only, so a handler can finish "slow" once; a second one would
      // throw here.
      slow_done.set_value(ctx.cancel.cancelled());
      co_return Json{{"late", true}};
    }
    if (r.method == "ask") {
      // The 1 s limit reappears in the error text as "1000 ms", which a test below compares word
      // for word.
      auto answer = co_await ctx.peer.request("roots/list", Json::object(), 1s);
      if (!answer) co_return Json{{"failed", answer.error()}};
      co_return *answer;
    }
    co_return tl::unexpected(m::method_not_found(r.method));
  }
  void on_notification(const m::Notification& n, const m::Peer& peer) override {
    // Answering with a notification of its own gives the client a visible sign that the handler
    // was reached.
    if (n.method == "notifications/initialized") peer.notify("notifications/tools/list_changed");
  }
  std::promise<bool> slow_done;
};

// One running session with the client's end of its socket. The coroutine gets a copy of the cancel
// token, and cancelling the member still ends the session, so copies share their state.
struct Served {
  std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
  m::CancelToken cancel;
  std::future<m::Ended> ended;
  std::optional<orvane_test::LineClient> client;

  // pending holds bytes that count as already read from the socket; the session handles them as
  // input before anything the client writes.
  explicit Served(std::string pending = {}, int timeout_ms = 5000) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client.emplace(fds[0], timeout_ms);
    auto ex = base::Runtime::instance().executor();
    devtools::transport::Socket server(ex, asio::local::stream_protocol(), fds[1]);
    // Shared with the coroutine, so the promise still exists if a test returns without waiting for
    // the end.
    auto done = std::make_shared<std::promise<m::Ended>>();
    ended = done->get_future();
    // The lambda captures nothing and takes everything as parameters. Parameters are moved into
    // the coroutine frame, whereas captures would die with the temporary closure at the end of
    // this statement.
    base::spawn([](devtools::transport::Socket s, std::string p, std::shared_ptr<TestHandler> h, m::CancelToken c,
                   std::shared_ptr<std::promise<m::Ended>> d) -> asio::awaitable<void> {
      d->set_value(co_await m::serve(std::move(s), std::move(p), std::move(h), std::move(c), 1));
    }(std::move(server), std::move(pending), handler, cancel, done));
  }
  // Call it once per session: get() uses up the future.
  m::Ended wait_end() {
    EXPECT_EQ(ended.wait_for(60s), std::future_status::ready);
    return ended.get();
  }
};

// The id is Json because both numbers and strings are valid ids and must come back in the same
// type.
Json req(Json id, const std::string& method, Json params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace

TEST(Session, AnswersRequestsPingAndUnknownMethods) {
  Served s;
  auto& c = *s.client;
  c.send(req(1, "ping"));
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // b is sent before a and must return in that order, so params are not sorted on the way.
  c.send(req("e", "echo", {{"b", 1}, {"a", "x"}}));
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":"e","result":{"b":1,"a":"x"}})");
  c.send(req(3, "resources/templates/list"));
  EXPECT_EQ(
      *c.line(),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: resources/templates/list"}})");
  // A line that cannot be parsed has no id to answer to, hence the null id. The end reason below
  // shows that the session carried on until the client closed.
  c.write("not json\n");
  auto err = c.message();
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["error"]["code"], -32700);
  EXPECT_TRUE((*err)["id"].is_null());
  c.close();
  auto end = s.wait_end();
  // The requests above were answered although no initialize was ever sent.
  EXPECT_FALSE(end.initialized);
  EXPECT_EQ(end.reason, "the client closed the connection");
}

TEST(Session, ServesBytesReadPastTheHandshakeFirst) {
  Served s(base::json::dump(req(1, "initialize")) + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" +
           "\n");
  auto& c = *s.client;
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  c.close();
  EXPECT_TRUE(s.wait_end().initialized);
}

TEST(Session, RequestsToTheClientMatchTheirAnswers) {
  Served s;
  auto& c = *s.client;
  c.send(req(10, "ask"));
  auto ask = c.message();
  ASSERT_TRUE(ask);
  EXPECT_EQ((*ask)["method"], "roots/list");
  // An answer to an id never asked is ignored; the right one is delivered.
  c.send({{"jsonrpc", "2.0"}, {"id", 999}, {"result", {{"roots", "wrong"}}}});
  // The session chooses the id of its own request, so the answer copies it from the message just
  // read.
  c.send({{"jsonrpc", "2.0"}, {"id", (*ask)["id"]}, {"result", {{"roots", Json::array()}}}});
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":10,"result":{"roots":[]}})");
  // An error answer and silence both end the wait.
  c.send(req(11, "ask"));
  auto again = c.message();
  c.send({{"jsonrpc", "2.0"}, {"id", (*again)["id"]}, {"error", {{"code", -1}, {"message", "no roots here"}}}});
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":11,"result":{"failed":"no roots here"}})");
  c.send(req(12, "ask"));
  // Reads the roots/list request and leaves it unanswered; the next line comes only when the
  // handler's 1 s has run out.
  c.message();
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":12,"result":{"failed":"the client did not answer within 1000 ms"}})");
}

TEST(Session, CancelledRequestStopsAndIsNotAnswered) {
  Served s;
  auto& c = *s.client;
  auto done = s.handler->slow_done.get_future();
  c.send(req(5, "slow"));
  // Sent while "slow" is still waiting: its answer arrives first, so a pending request does not
  // block later ones.
  c.send(req(6, "ping"));
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":6,"result":{}})");
  c.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5}}}});
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // The next line must belong to 7. An answer to 5 slipping in before it would fail the
  // comparison.
  c.send(req(7, "ping"));
  EXPECT_EQ(*c.line(), R"({"jsonrpc":"2.0","id":7,"result":{}})");
}

TEST(Session, CancelTokenEndsTheSession) {
  Served s;
  auto& c = *s.client;
  // The round trip proves that the session is running before it is cancelled.
  c.send(req(1, "ping"));
  ASSERT_TRUE(c.line());
  s.cancel.cancel();
  EXPECT_EQ(s.wait_end().reason, "cancelled");
  EXPECT_TRUE(c.closed());
}

TEST(Session, LineCapEndsOnlyThatSession) {
  struct Warnings {
    std::mutex mu;
    std::vector<std::string> seen;
  };
  auto warnings = std::make_shared<Warnings>();
  // The observer can run on runtime threads, hence the mutex, and it owns a share of the list it
  // writes to.
  base::log::set_observer([warnings](const base::log::Record& r) {
    std::lock_guard lock(warnings->mu);
    if (r.level == base::log::Level::Warn) warnings->seen.push_back(r.message);
  });
  // Removes the observer even when an ASSERT leaves the test early. It is declared before the
  // sessions below, so it is destroyed after them.
  struct Reset {
    ~Reset() { base::log::set_observer(nullptr); }
  } reset;
  // 16 MiB pass through the reader and back: slow in sanitizer builds.
  constexpr int kSlow = 60000;
  // A request of exactly the cap is served.
  {
    Served s({}, kSlow);
    auto& c = *s.client;
    std::string head = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"t":")";
    std::string tail = R"("}})";
    // Padding brings head, pad and tail to exactly kMaxLineBytes; the newline is not counted.
    std::string pad(m::kMaxLineBytes - head.size() - tail.size(), 'x');
    c.write(head + pad + tail + "\n");
    auto answer = c.message();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["result"]["t"].get<std::string>().size(), pad.size());
  }
  // One byte more ends the session, whether or not its newline has come.
  Served s;
  // Stays open while its neighbour fails, and must still answer afterwards.
  Served other;
  s.client->write(std::string(m::kMaxLineBytes + 1, ' '));
  EXPECT_EQ(s.wait_end().reason, "a line exceeded 16 MiB");
  other.client->send(req(2, "ping"));
  EXPECT_EQ(*other.client->line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  std::lock_guard lock(warnings->mu);
  // Exactly one warning: none for the line at the cap, one for the line above it.
  EXPECT_EQ(std::count(warnings->seen.begin(), warnings->seen.end(), "devmcp: MCP line too long, ending the session"),
            1);
}
