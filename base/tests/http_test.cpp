/*
 * Runs the HTTP client against a real server on the loopback interface and checks responses, error
 * kinds, redirects, limits, decoding and streaming. The fixture starts the server on its own
 * thread for each test and stops it afterwards; its routes either answer in a fixed way or echo
 * the request, so a test can see what actually arrived. Data the handlers record for a test is
 * shared between the two threads and guarded by a mutex. fetch() returns either a response,
 * whatever its status, or an error with a kind and a message. The last test needs no server and
 * checks how relative URLs are resolved.
 */
#include "base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using base::http::ErrorKind;
using base::http::Request;
using namespace std::chrono_literals;

// gzip of "hello, compressed world! " four times.
const std::string kGzipBody(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51"
    "\x28\xcf\x2f\xca\x49\x51\x54\xc8\xa0\x9e\x04\x00\xcb\x2a\xcb\x29\x64\x00\x00\x00",
    48);

// A loopback server the tests talk to.
class Http : public testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      // httplib keeps both values and sends two header lines, which the lookup test relies on.
      res.set_header("X-Thing", "one");
      res.set_header("X-Thing", "two");
      res.set_content("hello", "text/plain");
    });
    // Answers with method, body and X-Req on separate lines, so one string comparison covers all
    // three. The full headers are kept aside for the credentials test.
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        seen_headers_ = req.headers;
      }
      res.set_content(req.method + "\n" + req.body + "\n" + req.get_header_value("X-Req"), "application/octet-stream");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    server_.Put("/echo", echo);
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(10000, 'b'), "application/octet-stream");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Sleeps in steps of 10 ms, up to about 10 seconds, so that TearDown can end it early
      // through release_.
      for (int i = 0; i < 1000 && !release_; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/gzip", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        accept_encoding_ = req.get_header_value("Accept-Encoding");
      }
      // Compresses regardless of what the client accepts, so the raw bytes can be requested as
      // well.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(kGzipBody, "application/octet-stream");
    });
    server_.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      // Called repeatedly with the number of bytes sent so far: "abc" goes out at offsets 0, 3 and
      // 6, and at 9 the body ends.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 9) {
          sink.done();
          return true;
        }
        sink.write("abc", 3);
        return true;
      });
    });
    auto redirect = [](int status, std::string location) {
      // Status and location are copied into the handler, because it runs long after this call has
      // returned.
      return [status, location](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", location);
        res.set_content("moving", "text/plain");
      };
    };
    // The two targets differ in form: "b" is relative to /loop/a, and "/loop/a" is an absolute
    // path.
    server_.Get("/loop/a", redirect(302, "b"));
    server_.Get("/loop/b", redirect(302, "/loop/a"));
    for (auto [path, status] :
         {std::pair{"/see-other", 303}, {"/found", 302}, {"/moved", 301}, {"/temporary", 307}, {"/permanent", 308}}) {
      server_.Get(path, redirect(status, "/echo"));
      // Registered for both methods, so the echo at the end shows which one the client used after
      // the redirect.
      server_.Post(path, redirect(status, "/echo"));
    }
    server_.Get("/to-file", redirect(302, "file:///etc/passwd"));
    server_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      // Same server under another host name, which makes it another origin. The port is read when
      // a request comes in, since it is not known yet while the routes are set up.
      res.set_header("Location", "http://localhost:" + std::to_string(port_) + "/echo");
    });

    // Binding comes before the thread starts, so the port is known here and two test runs cannot
    // collide on a fixed one.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The wait below keeps a test from sending requests, or TearDown from calling stop(), before
    // the server is running.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    // Has to come first: a /slow handler may still be sleeping, and the join below would wait for
    // it.
    release_ = true;
    server_.stop();
    // The thread does not exist if SetUp stopped at the port check.
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  Request get(const std::string& path) const {
    Request r;
    r.url = url(path);
    // An upper bound so that a hanging request fails its test instead of blocking the run; tests
    // about time set their own.
    r.timeout = 20s;
    return r;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Set by the test thread and read by a server thread, hence atomic.
  std::atomic<bool> release_{false};
  // Guards seen_headers_ and accept_encoding_.
  std::mutex mu_;
  httplib::Headers seen_headers_;
  std::string accept_encoding_;
};

