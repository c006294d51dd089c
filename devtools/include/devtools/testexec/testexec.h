#pragma once
// The test state of one run_script call and the run open in it, with the
// small rules the test operations share. The operations themselves are the
// handler's (devtools/server/test_ops.h); this part holds no I/O.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/testrun/records.h"
#include "devtools/testrun/storage.h"

namespace devtools::server {
class Progress;
struct Recorder;
struct ProjectCtx;
}  // namespace devtools::server

namespace devtools::savedexec {
struct SavedCtx;
}  // namespace devtools::savedexec

namespace devtools::testexec {

using base::json::Json;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr size_t kMaxSteps = 100;
inline constexpr size_t kMaxAssertions = 50;
inline constexpr size_t kMaxRuns = 10;
inline constexpr size_t kMaxActions = 50;

// Where new requests and new errors begin for a tab; 0 counts everything.
struct Cursors {
  uint64_t network = 0;
  uint64_t errors = 0;
};

// The step being recorded and the cursors taken when it started.
struct OpenStep {
  testrun::Step step;
  Cursors cursors;
};

// One open test run.
struct ActiveRun {
  testrun::Report report;
  std::filesystem::path folder;
  std::filesystem::path runs_root;
  std::vector<std::string> secrets;  // typed from credentials; every write masks them
  std::vector<std::string> notes;    // note texts some evidence of the run already carries
  std::optional<std::string> tab;
  std::optional<OpenStep> open;
  Instant started{};
  Cursors cursors;
  uint64_t shots = 0;
  // The frame recorder of a video run, while it films.
  std::shared_ptr<server::Recorder> recorder;
  // Keeps the run out of pruning while it is open.
  std::shared_ptr<testrun::OpenRun> guard;

  // Adds `text` to the evidence's notes, once per run.
  void note_once(testrun::Evidence& evidence, const std::string& text);
};

// The test state of one run_script call.
struct TestSession {
  std::optional<ActiveRun> run;
  std::vector<Json> runs;  // what "end" answered for each finished run, in order
  std::string script_run_id;
  std::optional<std::string> client;
  std::shared_ptr<server::Progress> progress;  // the run_script call's progress, if it carries a token
  // The saved test a replay runs, and its project; none for run_script.
  std::shared_ptr<const savedexec::SavedCtx> saved;
  std::shared_ptr<const server::ProjectCtx> project;
  bool opened = false;  // a run was begun in this call
  // Every secret the finished runs typed: the call's answer is masked with them.
  std::vector<std::string> secrets;
};

// An assertion from its JSON object: none without a string "kind"; texts cut
// as records keep them; ts is now.
std::optional<testrun::Assertion> assertion_from(const Json& value);
// Into the open step's list, else the run's, while the list holds fewer than 50.
void push_assertion(ActiveRun& run, testrun::Assertion assertion);
// Whether an error-inbox group (its JSON form) is excused by a status or a
// case-insensitive substring of its message.
bool ignored(const Json& group, const std::vector<uint16_t>& statuses, const std::vector<std::string>& substrings);
// The member when the value is an object and the member a string.
std::optional<std::string> s_of(const Json& value, std::string_view key);
// Whole milliseconds since `start`, saturating.
uint64_t ms_since(Instant start);
// The text with every untrusted-page-content wrapper removed, inner texts kept trimmed.
std::string plain(std::string_view text);

// Action recording: "fill" counts as "type".
std::string effective_tool(std::string_view tool);
// One of the 14 tools whose calls become a step's actions.
bool is_action_tool(std::string_view effective);
// The nine of them that are marked on the page before they run.
bool is_marked_tool(std::string_view effective);
// The caption of a call before it runs; "type" keeps the placeholder "{text}".
std::string caption_for(std::string_view effective, const Json& args);
// The acted element's name for captions (60 characters): the locator's name
// or text, the answer's target name, the ref, else "".
std::string caption_name(const Json& args, const Json* answer);
// "ref e12", or the locator as `role "name" text "t" nth 2`; none without either.
std::optional<std::string> target_desc(const Json& args);
// Whether a type call's text must be masked: the page called the field
// sensitive, args.secret, a failed call, the answer's "sensitive", or a
// target (the answer's or the call's own) whose label names a secret.
bool typed_secret(const Json& args, const base::Result<Json>& outcome, bool sensitive);
// Before the call: whether it may type a secret (credential, args.secret, a
// target that names one); its mark then shows the mask, never the text.
bool may_type_secret(const Json& args);

// The assertion as an answer value {"pass","text","assertion"}: text is
// "expect.{kind} failed: {description}" and " — got {actual}" for a failure.
Json assert_value(const testrun::Assertion& assertion);

// The answer of "end": the brief of the run plus firstFailure when a step failed, keys sorted.
Json end_answer(const testrun::Report& written, const std::filesystem::path& folder);

}  // namespace devtools::testexec
