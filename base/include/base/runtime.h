#pragma once
// The one way to hand work to another thread:
//  - spawn(...)     runs a coroutine on the async runtime (a few threads);
//  - blocking(...)  awaits a blocking function on the blocking pool;
//  - post_main(...) / on_main(...) run a closure on the GTK main thread.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>

#include "base/result.h"

namespace base {

class Runtime {
 public:
  static Runtime& instance();
  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return pool_; }
  // Stops the threads; pending work is dropped.
  void shutdown();

 private:
  Runtime();
  ~Runtime();
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

template <class Awaitable>
void spawn(Awaitable&& aw) {
  asio::co_spawn(Runtime::instance().executor(), std::forward<Awaitable>(aw), asio::detached);
}

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor.
// Not a coroutine itself: as one, g++ 12 destroyed the callable's captured
// state twice. Callers: g++ 12 also double-destroys a lambda temporary inside
// a co_await expression, so name the callable first:
//   auto work = [s = std::move(s)] { ... };  co_await base::blocking(std::move(work));
template <class F>
auto blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    return asio::co_spawn(
        Runtime::instance().blocking_pool().get_executor(),
        [f = std::move(f)]() mutable -> asio::awaitable<void> {
          f();
          co_return;
        },
        asio::use_awaitable);
  } else {
    return asio::co_spawn(
        Runtime::instance().blocking_pool().get_executor(),
        [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
  }
}

// Marks the calling thread as the GTK main thread (the framework calls it once).
void set_main_thread();
bool is_main_thread();

// Queues `fn` on the GLib main context; false when no main loop can take it.
bool post_main(std::function<void()> fn);

inline std::string main_timeout_text(std::chrono::milliseconds t) {
  auto s = std::chrono::duration<double>(t).count();
  return fmt::format("the page did not answer within {} s", s == static_cast<long long>(s) ? fmt::format("{}", static_cast<long long>(s)) : fmt::format("{:.1f}", s));
}

// Runs `fn` on the main thread and waits for its value. Called on the main
// thread it runs at once. Fails with "the page did not answer within {} s".
template <class F>
auto on_main(F fn, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>> {
  using R = std::invoke_result_t<F>;
  using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return V{};
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<V>>();
  auto future = promise->get_future();
  bool posted = post_main([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value(V{});
    } else {
      promise->set_value(fn());
    }
  });
  if (!posted) return fail("the main thread is not running");
  if (future.wait_for(timeout) != std::future_status::ready) return fail(main_timeout_text(timeout));
  return future.get();
}

}  // namespace base
