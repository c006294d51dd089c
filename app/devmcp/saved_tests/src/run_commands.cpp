// The Tests panel's replays: tests_run starts one in the developer-mode
// server's state, tests_pause|resume|step|stop steer it by its run id.
#include <chrono>

#include "devmode/devmcp.h"
#include "devtools/savedexec/play.h"
#include "devtools/server/handler.h"
#include "saved_tests/saved_tests.h"

namespace saved_tests {
namespace {

using ipc::Args;
using ipc::Json;
using ipc::Reply;
namespace sx = devtools::savedexec;

constexpr std::chrono::seconds kPanelTimeout{1800};
constexpr std::string_view kNoServer =
    "tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer";
constexpr std::string_view kNoTestRunning = "no test is running";

base::Result<void> main_window(const Args& args) {
  if (args.caller().webview != "main") return base::fail(std::string(devmode::kMainOnly));
  return {};
}

// Starts a replay in three steps: a RunControl with a fresh run id, then prepare, then start_play.
// A failed prepare ends the command with its error and nothing is played. start_play is not
// awaited, so the reply tells no outcome, only the run id that the steering commands take.
asio::awaitable<Reply> tests_run(Args args) {
  CO_TRY_VOID(main_window(args));
  sx::PlayRequest request;
  request.id = CO_TRY(args.text("id"));
  request.env = CO_TRY(args.opt_text("env"));
  request.record = CO_TRY(args.opt_text("record"));
  request.slow_mo_ms = CO_TRY(args.opt_u64("slowMoMs"));
  request.step_mode = CO_TRY(args.opt_flag("stepMode")).value_or(false);
  request.tab_id = CO_TRY(args.opt_text("tabId"));
  auto root = CO_TRY(args.opt_text("projectRoot"));
  auto listing = known();
  auto projects = co_await std::move(listing);
  // The request carries the listed project's root, not the caller's text. Without projectRoot the
  // field stays unset and the fetched list goes unused.
  if (root) request.project = CO_TRY(checked_root(projects, *root)).root.string();
  auto object = devmode::state();
  if (!object) co_return base::fail(std::string(devmode::kNotInitialised));
  auto reaching = object->own_handler();
  auto handler = co_await std::move(reaching);
  if (!handler) co_return base::fail(std::string(kNoServer));
  // Made before prepare, because request is moved away there and its id and slow motion are still
  // read here. Without slowMoMs the control gets 600, while request.slow_mo_ms itself stays none.
  auto control = sx::RunControl::make(sx::new_run_id(), request.id, request.slow_mo_ms.value_or(kPanelSlowMoMs),
                                      request.step_mode);
  auto preparing = sx::prepare(*handler, kPanelTimeout, std::move(request), control);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return base::fail(prepared.error());
  // Read before start_play, which takes prepared by move. A replay without a tab answers an empty
  // tabId.
  std::string tab = prepared->tab.value_or("");
  sx::start_play(handler, control, std::move(*prepared));
  co_return Json{{"runId", control->run_id()}, {"tabId", tab}};
}

// Shared by the four steering commands. Runs are looked up in the handler's shared state, so a
// missing handler is answered as no running test; an unknown run id is left to control_run.
asio::awaitable<Reply> control(Args args, std::string_view verb) {
  CO_TRY_VOID(main_window(args));
  auto run_id = CO_TRY(args.text("runId"));
  auto object = devmode::state();
  if (!object) co_return base::fail(std::string(devmode::kNotInitialised));
  auto reaching = object->own_handler();
  auto handler = co_await std::move(reaching);
  if (!handler) co_return base::fail(std::string(kNoTestRunning));
  CO_TRY_VOID(sx::control_run(handler->shared(), run_id, verb));
  co_return Json();
}

}  // namespace

void register_run_commands(ipc::CommandTable& table) {
  table.bind_async("tests_run", tests_run);
  // The verb is a string literal, so it outlives the coroutine, which keeps only a view of it.
  table.bind_async("tests_pause", [](Args args) { return control(std::move(args), "pause"); });
  table.bind_async("tests_resume", [](Args args) { return control(std::move(args), "resume"); });
  table.bind_async("tests_step", [](Args args) { return control(std::move(args), "step"); });
  table.bind_async("tests_stop", [](Args args) { return control(std::move(args), "stop"); });
}

}  // namespace saved_tests
