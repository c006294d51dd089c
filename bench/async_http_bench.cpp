// Loopback requests in flight at once through the awaited HTTP client.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/async_http.h"
#include "base/runtime.h"
#include "loopback_server.h"

namespace {

// The port is bound before the thread starts, so it is known once the constructor returns. The
// destructor must stop the server first: that ends listen_after_bind, without which the join would
// wait forever.
struct Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  Server() {
    // httplib takes ownership of the returned queue and deletes it.
    http.new_task_queue = [] { return new httplib::ThreadPool(128); };
    http.Get("/item", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(512, 'x'), "application/json");
    });
    port = base::testing::bind_loopback(http);
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

void InFlight(benchmark::State& state) {
  // Static, so one server serves all runs and its start is not timed.
  static Server server;
  const int n = static_cast<int>(state.range(0));
  base::http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port) + "/item";
  for (auto _ : state) {
    std::atomic<int> left{n}, failed{0};
    std::promise<void> all;
    for (int i = 0; i < n; ++i)
      asio::co_spawn(
          base::Runtime::instance().executor(),
          [&, req]() -> asio::awaitable<void> {
            auto r = co_await base::http::fetch_async(req);
            // Counted before the decrement, so the failure count is final when the last request
            // releases the wait. That wait also keeps the captured locals alive.
            if (!r || r->status != 200) ++failed;
            if (--left == 0) all.set_value();
          },
          asio::detached);
    all.get_future().wait();
    if (failed) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// Real time, because the requests run on other threads and this one mostly waits.
BENCHMARK(InFlight)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
