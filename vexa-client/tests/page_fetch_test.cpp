/*
 * Runs page fetching against two HTTP servers inside the test process, one standing in for a
 * public site and one for a local service that must stay out of reach. A test builds a URL with
 * the port its server was given, the fixture's resolver turns the host name into a loopback
 * address, the address rule judges it, and a server thread answers. Tests then compare the body or
 * the exact error text, and use the hit counters to show that a refused fetch sent no request. The
 * last tests call the system resolver, the pinned HTTP client and the UTF-8 checker directly.
 */
#include "vexa_client/page_fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vexa_client::browse::IpAddress;
using vexa_client::page_fetch::Deadline;
using vexa_client::page_fetch::fetch_url;
using vexa_client::page_fetch::Options;

// A loopback server on one address, counting the requests it sees.
struct Site {
  // The system picks a free port, so parallel runs do not collide. Binding comes before the thread
  // starts, which means the port is known once the constructor returns, and the wait loop keeps a
  // test from calling or stopping a server that is not yet running.
  explicit Site(const char* address) {
    port = server.bind_to_any_port(address);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters: release first ends the waits in the slow handlers, then stop ends the
  // listen loop, and only then can join return promptly. Destroying a thread that is still
  // joinable would terminate the program.
  ~Site() {
    release = true;
    server.stop();
    thread.join();
  }
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> hits{0};
  // Written by the destructor and polled by handlers on server threads, hence atomic.
  std::atomic<bool> release{false};
};

// Dereferences the parse result unchecked, so the text must be a valid address literal.
IpAddress ip(const char* text) {
  return *IpAddress::parse(text);
}

// GoogleTest builds a new fixture for each test, so servers, ports and hit counters start afresh
// and no test sees another's requests.
class PageFetch : public testing::Test {
 protected:
  void SetUp() override {
    auto& s = pages_.server;
    // Runs ahead of route matching, so requests to unknown paths count too. Returning Unhandled
    // lets the normal route still answer.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++pages_.hits;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello \xC3\xA9t\xC3\xA9", "text/html");
    });
    s.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_ = req.headers;
      res.set_content("ok", "text/plain");
    });
    // Counts down through redirects: /hops/2 leads to /hops/1, then /hops/0, which answers with
    // the text. The number in the path is therefore the number of redirects to follow.
    s.Get(R"(/hops/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      if (left == 0) return res.set_content("end of chain", "text/plain");
      res.status = 302;
      res.set_header("Location", page("/hops/" + std::to_string(left - 1)));
    });
    // 5242880 is 5 * 1024 * 1024, the largest body that passes; /over sends a single byte more.
    s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5242880, 'a'), "text/plain");
    });
    s.Get("/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5242881, 'a'), "text/plain");
    });
    // The byte E9 opens a three-byte UTF-8 sequence, but a space follows it, so the body is
    // invalid at index 3 although the header declares utf-8.
    s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xE9 au lait", "text/html; charset=utf-8");
    });
    s.Get("/truncated",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xC3", "text/plain"); });
    // The body is 6291456 bytes, over the size limit, so the expected 404 error also shows that
    // the status is judged before the size.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(6 << 20, 'x'), "text/plain");  // never read
    });
    s.Get("/odd", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // The target is a callable run for each request, which lets the URL be built from the port at
    // that moment. It is copied into the handler because the handler outlives this function.
    auto redirect_to = [](std::function<std::string()> target) {
      return [target](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", target());
      };
    };
    s.Get("/to-literal", redirect_to([this] { return local("127.0.0.2", "/secret"); }));
    s.Get("/to-rebound", redirect_to([this] { return local("rebound.test", "/secret"); }));
    s.Get("/to-localhost", redirect_to([this] { return local("localhost", "/secret"); }));
    s.Get("/to-hex", redirect_to([] { return std::string("http://0x7f.1/secret"); }));
    // Waits at most 300 * 10 ms, about 3 seconds, far beyond the 200 ms limit the timeout test
    // sets, and stops early once the fixture is torn down.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 300 && !pages_.release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    // A chunked body lets the headers go out before the provider is asked for data, so the client
    // stalls while reading the body and not while waiting for the response.
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 300 && !pages_.release; ++i) std::this_thread::sleep_for(10ms);
        sink.done();
        return true;
      });
    });
    // Matches every GET path, so a request that slips past the address checks is counted whatever
    // it asks for.
    local_.server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++local_.hits;
      res.set_content("local secret", "text/plain");
    });
  }

  std::string page(const std::string& path) const { return "http://pages.test:" + std::to_string(pages_.port) + path; }
  std::string local(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(local_.port) + path;
  }

  // The test's resolver: names exist only here. 127.0.0.1 stands in for a
  // public address; every other address is judged as usual.
  Options options() const {
    Options o;
    // The deadline is ignored because the answers are immediate. The addresses of mixed.test are
    // one allowed and one private, to show that a single private address refuses the whole name.
    o.resolve = [](const std::string& host, Deadline) -> base::Result<std::vector<IpAddress>> {
      if (host == "pages.test") return std::vector{ip("127.0.0.1")};
      if (host == "rebound.test") return std::vector{ip("127.0.0.2")};
      if (host == "private.test") return std::vector{ip("10.0.0.1")};
      if (host == "mixed.test") return std::vector{ip("127.0.0.1"), ip("::ffff:192.168.0.1")};
      return base::fail("could not resolve host " + host);
    };
    o.allow = [](const IpAddress& a) { return a == ip("127.0.0.1") || vexa_client::browse::is_public_ip(a); };
    return o;
  }

  Site pages_{"127.0.0.1"};
  Site local_{"127.0.0.2"};
  // Guards seen_, which a server thread writes and the test thread reads.
  std::mutex mu_;
  httplib::Headers seen_;
};

