#pragma once
// Small awaitables the arms share.
#include <asio.hpp>
#include <chrono>

namespace devtools::dispatch {

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace devtools::dispatch
