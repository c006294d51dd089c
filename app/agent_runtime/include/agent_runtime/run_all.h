#pragma once
// Runs coroutines side by side on the caller's executor and waits for all.
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace agent_runtime {

// Results in the tasks' order; a task that threw gives none.
template <class T>
asio::awaitable<std::vector<std::optional<T>>> run_all(std::vector<asio::awaitable<T>> tasks) {
  auto ex = co_await asio::this_coro::executor;
  struct Shared {
    explicit Shared(const asio::any_io_executor& e, size_t n) : results(n), left(n), done(e, 1) {}
    std::vector<std::optional<T>> results;
    std::atomic<size_t> left;
    asio::experimental::concurrent_channel<void(asio::error_code, int)> done;
  };
  if (tasks.empty()) co_return std::vector<std::optional<T>>{};
  auto shared = std::make_shared<Shared>(ex, tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i)
    asio::co_spawn(ex, std::move(tasks[i]), [shared, i](std::exception_ptr error, T value) {
      if (!error) shared->results[i] = std::move(value);
      if (--shared->left == 0) shared->done.try_send(asio::error_code{}, 0);
    });
  co_await shared->done.async_receive(asio::use_awaitable);
  co_return std::move(shared->results);
}

}  // namespace agent_runtime
