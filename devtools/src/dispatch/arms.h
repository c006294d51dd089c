#pragma once
// What every arm of the dispatcher receives, and the arms by area.
#include <chrono>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/nav/watch.h"
#include "devtools/server/handler.h"
#include "devtools/server/out.h"

namespace devtools::dispatch {

using base::json::SortedJson;
using server::Out;
using namespace std::chrono_literals;

struct Call {
  server::Handler& handler;
  Dispatcher& dispatcher;
  server::ToolCall& call;
  base::json::Json args;  // the arguments in the form the server's readers take

  const std::string& tab() const { return call.tab_id; }
  const SortedJson& json() const { return call.args; }
  server::Host& host() const { return handler.shared().host(); }
  // g++ 12 mishandles temporaries of a co_await expression (it destroys them
  // twice in debug builds): callers name the argument object and the
  // awaitable first, then await the awaitable.
  asio::awaitable<base::Result<SortedJson>> page(std::string_view op, const SortedJson& op_args,
                                                 std::chrono::milliseconds timeout) {
    return handler.page(call.tab_id, std::string(op), op_args, timeout);
  }
};

using Arm = asio::awaitable<base::Result<Out>> (*)(Call&);

// Tabs and page reading.
asio::awaitable<base::Result<Out>> list_tabs(Call& c);
asio::awaitable<base::Result<Out>> open_tab(Call& c);
asio::awaitable<base::Result<Out>> read_page(Call& c);
asio::awaitable<base::Result<Out>> screenshot(Call& c);
asio::awaitable<base::Result<Out>> evaluate(Call& c);
asio::awaitable<base::Result<Out>> devtools_show(Call& c);
// Snapshots.
asio::awaitable<base::Result<Out>> snapshot(Call& c);
// What the page capture collected.
asio::awaitable<base::Result<Out>> network_requests(Call& c);
asio::awaitable<base::Result<Out>> console_messages(Call& c);
asio::awaitable<base::Result<Out>> network_stats(Call& c);
asio::awaitable<base::Result<Out>> error_detail(Call& c);
asio::awaitable<base::Result<Out>> errors(Call& c);
asio::awaitable<base::Result<Out>> page_performance(Call& c);
asio::awaitable<base::Result<Out>> snapshot_diff(Call& c);

// Saved tests, their history and the project summary.
asio::awaitable<base::Result<Out>> test_list(Call& c);
asio::awaitable<base::Result<Out>> test_get(Call& c);
asio::awaitable<base::Result<Out>> test_save(Call& c);
asio::awaitable<base::Result<Out>> test_run(Call& c);
asio::awaitable<base::Result<Out>> test_delete(Call& c);
asio::awaitable<base::Result<Out>> test_history(Call& c);
asio::awaitable<base::Result<Out>> orvane_project_info(Call& c);
// Collections of saved tests.
asio::awaitable<base::Result<Out>> collections_list(Call& c);
asio::awaitable<base::Result<Out>> collection_run(Call& c);

// Recorded test runs: the listing and one run with its evidence.
asio::awaitable<base::Result<Out>> test_runs_list(Call& c);
asio::awaitable<base::Result<Out>> test_run_get(Call& c);

// "loaded": true once the document is complete, false after 10 s, null when
// the page state cannot be read.
asio::awaitable<SortedJson> wait_loaded(server::Handler& handler, std::string tab);

}  // namespace devtools::dispatch

namespace devtools::dispatch {

// One observation of the tab for the landing watch; `refresh`: the tab's
// capture drained first, so its network state is current.
asio::awaitable<nav::Obs> observe(Call& c, std::chrono::steady_clock::time_point start, bool refresh = false);
// Observes every 80 ms until the watch answers.
asio::awaitable<nav::Landing> settle(Call& c, nav::Before before, nav::Params params);
// Whether the page shows that the native input arrived (the probe's `key`) or
// the tab is moving to another page; at most 8 probes 40 ms apart.
asio::awaitable<bool> confirm(Call& c, const nav::Before& before, std::string_view key);

// Native input that the page confirmed (`report`), or the note of the
// synthetic fallback; in native-only mode a failure instead of the fallback.
struct NativeTry {
  std::optional<input::NativeReport> report;
  std::optional<std::string> note;
};
struct Unseen {
  std::string_view error;  // native only
  std::string_view note;   // auto
};
asio::awaitable<base::Result<NativeTry>> try_native(Call& c, input::NativeInput in, const nav::Before& before,
                                                    std::string_view probe_key, bool native_only, Unseen unseen);

// Pointer actions.
asio::awaitable<base::Result<Out>> click(Call& c);
asio::awaitable<base::Result<Out>> scroll(Call& c);
asio::awaitable<base::Result<Out>> find(Call& c);

}  // namespace devtools::dispatch

namespace devtools::dispatch {

// Navigation: navigate, back, forward, reload, hard_reload, wait_for, verify_url.
asio::awaitable<base::Result<Out>> navigate(Call& c);
asio::awaitable<base::Result<Out>> back(Call& c);
asio::awaitable<base::Result<Out>> forward(Call& c);
asio::awaitable<base::Result<Out>> reload(Call& c);
asio::awaitable<base::Result<Out>> hard_reload(Call& c);
asio::awaitable<base::Result<Out>> wait_for(Call& c);
asio::awaitable<base::Result<Out>> verify_url(Call& c);

}  // namespace devtools::dispatch

namespace devtools::dispatch {

// Text and key input: type, select, press_key.
asio::awaitable<base::Result<Out>> type(Call& c);

// The typing of `type` with the call's arguments and settings.
asio::awaitable<base::Result<Out>> type_text_with(Call& c, const TypeOptions& options);
asio::awaitable<base::Result<Out>> select(Call& c);
asio::awaitable<base::Result<Out>> press_key(Call& c);

}  // namespace devtools::dispatch

namespace devtools::dispatch {

// Checks and batches.
asio::awaitable<base::Result<Out>> verify_text_visible(Call& c);
asio::awaitable<base::Result<Out>> verify_element(Call& c);
asio::awaitable<base::Result<Out>> verify_value(Call& c);
asio::awaitable<base::Result<Out>> batch(Call& c);

}  // namespace devtools::dispatch
