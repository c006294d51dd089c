/*
 * Pins down how the records of a run report are read from JSON and written back: which keys are
 * required, what fills the absent ones, and the exact error texts. Single records go through
 * reread(), so one expected string covers either the rewritten record or the error. Whole reports
 * go through read_report_text() and report_text(), where errors also carry a line and column and
 * the output is indented. The last tests hold that output against the JSON library's and Python's
 * own.
 */
#include "devtools/testrun/records.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <fstream>

#include "test_util.h"
#include "testrun/report_fixture.h"

namespace devtools::testrun {
namespace {

// What a reader makes of one JSON text: the record written back compactly, or "error: {}".
template <class T>
std::string reread(const std::string& text) {
  auto value = base::json::parse(text, {127, true});
  // A different prefix from the one below, so malformed test input cannot pass for an expected
  // reading error.
  if (!value) return "parse error: " + value.error();
  auto got = from_json<T>(*value);
  if (!got) return "error: " + got.error().message;
  return base::json::dump(to_json(*got));
}

struct Case {
  const char* input;
  const char* want;  // the record written back, or "error: ..."
};

// T appears only in the body and cannot be deduced, so the caller names the record type.
template <class T>
void check_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(reread<T>(c.input), c.want) << c.input;
}

// For an optional key such as "expected", null means the same as absent, and neither is written
// back. For a required key null is a type error. Unknown keys are dropped, but a known key given
// twice is refused. When several keys are missing, one is reported: the row without "kind" and
// "pass" names "kind".
TEST(ReadAssertion, Cases) {
  check_table<Assertion>({
      {R"({"kind":"url","description":"","pass":true,"ts":5})",
       R"({"kind":"url","description":"","pass":true,"ts":5})"},
      {R"({"kind":"url","description":"d","pass":false,"expected":null,"actual":"a","message":"m","ts":-1,"x":[1]})",
       R"({"kind":"url","description":"d","pass":false,"actual":"a","message":"m","ts":-1})"},
      {R"({"kind":"url","description":"d","pass":true})", "error: missing field `ts`"},
      {R"({"description":"d","ts":1})", "error: missing field `kind`"},
      {R"({"kind":"url","description":"d","pass":"yes","ts":1})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"url","description":"d","pass":null,"ts":1})", "error: invalid type: null, expected a boolean"},
      {R"({"kind":"url","kind":"url","description":"d","pass":true,"ts":1})", "error: duplicate field `kind`"},
      {R"([])", "error: invalid type: sequence, expected struct Assertion"},
  });
}

// Whole numbers are accepted for floating-point fields and gain a fraction when written: 640
// becomes 640.0 and 1e3 becomes 1000.0. A null "bw" disappears while the other optional keys stay.
TEST(ReadPoint, Cases) {
  check_table<Point>({
      {R"({"x":640,"y":3,"vw":1280,"vh":800})", R"({"x":640.0,"y":3.0,"vw":1280.0,"vh":800.0})"},
      {R"({"x":640.0,"y":0.5,"vw":1e3,"vh":800,"bw":null,"bh":2,"bx":-1.5,"by":0})",
       R"({"x":640.0,"y":0.5,"vw":1000.0,"vh":800.0,"bh":2.0,"bx":-1.5,"by":0.0})"},
      {R"({"x":1,"y":2,"vw":3})", "error: missing field `vh`"},
      {R"({"x":"1","y":2,"vw":3,"vh":4})", "error: invalid type: string \"1\", expected f64"},
  });
}

// Absent "ts" and "navigated" become 0 and false and are then written out, but a null "ts" is an
// error: a default covers only a missing key. An error inside the nested point comes through with
// the same text it has on its own.
TEST(ReadAction, Cases) {
  check_table<Action>({
      {R"({"tool":"click","ok":true,"ms":3})", R"({"tool":"click","ok":true,"ms":3,"ts":0,"navigated":false})"},
      {R"({"tool":"type","target":null,"detail":"••••••","ok":false,"error":"e","ms":0,"ts":9,"caption":"c",)"
       R"("point":{"x":1,"y":2,"vw":3,"vh":4},"shot":"02.png","navigated":true})",
       R"({"tool":"type","detail":"••••••","ok":false,"error":"e","ms":0,"ts":9,"caption":"c",)"
       R"("point":{"x":1.0,"y":2.0,"vw":3.0,"vh":4.0},"shot":"02.png","navigated":true})"},
      {R"({"tool":"click","ok":true})", "error: missing field `ms`"},
      {R"({"tool":"click","ok":true,"ms":1,"ts":null})", "error: invalid type: null, expected i64"},
      {R"({"tool":"click","ok":true,"ms":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"tool":"click","ok":true,"ms":1,"point":{"x":1,"y":2,"vw":3}})", "error: missing field `vh`"},
  });
}

// Absent lists and evidence are filled with empty ones, yet an explicit null for evidence is
// refused. Status names are case-sensitive, and 1.0 is not taken for an integer although its value
// is whole.
TEST(ReadStep, Cases) {
  // The case table holds plain pointers. The string built from this text below is a temporary that
  // lives until the check_table call has finished, so its c_str() stays valid long enough.
  const char* empty_evidence = R"("evidence":{"screenshots":[],"console":[],"errors":[],"notes":[]})";
  check_table<Step>({
      {R"({"index":3,"name":"step 3","status":"running","startedAt":1,"endedAt":1,"durationMs":0})",
       (std::string(R"({"index":3,"name":"step 3","status":"running","startedAt":1,"endedAt":1,"durationMs":0,)") +
        R"("assertions":[],"actions":[],)" + empty_evidence + "}")
           .c_str()},
      {R"({"index":1,"name":"a","status":"passed","startedAt":1,"endedAt":2})", "error: missing field `durationMs`"},
      {R"({"index":1,"name":"a","status":"Passed","startedAt":1,"endedAt":2,"durationMs":1})",
       "error: unknown variant `Passed`, expected one of `running`, `passed`, `failed`"},
      {R"({"index":1,"name":"a","status":"passed","startedAt":1,"endedAt":2,"durationMs":1,"evidence":null})",
       "error: invalid type: null, expected struct Evidence"},
      {R"({"index":1,"name":"a","status":"passed","startedAt":1,"endedAt":2,"durationMs":1,"actions":[{"tool":"x"}]})",
       "error: missing field `ok`"},
      {R"({"index":1.0,"name":"a","status":"passed","startedAt":1,"endedAt":2,"durationMs":1})",
       "error: invalid type: floating point `1.0`, expected u64"},
  });
}

// The four plain lists are written even when empty, whereas an empty "errorDetails" and a null
// "debug" are left out. "ErrorDetails" is an unknown key because names are compared with their
// case. Free-form values keep their key order, so "b" stays before "a".
TEST(ReadEvidence, Cases) {
  check_table<Evidence>({
      {"{}", R"({"screenshots":[],"console":[],"errors":[],"notes":[]})"},
      {R"({"notes":["n"],"debug":null,"errorDetails":[],"ErrorDetails":[1],"url":"u"})",
       R"({"url":"u","screenshots":[],"console":[],"errors":[],"notes":["n"]})"},
      {R"({"errorDetails":[{"b":1,"a":2}],"debug":{"z":[]}})",
       R"({"screenshots":[],"console":[],"errors":[],"errorDetails":[{"b":1,"a":2}],"debug":{"z":[]},"notes":[]})"},
      {R"({"url":"a","url":"b"})", "error: duplicate field `url`"},
      {R"({"screenshots":null})", "error: invalid type: null, expected a sequence"},
      {R"({"notes":[1]})", "error: invalid type: integer `1`, expected a string"},
  });
}

// Unlike an action's "ts", a shot's has no default.
TEST(ReadShot, Cases) {
  check_table<Shot>({
      {R"({"file":"01-test.png","name":"final","auto":true,"bytes":9,"ts":1,"extra":{}})",
       R"({"file":"01-test.png","name":"final","auto":true,"bytes":9,"ts":1})"},
      {R"({"file":"f","name":"n","auto":true,"bytes":9})", "error: missing field `ts`"},
  });
}

// Only "truncated" may be missing here and becomes false; "lines" must be given even if it would
// be empty.
TEST(ReadNetEvidence, Cases) {
  check_table<NetEvidence>({
      {R"({"total":1,"failed":0,"lines":["GET /"],"failing":[]})",
       R"({"total":1,"failed":0,"lines":["GET /"],"failing":[],"truncated":false})"},
      {R"({"total":1,"failed":0,"failing":[]})", "error: missing field `lines`"},
      {R"({"total":1,"failed":-2,"lines":[],"failing":[]})", "error: invalid value: integer `-2`, expected u64"},
  });
}

TEST(ReadConsoleLine, Cases) {
  check_table<ConsoleLine>({
      {R"({"level":"warn","kind":null,"text":"t"})", R"({"level":"warn","text":"t"})"},
      {R"({"level":"error","kind":"uncaught","text":"t","source":"a.js:1:2"})",
       R"({"level":"error","kind":"uncaught","text":"t","source":"a.js:1:2"})"},
      {R"({"level":"warn"})", "error: missing field `text`"},
  });
}

TEST(ReadErrorLine, Cases) {
  check_table<ErrorLine>({
      {R"({"id":"00ff","kind":"http","count":2,"message":"m"})",
       R"({"id":"00ff","kind":"http","count":2,"message":"m"})"},
      {R"({"id":"00ff","kind":"http","count":-1,"message":"m"})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"id":"00ff","kind":"http","count":2.5,"message":"m"})",
       "error: invalid type: floating point `2.5`, expected u64"},
  });
}

// "truncated" and "notes" have defaults, and a null "file" counts as absent. A frame's "ts" is
// signed, so -3 is kept, but "bytes" is unsigned and refuses -1.
TEST(ReadVideo, Cases) {
  check_table<Video>({
      {R"({"frames":[],"fps":4,"durationMs":0,"bytes":0})",
       R"({"frames":[],"fps":4,"durationMs":0,"bytes":0,"truncated":false,"notes":[]})"},
      {R"({"file":null,"frames":[{"file":"frames/000001.png","ts":-3}],"fps":4,"durationMs":1,"bytes":2,"notes":[]})",
       R"({"frames":[{"file":"frames/000001.png","ts":-3}],"fps":4,"durationMs":1,"bytes":2,"truncated":false,"notes":[]})"},
      {R"({"frames":[],"durationMs":0,"bytes":0})", "error: missing field `fps`"},
      {R"({"frames":[{"file":"f"}],"fps":4,"durationMs":0,"bytes":0})", "error: missing field `ts`"},
      {R"({"frames":[],"fps":4,"durationMs":0,"bytes":0,"truncated":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"frames":[],"fps":4,"durationMs":0,"bytes":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"frames":[],"fps":4.5,"durationMs":0,"bytes":0})",
       "error: invalid type: floating point `4.5`, expected u64"},
  });
}

// A report.json with only the required keys, in a form tests edit by replacing text.
const std::string kMinimal = R"({
  "version": 1,
  "id": "20261104-153012-login",
  "name": "Login",
  "status": "running",
  "startedAt": 1767225600000,
  "durationMs": 0,
  "continueOnFailure": false,
  "record": "steps",
  "totals": {"steps": 0, "passed": 0, "failed": 0, "assertions": 0, "assertionsFailed": 0, "screenshots": 0},
  "steps": [],
  "scriptRunId": "a1b2c3d4"
})";