TEST_F(PageFetch, RefusesBeforeAnyRequest) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"", "URL is empty"},
      {"example.com/page", "Invalid URL: relative URL without a base"},
      {" ", "Invalid URL: relative URL without a base"},
      {"http://a:99999/", "Invalid URL: invalid port number"},
      {"ftp://example.com/", "Unsupported scheme: ftp"},
      {"http://localhost:8080/", "Refusing to fetch local address: localhost"},
      {"http://LocalHost.:8080/", "Refusing to fetch local address: localhost"},
      {"http://files.internal/", "Refusing to fetch local address: files.internal"},
      {"http://[::1]/", "Refusing to fetch private address: [::1]"},
      {"http://0x7f.1/", "Refusing to fetch private address: 127.0.0.1"},
      {"http://2130706433/", "Refusing to fetch private address: 127.0.0.1"},
      {"http://10.0.0.1/", "Refusing to fetch private address: 10.0.0.1"},
      {"http://[::ffff:127.0.0.1]/", "Refusing to fetch private address: [::ffff:7f00:1]"},
      {"http://[64:ff9b::7f00:1]/", "Refusing to fetch private address: [64:ff9b::7f00:1]"},
      {"http://[2002:7f00:1::]/", "Refusing to fetch private address: [2002:7f00:1::]"},
      {"http://private.test/", "Refusing to fetch private address: private.test (resolves to 10.0.0.1)"},
      {"http://mixed.test/", "Refusing to fetch private address: mixed.test (resolves to ::ffff:c0a8:1)"},
      {"http://nowhere.test/", "Fetch failed: could not resolve host nowhere.test"},
  };
  auto o = options();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = fetch_url(c.url, std::nullopt, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(pages_.hits, 0);
}

TEST_F(PageFetch, AnswersTheBodyThroughThePinnedAddress) {
  auto r = fetch_url(page("/ok"), std::nullopt, options());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "hello \xC3\xA9t\xC3\xA9");
  auto empty = fetch_url(page("/empty"), std::nullopt, options());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, "");
}

// A missing or malformed language falls back to US English, while a valid tag with a region is
// followed by its bare language at lower weight, as es-419 is by es.
TEST_F(PageFetch, SendsBrowserHeaders) {
  for (auto [language, expected] : {std::pair<std::optional<std::string>, std::string>{std::nullopt, "en-US,en;q=0.9"},
                                    {"not a tag", "en-US,en;q=0.9"},
                                    {"es-419", "es-419,es;q=0.9"}}) {
    ASSERT_TRUE(fetch_url(page("/headers"), language, options()).has_value());
    std::lock_guard lock(mu_);
    EXPECT_EQ(seen_.find("Accept-Language")->second, expected);
    EXPECT_EQ(seen_.find("Sec-Fetch-Mode")->second, "navigate");
    EXPECT_EQ(seen_.count("Cookie"), 0u);
    EXPECT_TRUE(seen_.find("User-Agent")->second.starts_with("Mozilla/5.0 (Macintosh"));
  }
}

// From /hops/6 the fifth redirect leads to /hops/1, whose own answer is the sixth redirect and
// ends the fetch.
TEST_F(PageFetch, FiveRedirectsPassTheSixthFails) {
  auto five = fetch_url(page("/hops/5"), std::nullopt, options());
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(*five, "end of chain");
  auto six = fetch_url(page("/hops/6"), std::nullopt, options());
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error(), "Fetch failed: Too many redirects (> 5)");
}

// A redirect target is judged like a first URL, but its refusal carries the "Fetch failed: "
// prefix that a refused first URL lacks.
TEST_F(PageFetch, RedirectToLocalNeverReachesIt) {
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/to-literal", "Fetch failed: Refusing to fetch private address: 127.0.0.2"},
      {"/to-localhost", "Fetch failed: Refusing to fetch local address: localhost"},
      {"/to-hex", "Fetch failed: Refusing to fetch private address: 127.0.0.1"},
      {"/to-rebound", "Fetch failed: Refusing to fetch private address: rebound.test (resolves to 127.0.0.2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch_url(page(c.path), std::nullopt, options());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(local_.hits, 0);
}

TEST_F(PageFetch, NameResolvingToLoopbackIsRefusedByDefault) {
  Options o;  // the real address policy
  o.resolve = options().resolve;
  auto r = fetch_url(page("/ok"), std::nullopt, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Refusing to fetch private address: pages.test (resolves to 127.0.0.1)");
  EXPECT_EQ(pages_.hits, 0);
}

TEST_F(PageFetch, BodyLimit) {
  auto exact = fetch_url(page("/exact"), std::nullopt, options());
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), 5242880u);
  auto over = fetch_url(page("/over"), std::nullopt, options());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Response too large: over 5 MB");
}

