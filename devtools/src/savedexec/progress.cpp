/*
 * Reports the life of a saved test's run to the host and writes its outcome to the run history.
 * run_opened links the report to the run, before_action and before_step wait at the control's
 * gates, and tell passes on step changes. A run ends through run_finished, or through
 * run_unstarted when no test was opened; both send a TestFinished first and then append a history
 * entry. Hooks called for a session without a saved context do nothing, so plain scripts send no
 * such events.
 */
#include "devtools/savedexec/progress.h"

#include <spdlog/spdlog.h>

#include "base/runtime.h"
#include "devtools/history/history.h"
#include "devtools/saved/find.h"
#include "devtools/savedexec/execute.h"
#include "devtools/server/handler.h"
#include "devtools/server/host.h"
#include "devtools/server/server.h"
#include "devtools/testrun/mask.h"

namespace devtools::savedexec {

using base::json::Json;

namespace {

// An absent value leaves the key out instead of writing null, so readers must test for the key.
void put(Json& o, const char* key, const std::optional<std::string>& value) {
  if (value) o[key] = *value;
}

const SavedCtx* saved_of(const testexec::TestSession& session) {
  return session.saved.get();
}

// Appends the run's line beside the test-runs folder; a failure is logged and changes nothing else.
asio::awaitable<void> append_history(server::Handler& handler, const testexec::TestSession& session,
                                     history::HistoryEntry entry) {
  // Without a test-runs folder there is no place for the history, so nothing is written.
  auto runs = handler.shared().host().test_runs_dir();
  if (!runs) co_return;
  if (session.project && session.project->root) entry.project_root = display(*session.project->root);
  // The entry is moved into the closure, so the project root has to be set before this point. The
  // closure owns its path and entry and needs neither the handler nor the session while it runs as
  // blocking work.
  auto work = [file = history::history_path(*runs), entry = std::move(entry)] {
    if (auto added = history::append(file, entry); !added)
      spdlog::warn("devmcp: could not add to the test run history (error: {})", added.error());
  };
  auto appending = base::blocking(std::move(work));
  co_await std::move(appending);
}

}  // namespace

std::string TestOpen::to_text() const {
  return base::json::dump(to_json());
}

Json TestOpen::to_json() const {
  Json o = Json::object();
  o["testId"] = test_id;
  o["name"] = name;
  put(o, "env", env);
  put(o, "projectRoot", project_root);
  if (play)
    o["play"] = Json{{"runId", play->run_id},
                     {"tabId", play->tab_id},
                     {"slowMoMs", play->slow_mo_ms},
                     {"startedBy", play->started_by}};
  o["ts"] = ts;
  return o;
}

std::string TestProgress::to_text() const {
  return base::json::dump(to_json());
}

Json TestProgress::to_json() const {
  Json o = Json::object();
  o["runId"] = run_id;
  o["testId"] = test_id;
  o["stepIndex"] = step_index;
  o["stepName"] = step_name;
  o["status"] = status;
  if (action) o["action"] = Json{{"kind", action->kind}, {"label", action->label}, {"ok", action->ok}};
  put(o, "error", error);
  put(o, "reportId", report_id);
  o["ts"] = ts;
  return o;
}

std::string TestFinished::to_text() const {
  return base::json::dump(to_json());
}

Json TestFinished::to_json() const {
  Json o = Json::object();
  o["runId"] = run_id;
  o["testId"] = test_id;
  o["status"] = status;
  o["reportHtml"] = report_html;
  o["summary"] = summary;
  put(o, "video", video);
  put(o, "error", error);
  put(o, "reportId", report_id);
  o["ts"] = ts;
  return o;
}

// Both run id and test id come from the saved context, and the time is taken at sending. The error
// text is passed on as given, so secrets have to be scrubbed by the caller, as tell does.
void emit_progress(server::Host& host, const SavedCtx& saved, uint64_t step_index, std::string step_name,
                   std::string status, std::optional<ProgressAction> action, std::optional<std::string> error,
                   std::optional<std::string> report_id) {
  TestProgress p;
  p.run_id = saved.control->run_id();
  p.test_id = saved.test_id;
  p.step_index = step_index;
  p.step_name = std::move(step_name);
  p.status = std::move(status);
  p.action = std::move(action);
  p.error = std::move(error);
  p.report_id = std::move(report_id);
  p.ts = server::now_ms();
  host.on_test_progress(p);
}

// An empty result has two causes: the session has no saved test, or the request that started it
// named no record mode.
std::optional<testrun::RecordMode> record_override(const testexec::TestSession& session) {
  const SavedCtx* saved = saved_of(session);
  return saved ? saved->record : std::nullopt;
}

// Copies the saved test's id, ticket and env into the report; the test id is what later lets
// last_runs and test_detail match a stored run to its test. The first event uses step 0 and the
// report's name, as no step has been passed in yet.
void run_opened(server::Handler& handler, const testexec::TestSession& session, testrun::Report& report) {
  const SavedCtx* saved = saved_of(session);
  if (!saved) return;
  report.test_id = saved->test_id;
  report.ticket = saved->ticket;
  report.env = saved->env;
  remember_report(saved->control->run_id(), report.id);
  emit_progress(handler.shared().host(), *saved, 0, report.name, "running", std::nullopt, std::nullopt, report.id);
}

asio::awaitable<base::Result<void>> before_action(server::Handler& handler, const testexec::TestSession& session) {
  const SavedCtx* saved = saved_of(session);
  if (!saved) co_return base::Result<void>{};
  uint64_t index = 0;
  std::string name;
  std::optional<std::string> report_id;
  if (session.run) {
    report_id = session.run->report.id;
    // Between steps no step is open, so index stays 0 and name stays empty, and a pause there is
    // reported with those values.
    if (session.run->open) {
      index = session.run->open->step.index;
      name = session.run->open->step.name;
    }
  }
  server::Host& host = handler.shared().host();
  // The callback reports the pause to the host. It holds a reference to the host and a plain
  // pointer into the session's saved context, so the session must outlive the wait on the gate;
  // the other values are copies.
  auto gate = saved->control->action_gate([&host, saved, index, name, report_id] {
    emit_progress(host, *saved, index, name, "paused", {}, {}, report_id);
  });
  co_return co_await std::move(gate);
}

// Unlike before_action, this takes the step's index and name from the caller instead of from the
// run's open step.
asio::awaitable<base::Result<void>> before_step(server::Handler& handler, const testexec::TestSession& session,
                                                uint64_t step_index, std::string step_name) {
  const SavedCtx* saved = saved_of(session);
  if (!saved) co_return base::Result<void>{};
  std::optional<std::string> report_id;
  if (session.run) report_id = session.run->report.id;
  server::Host& host = handler.shared().host();
  auto gate = saved->control->step_gate([&host, saved, step_index, step_name, report_id] {
    emit_progress(host, *saved, step_index, step_name, "paused", {}, {}, report_id);
  });
  co_return co_await std::move(gate);
}

void tell(server::Handler& handler, const testexec::TestSession& session, uint64_t step_index, std::string step_name,
          std::string status, std::optional<ProgressAction> action, std::optional<std::string> error) {
  const SavedCtx* saved = saved_of(session);
  if (!saved) return;
  std::optional<std::string> report_id;
  if (session.run) report_id = session.run->report.id;
  // An open run has its own set of secrets, which is used when there is one; before that the
  // session's set applies. The scrubbing has to come before the event is sent, since emit_progress
  // does not alter the text.
  if (error) error = testrun::scrub(*error, session.run ? session.run->secrets : session.secrets);
  emit_progress(handler.shared().host(), *saved, step_index, std::move(step_name), std::move(status), std::move(action),
                std::move(error), std::move(report_id));
}

bool stopped_by_user(const testexec::TestSession& session) {
  const SavedCtx* saved = saved_of(session);
  return saved && saved->control->stopped();
}

asio::awaitable<void> run_finished(server::Handler& handler, const testexec::TestSession& session,
                                   const testrun::Report& report, const std::filesystem::path& folder) {
  const SavedCtx* saved = saved_of(session);
  if (!saved) co_return;
  bool stopped = stopped_by_user(session);
  // A stop by the user outranks the report's own status: a report that says 'failed' because the
  // run was cut short is shown as 'stopped'.
  std::string status = stopped ? "stopped" : std::string(testrun::status_text(report.status));
  TestFinished f;
  f.run_id = saved->control->run_id();
  f.test_id = saved->test_id;
  f.status = status;
  f.report_html = display(folder / "report.html");
  f.summary = report.summary;
  // The path is sent only when the report names a video file; a video entry without a file leaves
  // the field out.
  if (report.video && report.video->file) f.video = display(folder / *report.video->file);
  f.error = report.error;
  f.report_id = report.id;
  f.ts = server::now_ms();
  // The host hears of the end before the history is written, so slow or failing disk work does not
  // hold the event back.
  handler.shared().host().on_test_finished(f);
  history::HistoryEntry e;
  e.test_id = saved->test_id;
  e.env = saved->env;
  e.status = status;
  e.run_id = saved->control->run_id();
  e.report_id = report.id;
  // The history entry carries the start of the run, whereas the event above carries the time of
  // its end.
  e.at = report.started_at;
  e.duration_ms = report.duration_ms;
  e.collection_run_id = saved->collection_run_id;
  auto appending = append_history(handler, session, std::move(e));
  co_await std::move(appending);
}

asio::awaitable<void> run_unstarted(server::Handler& handler, const testexec::TestSession& session,
                                    std::optional<std::string> error) {
  const SavedCtx* saved = saved_of(session);
  // Once a test was opened, its end belongs to run_finished; returning here keeps the run from
  // being reported finished twice.
  if (!saved || session.opened) co_return;
  bool stopped = stopped_by_user(session);
  std::string status = stopped ? "stopped" : "failed";
  std::optional<std::string> shown;
  if (error) shown = testrun::scrub(*error, session.secrets);
  // There is no report, so the report path stays at its default and the report id and video are
  // left unset.
  TestFinished f;
  f.run_id = saved->control->run_id();
  f.test_id = saved->test_id;
  f.status = status;
  f.summary = stopped ? "stopped by the user before the test began" : "the test did not start";
  f.error = shown;
  f.ts = server::now_ms();
  handler.shared().host().on_test_finished(f);
  history::HistoryEntry e;
  e.test_id = saved->test_id;
  e.env = saved->env;
  e.status = status;
  e.run_id = saved->control->run_id();
  // No start time was recorded for such a run, so the current time stands in for it and the
  // duration is not set.
  e.at = server::now_ms();
  e.collection_run_id = saved->collection_run_id;
  auto appending = append_history(handler, session, std::move(e));
  co_await std::move(appending);
}

}  // namespace devtools::savedexec
