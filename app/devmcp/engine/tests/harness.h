#pragma once
// Real WebKitGTK webviews under Xvfb for the engine's tests: toplevel windows
// with one view each, fixture pages from a loopback server, and a way to
// await engine operations on the async runtime while the GTK loop spins here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "engine/engine.h"
#include "gui_testing/gui_testing.h"

namespace engine_test {

using namespace std::chrono_literals;

using gui_testing::Response;

class Harness {
 public:
  static Harness& get();

  // Serves `body` (or a full response) at `path` on the loopback server.
  void page(const std::string& path, const std::string& html);
  void serve(const std::string& path, Response r);
  std::string url(const std::string& path) const;
  int port() const { return server_.port(); }

  // A shown toplevel window holding a new view with its own content manager.
  WebKitWebView* new_view(int width = 800, int height = 600);
  void close(WebKitWebView* view);
  // Loads a fixture path (or an absolute URL) and waits for the load to finish.
  bool load(WebKitWebView* view, const std::string& path_or_url);

  void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    gui_testing::spin_until(done, limit);
  }
  void spin_for(std::chrono::milliseconds t) { gui_testing::spin_for(t); }

  // Runs an awaitable on the async runtime while this thread spins the loop.
  template <class T>
  T run(asio::awaitable<T> aw, std::chrono::milliseconds limit = 60s) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(base::Runtime::instance().executor(), std::move(aw), [out](std::exception_ptr e, T v) {
      if (!e) out->emplace(std::move(v));
    });
    spin_until([&] { return out->has_value(); }, limit);
    if (!out->has_value()) throw std::runtime_error("the awaited operation did not finish");
    return std::move(**out);
  }

  // The page world's string answer of `body`, or "error: <text>", or "none".
  std::string js(WebKitWebView* view, const std::string& body, engine::World world = engine::World::Page);

 private:
  Harness();
  gui_testing::FixtureServer server_;
};

}  // namespace engine_test
