// The test_run tool: one saved test replayed while the agent waits; and
// test_open_in_orvane: a saved test shown in the Tests panel, maybe started there.
#include <fmt/format.h>

#include <algorithm>

#include "devtools/capture/text.h"
#include "devtools/savedexec/execute.h"
#include "devtools/savedexec/play.h"
#include "devtools/savedexec/progress.h"
#include "devtools/server/args.h"
#include "devtools/server/server.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {

namespace {
constexpr uint64_t kMinTimeoutMs = 5000;
constexpr uint64_t kMaxTimeoutMs = 600000;
constexpr uint64_t kDefaultTimeoutMs = 120000;
}  // namespace

asio::awaitable<base::Result<Out>> test_run(Call& c) {
  savedexec::PlayRequest request;
  request.id = CO_TRY(server::require(c.args, "id"));
  if (auto project = server::arg_str(c.args, "project")) {
    auto listing = savedexec::handler_projects(c.handler);
    auto known = co_await std::move(listing);
    auto picked = CO_TRY(savedexec::pick_project(known, project));
    if (picked) request.project = picked->root.string();
  }
  request.env = server::arg_str(c.args, "env");
  request.record = server::arg_str(c.args, "record");
  request.slow_mo_ms = server::arg_u64(c.args, "slowMoMs");
  request.tab_id = server::arg_str(c.args, "tabId");
  uint64_t timeout = kDefaultTimeoutMs;
  if (auto t = server::arg_u64(c.args, "timeoutMs")) timeout = std::clamp(*t, kMinTimeoutMs, kMaxTimeoutMs);
  auto control =
      savedexec::RunControl::make(savedexec::new_run_id(), request.id, request.slow_mo_ms.value_or(0), false);
  auto preparing = savedexec::prepare(c.handler, std::chrono::milliseconds(timeout), std::move(request), control);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return base::fail(prepared.error());
  // Registered while it runs: the user can pause, step or stop it; an abandoned call unregisters it too.
  savedexec::Registered registered(c.handler.shared().controls(), control);
  auto running = savedexec::execute(c.handler, std::move(*prepared), c.call.cancel, c.call.progress);
  co_return co_await std::move(running);
}

asio::awaitable<base::Result<Out>> test_open_in_orvane(Call& c) {
  auto play = CO_TRY(savedexec::play_args(c.args));
  auto finding = locate(c);
  auto located = co_await std::move(finding);
  if (!located) co_return base::fail(located.error());
  const savedexec::Located& found = *located;
  const auto& test = found.test;
  std::optional<std::string> env = test.meta.env;
  if (auto e = server::arg_str(c.args, "env")) env = capture::clean_text(*e, 200, false);
  savedexec::TestOpen open;
  open.test_id = test.meta.id;
  open.name = test.meta.name;
  open.env = env;
  if (found.root) open.project_root = savedexec::display(*found.root);
  if (!play) {
    open.ts = server::now_ms();
    c.host().on_test_open(open);
    co_return Out::json(SortedJson{
        {"note",
         "Orvane shows the Tests panel with this test loaded and paused. Nothing runs until the user presses ▶ Play "
         "(they can slow it down, pause and step through it). Tell the user it is ready."},
        {"opened", test.meta.id}});
  }
  CO_TRY_VOID(savedexec::agent_play_allowed(test, found.root));
  policy::Settings settings = c.host().settings();
  if (!settings.enabled || !settings.groups.script || !settings.groups.tests)
    co_return base::fail(std::string(savedexec::kTestsOff));
  server::Shared& shared = c.handler.shared();
  if (shared.controls().test_running(test.meta.id))
    co_return base::fail(
        fmt::format("{} is already running in Orvane; wait for it to finish (test_runs_list) or let the user stop it",
                    test.meta.id));
  savedexec::PlayRequest request;
  request.id = test.meta.id;
  request.project = found.root->string();
  request.env = env;
  request.slow_mo_ms = *play;
  // The calling session's handler runs the replay; the task keeps it alive.
  std::shared_ptr<server::Handler> handler = c.handler.weak_from_this().lock();
  if (!handler) co_return base::fail(std::string("Orvane could not start the replay: the session has ended"));
  auto control = savedexec::RunControl::make(savedexec::new_run_id(), test.meta.id, *play, false);
  auto preparing = savedexec::prepare(*handler, std::chrono::seconds(1800), std::move(request), control);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return base::fail(prepared.error());
  std::string tab = prepared->tab.value_or("");
  savedexec::start_play(handler, control, std::move(*prepared));
  std::string starter = shared.client_name(handler->session()).value_or("an agent");
  auto recording = handler->record_via("test_play", tab, std::nullopt, "test_open_in_orvane:" + control->run_id());
  co_await std::move(recording);
  open.play = savedexec::TestOpenPlay{control->run_id(), tab, *play, starter};
  open.ts = server::now_ms();
  c.host().on_test_open(open);
  co_return Out::json(SortedJson{
      {"note",
       "Orvane shows the Tests panel with this test running, exactly as if the user pressed ▶ Play: steps tick live "
       "in a visible tab, credentials are typed from the keychain, and the user can pause, step or stop it. The "
       "report is written when it ends (test_runs_list / test_run_get)."},
      {"opened", test.meta.id},
      {"playing", SortedJson{{"runId", control->run_id()}, {"slowMoMs", *play}, {"tabId", tab}}}});
}

}  // namespace devtools::dispatch
