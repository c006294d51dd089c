/*
 * Runs the coroutine HTTP client against real servers on loopback and checks its answers, errors,
 * limits, cancellation and hooks. A test builds a Request, start() spawns it on the shared
 * runtime, and the outcome comes back through a future that await() waits on for a bounded time.
 * The fixture's handlers run on the server's pool threads and talk to the test through release_,
 * peer_closed_ and the /gate counters. Handlers that stall on purpose watch release_, which
 * TearDown sets before it stops the server.
 */
#include "base/async_http.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "base/runtime.h"
#include "loopback_server.h"

namespace {

using base::http::Error;
using base::http::ErrorKind;
using base::http::Request;
using base::http::Response;
using namespace std::chrono_literals;

using Outcome = base::Result<Response, Error>;

// Awaits `req` on the runtime; `cancel` may cut the request short.
std::future<Outcome> start(Request req, asio::cancellation_signal* cancel = nullptr) {
  // Shared ownership lets the coroutine fulfil the promise after this function has returned; the
  // caller keeps only the future.
  auto done = std::make_shared<std::promise<Outcome>>();
  auto f = done->get_future();
  auto body = [done, req = std::move(req)]() mutable -> asio::awaitable<void> {
    auto r = co_await base::http::fetch_async(std::move(req));
    done->set_value(std::move(r));
  };
  auto ex = base::Runtime::instance().executor();
  // The slot has to be bound when the coroutine is spawned, so that a later emit reaches the fetch
  // it is awaiting. The signal must outlive the request, since the slot refers back to it.
  if (cancel)
    asio::co_spawn(ex, std::move(body), asio::bind_cancellation_slot(cancel->slot(), asio::detached));
  else
    asio::co_spawn(ex, std::move(body), asio::detached);
  return f;
}

Outcome await(std::future<Outcome> f) {
  // The limit is longer than the 20 s timeout that get() sets, so a stalled request normally ends
  // with the client's own error. Running out here records a failure and still returns an Outcome,
  // which lets the caller's assertions run.
  if (f.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return tl::unexpected(Error{ErrorKind::Other, "no answer"});
  }
  return f.get();
}

Outcome fetch_on_runtime(Request req) {
  return await(start(std::move(req)));
}

// Linux lists one directory per thread of the process under /proc/self/task; the dot check skips
// "." and "..". The count covers the test server's threads too, as it runs in the same process.
size_t thread_count() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Waits until `pred` holds or 10 s pass.
template <class P>
bool eventually(P pred) {
  // The predicate is evaluated again after the loop, so it should have no side effects and should
  // stay true once it holds.
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

class AsyncHttp : public testing::Test {
 protected:
  void SetUp() override {
    // The 80 workers leave room for the 50 requests that /gate blocks together. With fewer than
    // 50, the gate could not fill and its handlers would sit out their 10 s wait. The server takes
    // ownership of the pool.
    server_.new_task_queue = [] { return new httplib::ThreadPool(80); };
    server_.Get("/hello",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Method, body and header go on separate lines, so one string comparison checks all three,
      // as in "POST\nabc\nyes".
      res.set_content(req.method + "\n" + req.body + "\n" + req.get_header_value("X-Req"), "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hello");
      res.set_content("moving", "text/plain");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      std::string body(4u << 20, 0);
      // The 26-letter cycle makes lost or swapped pieces visible: dropping 16384 bytes would shift
      // the rest by 4 letters, because 16384 % 26 is 4.
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
      res.set_content(body, "application/octet-stream");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 1000 && !release_; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
      // Answers once `gate_` requests are inside at the same time (or after 10 s).
      std::unique_lock lock(mu_);
      ++inside_;
      peak_ = std::max(peak_, inside_);
      // The request that fills the gate counts threads while it holds mu_. Waiters need that mutex
      // to leave cv_.wait_for, so none of them can slip out before the count is taken.
      if (inside_ == gate_) threads_at_peak_ = thread_count();
      cv_.notify_all();
      cv_.wait_for(lock, 10s, [this] { return peak_ >= gate_ || release_; });
      res.set_content("through", "text/plain");
    });
    server_.Get("/numbers", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 20; ++i) {
          std::string n = std::to_string(i) + ",";
          sink.write(n.data(), n.size());
          // The pause spreads the writes over time, so that the client can receive the stream in
          // more than one piece.
          std::this_thread::sleep_for(5ms);
        }
        sink.done();
        return true;
      });
    });
    server_.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 500 && !release_; ++i) {
          // A failed write is how the server notices that the client has gone. With a tick every
          // 20 ms, that shows up soon after the connection closes.
          if (!sink.write("data: tick\n\n", 12)) {
            peer_closed_ = true;
            return false;
          }
          std::this_thread::sleep_for(20ms);
        }
        sink.done();
        return true;
      });
    });
    // Binding comes before the thread starts, so port_ is known and a failed bind stops SetUp with
    // no thread running. That is why TearDown checks joinable(). Waiting for is_running() keeps a
    // test from going ahead of the accept loop.
    port_ = base::testing::bind_loopback(server_);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    // release_ must be set before the join: the server thread finishes only after its pool has
    // drained, and a stalled handler would hold that up for as long as 10 s.
    release_ = true;
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  Request get(const std::string& path) const {
    Request r;
    r.url = url(path);
    r.timeout = 20s;
    return r;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> release_{false};
  std::atomic<bool> peer_closed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  // /gate changes these under mu_. The test sets gate_ before sending the requests and reads peak_
  // after all of them have answered.
  int inside_ = 0, peak_ = 0, gate_ = 0;
  size_t threads_at_peak_ = 0;
};

