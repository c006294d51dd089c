#pragma once
// Carries one operation to the GTK main thread and its answer back to an
// awaiting coroutine: a one-shot reply slot under a timeout. The first reply
// wins, later ones are dropped; a slot released without a reply answers
// "the tab went away".
#include <webkit2/webkit2.h>

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "engine/view.h"

namespace orvane_desktop::devmcp::engine {

// "the page did not answer within {} s": whole seconds, a limit below one
// second counted as 1.
std::string timeout_text(std::chrono::milliseconds timeout);

namespace gtk {

inline constexpr const char* kNotMainThread = "not on the GTK main thread";
inline constexpr const char* kTabWentAway = "the tab went away";

template <class T>
class Wait {
 public:
  explicit Wait(const asio::any_io_executor& ex) : channel_(ex, 1) {}
  void deliver(base::Result<T> v) {
    {
      std::lock_guard lock(mutex_);
      if (sent_) return;
      sent_ = true;
      value_ = std::move(v);
    }
    channel_.try_send(asio::error_code{}, 0);
  }
  asio::awaitable<base::Result<T>> receive() {
    asio::error_code ec;
    co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    if (!value_) co_return base::fail(kTabWentAway);
    co_return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  bool sent_ = false;
  std::optional<base::Result<T>> value_;
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel_;
};

// The GTK side's share of a reply. Thread-safe.
template <class T>
class Slot {
 public:
  explicit Slot(std::shared_ptr<Wait<T>> wait) : wait_(std::move(wait)) {}
  ~Slot() { wait_->deliver(base::fail(kTabWentAway)); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void reply(base::Result<T> v) { wait_->deliver(std::move(v)); }

 private:
  std::shared_ptr<Wait<T>> wait_;
};

template <class T>
using SlotPtr = std::shared_ptr<Slot<T>>;

template <class T>
void reply(const SlotPtr<T>& slot, base::Result<T> v) {
  slot->reply(std::move(v));
}

// Runs `action(slot)` on the GTK main thread; the action replies at once or
// later from a WebKit callback. Must be awaited on the async runtime.
template <class T, class Action>
asio::awaitable<base::Result<T>> on_main_thread(std::chrono::milliseconds timeout, Action action) {
  auto ex = co_await asio::this_coro::executor;
  auto wait = std::make_shared<Wait<T>>(ex);
  auto slot = std::make_shared<Slot<T>>(wait);
  asio::steady_timer timer(ex, timeout);
  timer.async_wait([wait, timeout](const asio::error_code& ec) {
    if (!ec) wait->deliver(base::fail(timeout_text(timeout)));
  });
  auto work = [slot = std::move(slot), action = std::move(action)]() mutable {
    SlotPtr<T> s = std::move(slot);
    if (!base::is_main_thread()) return s->reply(base::fail(kNotMainThread));
    action(std::move(s));
  };
  if (!base::post_main(std::move(work))) {
    timer.cancel();
    co_return base::fail("could not reach the tab: the GTK main loop is not running");
  }
  auto out = co_await wait->receive();
  timer.cancel();
  co_return out;
}

// Runs `action(view, slot)` on the GTK main thread with the live view.
template <class T, class Action>
asio::awaitable<base::Result<T>> on_webview(View view, std::chrono::milliseconds timeout, Action action) {
  auto with_view = [view = std::move(view), action = std::move(action)](SlotPtr<T> slot) mutable {
    auto v = view.get();
    if (!v) return slot->reply(tl::unexpected(v.error()));
    action(*v, std::move(slot));
  };
  co_return co_await on_main_thread<T>(timeout, std::move(with_view));
}

// Posts `action(view)` to the GTK main thread without waiting. Off the main
// thread, or when the view is gone, the action is dropped.
base::Result<void> fire_and_forget(View view, std::function<void(WebKitWebView*)> action);

}  // namespace gtk
}  // namespace orvane_desktop::devmcp::engine
