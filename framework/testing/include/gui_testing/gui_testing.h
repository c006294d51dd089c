#pragma once
// Helpers for tests in real WebKitGTK views under Xvfb: spinning the GTK main
// loop until a condition holds, a page's answer to a script, a shown window
// with one view, and a loopback server for fixture pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace gui_testing {

using namespace std::chrono_literals;

// Spins the default main context until `done` holds or `limit` passes; answers `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);
void spin_for(std::chrono::milliseconds t);

// Runs an async function body in the view's page world and answers its value as
// text, "error: <message>" when it threw, or "error: no answer" after `limit`.
std::string page_eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 15s);

// A shown toplevel window holding a new view with its own user content manager.
WebKitWebView* new_view(int width = 800, int height = 600);
// Destroys the view's toplevel window.
void close_view(WebKitWebView* view);
// Loads `url` and waits for the load to finish; false when it did not within `limit`.
bool load(WebKitWebView* view, const std::string& url, std::chrono::milliseconds limit = 20s);

struct Response {
  std::string body;
  std::string type = "text/html";
  int status = 200;
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers;
};
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// An HTTP server on 127.0.0.1 with a free port, serving on its own thread from
// the moment it is made. Routes are exact paths and may change while it serves.
class FixtureServer {
 public:
  FixtureServer();
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  void page(const std::string& path, const std::string& html);
  void serve(const std::string& path, Response r);
  // Answers every method at `path` with `h`.
  void handle(const std::string& path, Handler h);
  // Answers requests no route holds (by default a plain 404).
  void fallback(Handler h);
  void stop();

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace gui_testing
