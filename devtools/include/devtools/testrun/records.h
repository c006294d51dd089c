#pragma once
// The record of one recorded test run as report.json holds it: the run, its
// steps with assertions and actions, page evidence and the recording.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/perf/record.h"
#include "devtools/perf/snapshot.h"

namespace devtools::testrun {

using base::json::Json;

struct RunBrief;

// The state of a run or of a step: "running", "passed", "failed".
enum class Status : uint8_t { running, passed, failed };
std::string_view status_text(Status status);

// What a run records; each mode records what the one before it does, and more.
struct RecordMode {
  enum Value : uint8_t { off, steps, actions, video };
  Value value = steps;
  constexpr RecordMode(Value v = steps) : value(v) {}  // NOLINT: a mode is its value
  constexpr operator Value() const { return value; }   // NOLINT
  // "off", "steps", "actions", "video".
  std::string_view text() const;
  // Exactly those four texts plus "never" (off) and "always" (steps); no
  // trimming, no case folding. Callers refuse a miss with
  // "record must be 'off', 'steps', 'actions' or 'video'".
  static std::optional<RecordMode> parse(std::string_view text);
};

// The six counts of a run.
struct Summary {
  uint64_t steps = 0;
  uint64_t passed = 0;
  uint64_t failed = 0;
  uint64_t assertions = 0;
  uint64_t assertions_failed = 0;
  uint64_t screenshots = 0;
  bool operator==(const Summary&) const = default;
};

// One expectation and its outcome.
struct Assertion {
  std::string kind;
  std::string description;
  bool pass = false;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  std::optional<std::string> message;
  int64_t ts = 0;
  bool operator==(const Assertion&) const = default;
};

// Where an action hit, in CSS pixels of the viewport.
struct Point {
  double x = 0, y = 0, vw = 0, vh = 0;
  std::optional<double> bw, bh, bx, by;
  bool operator==(const Point&) const = default;
};

// One tool call the script made inside a step.
struct Action {
  std::string tool;
  std::optional<std::string> target;
  std::optional<std::string> detail;
  bool ok = false;
  std::optional<std::string> error;
  uint64_t ms = 0;
  int64_t ts = 0;
  std::optional<std::string> caption;
  std::optional<Point> point;
  std::optional<std::string> shot;
  bool navigated = false;
  bool operator==(const Action&) const = default;
};

// One saved screenshot.
struct Shot {
  std::string file;
  std::string name;
  bool automatic = false;  // "auto"
  uint64_t bytes = 0;
  int64_t ts = 0;
  bool operator==(const Shot&) const = default;
};

// The network summary of a step.
struct NetEvidence {
  uint64_t total = 0;
  uint64_t failed = 0;
  std::vector<std::string> lines;
  std::vector<Json> failing;  // free-form failing-request objects
  bool truncated = false;
  bool operator==(const NetEvidence&) const = default;
};

struct ConsoleLine {
  std::string level;
  std::optional<std::string> kind;
  std::string text;
  std::optional<std::string> source;
  bool operator==(const ConsoleLine&) const = default;
};

// One error-inbox group seen during a step.
struct ErrorLine {
  std::string id;
  std::string kind;
  uint64_t count = 0;
  std::string message;
  std::optional<std::string> at;
  std::optional<std::string> action;
  bool operator==(const ErrorLine&) const = default;
};

// Page evidence of a step or of the run; the default is the empty evidence.
struct Evidence {
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::vector<Shot> screenshots;
  std::optional<NetEvidence> network;
  std::vector<ConsoleLine> console;
  std::vector<ErrorLine> errors;
  std::vector<Json> error_details;  // written only when not empty
  std::optional<Json> debug;
  std::vector<std::string> notes;
  bool operator==(const Evidence&) const = default;
};

struct Step {
  uint64_t index = 0;
  std::string name;
  Status status = Status::running;
  int64_t started_at = 0;
  int64_t ended_at = 0;
  uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<Assertion> failed_assertion;
  std::vector<Assertion> assertions;
  std::vector<Action> actions;
  Evidence evidence;
  bool operator==(const Step&) const = default;
};

struct Frame {
  std::string file;  // "frames/000001.png"
  int64_t ts = 0;
  bool operator==(const Frame&) const = default;
};

// The recording of a run.
struct Video {
  std::optional<std::string> file;
  std::optional<std::string> mp4;
  std::vector<Frame> frames;
  uint64_t fps = 0;
  uint64_t duration_ms = 0;
  uint64_t bytes = 0;
  bool truncated = false;
  std::vector<std::string> notes;
  bool operator==(const Video&) const = default;
};

// One recorded test run, the content of report.json.
struct Report {
  uint32_t version = 1;
  std::string id;
  std::string name;
  Status status = Status::running;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  uint64_t duration_ms = 0;
  std::optional<std::string> tab_id;
  bool continue_on_failure = false;
  RecordMode record;
  Summary totals;
  std::string summary;
  std::optional<std::string> error;
  std::optional<Assertion> failed_assertion;
  std::vector<Assertion> assertions;
  std::vector<Step> steps;
  std::optional<Evidence> evidence;
  std::optional<Video> video;
  std::string script_run_id;
  std::optional<std::string> client;
  std::optional<std::string> test_id;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  bool stopped = false;
  std::vector<Json> performance;  // the tab's performance records, in their own JSON form
  bool operator==(const Report&) const = default;

