/*
 * Checks mutual exclusion, grant order, cancellation and release of the coroutine locks by letting
 * coroutines hold a lock across suspension points and recording what each one saw. Except in the
 * last test, the io_context runs on the test's own thread, so turns follow a fixed order and plain
 * variables can be shared; the last test uses four threads and needs atomics. yield() hands turns
 * to the other coroutines while a lock is held, and Outcome turns the end of a coroutine into text
 * for the cancellation tests. The coroutines use the test's locals by reference, so the context
 * has to finish them before the function returns.
 */
#include "base/async_lock.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using asio::awaitable;

// Lets every other ready coroutine run once.
awaitable<void> yield() {
  // Posting puts the rest of this coroutine behind the handlers already queued on its executor,
  // which is what gives the others their turn.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Records how its coroutine ended: "ok" or the error text.
struct Outcome {
  // Not owned: the string has to outlive the coroutine, because it is written when the coroutine
  // completes.
  std::string* out;
  void operator()(std::exception_ptr e) const {
    if (!e) return void(*out = "ok");
    // An exception_ptr can only be inspected by rethrowing it. Anything other than
    // asio::system_error is not caught here and would leave through io.run() or io.poll().
    try {
      std::rethrow_exception(e);
    } catch (const asio::system_error& err) {
      *out = err.code() == asio::error::operation_aborted ? "aborted" : err.what();
    }
  }
};

TEST(AsyncMutex, OneHolderAtATimeInArrivalOrder) {
  asio::io_context io;
  base::AsyncMutex mu;
  int holders = 0, most = 0;
  std::vector<int> order;
  // i is captured by value because the coroutines start only in io.run(), after the loop variable
  // is gone.
  for (int i = 0; i < 20; ++i)
    asio::co_spawn(
        io,
        [&, i]() -> awaitable<void> {
          auto g = co_await mu.lock();
          order.push_back(i);
          // The increment comes first, so the holder counts itself: 1 when alone, 2 if another
          // coroutine were inside.
          most = std::max(most, ++holders);
          for (int k = 0; k < 3; ++k) co_await yield();  // others run and queue meanwhile
          // Runs before g is destroyed at the end of the scope, so the next holder starts counting
          // from 0 again.
          --holders;
        },
        asio::detached);
  io.run();
  EXPECT_EQ(most, 1);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  // Succeeds only if the last coroutine's guard gave the mutex back.
  EXPECT_TRUE(mu.try_lock());
}

TEST(AsyncMutex, TryLockAndEarlyUnlock) {
  base::AsyncMutex mu;
  auto g = mu.try_lock();
  ASSERT_TRUE(g);
  EXPECT_FALSE(mu.try_lock());
  g.unlock();
  g.unlock();  // idempotent: must not release twice
  auto a = mu.try_lock();
  EXPECT_TRUE(a);
  EXPECT_FALSE(mu.try_lock());
  // Moving hands over the ownership: the source turns false while the mutex stays locked.
  base::AsyncMutex::Guard moved = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_FALSE(mu.try_lock());
  // Assigning an empty guard over one that holds the mutex releases it.
  moved = base::AsyncMutex::Guard();
  EXPECT_TRUE(mu.try_lock());
}

// A first reader or writer takes the lock, the others arrive while it holds
// it over a few turns; "x" is a grant, "x-" its release.
struct RwCase {
  const char* name;
  bool first_writes;
  // Name and whether it writes, in the order in which the coroutines are spawned.
  std::vector<std::pair<std::string, bool>> arrivals;
  std::string order;
};

TEST(AsyncRwLock, ReadersShareWritersExcludeNoReaderOvertakesAWriter) {
  const std::vector<RwCase> cases = {
      {"readers share", false, {{"r2", false}, {"r3", false}}, "r1 r2 r3 r1- r2- r3-"},
      {"writer waits for readers", false, {{"w", true}}, "r1 r1- w w-"},
      {"reader behind a queued writer waits", false, {{"w", true}, {"r2", false}}, "r1 r1- w w- r2 r2-"},
      {"writers one by one", true, {{"w2", true}, {"w3", true}}, "w1 w1- w2 w2- w3 w3-"},
      {"readers after a writer go together",
       true,
       {{"r1", false}, {"r2", false}, {"w2", true}},
       "w1 w1- r1 r2 r1- r2- w2 w2-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    base::AsyncRwLock rw;
    std::vector<std::string> log;
    // The parameters are copied into the coroutine, but the lambda object holds the captures, so
    // it has to live until io.run() returns.
    auto user = [&](std::string name, bool writes) -> awaitable<void> {
      // Starts empty so that either branch can fill it. It is released when the coroutine ends,
      // after the "-" entry, so a release is logged before the grant it makes possible.
      base::AsyncRwLock::Guard g;
      if (writes)
        g = co_await rw.write();
      else
        g = co_await rw.read();
      log.push_back(name);
      // Four turns give the later arrivals time to reach the lock and queue while it is still
      // held.
      for (int k = 0; k < 4; ++k) co_await yield();
      log.push_back(name + "-");
    };
    asio::co_spawn(io, user(c.first_writes ? "w1" : "r1", c.first_writes), asio::detached);
    for (const auto& [name, writes] : c.arrivals) asio::co_spawn(io, user(name, writes), asio::detached);
    io.run();
    std::string got;
    for (const auto& e : log) got += (got.empty() ? "" : " ") + e;
    EXPECT_EQ(got, c.order);
  }
}

TEST(AsyncRwLock, TryReadAndTryWrite) {
  base::AsyncRwLock rw;
  auto r1 = rw.try_read();
  auto r2 = rw.try_read();
  EXPECT_TRUE(r1 && r2);
  EXPECT_FALSE(rw.try_write());
  r1.unlock();
  // One of the two readers is left, and that is enough to keep a writer out.
  EXPECT_FALSE(rw.try_write());
  r2.unlock();
  auto w = rw.try_write();
  EXPECT_TRUE(w);
  EXPECT_FALSE(rw.try_read());
  EXPECT_FALSE(rw.try_write());
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueue) {
  asio::io_context io;
  base::AsyncMutex mu;
  // Held by the test itself, so both coroutines below have to queue, a ahead of b.
  auto held = mu.try_lock();
  asio::cancellation_signal cancel_a;
  std::string a_end, b_end;
  bool a_got = false, b_got = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto g = co_await mu.lock();
        a_got = true;
      },
      asio::bind_cancellation_slot(cancel_a.slot(), Outcome{&a_end}));
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto g = co_await mu.lock();
        b_got = true;
      },
      Outcome{&b_end});
  // poll() runs what is ready without blocking: both coroutines reach lock() and suspend there.
  io.poll();
  // Terminal is the one cancellation type that a coroutine started by co_spawn reacts to by
  // default.
  cancel_a.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(a_end, "aborted");
  EXPECT_FALSE(b_got);
  // The cancelled a was first in line, so the mutex has to pass it by and go to b.
  held.unlock();
  io.run();
  EXPECT_FALSE(a_got);
  EXPECT_TRUE(b_got);
  EXPECT_EQ(b_end, "ok");
  EXPECT_TRUE(mu.try_lock());  // nobody kept it
}

