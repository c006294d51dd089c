// One capture refresh of an idle tab in the real engine (run under Xvfb:
// xvfb-run -a bench_capture_refresh): the page drain in the page world, the
// resource drain in the isolated world, both read and stored in a hub, as
// the capture pump runs it for every watched tab.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "devtools/capture/refresh.h"
#include "devtools/hub/hub.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"
#include "server/fake_host.h"

namespace {

using namespace engine_test;
// The capture script is installed under this key and drain_page looks it up by the same key; the
// two must match.
constexpr const char* kKey = "__orvane_dev_bench";

// Page operations go to one real webview.
class ViewHost final : public orvane_test::FakeHost {
 public:
  explicit ViewHost(WebKitWebView* view) : view_(view) { the_hub = std::make_shared<devtools::capture::DevHub>(); }
  // Both overrides ignore the tab id, so a refresh of any tab reaches the one view.
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string) override {
    // Reading the property descriptor does not run a getter that the page may have put under the
    // key. Without a plain value that has a drain function, the answer is null.
    constexpr const char* kBody =
        "const d = Object.getOwnPropertyDescriptor(window, key); return (d && d.value && typeof d.value.drain === "
        "'function') ? d.value.drain() : null;";
    auto drained =
        engine::call_js(engine::View::of(view_), kBody, {{"key", kKey}}, engine::World::Page, std::chrono::seconds(3));
    co_return co_await std::move(drained);
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) override {
    auto calling =
        engine::call_js(engine::View::of(view_), engine::scripts::agent_call_body(),
                        {{"op", std::move(op)}, {"args", std::move(args_json)}}, engine::World::Isolated, timeout);
    auto r = co_await std::move(calling);
    // Two layers can be empty: the call may fail, or it may succeed without a value. The second
    // case becomes an error too, since this method has to return a string.
    if (!r) co_return tl::unexpected(r.error());
    if (!*r) co_return base::fail("the page returned nothing");
    co_return std::move(**r);
  }
  bool feed_full(const std::string&) const override { return true; }

 private:
  // Borrowed, so the view must outlive this host.
  WebKitWebView* view_;
};

// Sorts its own copy, so the caller's order stays. The index is rounded down: for 200 samples, q =
// 0.95 gives 189.05 and so element 189. The vector must not be empty, as `size() - 1` would wrap.
double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  Harness& h = Harness::get();
  WebKitWebView* view = h.new_view(1024, 768);
  engine::scripts::CaptureConfig cfg;
  cfg.bodies = true;
  // Installed before the load, so that the page starts with both scripts in place.
  if (!engine::gtk::Gtk::install(engine::View::of(view), engine::scripts::capture_source(kKey, cfg),
                                 std::string(engine::scripts::agent_library())))
    return 1;
  h.spin_for(std::chrono::milliseconds(50));
  h.page("/idle.html", "<!doctype html><title>Idle</title><p>Nothing happens here.</p>");
  if (!h.load(view, "/idle.html")) return 1;
  // Lets the activity of the load die down, so that the timed refreshes meet an idle tab.
  h.spin_for(std::chrono::milliseconds(500));
  ViewHost host(view);
  auto refresh = [&] {
    auto start = std::chrono::steady_clock::now();
    // The coroutine reads its captures through the lambda, a temporary that lives until this
    // statement ends, so it has to finish inside `run`.
    h.run([&]() -> asio::awaitable<bool> {
      co_await devtools::server::refresh_capture(host, "t");
      co_return true;
    }());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // Ten untimed refreshes take up first-call costs and whatever the load left to drain.
  for (int i = 0; i < 10; ++i) refresh();
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) ms.push_back(refresh());
  std::printf("idle tab refresh over %zu runs: median %.2f ms, p95 %.2f ms, max %.2f ms\n", ms.size(), at(ms, 0.5),
              at(ms, 0.95), at(ms, 1.0));
  return 0;
}