TEST_F(PageFetch, StatusAndEncodingFailures) {
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/missing", "HTTP 404 Not Found"},
      {"/odd", "HTTP 599 <unknown status code>"},
      {"/latin1", "Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
      {"/truncated", "Invalid UTF-8: incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch_url(page(c.path), std::nullopt, options());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(PageFetch, TimeoutNamesThePhaseItStruck) {
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/slow", "Fetch failed: the request timed out"},            // no headers yet
      {"/stall-body", "Read body failed: the request timed out"},  // headers in, no body byte
  };
  auto o = options();
  o.timeout = 200ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch_url(page(c.path), std::nullopt, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Name look-ups spend the fetch's one budget: every look-up is given the same
// deadline, and a look-up that uses it up leaves no time for a request.
TEST_F(PageFetch, NameLookupsCountInsideTheTimeLimit) {
  // Kept in a local because the lambdas below capture it by reference and call it after o.resolve
  // has been overwritten.
  auto base = options().resolve;
  std::vector<Deadline> given;
  auto o = options();
  o.timeout = 2s;
  o.resolve = [&](const std::string& host, Deadline deadline) {
    given.push_back(deadline);
    return base(host, deadline);
  };
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(fetch_url(page("/hops/1"), std::nullopt, o).has_value());
  // One redirect means two hops and so two look-ups, even though both name the same host. Equal
  // deadlines show the budget is not renewed for each hop.
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0], given[1]);
  EXPECT_GE(given[0], before + o.timeout);
  EXPECT_LE(given[0], std::chrono::steady_clock::now() + o.timeout);

  for (size_t slow_lookup : {0u, 1u}) {  // the first URL's, the redirect target's
    SCOPED_TRACE(slow_lookup);
    size_t lookups = 0;
    int hits_before = pages_.hits;
    o.timeout = 200ms;
    o.resolve = [&](const std::string& host, Deadline deadline) {
      // Sleeping 20 ms past the deadline makes sure the budget is spent, yet the look-up still
      // returns a valid address, so the failure can only come from the time limit.
      if (lookups++ == slow_lookup) std::this_thread::sleep_until(deadline + 20ms);
      return base(host, deadline);
    };
    auto r = fetch_url(page("/hops/1"), std::nullopt, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Fetch failed: the request timed out");
    // A slow first look-up allows no request at all; a slow second one comes after the first page
    // was served, so exactly one hit is added.
    EXPECT_EQ(pages_.hits - hits_before, static_cast<int>(slow_lookup));
  }
}

TEST(SystemResolve, AnswersByTheDeadline) {
  using vexa_client::page_fetch::system_resolve;
  auto local = system_resolve("localhost", std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(local.has_value()) << local.error();
  EXPECT_FALSE(local->empty());
  // Answered at once or given up at the deadline: a failure either way.
  auto none = system_resolve("no-such-host.invalid", std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("could not resolve host no-such-host.invalid: ")) << none.error();
}

// The client's pin refuses a socket to any address it does not list, even
// when the URL names that address itself.
TEST_F(PageFetch, PinnedHopOpensNoOtherSocket) {
  base::http::Request r;
  r.url = local("127.0.0.2", "/secret");
  r.timeout = 10s;
  r.hop_guard = [](const std::string&, size_t) -> base::Result<std::optional<base::http::Pin>> {
    return base::http::Pin{"127.0.0.2", 0, {"127.0.0.1"}};
  };
  auto res = base::http::fetch(r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message, "connection to 127.0.0.2 is not allowed");
  EXPECT_EQ(local_.hits, 0);
  // A guard that fails ends the fetch with its own error text and no connection.
  r.hop_guard = [](const std::string&, size_t) -> base::Result<std::optional<base::http::Pin>> {
    return base::fail("no");
  };
  EXPECT_EQ(base::http::fetch(r).error().message, "no");
  EXPECT_EQ(local_.hits, 0);
}

// An error is "incomplete" when the text ends inside a sequence that was valid so far, and
// "invalid" when a wrong byte breaks it. E2 82 followed by x spoils two bytes, whereas ED A0
// spoils one, because A0 after ED would encode a surrogate.
TEST(Utf8Error, Descriptions) {
  using vexa_client::page_fetch::utf8_error;
  EXPECT_EQ(utf8_error("plain \xC3\xA9"), std::nullopt);
  EXPECT_EQ(utf8_error("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(utf8_error("ab\xE2\x82x"), "invalid utf-8 sequence of 2 bytes from index 2");
  EXPECT_EQ(utf8_error("\xC0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(utf8_error("a\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(utf8_error("\xF0\x9F\x92"), "incomplete utf-8 byte sequence from index 0");
}

}  // namespace