  // The six counts from the steps, their assertions, actions and evidence.
  void recount();
  // Closes the run at `end_ms`: end time, duration (0 when negative), counts,
  // and "failed" when an error stands, a step failed or a run-level assertion failed.
  void finish(int64_t end_ms);
  // A copy with every secret masked in every text (see scrub); the
  // enumeration texts are left as they are, so "pass" never eats "passed".
  // `value`, when given, receives the masked JSON value that reads back as
  // the copy (null when it could not), so a writer need not convert again.
  Report sealed(const std::vector<std::string>& secrets, Json* value = nullptr) const;
  // The listing entry, with the folder and its two report paths.
  RunBrief brief(const std::filesystem::path& folder) const;
  // The Markdown summary meant to be pasted into an issue.
  std::string markdown(const std::filesystem::path& folder) const;
};

// One web vital as a report cell: "n/a" unsupported, "—" pending or without
// a value, else "812 ms", "2.48 s" or CLS "0.050", then " (good)",
// " (needs improvement)" or " (poor)" when rated.
std::string vital_cell(perf::VitalName kind, const perf::Vital& vital);

// The proleptic Gregorian date and time in UTC of an instant in ms since the epoch.
struct UtcTime {
  int64_t year, month, day, hour, minute, second;
};
UtcTime utc_time(int64_t ms);
// "{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC" of that time.
std::string utc_string(int64_t ms);

// A failed read: the reader's text and the JSON pointer of the value where it stopped.
struct ReadError {
  std::string message;
  std::string pointer;
};
template <class T>
using ReadResult = tl::expected<T, ReadError>;

// Each record written as a JSON value: keys in declaration order, absent
// optional fields left out, doubles always with a fraction.
Json to_json(const Summary&);
Json to_json(const Assertion&);
Json to_json(const Point&);
Json to_json(const Action&);
Json to_json(const Shot&);
Json to_json(const NetEvidence&);
Json to_json(const ConsoleLine&);
Json to_json(const ErrorLine&);
Json to_json(const Evidence&);
Json to_json(const Step&);
Json to_json(const Frame&);
Json to_json(const Video&);
Json to_json(const Report&);

// Each record read from a JSON value: exact keys, unknown keys skipped, a
// known key given twice refused, null as absent only where a field is
// optional. Texts: "invalid type: {} expected {}", "invalid value: {},
// expected {}", "missing field `{}`", "duplicate field `{}`",
// "unknown variant `{}`, expected {}". No positions.
template <class T>
ReadResult<T> from_json(const Json& value);

// report.json's text: two-space indentation, UTF-8 unescaped, no final line break.
std::string report_text(const Report& report);
// A value as that text, byte for byte what Json::dump(2) writes with invalid
// UTF-8 replaced, without its per-character cost on long texts.
std::string pretty_text(const Json& value);

// The record from report.json's bytes. Nesting deeper than 127 levels fails
// with "recursion limit exceeded", anything but blanks after the value with
// "trailing characters"; every failure ends in " at line {} column {}".
base::Result<Report> read_report_text(std::string_view bytes);

}  // namespace devtools::testrun