// The blocking client's semantics, awaited.
TEST_F(AsyncHttp, AnswersAsTheBlockingClientDoes) {
  // If error is set, want is compared with the error message and status is ignored. Otherwise want
  // is the body. The two cap rows show that the limit is inclusive: "hello" has 5 bytes, so 5
  // passes and 4 fails.
  struct Case {
    const char* name;
    std::string method, path, body;
    size_t max_redirects, max_body;
    long status;
    std::string want;  // the body, or the error text
    std::optional<ErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"get", "GET", "/hello", "", 10, 1 << 20, 200, "hello", {}},
      {"post with body and header", "POST", "/echo", "abc", 10, 1 << 20, 200, "POST\nabc\nyes", {}},
      {"an error status is an answer", "GET", "/missing", "", 10, 1 << 20, 404, "nope", {}},
      {"redirect not followed", "GET", "/redirect", "", 0, 1 << 20, 302, "moving", {}},
      {"redirect followed when asked", "GET", "/redirect", "", 3, 1 << 20, 200, "hello", {}},
      {"body at the cap", "GET", "/hello", "", 10, 5, 200, "hello", {}},
      {"body over the cap", "GET", "/hello", "", 10, 4, 0, "the response is larger than 4 bytes", ErrorKind::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = get(c.path);
    req.method = c.method;
    req.body = c.body;
    req.headers = {{"X-Req", "yes"}};
    req.max_redirects = c.max_redirects;
    req.max_body = c.max_body;
    auto r = fetch_on_runtime(req);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_EQ(r.error().message, c.want);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.want);
  }
}

