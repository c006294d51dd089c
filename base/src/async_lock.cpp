/*
 * Grants shared or exclusive holds to coroutines through one first-come queue. A lock call first
 * tries try_acquire without suspending, then falls back to acquire, which checks again and
 * otherwise queues a Waiter. release and cancel hand the lock to the waiters at the head before
 * resuming them, so a woken coroutine already holds it and just wraps it in a Guard. Guards and
 * waiters use a raw pointer to the queue, so the lock object must outlive them.
 */
#include "base/async_lock.h"

#include <asio.hpp>
#include <list>
#include <mutex>
#include <vector>

#include "completion.h"

namespace base {
namespace detail {

// The shared state of both locks: who holds it and who waits, in order.
class LockQueue {
 public:
  // Fails while anyone is queued, even if the hold itself would fit. With one reader inside and a
  // writer waiting, a new reader is refused, so a stream of readers cannot starve the writer.
  bool try_acquire(bool exclusive) {
    std::lock_guard lock(mu_);
    if (!queue_.empty() || !can_take(exclusive)) return false;
    take(exclusive);
    return true;
  }

  // The flag must match the one the hold was taken with, or the wrong state is undone. Waiters are
  // granted under mu_ but completed after it is dropped.
  void release(bool exclusive) {
    std::vector<std::shared_ptr<Waiter>> ready;
    {
      std::lock_guard lock(mu_);
      if (exclusive)
        writer_ = false;
      else
        --readers_;
      ready = pop_ready();
    }
    for (auto& w : ready) w->complete({});
  }

  template <class Token>
  auto acquire(bool exclusive, Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code)>(
        [this, exclusive](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto w = std::make_shared<Waiter>(exclusive, store_completion<asio::error_code>(std::move(handler)));
          bool now = false;
          {
            std::lock_guard lock(mu_);
            // Checked again because the last holder may have released since try_acquire failed.
            // Queuing then would leave a waiter that no release is coming to wake.
            if (queue_.empty() && can_take(exclusive)) {
              take(exclusive);
              now = true;
            } else {
              queue_.push_back(w);
            }
          }
          if (now) return w->complete({});
          if (slot.is_connected())
            slot.assign([this, weak = std::weak_ptr<Waiter>(w)](asio::cancellation_type) { cancel(weak); });
        },
        token);
  }

 private:
  // The queued flag, guarded by mu_, settles a grant against a cancel: whichever clears it first
  // completes the waiter, so done is posted once.
  struct Waiter {
    Waiter(bool x, std::unique_ptr<Completion<asio::error_code>> d) : exclusive(x), done(std::move(d)) {}
    void complete(asio::error_code ec) { done->post(ec); }  // resumes the waiter on its own executor
    bool exclusive;
    bool queued = true;
    std::unique_ptr<Completion<asio::error_code>> done;
  };

  bool can_take(bool exclusive) const { return exclusive ? !writer_ && readers_ == 0 : !writer_; }
  void take(bool exclusive) {
    if (exclusive)
      writer_ = true;
    else
      ++readers_;
  }

  // Grants the queue's head while it can go; under mu_.
  std::vector<std::shared_ptr<Waiter>> pop_ready() {
    std::vector<std::shared_ptr<Waiter>> out;
    // Each take affects the next test. With the lock free and reader, reader, writer, reader
    // queued, the first two readers are granted, the writer stops the loop, and the last reader
    // waits behind it.
    while (!queue_.empty() && can_take(queue_.front()->exclusive)) {
      auto w = std::move(queue_.front());
      queue_.pop_front();
      take(w->exclusive);
      w->queued = false;
      out.push_back(std::move(w));
    }
    return out;
  }

  void cancel(const std::weak_ptr<Waiter>& weak) {
    std::shared_ptr<Waiter> w;
    std::vector<std::shared_ptr<Waiter>> ready;
    {
      std::lock_guard lock(mu_);
      w = weak.lock();
      if (!w || !w->queued) return;  // granted already: the guard is on its way
      queue_.remove(w);
      w->queued = false;
      ready = pop_ready();  // a writer leaving the head may let readers in
    }
    // With use_awaitable this error is thrown out of the co_await, so no Guard is made for a hold
    // that was never granted.
    w->complete(asio::error::operation_aborted);
    for (auto& r : ready) r->complete({});
  }

  std::mutex mu_;
  size_t readers_ = 0;
  bool writer_ = false;
  std::list<std::shared_ptr<Waiter>> queue_;
};

}  // namespace detail

AsyncMutex::AsyncMutex() : q_(std::make_unique<detail::LockQueue>()) {}
AsyncMutex::~AsyncMutex() = default;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    // The hold already owned is given back before the other one is taken over. The self-assignment
    // test keeps a guard from releasing its own lock here.
    unlock();
    q_ = o.q_;
    o.q_ = nullptr;
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  // The pointer is cleared as it is read, so a second unlock does nothing.
  if (q_) std::exchange(q_, nullptr)->release(true);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (q_->try_acquire(true)) co_return Guard(q_.get());
  co_await q_->acquire(true, asio::use_awaitable);
  co_return Guard(q_.get());
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  return q_->try_acquire(true) ? Guard(q_.get()) : Guard();
}

AsyncRwLock::AsyncRwLock() : q_(std::make_unique<detail::LockQueue>()) {}
AsyncRwLock::~AsyncRwLock() = default;

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    q_ = o.q_;
    // The mode has to travel with the pointer, since unlock passes it to release.
    exclusive_ = o.exclusive_;
    o.q_ = nullptr;
  }
  return *this;
}

void AsyncRwLock::Guard::unlock() {
  if (q_) std::exchange(q_, nullptr)->release(exclusive_);
}

asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::read() {
  if (q_->try_acquire(false)) co_return Guard(q_.get(), false);
  co_await q_->acquire(false, asio::use_awaitable);
  co_return Guard(q_.get(), false);
}

asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::write() {
  if (q_->try_acquire(true)) co_return Guard(q_.get(), true);
  co_await q_->acquire(true, asio::use_awaitable);
  co_return Guard(q_.get(), true);
}

AsyncRwLock::Guard AsyncRwLock::try_read() {
  return q_->try_acquire(false) ? Guard(q_.get(), false) : Guard();
}

// On failure this returns an empty Guard at once and does not join the queue.
AsyncRwLock::Guard AsyncRwLock::try_write() {
  return q_->try_acquire(true) ? Guard(q_.get(), true) : Guard();
}

}  // namespace base
