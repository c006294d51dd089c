// The test_run tool: one saved test replayed while the agent waits.
#include <algorithm>

#include "devtools/savedexec/execute.h"
#include "devtools/server/args.h"
#include "devtools/server/server.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {

namespace {
// Builds a play request from the tool's arguments, prepares it, then executes it under a run
// control that is registered for the length of the run. Preparation comes before registration, so
// a request that can't be prepared is refused without being registered. The limits here bound the
// timeout handed to preparation.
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
    // Picking can succeed without a choice; the project then stays unset in the request.
    if (picked) request.project = picked->root.string();
  }
  request.env = server::arg_str(c.args, "env");
  request.record = server::arg_str(c.args, "record");
  request.slow_mo_ms = server::arg_u64(c.args, "slowMoMs");
  request.tab_id = server::arg_str(c.args, "tabId");
  uint64_t timeout = kDefaultTimeoutMs;
  // A timeout of 1000 becomes 5000 and 900000 becomes 600000; an absent one keeps 120000.
  if (auto t = server::arg_u64(c.args, "timeoutMs")) timeout = std::clamp(*t, kMinTimeoutMs, kMaxTimeoutMs);
  // Must be made before the request is moved into prepare, as it reads the id and slow motion from
  // it.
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

}  // namespace devtools::dispatch
