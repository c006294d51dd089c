#pragma once
// Carries one operation on a tab's view to the GTK main thread and its answer
// back to an awaiting coroutine, over base's one-shot reply under a timeout.
#include <webkit2/webkit2.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "engine/view.h"

namespace engine {

namespace gtk {

// The main-thread hop is base's; these are its names in the engine.
using base::kNotMainThread;
using base::kTabWentAway;
template <class T>
using Slot = base::MainSlot<T>;
template <class T>
using SlotPtr = base::MainSlotPtr<T>;
using base::on_main_thread;

template <class T>
void reply(const SlotPtr<T>& slot, base::Result<T> v) {
  slot->reply(std::move(v));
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
}  // namespace engine
