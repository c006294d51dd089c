/*
 * Starts collection runs and connects the runner to the real replay engine. play_collection
 * answers with the run's id once the run is spawned, while collection_run_tool waits for the end
 * and returns the results. Both check the settings, plan through base::blocking, refuse a plan
 * whose tests are all skipped, and register a control before run_planned starts. HandlerPath and
 * HandlerReplay are the adapters through which run_planned prepares and executes each test with
 * the server's handler.
 */
#include "devtools/collections/player.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/runtime.h"
#include "devtools/savedexec/control.h"
#include "devtools/savedexec/execute.h"
#include "devtools/server/args.h"
#include "devtools/server/server.h"
#include "devtools/testrun/records.h"

namespace devtools::collections {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The error a run's answer carries: its failure text, or the engine's "error"
// of a run that did not end well (already masked by execute).
std::optional<std::string> answer_error(const base::Result<server::Out>& answer) {
  if (!answer) return answer.error();
  const base::json::SortedJson* data = nullptr;
  if (const auto* page = std::get_if<server::out::PageJson>(&answer->v)) data = &page->data;
  if (const auto* plain = std::get_if<server::out::Json>(&answer->v)) data = &plain->value;
  // An answer that is neither of the two JSON kinds, or whose JSON is not an object, counts as
  // having no error.
  if (!data || !data->is_object()) return std::nullopt;
  // Only a boolean true settles it here. {"ok": false, "error": "x"} gives "x"; {"ok": false}
  // alone gives nullopt, and settle then uses its own text if the test left no report.
  auto ok = data->find("ok");
  if (ok != data->end() && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
  auto error = data->find("error");
  if (error != data->end() && error->is_string()) return error->get<std::string>();
  return std::nullopt;
}

// One prepared test, good for a single execute(), which moves prepared_ into the engine. The
// control is shared because stop() can be called while the run is still using it.
class HandlerReplay : public PreparedReplay {
 public:
  HandlerReplay(std::shared_ptr<server::Handler> handler, savedexec::Prepared prepared,
                std::shared_ptr<savedexec::RunControl> control)
      : handler_(std::move(handler)), prepared_(std::move(prepared)), control_(std::move(control)) {}

  // To be read before execute(), which moves prepared_ away; run_planned asks for it right after
  // prepare.
  std::string tab_id() const override { return prepared_.tab.value_or(""); }
  void stop() override { control_->stop(); }
  bool stopped() const override { return control_->stopped(); }
  // The coroutine uses this object's members until it ends, so the caller has to keep the replay
  // alive; run_planned holds a shared_ptr across the await.
  asio::awaitable<std::optional<std::string>> execute() override {
    // Registered while it runs: the panel pauses, steps or stops it by replay id.
    savedexec::Registered registered(handler_->shared().controls(), control_);
    // g++ 12 mishandles temporaries inside a co_await expression, so the awaitable gets a name
    // first and is then moved into the await.
    auto running = savedexec::execute(*handler_, std::move(prepared_));
    auto answer = co_await std::move(running);
    co_return answer_error(answer);
  }
  std::vector<std::string> secrets() const override { return {}; }

 private:
  std::shared_ptr<server::Handler> handler_;
  savedexec::Prepared prepared_;
  std::shared_ptr<savedexec::RunControl> control_;
};

// Lets run_planned work against the TestPath interface: the replays, their report ids, the
// progress events and the clock come from the live server here.
class HandlerPath : public TestPath {
 public:
  explicit HandlerPath(std::shared_ptr<server::Handler> handler) : handler_(std::move(handler)) {}

  bool test_running(const std::string& test_id) override { return handler_->shared().controls().test_running(test_id); }
  asio::awaitable<base::Result<std::shared_ptr<PreparedReplay>>> prepare(ReplayRequest r,
                                                                         std::chrono::milliseconds timeout) override {
    // Carries the same replay id and test id as the request, so that the run can be found by
    // either once execute() registers the control.
    auto control = savedexec::RunControl::make(r.replay_id, r.test_id, r.slow_mo_ms, false);
    savedexec::PlayRequest play;
    play.id = r.test_id;
    play.project = r.project_root.string();
    play.env = r.env;
    play.record = r.record;
    play.tab_id = r.tab_id;
    play.slow_mo_ms = r.slow_mo_ms;
    auto preparing = savedexec::prepare(*handler_, timeout, std::move(play), control);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return base::fail(prepared.error());
    // Set between the two steps: prepare has to create the data first, and execute() moves it
    // away.
    prepared->saved.collection_run_id = r.collection_run_id;
    co_return std::shared_ptr<PreparedReplay>(
        std::make_shared<HandlerReplay>(handler_, std::move(*prepared), std::move(control)));
  }
  std::optional<std::string> report_of(const std::string& replay_id) override {
    return savedexec::report_of_run(replay_id);
  }
  std::optional<fs::path> test_runs_dir() override { return handler_->shared().host().test_runs_dir(); }
  void progress(const CollectionRun& run) override { handler_->shared().host().on_collection_progress(run); }
  int64_t now_ms() override { return server::now_ms(); }

 private:
  std::shared_ptr<server::Handler> handler_;
};

// Removes the collection from the registry however its run ends; a run
// dropped half-way is stopped too.
struct Entry {
  std::shared_ptr<CollectionControl> control;
  ~Entry() {
    // After a normal end this only sets the flag, since run_planned has already cleared the
    // current test's callback. If the run is dropped during a test, the callback is still set,
    // keeps its replay alive and stops it here.
    control->stop();
    running().remove(control->id());
  }
};

// Used after all_skipped() returned true. A test is only skipped when an env was chosen, so the
// empty name is just a fallback.
std::string quoted_env(const Plan& plan) {
  return base::debug_quoted(plan.env ? plan.env->name : std::string());
}

}  // namespace

std::shared_ptr<TestPath> handler_path(std::shared_ptr<server::Handler> handler) {
  return std::make_shared<HandlerPath>(std::move(handler));
}

asio::awaitable<base::Result<Plan>> plan_async(CollectionRequest request) {
  // Planning reads the config and the tests from disk, so it is handed to base::blocking. The
  // closure owns the request and does not depend on the caller's copy.
  auto work = [request = std::move(request)] {
    return plan_collection(request.project_root, request.collection_id, request.env);
  };
  // An exception that reaches the await becomes a failed Result, which leaves callers with one
  // error path.
  try {
    auto awaited = base::blocking(std::move(work));
    co_return co_await std::move(awaited);
  } catch (const std::exception& e) {
    co_return base::fail(std::string(e.what()));
  }
}

// The checks, the planning and the registration come before the spawn, so their failures reach the
// caller. What goes wrong later shows only in the run's entries and progress events.
asio::awaitable<base::Result<std::string>> play_collection(std::shared_ptr<server::Handler> handler,
                                                           CollectionRequest request) {
  const auto settings = handler->shared().host().settings();
  if (!settings.enabled || !settings.groups.tests || !settings.groups.script)
    co_return base::fail(std::string(savedexec::kTestsOff));
  auto planning = plan_async(request);
  auto plan = co_await std::move(planning);
  if (!plan) co_return base::fail(plan.error());
  // Needs its own check, because all_skipped() answers false for an empty plan.
  if (plan->tests.empty()) co_return base::fail(fmt::format("collection {} has no tests", request.collection_id));
  if (plan->all_skipped())
    co_return base::fail(fmt::format("nothing to run: env {} is protected and no test of collection {} is readOnly",
                                     quoted_env(*plan), request.collection_id));
  // From here the id can be found and stopped; it stays registered until the task's Entry is
  // destroyed.
  auto control = CO_TRY(start_control());
  // The lambda captures nothing and takes its state as parameters. A coroutine keeps its
  // parameters in its own frame, while captures live in the lambda object, which is gone when this
  // function returns and the task is still running.
  auto task = [](std::shared_ptr<server::Handler> handler, Plan plan, CollectionRequest request,
                 std::shared_ptr<CollectionControl> control) -> asio::awaitable<void> {
    // Declared first so that it is destroyed after the locals below, run_planned's awaitable among
    // them.
    Entry entry{control};
    auto path = handler_path(handler);
    // The 1800 s go to each test's prepare call; they are no limit for the collection as a whole.
    auto running = run_planned(std::move(plan), std::move(request), std::string("Orvane"), 1800s, control, path);
    co_await std::move(running);
  };
  // One strand for the whole collection, as for a single replay: the engine's job races timers
  // against its channels, which must not complete on two of the runtime's threads at once.
  base::spawn_serial(task(handler, std::move(*plan), std::move(request), control));
  co_return control->id();
}

asio::awaitable<base::Result<server::Out>> collection_run_tool(server::Handler& handler, const base::json::Json& args) {
  auto id = CO_TRY(server::require(args, "id"));
  const auto settings = handler.shared().host().settings();
  if (!settings.enabled || !settings.groups.script || !settings.groups.tests)
    co_return base::fail(std::string(savedexec::kTestsOff));
  auto listing = savedexec::handler_projects(handler);
  auto known = co_await std::move(listing);
  auto picked = CO_TRY(savedexec::pick_project(known, server::arg_str(args, "project")));
  if (!picked) co_return base::fail("no project: collections live in a project's .orvane/config.json");
  const uint64_t slow_mo = server::arg_u64(args, "slowMoMs").value_or(0);
  if (slow_mo > savedexec::kMaxSlowMoMs)
    co_return base::fail(fmt::format("slowMoMs must be an integer from 0 to {}", savedexec::kMaxSlowMoMs));
  auto record = server::arg_str(args, "record");
  // Parsed only to refuse a bad value before any test starts; the request carries the string
  // itself.
  if (record && !testrun::RecordMode::parse(*record))
    co_return base::fail("record must be 'off', 'steps', 'actions' or 'video'");
  CollectionRequest request{picked->root, id, server::arg_str(args, "env"), record, slow_mo};
  auto planning = plan_async(request);
  auto plan = co_await std::move(planning);
  if (!plan) co_return base::fail(plan.error());
  // True means there is at least one test and each has a reason, so front().skip can be
  // dereferenced in the message.
  if (plan->all_skipped())
    co_return base::fail(
        fmt::format("nothing to run: env {} is protected and no test of collection {} is readOnly ({})",
                    quoted_env(*plan), id, *plan->tests.front().skip));
  auto control = CO_TRY(start_control());
  // Also when the call is abandoned: the entry goes, and the current test's
  // control leaves the run-control map with its replay.
  Entry entry{control};
  // The path shares ownership of the handler, which therefore lives as long as the run needs it.
  auto self = handler.shared_from_this();
  // Each test gets 120 s here, against 1800 s in play_collection, since the caller is waiting for
  // the answer.
  auto running = run_planned(std::move(*plan), std::move(request), handler.shared().client_name(handler.session()),
                             120s, control, handler_path(self));
  auto run = co_await std::move(running);
  auto value = run.value();
  // Both keys are added to the answer alone; run_planned has already tried to write the report.
  value["summary"] = run.lines();
  value["next"] =
      "test_run_get(perTest[i].runId) shows a test's steps and evidence; test_history({id, env}) its earlier runs.";
  // The label tells the reader that names and errors in the data were written by others and are
  // not the server's own words.
  co_return server::Out::page_json(
      fmt::format("the result of collection_run {} (test names and errors are written by agents, people and pages)",
                  run.collection_run_id),
      std::move(value));
}

}  // namespace devtools::collections
