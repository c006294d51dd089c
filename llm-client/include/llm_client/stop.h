#pragma once
// A stop that a running provider call watches: once stopped, the call's
// transfer is removed and its connection closed at once.
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace llm_client {

class StopToken {
 public:
  // Thread-safe; later calls do nothing.
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Ends when stop() is called (at once when it already was).
  asio::awaitable<void> wait() const;

 private:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mu_;
  mutable std::vector<std::weak_ptr<Channel>> waiters_;
};

}  // namespace llm_client
