/*
 * Starts replays of saved tests in the background and steers the ones that are running. play_args
 * and agent_play_allowed decide whether a request may start a replay and how slowly. start_play
 * puts the run's control in the shared registry and spawns the task, and control_run later finds
 * that control by run id and applies a verb to it.
 */
#include "devtools/savedexec/play.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/quote.h"
#include "base/runtime.h"
#include "devtools/capture/text.h"
#include "devtools/server/handler.h"
#include "devtools/server/server.h"

namespace devtools::savedexec {

namespace {

// Takes the handler as a shared pointer by value, so the coroutine keeps it alive while execute
// works on a reference. Nobody waits for the result, so a failure to run ends up in the log.
asio::awaitable<void> play_task(std::shared_ptr<server::Handler> handler, std::shared_ptr<RunControl> control,
                                Prepared prepared) {
  Registered registered(handler->shared().controls(), control);
  auto running = execute(*handler, std::move(prepared));
  auto ran = co_await std::move(running);
  if (!ran) spdlog::warn("devmcp: a replay failed to run (error: {})", ran.error());
}

}  // namespace

void start_play(std::shared_ptr<server::Handler> handler, std::shared_ptr<RunControl> control, Prepared prepared) {
  // Registered before the task starts, so a control sent right after the answer finds the run.
  handler->shared().controls().register_control(control);
  // One strand for the whole replay: the engine's job races timers against its channels, which must not
  // complete on two of the runtime's threads at once.
  base::spawn_serial(play_task(std::move(handler), std::move(control), std::move(prepared)));
}

// An empty result means no replay, and a number means play with that delay. So play: true alone
// gives kPlaySlowMoMs, play: true with slowMoMs 0 gives 0, and slowMoMs 100 without play is an
// error. A null argument counts as absent.
base::Result<std::optional<uint64_t>> play_args(const base::json::Json& args) {
  bool play = false;
  if (auto p = args.find("play"); p != args.end() && !p->is_null()) {
    if (!p->is_boolean()) return base::fail(std::string("play must be a boolean"));
    play = p->get<bool>();
  }
  auto s = args.find("slowMoMs");
  if (s == args.end() || s->is_null()) return play ? std::optional<uint64_t>(kPlaySlowMoMs) : std::nullopt;
  // Signed values are tested for being non-negative before they are read as unsigned, where -1
  // would turn into a huge number. A fraction or a string fails both type tests, and the read is
  // then skipped.
  bool in_range = (s->is_number_unsigned() || (s->is_number_integer() && s->get<int64_t>() >= 0)) &&
                  s->get<uint64_t>() <= kMaxSlowMoMs;
  if (!in_range) return base::fail(fmt::format("slowMoMs must be an integer from 0 to {}", kMaxSlowMoMs));
  if (!play) return base::fail(std::string("slowMoMs needs play: true (without play the user picks the speed)"));
  return std::optional<uint64_t>(s->get<uint64_t>());
}

// Both conditions are needed: a temporary test is refused even when a project root is known.
base::Result<void> agent_play_allowed(const saved::SavedTest& test, const std::optional<std::filesystem::path>& root) {
  if (root && !test.meta.temporary) return {};
  return base::fail(fmt::format(
      "{} is not saved in a project: play: true only starts tests saved in a known project (.orvane/tests/ of your "
      "client's root or a folder the user added). Open it without play and let the user press ▶ Play, or save it "
      "without temporary.",
      test.meta.id));
}

// The run is looked up before the verb is judged, so an unknown verb for a run that is not
// registered reports the missing run.
base::Result<void> control_run(server::Shared& shared, std::string_view run_id, std::string_view verb) {
  auto control = shared.controls().find(std::string(run_id));
  if (!control) return base::fail(fmt::format("no running test {}", capture::clean_text(run_id, 40, false)));
  if (verb == "pause") {
    control->pause();
  } else if (verb == "resume") {
    control->resume();
  } else if (verb == "step") {
    control->step();
  } else if (verb == "stop") {
    control->stop();
  } else {
    return base::fail(fmt::format("unknown control {}", base::debug_quoted(verb)));
  }
  return {};
}

}  // namespace devtools::savedexec
