#pragma once
// What a replay tells the Tests panel ("tests:open", "tests:progress",
// "tests:finished"), and the saved-test side of a recorded run: the record's
// test facts, the control's gates, the finished event and the history line.
#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "devtools/testexec/testexec.h"
#include "devtools/testrun/records.h"

namespace devtools::server {
class Handler;
class Host;
}  // namespace devtools::server

namespace devtools::savedexec {

struct SavedCtx;

struct TestOpenPlay {
  std::string run_id;
  std::string tab_id;
  uint64_t slow_mo_ms = 0;
  std::string started_by;
};

struct TestOpen {
  std::string test_id;
  std::string name;
  std::optional<std::string> env;
  std::optional<std::string> project_root;
  std::optional<TestOpenPlay> play;
  int64_t ts = 0;
  // Compact, keys in this order, unset ones left out.
  base::json::Json to_json() const;
  std::string to_text() const;
};

struct ProgressAction {
  std::string kind;
  std::string label;
  bool ok = true;
};

struct TestProgress {
  std::string run_id;
  std::string test_id;
  uint64_t step_index = 0;
  std::string step_name;
  std::string status;  // "running", "paused", "passed" or "failed"
  std::optional<ProgressAction> action;
  std::optional<std::string> error;
  std::optional<std::string> report_id;
  int64_t ts = 0;
  base::json::Json to_json() const;
  std::string to_text() const;
};

struct TestFinished {
  std::string run_id;
  std::string test_id;
  std::string status;
  std::string report_html;
  std::string summary;
  std::optional<std::string> video;
  std::optional<std::string> error;
  std::optional<std::string> report_id;
  int64_t ts = 0;
  base::json::Json to_json() const;
  std::string to_text() const;
};

// One "tests:progress" of the run, through the host.
void emit_progress(server::Host& host, const SavedCtx& saved, uint64_t step_index, std::string step_name,
                   std::string status, std::optional<ProgressAction> action = std::nullopt,
                   std::optional<std::string> error = std::nullopt,
                   std::optional<std::string> report_id = std::nullopt);

// ---- the recorder's saved-test hooks; each does nothing for a plain run_script call ----

// The record override, when the replay gives one.
std::optional<testrun::RecordMode> record_override(const testexec::TestSession& session);
// A new run of a replay: the record takes the test's id, ticket and env, the
// report id is remembered under the replay's run id, and "running" is told.
void run_opened(server::Handler& handler, const testexec::TestSession& session, testrun::Report& report);
// Before a tool call in a test, and at a step start: the control's gates,
// telling "paused" while they hold. "stopped by the user" when stopped.
asio::awaitable<base::Result<void>> before_action(server::Handler& handler, const testexec::TestSession& session);
asio::awaitable<base::Result<void>> before_step(server::Handler& handler, const testexec::TestSession& session,
                                                uint64_t step_index, std::string step_name);
// One "tests:progress" of the replay's open run.
void tell(server::Handler& handler, const testexec::TestSession& session, uint64_t step_index, std::string step_name,
          std::string status, std::optional<ProgressAction> action = std::nullopt,
          std::optional<std::string> error = std::nullopt);
// Whether the user stopped the replay through its control.
bool stopped_by_user(const testexec::TestSession& session);
// A closed run: "tests:finished" and one history line.
asio::awaitable<void> run_finished(server::Handler& handler, const testexec::TestSession& session,
                                   const testrun::Report& report, const std::filesystem::path& folder);
// A replay that recorded no run (its script failed or was stopped before
// orvane.test began): the same end, without a report.
asio::awaitable<void> run_unstarted(server::Handler& handler, const testexec::TestSession& session,
                                    std::optional<std::string> error);

}  // namespace devtools::savedexec
