/*
 * Checks the two ways work changes threads: coroutines on the runtime that hand blocking work to a
 * pool and resume, and closures sent to the GLib main thread. The coroutine tests pass their
 * outcome back through a promise, and the test thread waits on its future before it looks at
 * anything. The tests that depend on the main thread first claim that role with set_main_thread,
 * then either iterate the default main context themselves or leave it idle on purpose to provoke a
 * timeout.
 */
#include "base/runtime.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits for a result the runtime produces; generous so a slow machine never fails.
template <class T>
T await_future(std::future<T>& f) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  return f.get();
}

bool on_io_thread() {
  return base::Runtime::instance().io().get_executor().running_in_this_thread();
}
bool on_pool_thread() {
  return base::Runtime::instance().blocking_pool().get_executor().running_in_this_thread();
}

TEST(Runtime, SpawnRunsOnTheRuntime) {
  std::promise<bool> done;
  auto f = done.get_future();
  base::spawn([&]() -> asio::awaitable<void> {
    done.set_value(on_io_thread());
    co_return;
  });
  EXPECT_TRUE(await_future(f));
}

// Each default is the opposite of what the test expects, so a step that never ran shows up as a
// failure instead of passing by accident.
struct Hop {
  bool before_on_io = false;
  bool body_on_pool = false;
  bool body_on_io = true;
  int value = 0;
  bool after_on_io = false;
};

TEST(Runtime, BlockingRunsOnThePoolAndResumesOnTheRuntime) {
  std::promise<Hop> done;
  auto f = done.get_future();
  base::spawn([&]() -> asio::awaitable<void> {
    Hop h;
    h.before_on_io = on_io_thread();
    // The body may write to h by reference because h lives in the coroutine frame, which stays
    // suspended here until the body has finished.
    h.value = co_await base::blocking([&h] {
      h.body_on_pool = on_pool_thread();
      h.body_on_io = on_io_thread();
      return 7;
    });
    h.after_on_io = on_io_thread();
    done.set_value(h);
  });
  Hop h = await_future(f);
  EXPECT_TRUE(h.before_on_io);
  EXPECT_TRUE(h.body_on_pool);
  EXPECT_FALSE(h.body_on_io);
  EXPECT_EQ(h.value, 7);
  EXPECT_TRUE(h.after_on_io);
}

// A unique_ptr cannot be copied, so this compiles only if the result is moved all the way out of
// the pool. The trace also fixes the order: "void;" must be there before "owned" is added.
TEST(Runtime, BlockingVoidAndMoveOnlyResults) {
  std::promise<std::string> done;
  auto f = done.get_future();
  base::spawn([&]() -> asio::awaitable<void> {
    std::string trace;
    co_await base::blocking([&trace] { trace += "void;"; });
    auto owned = co_await base::blocking([] { return std::make_unique<std::string>("owned"); });
    trace += *owned;
    done.set_value(trace);
  });
  EXPECT_EQ(await_future(f), "void;owned");
}

TEST(Runtime, ManyBlockingCallsAllComplete) {
  constexpr int kTasks = 32;
  std::atomic<int> finished{0};
  std::promise<void> all;
  auto f = all.get_future();
  for (int i = 0; i < kTasks; ++i) {
    base::spawn([&, i]() -> asio::awaitable<void> {
      int v = co_await base::blocking([i] {
        std::this_thread::sleep_for(5ms);
        return i;
      });
      // Only a result that matches its own i is counted, so one call receiving another's value
      // would leave the count below 32 and the promise unset. Exactly one increment yields 32, so
      // set_value runs once.
      if (v == i && ++finished == kTasks) all.set_value();
    });
  }
  await_future(f);
  EXPECT_EQ(finished.load(), kTasks);
}

// Runs the default main context on this thread until `done` holds.
void pump_until(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    // The iteration does not block, so the deadline is still checked when nothing is queued; the
    // sleep keeps the idle loop from spinning. Reaching the deadline is not reported, which is why
    // callers test the condition again.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
}

TEST(OnMain, FromAnotherThreadWithARunningLoop) {
  base::set_main_thread();
  ASSERT_TRUE(base::is_main_thread());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Both results start as failures, so a success below can only have come from the worker's calls.
  base::Result<int> value = base::fail("not run");
  base::Result<std::monostate> nothing = base::fail("not run");
  bool worker_is_main = true;
  std::thread worker([&] {
    worker_is_main = base::is_main_thread();
    value = base::on_main([] { return base::is_main_thread() ? 42 : -1; });
    nothing = base::on_main([] {});
    // Posted after the on_main calls have come back from the loop, so the loop is already running
    // when it is told to quit.
    base::post_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_FALSE(worker_is_main);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, 42);
  EXPECT_TRUE(nothing.has_value());
}

TEST(OnMain, OnTheMainThreadRunsAtOnce) {
  base::set_main_thread();
  // No loop runs in this test, so the value can only come from a direct call; a queued closure
  // would wait for a context that nobody iterates.
  auto r = base::on_main([] { return std::string("now"); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "now");
}

TEST(OnMain, TimesOutWhenTheMainThreadDoesNotAnswer) {
  base::set_main_thread();
  std::atomic<bool> ran{false}, ran_on_main{false};
  base::Result<int> r = 0;
  // Nobody iterates the main context while the worker waits.
  std::thread worker([&] {
    r = base::on_main(
        [&] {
          ran_on_main = base::is_main_thread();
          // Set after ran_on_main, so whoever sees ran as true can also rely on the other flag.
          ran = true;
          return 1;
        },
        1s);
  });
  // The join keeps the main thread busy, so the closure stays queued until the worker's one second
  // is over. The flags it captures by reference must outlive that, hence the pumping before the
  // test returns.
  worker.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the page did not answer within 1 s");
  EXPECT_FALSE(ran.load()) << "the closure ran off the main thread";
  // The late closure still runs, on the main thread, without harm.
  pump_until([&] { return ran.load(); });
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(ran_on_main.load());
}

TEST(OnMain, PostMainQueuesEvenFromTheMainThread) {
  base::set_main_thread();
  bool ran = false;
  ASSERT_TRUE(base::post_main([&] { ran = true; }));
  EXPECT_FALSE(ran);
  pump_until([&] { return ran; });
  EXPECT_TRUE(ran);
}

TEST(OnMain, TimeoutText) {
  EXPECT_EQ(base::main_timeout_text(1s), "the page did not answer within 1 s");
  EXPECT_EQ(base::main_timeout_text(10s), "the page did not answer within 10 s");
  // Whole seconds are shown, rounded down but never below one: 1500 ms gives 1, and 100 ms gives 1
  // instead of 0.
  EXPECT_EQ(base::main_timeout_text(1500ms), "the page did not answer within 1 s");
  EXPECT_EQ(base::main_timeout_text(100ms), "the page did not answer within 1 s");
}

}  // namespace
