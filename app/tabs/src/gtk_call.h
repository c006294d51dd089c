#pragma once
// Handing tab work to the GTK main thread from command bodies on the async
// runtime. Short widget work waits on the blocking pool, never on runtime
// threads; page operations go through the page engine's dispatch.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <type_traits>

#include "base/result.h"
#include "base/runtime.h"
#include "engine/view.h"
#include "framework/app.h"

namespace orvane_desktop::tabs::gtk {

using namespace std::chrono_literals;

// Runs `fn` (which answers a base::Result) on the main thread and awaits its answer.
template <class F>
auto on_gtk(F fn, std::chrono::milliseconds timeout = 10s) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto work = [fn = std::move(fn), timeout]() mutable -> R {
    auto r = base::on_main(std::move(fn), timeout);
    if (!r) return base::fail(r.error());
    return std::move(*r);
  };
  co_return co_await base::blocking(std::move(work));
}

// A tab's view for the page engine, looked up by label when it is reached.
inline devmcp::engine::View tab_view(std::string label, std::string missing) {
  return devmcp::engine::View::found_by(
      [label = std::move(label)]() -> WebKitWebView* {
        framework::App* app = framework::App::instance();
        return app ? app->webview(label) : nullptr;
      },
      std::move(missing));
}

}  // namespace orvane_desktop::tabs::gtk
