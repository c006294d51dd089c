// The resource monitor and the session probe.
#include "base/runtime.h"
#include "commands_internal.h"
#include "framework/app.h"
#include "tabs/registry.h"
#include "tabs/resources.h"
#include "tabs/session_probe.h"

namespace tabs {
namespace {

using base::json::Json;
using ipc::Reply;

// Longest wait for the main thread to hand over the webview labels.
constexpr std::chrono::seconds kGtkLimit{10};

// The labels of every webview, from the main thread; none without "main".
asio::awaitable<std::optional<Json>> sample() {
  // Two layers: the Result fails when the main thread call does, and the optional is empty when
  // there is no app or no "main" webview. The check below turns both into "no sample".
  auto read = []() -> base::Result<std::optional<std::vector<std::string>>> {
    framework::App* app = framework::App::instance();
    if (!app || !app->webview("main")) return std::nullopt;
    return app->webview_labels();
  };
  auto labels = co_await base::on_main_call(std::move(read), kGtkLimit);
  if (!labels || !*labels) co_return std::nullopt;
  co_return resources::unsupported(**labels, {std::string(resources::kPlatformNote)}, resources::now_ms());
}

// Unlike sample(), this always answers: a missing app or a failed main thread call gives a report
// with an empty label list.
asio::awaitable<Reply> snapshot(ipc::Args) {
  auto read = []() -> base::Result<std::vector<std::string>> {
    framework::App* app = framework::App::instance();
    return app ? app->webview_labels() : std::vector<std::string>{};
  };
  auto got = co_await base::on_main_call(std::move(read), kGtkLimit);
  co_return resources::unsupported(got.value_or(std::vector<std::string>{}), {std::string(resources::kPlatformNote)},
                                   resources::now_ms());
}

Reply watch(const ipc::Args& a) {
  if (a.caller().webview != "main") return base::fail(std::string(resources::kMainOnly));
  auto interval = TRY(a.u64("intervalMs"));
  // The watcher gets sample as the function that takes a reading and the lambda as the one that
  // delivers it. The lambda returns true every time, whether or not anyone listens to the event.
  resources::WatchHooks hooks{sample, [](const Json& snap) {
                                registry().emit("resources:update", snap);
                                return true;
                              }};
  return Json(resources::watch(interval, std::move(hooks)));
}

Reply unwatch(const ipc::Args& a) {
  if (a.caller().webview != "main") return base::fail(std::string(resources::kMainOnly));
  return Json(resources::unwatch());
}

// A missing or malformed "domains" argument ends the command with that error before the probe
// runs.
asio::awaitable<Reply> session_probe(ipc::Args a) {
  auto domains = CO_TRY(a.text_list("domains"));
  co_return web_session::probe_report(domains, resources::now_ms());
}

}  // namespace

// The snapshot has to await the main thread, so it is bound as a coroutine; starting and stopping
// the watch await nothing and are bound as plain calls.
void register_monitor(ipc::CommandTable& table) {
  table.bind_async("resources_snapshot", snapshot);
  table.bind("resources_watch", watch);
  table.bind("resources_unwatch", unwatch);
  table.bind_async("browser_session_probe", session_probe);
}

}  // namespace tabs