TEST(AsyncRwLock, ACancelledWriterAtTheHeadLetsReadersIn) {
  asio::io_context io;
  base::AsyncRwLock rw;
  auto reading = rw.try_read();
  asio::cancellation_signal cancel_w;
  std::string w_end, r_end;
  bool r_got = false;
  asio::co_spawn(
      io, [&]() -> awaitable<void> { auto g = co_await rw.write(); },
      asio::bind_cancellation_slot(cancel_w.slot(), Outcome{&w_end}));
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto g = co_await rw.read();
        r_got = true;
      },
      Outcome{&r_end});
  io.poll();
  EXPECT_FALSE(r_got);  // queued behind the writer
  cancel_w.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_EQ(w_end, "aborted");
  EXPECT_TRUE(r_got);  // while the first reader still reads
  EXPECT_EQ(r_end, "ok");
  // The second reader's guard went with its coroutine, so it is the first read lock alone that
  // still blocks the writer.
  EXPECT_FALSE(rw.try_write());
  reading.unlock();
  EXPECT_TRUE(rw.try_write());
}

// 200 coroutines take the mutex 5 times each, 1000 holds in all, spread over four threads.
TEST(AsyncMutex, WaitersOnManyThreadsNeverOverlap) {
  asio::io_context io;
  base::AsyncMutex mu;
  std::atomic<int> holders{0}, most{0}, done{0};
  for (int i = 0; i < 200; ++i)
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          for (int k = 0; k < 5; ++k) {
            auto g = co_await mu.lock();
            int now = ++holders;
            int m = most.load();
            // Raises most to now without losing a higher value from another thread: a failed
            // exchange reloads m, and the loop ends once m is at least now.
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            // The coroutine may resume on another thread, so the mutex has to be releasable from a
            // thread that did not lock it.
            co_await yield();
            --holders;
          }
          ++done;
        },
        asio::detached);
  std::vector<std::thread> threads;
  // The coroutines were spawned before the threads start, so run() finds work at once and returns
  // when all of them are done.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 200);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