// Replaces the first match only. If the text to replace is gone, the result starts with "<" and is
// not JSON, so a case whose edit no longer fits kMinimal fails instead of testing the unedited
// text.
std::string edit(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos) return "<" + from + " not in the text>";
  return text.replace(at, from.size(), to);
}

std::string nest(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ReadReport, Cases) {
  struct ReportCase {
    const char* name;
    // An absent "summary" or "stopped" is fine but a null one is not; "endedAt" may be either. The
    // version is held only to the range of 32 bits, so 0 and 2 are read. An integer too large for
    // 64 bits arrives as a floating-point number, hence its type error.
    std::string text;
    std::string want;  // "ok" or the failure text
  } cases[] = {
      {"only the required keys", kMinimal, "ok"},
      {"missing scriptRunId",
       edit(kMinimal, R"(,
  "scriptRunId": "a1b2c3d4")",
            ""),
       "missing field `scriptRunId` at line 12 column 1"},
      {"missing steps",
       edit(kMinimal, R"(
  "steps": [],)",
            ""),
       "missing field `steps` at line 12 column 1"},
      {"missing version and steps: the first in table order",
       edit(edit(kMinimal, R"(
  "steps": [],)",
                 ""),
            R"("version": 1,)", ""),
       "missing field `version` at line 12 column 1"},
      {"a key differing in case is another key", edit(kMinimal, R"("version")", R"("Version")"),
       "missing field `version` at line 13 column 1"},
      {"unknown keys with any values",
       edit(kMinimal, R"("version": 1,)", R"("version": 1, "x": {"y": [null]}, "x": 2,)"), "ok"},
      {"a known key twice", edit(kMinimal, R"("name": "Login",)", R"("name": "Login", "name": "Login",)"),
       "duplicate field `name` at line 4 column 34"},
      {"endedAt null", edit(kMinimal, R"("durationMs": 0,)", R"("endedAt": null, "durationMs": 0,)"), "ok"},
      {"summary null", edit(kMinimal, R"("durationMs": 0,)", R"("summary": null, "durationMs": 0,)"),
       "invalid type: null, expected a string at line 7 column 17"},
      {"stopped null", edit(kMinimal, R"("durationMs": 0,)", R"("stopped": null, "durationMs": 0,)"),
       "invalid type: null, expected a boolean at line 7 column 17"},
      {"version 0", edit(kMinimal, R"("version": 1)", R"("version": 0)"), "ok"},
      {"version 2", edit(kMinimal, R"("version": 1)", R"("version": 2)"), "ok"},
      {"version -1", edit(kMinimal, R"("version": 1)", R"("version": -1)"),
       "invalid value: integer `-1`, expected u32 at line 2 column 15"},
      {"version 4294967296", edit(kMinimal, R"("version": 1)", R"("version": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 2 column 23"},
      {"record never", edit(kMinimal, R"("record": "steps")", R"("record": "never")"),
       "unknown variant `never`, expected one of `off`, `steps`, `actions`, `video` at line 9 column 19"},
      {"record video", edit(kMinimal, R"("record": "steps")", R"("record": "video")"), "ok"},
      {"durationMs -5", edit(kMinimal, R"("durationMs": 0)", R"("durationMs": -5)"),
       "invalid value: integer `-5`, expected u64 at line 7 column 18"},
      {"durationMs 5.5", edit(kMinimal, R"("durationMs": 0)", R"("durationMs": 5.5)"),
       "invalid type: floating point `5.5`, expected u64 at line 7 column 19"},
      {"durationMs beyond 64 bits", edit(kMinimal, R"("durationMs": 0)", R"("durationMs": 18446744073709551616)"),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 7 column 36"},
      {"totals lacking one count", edit(kMinimal, R"(, "screenshots": 0})", "}"),
       "missing field `screenshots` at line 10 column 90"},
      {"point 640 in a step",
       edit(kMinimal, R"("steps": [])",
            R"("steps": [{"index":1,"name":"a","status":"passed","startedAt":1,"endedAt":2,"durationMs":1,)"
            R"("actions":[{"tool":"click","ok":true,"ms":1,"point":{"x":640,"y":2,"vw":3,"vh":4}}]}])"),
       "ok"},
      {"line feed and blanks after the object", kMinimal + "\n  \r\n\t", "ok"},
      {"anything else after the object", kMinimal + "\n x", "trailing characters at line 14 column 2"},
      {"an array in place of the object", "[1]", "invalid type: sequence, expected struct Report at line 1 column 3"},
      {"127 levels", edit(kMinimal, R"("version": 1,)", R"("version": 1, "deep": )" + nest(126) + ","), "ok"},
      {"128 levels", edit(kMinimal, R"("version": 1,)", R"("version": 1, "deep": )" + nest(127) + ","),
       "recursion limit exceeded at line 2 column 151"},
      {"not JSON", "{\"version\": 1,", "EOF while parsing an object at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto got = read_report_text(c.text);
    EXPECT_EQ(got ? std::string("ok") : got.error(), c.want) << c.name;
  }

  // The keys missing from kMinimal must come out as defaults, with the end time left empty rather
  // than zero.
  auto minimal = read_report_text(kMinimal);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->summary, "");
  EXPECT_TRUE(minimal->assertions.empty());
  EXPECT_FALSE(minimal->stopped);
  EXPECT_TRUE(minimal->performance.empty());
  EXPECT_FALSE(minimal->ended_at);
  EXPECT_EQ(minimal->record, RecordMode::steps);
  // Written back: the defaults appear, the absent keys do not.
  EXPECT_EQ(base::json::dump(to_json(*minimal)),
            R"({"version":1,"id":"20261104-153012-login","name":"Login","status":"running","startedAt":1767225600000,)"
            R"("durationMs":0,"continueOnFailure":false,"record":"steps","totals":{"steps":0,"passed":0,"failed":0,)"
            R"("assertions":0,"assertionsFailed":0,"screenshots":0},"summary":"","assertions":[],"steps":[],)"
            R"("scriptRunId":"a1b2c3d4"})");
}