TEST_F(AsyncHttp, ALargeBodyArrivesWhole) {
  auto req = get("/big");
  req.max_body = 8u << 20;
  auto r = fetch_on_runtime(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The size is asserted first so that the loop covers the full 4 MiB. The loop folds its
  // comparisons into one flag, which avoids millions of separate expectations.
  ASSERT_EQ(r->body.size(), 4u << 20);
  bool same = true;
  for (size_t i = 0; i < r->body.size() && same; ++i) same = r->body[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(same);
}

TEST_F(AsyncHttp, FiftyRequestsInFlightAtOnceWithoutAThreadEach) {
  gate_ = 50;
  // This warm-up request starts the lazily created threads before the baseline is taken; otherwise
  // they would count against the requests under test.
  ASSERT_TRUE(fetch_on_runtime(get("/hello")));  // the runtime's and the server's threads are up
  size_t before = thread_count();
  std::vector<std::future<Outcome>> answers;
  // All 50 are started before any is awaited. Awaiting them one by one would leave each alone at
  // the gate until its wait expired.
  for (int i = 0; i < gate_; ++i) answers.push_back(start(get("/gate")));
  for (auto& f : answers) {
    auto r = await(std::move(f));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "through");
  }
  EXPECT_EQ(peak_, 50);
  // The server's pool threads already run; a thread per request would add 50.
  EXPECT_LT(threads_at_peak_, before + 10);
}

TEST_F(AsyncHttp, TotalTimeout) {
  auto req = get("/slow");
  // Far shorter than the 10 s that /slow can stall, so the client's total timeout has to be what
  // ends the request.
  req.timeout = 300ms;
  auto r = fetch_on_runtime(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(r.error().message, "the request timed out");
}

TEST_F(AsyncHttp, ChunksArriveInOrderWithoutABody) {
  auto req = get("/numbers");
  req.decode_content = false;  // the server would compress the stream into one piece
  std::vector<std::string> chunks;
  // The view is copied into a string because the chunks are examined after the callback has
  // returned. Capturing by reference works since fetch_on_runtime waits for the outcome.
  req.on_chunk = [&](std::string_view c, std::optional<uint64_t>) {
    chunks.emplace_back(c);
    return true;
  };
  req.keep_body = false;
  auto r = fetch_on_runtime(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body, "");
  std::string joined, want;
  for (const auto& c : chunks) joined += c;
  for (int i = 0; i < 20; ++i) want += std::to_string(i) + ",";
  EXPECT_EQ(joined, want);
  // Only the joined text and a count above one are checked, as TCP may merge or split the server's
  // 20 writes.
  EXPECT_GT(chunks.size(), 1u);
}

TEST_F(AsyncHttp, CancellingTheTaskClosesTheConnection) {
  auto req = get("/stream");
  req.timeout = 60s;
  // start() receives a copy of the request, and the shared pointers make every copy of the
  // callback use the same promise and counter. The counter also guards set_value, which throws if
  // called twice.
  auto first = std::make_shared<std::promise<void>>();
  auto seen = std::make_shared<std::atomic<int>>(0);
  req.on_chunk = [first, seen](std::string_view, std::optional<uint64_t>) {
    if ((*seen)++ == 0) first->set_value();
    return true;
  };
  asio::cancellation_signal cancel;
  auto answer = start(req, &cancel);
  ASSERT_EQ(first->get_future().wait_for(10s), std::future_status::ready);
  // cancellation_signal does no locking of its own, so the emit is posted to the executor the
  // coroutine was spawned on instead of being called from the test thread.
  asio::post(base::Runtime::instance().executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto r = await(std::move(answer));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(r.error().message, "the request was cancelled");
  EXPECT_TRUE(eventually([&] { return peer_closed_.load(); }));
  // The 100 ms pause spans about five of the server's 20 ms ticks, enough for a callback that was
  // still active to raise the count.
  int after = *seen;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(*seen, after);  // no chunk after the cancellation
}

// Sets the proxy variables for one test and restores them after.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& proxy) {
    // Both spellings are cleared, including the no_proxy ones, so the machine's own settings
    // cannot change which route the test takes. Only variables that were set are saved, and the
    // rest stay unset afterwards.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    setenv("http_proxy", proxy.c_str(), 1);
  }
  ~ProxyEnv() {
    unsetenv("http_proxy");
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AsyncHttp, NoProxyConnectsDirectlyWithHttpProxySet) {
  httplib::Server proxy;
  std::atomic<int> proxied{0};
  // The pattern matches any target, because a request sent through a proxy names the full URL and
  // not just a path.
  proxy.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("from the proxy", "text/plain");
  });
  int proxy_port = proxy.bind_to_any_port("127.0.0.1");
  std::thread t([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::sleep_for(1ms);
  {
    ProxyEnv env("http://127.0.0.1:" + std::to_string(proxy_port));
    // The expected count is 1 in both rows: the first request goes through the proxy and raises
    // it, while the second goes straight to the fixture's server and leaves it alone.
    for (auto [no_proxy, want, proxied_after] :
         {std::tuple{false, "from the proxy", 1}, std::tuple{true, "hello", 1}}) {
      SCOPED_TRACE(no_proxy);
      auto req = get("/hello");
      req.no_proxy = no_proxy;
      auto r = fetch_on_runtime(req);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->body, want);
      EXPECT_EQ(proxied.load(), proxied_after);
    }
  }
  proxy.stop();
  t.join();
}

// A bare listener: accepts one connection and counts what arrives on it.
struct RawListener {
  int fd = -1;
  uint16_t port = 0;
  std::promise<std::pair<uint16_t, size_t>> seen;  // the client's port, bytes received
  std::thread thread;

  RawListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. Listening begins
    // before the thread starts, so a client can connect as soon as the constructor returns.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread = std::thread([this] {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      int c = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &plen);
      // The receive timeout ends the loop after a second of silence, so `seen` is fulfilled even
      // if the client keeps the connection open without sending.
      timeval tv{1, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      size_t total = 0;
      char buf[4096];
      for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) total += static_cast<size_t>(n);
      ::close(c);
      seen.set_value({ntohs(peer.sin_port), total});
    });
  }
  ~RawListener() {
    // The thread blocks in accept until someone connects, so each listener needs one client before
    // it is destroyed. The descriptor is closed only after the thread has finished using it.
    thread.join();
    ::close(fd);
  }
};

