// The developer resource fetch against a loopback server.
#include "engine/fetch_local.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace {

using engine::fetch_local;
using engine::is_local_dev_url;

// One server serves the whole suite, so the handlers, the thread and the port are static. Each
// test only reads port_ through url(), which makes the tests independent of their order.
class FetchLocal : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new httplib::Server();
    server_->Get("/ten",
                 [](const httplib::Request&, httplib::Response& r) { r.set_content("0123456789", "text/plain"); });
    server_->Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "text/plain"); });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/ten"); });
    // A chunked reply announces no length up front, so a size cap can only take effect while the
    // body arrives. The two writes of 5 bytes add up to the same 10 bytes as /ten.
    server_->Get("/chunked", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("01234", 5);
        sink.write("56789", 5);
        sink.done();
        return true;
      });
    });
    // The 2600 ms pause has to stay longer than the fetch's own time limit, or the test would
    // receive "late" instead of the timeout.
    server_->Get("/slow", [](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2600));
      r.set_content("late", "text/plain");
    });
    // Binding happens before the thread starts, so port_ holds the port the system picked before
    // any test builds a URL.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    // stop() before the loop runs would leave it running forever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // The thread returns only once the listen loop ends, so stop() must come before join().
    server_->stop();
    thread_->join();
  }
  // The parse result is dereferenced unchecked, so host and path must form a valid URL and path
  // must begin with a slash.
  static base::url::Url url(const std::string& host, const std::string& path) {
    return *base::url::Url::parse("http://" + host + ":" + std::to_string(port_) + path);
  }
  static inline httplib::Server* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(FetchLocal, OnlyLoopbackHosts) {
  struct Case {
    const char* url;
    bool local;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1/a.js", true}, Case{"https://127.9.8.7/", true}, Case{"http://[::1]:3000/x.map", true},
        Case{"http://localhost:5173/", true}, Case{"http://app.localhost/", true},
        Case{"http://printer.local/x.js", false}, Case{"http://example.com/", false}, Case{"http://10.0.0.1/", false},
        Case{"http://localhost.example.com/", false}, Case{"ftp://127.0.0.1/", false},
        Case{"file:///etc/passwd", false}, Case{"http://[::2]/", false}}) {
    auto u = base::url::Url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(is_local_dev_url(*u), c.local) << c.url;
    // The refusal must come from the URL check itself, not from a failed connection, hence the
    // exact text.
    if (!c.local) {
      EXPECT_EQ(fetch_local(*u, 100).error(), "not a local URL") << c.url;
    }
  }
}

TEST_F(FetchLocal, BodiesStatusesAndCaps) {
  // The cap is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/ten"), 10).value(), "0123456789");
  EXPECT_EQ(fetch_local(url("localhost", "/ten"), 10).value(), "0123456789");
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/empty"), 10).value(), "");
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/ten"), 9).error(), "too large");
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/chunked"), 10).value(), "0123456789");
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/chunked"), 9).error(), "too large");
  // Redirects are not followed; following this one would give the ten bytes of /ten, well within
  // the limit of 100.
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/moved"), 100).error(), "HTTP 302 Found");
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/nope"), 100).error(), "HTTP 404 Not Found");
  EXPECT_EQ(fetch_local(url("127.0.0.1", "/slow"), 100).error(), "the request timed out");
}

}  // namespace
