/*
 * One-shot stop signal: stop() wakes the coroutines suspended in wait(), and later waits return at
 * once.
 */
#include "llm_client/stop.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace llm_client {

void StopToken::stop() {
  std::vector<std::weak_ptr<Channel>> waiters;
  {
    std::lock_guard lock(mu_);
    if (stopped_.exchange(true)) return;
    waiters.swap(waiters_);
  }
  for (auto& w : waiters)
    if (auto ch = w.lock()) ch->try_send(asio::error_code{}, true);
}

asio::awaitable<void> StopToken::wait() const {
  // Capacity 1 lets stop() leave its message even before async_receive has started.
  auto ch = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mu_);
    // Checked under the mutex stop() holds while setting the flag, so no waiter is missed between
    // check and registration.
    if (stopped_) co_return;
    waiters_.push_back(ch);
  }
  co_await ch->async_receive(asio::use_awaitable);
}

}  // namespace llm_client