// The synonyms "never" and "always" belong to parse() alone: a report whose "record" is "never" is
// refused by the reader. Blanks are not trimmed and case is not folded.
TEST(RecordMode, ParseTakesExactTextsAndTwoSynonyms) {
  struct {
    const char* text;
    std::optional<RecordMode> want;
  } cases[] = {{"off", RecordMode::off},
               {"never", RecordMode::off},
               {"steps", RecordMode::steps},
               {"always", RecordMode::steps},
               {"actions", RecordMode::actions},
               {"video", RecordMode::video},
               {" video", std::nullopt},
               {"video ", std::nullopt},
               {"VIDEO", std::nullopt},
               {"Steps", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    auto got = RecordMode::parse(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    // Only compares values when both exist; a mismatch of presence has already been reported
    // above.
    if (got && c.want) {
      EXPECT_EQ(got->value, c.want->value) << c.text;
    }
  }
}

// The writer's own text equals the library's indented dump for every kind of value.
TEST(PrettyText, EqualsTheLibrarysDump) {
  // One string for each way UTF-8 can be broken: a byte that never occurs, a sequence cut short, a
  // surrogate, an overlong form, and a code point above U+10FFFF.
  const std::string invalid[] = {std::string("a\xff b"), std::string("\xe2\x82"), std::string("\xed\xa0\x80x"),
                                 std::string("\xc0\xafz"), std::string("ok \xf4\x90\x80\x80")};
  // The numbers include the largest unsigned and smallest signed 64-bit integers, a negative zero
  // and a value below the normal range of a double. The string with a NUL needs its explicit
  // length, or it would end at that character.
  std::vector<Json> cases = {
      Json::parse(R"({})"),
      Json::parse(R"([])"),
      Json::parse(R"({"a":{},"b":[],"c":[{}],"d":[[1,[2]],{"e":{"f":null}}]})"),
      Json::parse(R"([true,false,null,0,-1,18446744073709551615,-9223372036854775808])"),
      Json::parse(R"([0.0,-0.0,1.5,1e-7,1e300,123456789012.25,0.1,2.5e-320,640.0])"),
      Json(std::string("quote \" back \\ slash / \b\f\n\r\t \x01\x1f\x7f ü ✓ 🙂 \u2028")),
      Json(std::string("nul \0 inside", 13)),
  };
  for (const auto& text : invalid) {
    cases.push_back(Json(text));
    Json o = Json::object();
    o[text] = text;  // keys are escaped the same way
    cases.push_back(o);
  }
  // JSON text has no notation for these two, so they are added as values; the library writes both
  // as null.
  Json floats = Json::array();
  floats.push_back(std::nan(""));
  floats.push_back(INFINITY);
  cases.push_back(floats);
  // The library's dump replaces invalid bytes instead of throwing, and pretty_text() must do the
  // same. On failure the value is shown in ASCII only, so odd bytes stay legible.
  for (const auto& v : cases)
    EXPECT_EQ(pretty_text(v), v.dump(2, ' ', false, Json::error_handler_t::replace)) << v.dump(-1, ' ', true,
                                                                                             Json::error_handler_t::replace);
}

TEST(ReportText, WriteReadWriteIsByteIdentical) {
  auto report = report_fixture::rich();
  std::string text = report_text(report);
  auto back = read_report_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, report);
  EXPECT_EQ(report_text(*back), text);
  // The text ends at the closing brace without a line feed, which the comparison with Python's
  // output below relies on.
  EXPECT_NE(text.back(), '\n');
  // The value form reads back the same record.
  auto from_value = from_json<Report>(to_json(report));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, report);
  // A point's whole numbers keep their fraction; texts beyond ASCII stay UTF-8.
  EXPECT_NE(text.find(R"("x": 640.0,)"), std::string::npos);
  EXPECT_NE(text.find("\"vw\": 1280.0"), std::string::npos);
  EXPECT_NE(text.find("ü ✓ 🙂"), std::string::npos);
}

