#pragma once
// Locks for coroutines on the async runtime: waiting suspends the coroutine,
// never a thread. Waiters are served strictly in arrival order (a reader never
// overtakes a queued writer). A waiter whose coroutine is cancelled leaves the
// queue, and its co_await throws asio::system_error (operation_aborted), as
// every cancelled Asio operation does. Guards release on destruction, from any
// thread; a lock must outlive its guards.
#include <asio/awaitable.hpp>
#include <memory>

namespace base {

namespace detail {
class LockQueue;
}

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : q_(o.q_) { o.q_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { unlock(); }
    void unlock();  // early release; idempotent
    explicit operator bool() const { return q_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(detail::LockQueue* q) : q_(q) {}
    detail::LockQueue* q_ = nullptr;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  Guard try_lock();  // empty when held or waited for

 private:
  std::unique_ptr<detail::LockQueue> q_;
};

// Many readers or one writer.
class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : q_(o.q_), exclusive_(o.exclusive_) { o.q_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { unlock(); }
    void unlock();  // early release; idempotent
    explicit operator bool() const { return q_ != nullptr; }

   private:
    friend class AsyncRwLock;
    Guard(detail::LockQueue* q, bool exclusive) : q_(q), exclusive_(exclusive) {}
    detail::LockQueue* q_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<Guard> read();
  asio::awaitable<Guard> write();
  Guard try_read();
  Guard try_write();

 private:
  std::unique_ptr<detail::LockQueue> q_;
};

}  // namespace base
