#pragma once
// The one way to hand work to another thread:
//  - spawn(...)          runs a coroutine on the async runtime (a few threads);
//  - spawn_serial(...)   the same on a strand of its own: no two of its
//                        handlers (timers, channels) run at once;
//  - blocking(...)       awaits a blocking function on the blocking pool;
//  - on_main_thread(...) awaits work on the GTK main thread: a one-shot reply
//                        under a time-out, no thread waits for it;
//  - post_main(...)      queues a closure on the GTK main thread, unanswered.
#include <fmt/format.h>

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cassert>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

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

template <class Awaitable>
void spawn_serial(Awaitable&& aw) {
  asio::co_spawn(asio::make_strand(Runtime::instance().executor()), std::forward<Awaitable>(aw), asio::detached);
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

// Debug builds: stops unless called on the GTK main thread.
#define BASE_ASSERT_MAIN_THREAD() assert(::base::is_main_thread() && "must run on the GTK main thread")

// "the page did not answer within {} s": whole seconds, a limit below one
// second counted as 1.
std::string main_timeout_text(std::chrono::milliseconds timeout);

inline constexpr const char* kNotMainThread = "not on the GTK main thread";
inline constexpr const char* kTabWentAway = "the tab went away";
inline constexpr const char* kMainLoopGone = "could not reach the tab: the GTK main loop is not running";

// The waiting side of one main-thread call: the first answer wins, later
// ones are dropped.
template <class T>
class MainWait {
 public:
  explicit MainWait(const asio::any_io_executor& ex) : channel_(ex, 1) {}
  void deliver(Result<T> v) {
    {
      std::lock_guard lock(mutex_);
      if (sent_) return;
      sent_ = true;
      value_ = std::move(v);
    }
    channel_.try_send(asio::error_code{}, 0);
  }
  asio::awaitable<Result<T>> receive() {
    asio::error_code ec;
    co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    if (!value_) co_return fail(kTabWentAway);
    co_return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  bool sent_ = false;
  std::optional<Result<T>> value_;
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel_;
};

// The main thread's share of a reply. Thread-safe; released without a reply
// it answers "the tab went away".
template <class T>
class MainSlot {
 public:
  explicit MainSlot(std::shared_ptr<MainWait<T>> wait) : wait_(std::move(wait)) {}
  ~MainSlot() { wait_->deliver(fail(kTabWentAway)); }
  MainSlot(const MainSlot&) = delete;
  MainSlot& operator=(const MainSlot&) = delete;
  void reply(Result<T> v) { wait_->deliver(std::move(v)); }

 private:
  std::shared_ptr<MainWait<T>> wait_;
};

template <class T>
using MainSlotPtr = std::shared_ptr<MainSlot<T>>;

// Runs `action(slot)` on the GTK main thread; the action replies at once or
// later from a callback. Awaited on the async runtime; fails with
// "the page did not answer within {} s" when no reply comes in time (the
// action is not cancelled; its late reply is dropped).
template <class T, class Action>
asio::awaitable<Result<T>> on_main_thread(std::chrono::milliseconds timeout, Action action) {
  auto ex = co_await asio::this_coro::executor;
  auto wait = std::make_shared<MainWait<T>>(ex);
  auto slot = std::make_shared<MainSlot<T>>(wait);
  asio::steady_timer timer(ex, timeout);
  timer.async_wait([wait, timeout](const asio::error_code& ec) {
    if (!ec) wait->deliver(fail(main_timeout_text(timeout)));
  });
  auto work = [slot = std::move(slot), action = std::move(action)]() mutable {
    MainSlotPtr<T> s = std::move(slot);
    if (!is_main_thread()) return s->reply(fail(kNotMainThread));
    action(std::move(s));
  };
  if (!post_main(std::move(work))) {
    timer.cancel();
    co_return fail(kMainLoopGone);
  }
  auto out = co_await wait->receive();
  timer.cancel();
  co_return out;
}

// on_main_thread for a function that answers at once with a Result.
template <class F>
auto on_main_call(F fn, std::chrono::milliseconds timeout) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using T = typename R::value_type;
  if constexpr (std::is_void_v<T>) {
    auto action = [fn = std::move(fn)](MainSlotPtr<std::monostate> slot) mutable {
      auto r = fn();
      if (!r) return slot->reply(fail(r.error()));
      slot->reply(std::monostate{});
    };
    auto r = co_await on_main_thread<std::monostate>(timeout, std::move(action));
    CO_TRY_VOID(r);
    co_return R{};
  } else {
    auto action = [fn = std::move(fn)](MainSlotPtr<T> slot) mutable { slot->reply(fn()); };
    co_return co_await on_main_thread<T>(timeout, std::move(action));
  }
}

// Blocks the calling thread until `fn` has run on the main thread. Only for
// callers that are not coroutines (plain threads that may wait); coroutines
// use on_main_thread. Called on the main thread it runs at once. Fails with
// "the page did not answer within {} s".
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
