/*
 * Builds one densely filled run report out of constants, for tests that write a report and read it
 * back. rich() is the entry point: it calls assertion() for checks that pass or fail, and
 * evidence() once for the failing step and once for the run. Calls share no state, so a test can
 * change one result of rich() and compare it with a fresh one. Texts mix non-ASCII characters,
 * quotes, backslashes and line breaks, which a writer must escape to survive the round trip.
 */
#pragma once
// Run records made in tests and benchmarks: one with every field set.
#include "devtools/testrun/records.h"

namespace report_fixture {

using namespace devtools::testrun;

inline Assertion assertion(bool pass, int64_t ts) {
  Assertion a;
  a.kind = "text";
  a.description = "heading says «Willkommen»";
  a.pass = pass;
  a.expected = "Willkommen";
  // Set for failures only, so a passing assertion keeps the default. The text holds a newline,
  // quotes, a backslash and a tab, which JSON must escape.
  if (!pass) a.actual = "Fehler:\n\"quoted\" \\ back\tslash";
  a.message = "located h1";
  a.ts = ts;
  return a;
}

inline Evidence evidence() {
  Evidence e;
  e.url = "http://127.0.0.1:8080/login?next=%2Fhome";
  e.title = "Anmeldung – Test";
  e.screenshots.push_back({"01-step1-login.png", "login", false, 48213, 1767225600123});
  NetEvidence n;
  n.total = 3;
  n.failed = 1;
  n.lines = {"POST /api/login → 500 (12.5 ms)", "GET / → 200"};
  n.failing.push_back(Json::parse(R"({"durationMs":12.5,"error":null,"method":"POST","seq":7,"status":500,
    "url":"http://127.0.0.1:8080/api/login","requestHeaders":[["content-type","application/json"]]})"));
  n.truncated = true;
  e.network = n;
  e.console.push_back({"error", "uncaught", "TypeError: x is undefined", "http://127.0.0.1:8080/app.js:3:14"});
  // U+2028 is a line separator outside ASCII. The two nullopt fields cover absent values beside
  // the full entry above.
  e.console.push_back({"warn", std::nullopt, "deprecated \u2028 API", std::nullopt});
  e.errors.push_back({"00ff00ff00ff00ff", "exception", 2, "x is undefined", "app.js:3:14", "click \"Sign in\""});
  e.error_details.push_back(Json::parse(R"({"group":{"count":2,"id":"00ff00ff00ff00ff"},"samples":[]})"));
  // The j delimiter is needed because the text contains a closing parenthesis followed by a quote,
  // which would end a plain raw string early.
  e.debug = Json::parse(
      R"j({"errorIds":["00ff00ff00ff00ff"],"next":["errors({tabId: \"t1\", sinceSeq: 4})"],"tabId":"t1"})j");
  e.notes = {"console: the console tool group is off"};
  return e;
}

inline Report rich() {
  Report r;
  r.id = "20261104-153012-login";
  r.name = "Login works — ü ✓ 🙂";
  r.status = Status::failed;
  r.started_at = 1767225600000;
  r.ended_at = 1767225612345;
  r.duration_ms = 12345;
  r.tab_id = "t1";
  r.continue_on_failure = true;
  r.record = RecordMode::video;
  r.totals = {2, 1, 1, 3, 1, 2};
  // The write test relies on this not starting with "### Test «", the opening it expects of the
  // summary that write_report builds itself.
  r.summary = "## Login works\n\n| step | status |\n|---|---|\n";
  r.error = "stopped by the user";
  r.failed_assertion = assertion(false, 1767225612000);
  r.assertions.push_back(assertion(true, 1767225600500));
  Step one;
  one.index = 1;
  one.name = "open the page";
  one.status = Status::passed;
  one.started_at = 1767225600100;
  one.ended_at = 1767225601100;
  one.duration_ms = 1000;
  Action click;
  click.tool = "click";
  click.target = "button \"Sign in\"";
  click.ok = true;
  click.ms = 42;
  click.ts = 1767225600200;
  click.caption = "click «Sign in»";
  click.point = Point{640.0, 400.5, 1280.0, 800.0, 120.0, 32.0, 580.0, 384.25};
  click.shot = "02-step1.png";
  click.navigated = true;
  one.actions.push_back(click);
  Action type;
  type.tool = "type";
  type.target = "textbox \"Password\"";
  type.detail = "••••••";
  type.ok = false;
  type.error = "element not found";
  type.ms = 5000;
  // 0.1 has no exact binary form and 1e-7 is tiny, so both must be written with enough digits to
  // read back equal.
  type.point = Point{0.1, 1e-7, 1280, 800, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  one.actions.push_back(type);
  one.assertions.push_back(assertion(true, 1767225600900));
  r.steps.push_back(one);
  Step two;
  two.index = 2;
  two.name = "step 2";
  two.status = Status::failed;
  two.started_at = 1767225601200;
  two.ended_at = 1767225612000;
  two.duration_ms = 10800;
  two.error = "Error: expect.text failed\n  at line 3";
  two.failed_assertion = assertion(false, 1767225611000);
  // Must follow the assignment above, since it dereferences that optional.
  two.assertions.push_back(*two.failed_assertion);
  two.evidence = evidence();
  r.steps.push_back(two);
  r.evidence = evidence();
  Video v;
  v.file = "recording.png";
  v.mp4 = "recording.mp4";
  v.frames = {{"frames/000001.png", 1767225600250}, {"frames/000002.png", -5}};
  v.fps = 4;
  v.duration_ms = 12000;
  // The largest uint64_t, 2^64 - 1: passing through a signed integer or a double would change it.
  v.bytes = 18446744073709551615ull;
  v.truncated = true;
  v.notes = {"1 frames skipped (different size)"};
  r.video = v;
  r.script_run_id = "a1b2c3d4";
  r.client = "claude-code";
  r.test_id = "login";
  r.ticket = "SHOP-12";
  r.env = "staging";
  r.stopped = true;
  r.performance.push_back(Json::parse(R"({"lcp":1234.5,"ts":1767225601000,"url":"http://127.0.0.1:8080/"})"));
  return r;
}

}  // namespace report_fixture