// Only the id, name and script run id are set, so the other values shown are defaults. The summary
// and both lists are written although empty, while unset keys such as "endedAt" or "error" do not
// appear.
TEST(ReportText, AnEmptyRunKeepsItsListsAndLeavesOutTheRest) {
  Report r;
  r.id = "20261104-153012-x";
  r.name = "x";
  r.script_run_id = "r";
  EXPECT_EQ(report_text(r), R"({
  "version": 1,
  "id": "20261104-153012-x",
  "name": "x",
  "status": "running",
  "startedAt": 0,
  "durationMs": 0,
  "continueOnFailure": false,
  "record": "steps",
  "totals": {
    "steps": 0,
    "passed": 0,
    "failed": 0,
    "assertions": 0,
    "assertionsFailed": 0,
    "screenshots": 0
  },
  "summary": "",
  "assertions": [],
  "steps": [],
  "scriptRunId": "r"
})");
}

// Python's json module prints the same text from the same document, key for key.
TEST(ReportText, EqualsPythonsIndentedDump) {
  orvane_test::TempDir dir;
  auto report = report_fixture::rich();
  // The length counts the eleven characters, from control characters to the escapes with a short
  // form of their own.
  report.name += std::string("\x01\x1f\x7f\"\\/\b\f\n\r\t", 11);
  // Numbers where two writers could easily differ: a long exact fraction, one large enough for an
  // exponent, and a zero whose sign must survive.
  report.steps[0].actions[0].point->x = 123456789.125;
  report.steps[0].actions[0].point->y = 1e21;
  report.steps[0].actions[0].point->vw = -0.0;
  std::string text = report_text(report);
  std::ofstream(dir.path / "report.json", std::ios::binary) << text;
  // Python's dictionaries keep the order in which keys were read, so the dump repeats the order of
  // the file, and any difference lies in spacing, escapes or number format.
  std::string command =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "sys.stdout.write(json.dumps(d, indent=2, ensure_ascii=False))' " +
      (dir.path / "report.json").string() + " > " + (dir.path / "python.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir.path / "python.json", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string python((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(python, text);
}

}  // namespace
}  // namespace devtools::testrun