TEST_F(Http, StatusHeadersAndBody) {
  auto r = base::http::fetch(get("/hello"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->url, url("/hello"));
  // Header names are matched without regard to case.
  EXPECT_EQ(r->header("content-type"), std::optional<std::string>("text/plain"));
  EXPECT_EQ(r->header("X-THING"), std::optional<std::string>("two"));  // the last of repeated headers
  EXPECT_EQ(r->header("X-Absent"), std::nullopt);
}

// A 404 is still an answer from the server; the error side is for requests that got no usable
// response.
TEST_F(Http, ErrorStatusIsAResponse) {
  auto r = base::http::fetch(get("/missing"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "nope");
}

TEST_F(Http, SendsMethodHeadersAndBody) {
  for (const char* method : {"POST", "PUT"}) {
    auto req = get("/echo");
    req.method = method;
    req.body = "payload";
    req.headers = {{"X-Req", "yes"}, {"Content-Type", "text/plain"}};
    auto r = base::http::fetch(req);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, std::string(method) + "\npayload\nyes");
  }
  // The same route returns "hello" for GET, so the empty body comes from the method.
  auto head = get("/hello");
  head.method = "HEAD";
  auto r = base::http::fetch(head);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
}

// The cap is inclusive: a body of 10000 bytes passes with 10000 and fails with 9999.
TEST_F(Http, BodyCap) {
  auto req = get("/big");
  req.max_body = 10000;
  auto fits = base::http::fetch(req);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->body.size(), 10000u);
  req.max_body = 9999;
  auto r = base::http::fetch(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(r.error().message, "the response is larger than 9999 bytes");
}

TEST_F(Http, TotalTimeout) {
  auto req = get("/slow");
  // Far below the 10 seconds the handler may take, so the client has to give up first.
  req.timeout = 300ms;
  auto r = base::http::fetch(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(r.error().message, "the request timed out");
}

TEST_F(Http, ConnectionRefused) {
  // Finds a port without a listener: binding to port 0 lets the system choose a free one,
  // getsockname() reads it back, and the socket is closed again.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);  // bound, never listening: nobody answers there
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto r = base::http::fetch(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Connect) << r.error().message;
}

TEST_F(Http, InvalidUrls) {
  // The last two are well-formed but use schemes other than HTTP, and are refused with the same
  // kind as text that is no URL.
  for (const char* u : {"not a url", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
    Request req;
    req.url = u;
    auto r = base::http::fetch(req);
    ASSERT_FALSE(r.has_value()) << u;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidUrl) << u << ": " << r.error().message;
  }
}

// Copies of the policy's arguments, kept so they can be compared after fetch() has returned.
struct PolicyCall {
  std::string target;
  std::vector<std::string> visited;
};

TEST_F(Http, RedirectLoopRefusedByThePolicyWithTheVisitedList) {
  std::vector<PolicyCall> calls;
  auto req = get("/loop/a");
  // Returning nullopt lets the redirect go on; a returned text stops it and becomes the error
  // message unchanged.
  req.redirect_policy = [&](const std::string& target,
                            const std::vector<std::string>& visited) -> std::optional<std::string> {
    calls.push_back({target, visited});
    for (const auto& v : visited)
      if (v == target) return "redirect loop";
    return std::nullopt;
  };
  auto r = base::http::fetch(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(r.error().message, "redirect loop");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, url("/loop/b"));
  // The list already holds the starting URL at the first call. At the second the target /loop/a is
  // found in it, so the policy refuses and no third call follows.
  EXPECT_EQ(calls[0].visited, std::vector<std::string>{url("/loop/a")});
  EXPECT_EQ(calls[1].target, url("/loop/a"));
  EXPECT_EQ(calls[1].visited, (std::vector<std::string>{url("/loop/a"), url("/loop/b")}));
}

TEST_F(Http, RedirectLimit) {
  auto req = get("/loop/a");
  // Three redirects are followed and the fourth is an error.
  req.max_redirects = 3;
  auto r = base::http::fetch(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(r.error().message, "too many redirects (more than 3)");

  req.max_redirects = 0;  // the redirect itself is the answer
  auto raw = base::http::fetch(req);
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  EXPECT_EQ(raw->status, 302);
  // The header comes back as the server sent it, not resolved against the URL.
  EXPECT_EQ(raw->header("Location"), std::optional<std::string>("b"));
}

TEST_F(Http, RedirectToAnotherSchemeIsNeverFollowed) {
  auto r = base::http::fetch(get("/to-file"));
  ASSERT_FALSE(r.has_value());
  // Same kind as for a file URL requested directly, not ErrorKind::Redirect.
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidUrl) << r.error().message;
}

struct MethodCase {
  std::string path;
  std::string method;
  std::string echoed;  // what the final request looked like
};

// Adds a parameter to the Http fixture, so each case gets its own running server.
class HttpRedirectMethod : public Http, public testing::WithParamInterface<MethodCase> {};

TEST_P(HttpRedirectMethod, FollowsWithTheRightMethod) {
  const auto& c = GetParam();
  auto req = get(c.path);
  req.method = c.method;
  // Only POST carries a body, so a "data" line in the echo shows that it was sent again after the
  // redirect.
  if (c.method == "POST") req.body = "data";
  auto r = base::http::fetch(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, url("/echo"));
  EXPECT_EQ(r->body, c.echoed);
}

// 301, 302 and 303 turn POST into GET and drop the body; 307 and 308 repeat method and body. The
// echo's third line is empty because no case sends X-Req.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpRedirectMethod,
    testing::Values(MethodCase{"/see-other", "POST", "GET\n\n"}, MethodCase{"/found", "POST", "GET\n\n"},
                    MethodCase{"/moved", "POST", "GET\n\n"}, MethodCase{"/temporary", "POST", "POST\ndata\n"},
                    MethodCase{"/permanent", "POST", "POST\ndata\n"}, MethodCase{"/see-other", "GET", "GET\n\n"}));

TEST_F(Http, CredentialsStayWithTheirOrigin) {
  // Same origin: kept. Another origin (localhost is not 127.0.0.1): dropped.
  auto req = get("/found");
  req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Req", "kept"}};
  ASSERT_TRUE(base::http::fetch(req).has_value());
  {
    // The inner scope matters: the echo handler takes the same mutex, so holding it during the
    // next fetch would block the server until the request timed out.
    std::lock_guard lock(mu_);
    EXPECT_EQ(seen_headers_.count("Authorization"), 1u);
  }
  req.url = url("/elsewhere");
  auto r = base::http::fetch(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // An ordinary header still travels to the other origin; the checks below show that the
  // credentials do not.
  EXPECT_EQ(r->body, "GET\n\nkept");
  std::lock_guard lock(mu_);
  EXPECT_EQ(seen_headers_.count("Authorization"), 0u);
  EXPECT_EQ(seen_headers_.count("Cookie"), 0u);
}

TEST_F(Http, DecodesGzip) {
  auto r = base::http::fetch(get("/gzip"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  std::string want;
  for (int i = 0; i < 4; ++i) want += "hello, compressed world! ";
  EXPECT_EQ(r->body, want);
  {
    std::lock_guard lock(mu_);
    // Without being asked to, the client has to announce that it accepts gzip.
    EXPECT_NE(accept_encoding_.find("gzip"), std::string::npos) << accept_encoding_;
  }
  auto raw_req = get("/gzip");
  // Switches off decoding, so the body has to be the compressed bytes exactly as sent.
  raw_req.decode_content = false;
  auto raw = base::http::fetch(raw_req);
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  EXPECT_EQ(raw->body, kGzipBody);
}

TEST_F(Http, ChunkCallbackSeesTheBodyAndCanStopIt) {
  std::string seen;
  std::optional<uint64_t> total;
  auto req = get("/big");
  req.keep_body = false;
  req.on_chunk = [&](std::string_view chunk, std::optional<uint64_t> t) {
    // The chunk is a view, so its bytes are copied here to be compared after the call.
    seen += chunk;
    total = t;
    return true;
  };
  auto r = base::http::fetch(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // With keep_body off the data goes to the callback alone, and the response body stays empty.
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(seen, std::string(10000, 'b'));
  // The full size is known here because the server sends a Content-Length; the chunked route below
  // has none, and its total is not checked.
  EXPECT_EQ(total, std::optional<uint64_t>(10000));

  auto chunked = get("/chunks");
  std::string got;
  chunked.on_chunk = [&](std::string_view chunk, std::optional<uint64_t>) {
    got += chunk;
    return true;
  };
  auto all = base::http::fetch(chunked);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  // keep_body was left at its default, so the same data reaches both the callback and the
  // response.
  EXPECT_EQ(all->body, "abcabcabc");
  EXPECT_EQ(got, "abcabcabc");

  // Returning false ends the transfer, and fetch() reports an error instead of a partial response.
  chunked.on_chunk = [](std::string_view, std::optional<uint64_t>) { return false; };
  auto stopped = base::http::fetch(chunked);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
}

TEST(HttpResolve, RelativeReferences) {
  // The reference replaces the last path segment and the old query: /b/c?d with "e" gives /b/e.
  EXPECT_EQ(base::http::resolve("http://a.test/b/c?d", "e"), std::optional<std::string>("http://a.test/b/e"));
  EXPECT_EQ(base::http::resolve("http://a.test/b/c", "/x?y"), std::optional<std::string>("http://a.test/x?y"));
  // A reference that starts with "//" takes over only the scheme of the base and brings its own
  // host.
  EXPECT_EQ(base::http::resolve("http://a.test/b/c", "//o.test/p"), std::optional<std::string>("http://o.test/p"));
  EXPECT_EQ(base::http::resolve("http://a.test/b/c", "https://s.test/"), std::optional<std::string>("https://s.test/"));
}

}  // namespace