TEST_F(AsyncHttp, BeforeSendRefusalSendsNothing) {
  RawListener listener;
  std::optional<base::http::Connection> hooked;
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(listener.port) + "/vexa/v1/state";
  req.headers = {{"Authorization", "Bearer secret"}};
  req.before_send = [&](const base::http::Connection& c) -> std::optional<std::string> {
    hooked = c;
    // The returned text refuses the connection and becomes the error message word for word;
    // nullopt would let the request go out.
    return "port " + std::to_string(c.remote_port) + " is served by another user";
  };
  auto r = fetch_on_runtime(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Refused);
  EXPECT_EQ(r.error().message, "port " + std::to_string(listener.port) + " is served by another user");
  // The listener did accept a connection, so zero bytes means the hook ran after connecting but
  // before any header was written, the Authorization line included.
  auto [client_port, received] = listener.seen.get_future().get();
  EXPECT_EQ(received, 0u);
  ASSERT_TRUE(hooked);
  EXPECT_EQ(hooked->local_port, client_port);  // the port to look up the server end by
  EXPECT_EQ(hooked->remote_port, listener.port);
  EXPECT_EQ(hooked->remote_ip, "127.0.0.1");
  EXPECT_EQ(hooked->local_ip, "127.0.0.1");
}

TEST_F(AsyncHttp, BeforeSendSeesEveryHop) {
  std::vector<uint16_t> remote_ports;
  auto req = get("/redirect");
  req.before_send = [&](const base::http::Connection& c) -> std::optional<std::string> {
    remote_ports.push_back(c.remote_port);
    return std::nullopt;
  };
  auto r = fetch_on_runtime(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body, "hello");
  // Two entries are expected, one for /redirect and one for /hello, both on the fixture's port.
  EXPECT_EQ(remote_ports, (std::vector<uint16_t>{static_cast<uint16_t>(port_), static_cast<uint16_t>(port_)}));
}

TEST_F(AsyncHttp, HopGuardPinsOrRefuses) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;  // none: the guard refuses
    std::string want;
  };
  const std::vector<Case> cases = {
      {"pinned to loopback", {"127.0.0.1"}, "hello"},
      {"refused by the guard", {}, "name not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    // The .test domain is reserved and does not resolve in public DNS, so "hello" can arrive only
    // through the address in the pin.
    req.url = "http://service.test:" + std::to_string(port_) + "/hello";
    req.hop_guard = [&](const std::string&, size_t) -> base::Result<std::optional<base::http::Pin>> {
      if (c.addresses.empty()) return base::fail("name not allowed");
      return base::http::Pin{"service.test", static_cast<uint16_t>(port_), c.addresses};
    };
    auto r = fetch_on_runtime(req);
    // Either branch catches the wrong outcome, because want differs by case: a failed pinned fetch
    // would not have "hello" as its message, and an answer in the refused case would not match
    // "name not allowed".
    if (r) {
      EXPECT_EQ(r->body, c.want);
    } else {
      EXPECT_EQ(r.error().message, c.want);
      EXPECT_EQ(r.error().kind, ErrorKind::Connect);
    }
  }
}

}  // namespace
