/*
 * Checks what becomes of a run's report as the run closes: secrets are masked in its texts, its
 * status, counts and duration are settled, and it is rendered as a brief, JSON and Markdown. Most
 * tests loop over a table and stream the row's name or input into the expectation, so a failure
 * tells which row broke. Steps with chosen counts come from step(); fuller records come from
 * report_fixture. Rendered output is mostly compared whole, so a change of wording, key order or
 * blank lines fails here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "devtools/testrun/mask.h"
#include "devtools/testrun/runs.h"
#include "test_util.h"
#include "testrun/report_fixture.h"

namespace devtools::testrun {
namespace {

// A std::string, so that expected texts can be joined to literals with +.
const std::string M(kMask);

// The two orders of "abc" and "abcdef" must give the same text: masking the short one first would
// turn "xabcdefy" into the mask followed by "def". The length limit counts characters, not bytes:
// "ü€" is five bytes but two characters and stays, while "üüü" is masked. With no secrets given,
// text shaped like a bearer token is still masked.
TEST(Scrub, Cases) {
  struct {
    const char* name;
    std::vector<std::string> secrets;
    std::string text, want;
  } cases[] = {
      {"every occurrence", {"hunter2x"}, "a hunter2x b hunter2x", "a " + M + " b " + M},
      {"one inside another, either order", {"abc", "abcdef"}, "xabcdefy abc", "x" + M + "y " + M},
      {"one inside another, reversed", {"abcdef", "abc"}, "xabcdefy abc", "x" + M + "y " + M},
      {"two characters stay", {"ab"}, "xaby", "xaby"},
      {"three characters counted as characters", {"üüü", "ü€"}, "[üüü] [ü€]", "[" + M + "] [ü€]"},
      {"absent secret", {"nothere"}, "plain text", "plain text"},
      {"no secrets: token shapes only",
       {},
       "Authorization: Bearer abcdefgh12345678",
       "Authorization: Bearer [redacted]"},
      {"percent-encoded, both cases and plus",
       {"p@ss w+rd"},
       "a=p%40ss%20w%2Brd&b=p%40ss+w%2brd",
       "a=" + M + "&b=" + M},
      {"JSON-escaped",
       {"say \"hi\" ü"},
       R"({"a":"say \"hi\" \u00fc","b":"say \"hi\" ü"})",
       "{\"a\":\"" + M + "\",\"b\":\"" + M + "\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.text, c.secrets), c.want) << c.name;
}

// Python writes the secret in every form a page or a client may echo it; none survives.
TEST(Scrub, NoEchoedFormSurvives) {
  // The secret holds something for each encoder to change: "@", "+" and blanks for
  // percent-encoding, quotes for JSON, and "ü" for both.
  const std::string secret = "p@ss w+rd \"ü\"9";
  // Base64 works in groups of three bytes, so the same secret encodes differently depending on
  // what precedes it. The pads of 0, 1, 2 and 5 bytes cover all three alignments. That gives 8
  // textual forms plus 4 pads × 4 tails × 2 alphabets, 40 in all.
  const char* script = R"(
import base64, json, sys, urllib.parse
s = sys.argv[1]
b = s.encode()
forms = [s, urllib.parse.quote(s, safe=''), urllib.parse.quote(s, safe='').lower(), urllib.parse.quote_plus(s, safe=''),
         urllib.parse.quote(s, safe="!'()*"), json.dumps(s)[1:-1], json.dumps(s, ensure_ascii=False)[1:-1],
         json.dumps(s).replace('u00fc', 'u00FC')[1:-1]]
for pad in [b'', b'u', b'us', b'user:']:
    for tail in [b'', b'!', b'!!', b'!!!']:
        forms.append(base64.b64encode(pad + b + tail).decode())
        forms.append(base64.urlsafe_b64encode(pad + b + tail).decode().rstrip('='))
print(json.dumps(forms))
)";
  orvane_test::TempDir dir;
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the shell reads them.
  std::ofstream(dir.path / "forms.py") << script;
  std::ofstream(dir.path / "secret") << secret;
  // Reading the secret through a quoted $(cat ...) keeps its quotes and blanks out of the shell's
  // parsing and passes it as one argument.
  std::string command =
      "python3 " + (dir.path / "forms.py").string() + " \"$(cat " + (dir.path / "secret").string() + ")\"";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  auto forms = base::json::parse(out);
  ASSERT_TRUE(forms) << out;
  // A short list would let the loop below pass after checking little.
  ASSERT_GT(forms->size(), 30u);
  for (const auto& f : *forms) {
    std::string echoed = f.get<std::string>();
    // Brackets keep the form away from the edges of the text. The mask must also be present, so
    // merely dropping the text would not pass.
    std::string masked = scrub("<<" + echoed + ">>", {secret, "other"});
    EXPECT_EQ(masked.find(echoed), std::string::npos) << echoed << " -> " << masked;
    EXPECT_NE(masked.find(M), std::string::npos) << echoed << " -> " << masked;
  }
}

// Matching reaches inside words: "Shipping" contains the letters "pin" and "Footprint" the letters
// "otp", and both rows expect true. Capital accented letters match too, and an empty label names
// nothing.
TEST(NamesASecret, Labels) {
  struct {
    const char* label;
    bool secret;
  } cases[] = {{"Contraseña", true}, {"One-time code", true}, {"Card number", true}, {"Shipping address", true},
               {"PIN", true},        {"Footprint", true},     {"Passport", true},    {"CÓDIGO DE VERIFICACIÓN", true},
               {"API token", true},  {"Email", false},        {"User name", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(names_a_secret(c.label), c.secret) << c.label;
}

// Adds one more action than action_shots, and that last one has no shot, so counting actions
// instead of their shots gives a wrong total. For example, shots 2 and action_shots 1 make two
// actions and three screenshots.
Step step(uint64_t index, Status status, std::vector<bool> assertions, size_t shots = 0, size_t action_shots = 0) {
  Step s;
  s.index = index;
  s.name = "step " + std::to_string(index);
  s.status = status;
  for (bool pass : assertions) s.assertions.push_back(report_fixture::assertion(pass, 1));
  for (size_t i = 0; i < shots; ++i) s.evidence.screenshots.push_back({"f.png", "final", true, 1, 1});
  for (size_t i = 0; i < action_shots + 1; ++i) {
    Action a;
    a.tool = "click";
    if (i < action_shots) a.shot = "a.png";
    s.actions.push_back(a);
  }
  return s;
}

// A failed step, a failed run-level assertion or an error fails the run. A failed assertion inside
// a passed step is counted but leaves the run passed. A running step adds to the steps but to
// neither passed nor failed, hence {2, 0, 1, 1, 0, 3}: two steps, one failed, one assertion, three
// screenshots.
TEST(Finish, StatusAndCounts) {
  struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> run_assertions;
    bool error;
    int64_t end;
    Status status;
    Summary totals;
    uint64_t duration;
  } cases[] = {
      {"one passed step", {step(1, Status::passed, {})}, {}, false, 1500, Status::passed, {1, 1, 0, 0, 0, 0}, 500},
      {"a failed run-level assertion",
       {step(1, Status::passed, {})},
       {false},
       false,
       1500,
       Status::failed,
       {1, 1, 0, 1, 1, 0},
       500},
      {"a failed assertion inside a passed step",
       {step(1, Status::passed, {true, false})},
       {},
       false,
       1500,
       Status::passed,
       {1, 1, 0, 2, 1, 0},
       500},
      {"an error outside the steps", {}, {}, true, 1000, Status::failed, {0, 0, 0, 0, 0, 0}, 0},
      {"a failed step and a running one",
       {step(1, Status::failed, {}, 2, 1), step(2, Status::running, {true})},
       {},
       false,
       2000,
       Status::failed,
       {2, 0, 1, 1, 0, 3},
       1000},
      {"an end before the start", {}, {}, false, 10, Status::passed, {0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    Report r;
    // With this start, an end of 1500 gives 500 ms. An end of 10 gives 0, since the unsigned
    // duration cannot hold a negative difference, yet ended_at still keeps the 10.
    r.started_at = 1000;
    r.steps = c.steps;
    for (bool pass : c.run_assertions) r.assertions.push_back(report_fixture::assertion(pass, 1));
    if (c.error) r.error = "boom";
    r.finish(c.end);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.totals, c.totals) << c.name;
    EXPECT_EQ(r.duration_ms, c.duration) << c.name;
    EXPECT_EQ(r.ended_at, c.end) << c.name;
  }
  // Screenshots in the run's own evidence count as well as those in steps, and recount() works
  // without finish().
  Report with_evidence;
  with_evidence.evidence = Evidence{};
  with_evidence.evidence->screenshots.push_back({"01-test.png", "x", false, 1, 1});
  with_evidence.recount();
  EXPECT_EQ(with_evidence.totals.screenshots, 1u);
}

// "pass" is chosen as a secret because it is also the start of the status text "passed". Masking
// the status as well would make the written report unreadable, since the reader accepts only the
// known status names.
TEST(Sealed, MasksEveryTextButTheEnumerations) {
  auto report = report_fixture::rich();
  report.status = Status::passed;
  report.steps[0].status = Status::passed;
  report.steps[1].status = Status::passed;
  report.record = RecordMode::steps;
  report.name = "pass check";
  report.steps[1].name = "typed s3cr3t-pw here";
  report.steps[1].error = "Error: s3cr3t-pw rejected";
  report.steps[1].evidence.console[0].text = "login with s3cr3t-pw";
  report.steps[1].evidence.network->failing[0]["requestBody"] = R"({"password":"s3cr3t-pw"})";
  report.evidence->debug = Json::parse(R"({"b64":"dXNlcjpzM2NyM3QtcHc="})");  // "user:s3cr3t-pw"
  // Kept to show that sealed() returns a masked copy and leaves its source as it was.
  const Report original = report;

  Report sealed = report.sealed({"pass", "s3cr3t-pw"});
  EXPECT_EQ(report, original);
  EXPECT_EQ(sealed.name, M + " check");
  EXPECT_EQ(sealed.status, Status::passed);
  EXPECT_EQ(sealed.steps[1].status, Status::passed);
  EXPECT_EQ(sealed.record, RecordMode::steps);
  EXPECT_EQ(sealed.steps[1].name, "typed " + M + " here");
  EXPECT_EQ(*sealed.steps[1].error, "Error: " + M + " rejected");
  EXPECT_EQ(sealed.steps[1].evidence.console[0].text, "login with " + M);
  std::string text = report_text(sealed);
  EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos);
  EXPECT_EQ(text.find("czNjcjN0LXB3"), std::string::npos);
  // The masked record reads back and lists like any other.
  auto back = read_report_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sealed);
}

// line() cuts the name to 120 characters, while the JSON keeps all 200. The 3/3 comes from totals,
// as this report has no steps.
TEST(Brief, FieldsLineAndJson) {
  Report r;
  r.id = "20261104-153012-login";
  r.name = std::string(200, 'n');
  r.status = Status::passed;
  r.started_at = 5;
  r.duration_ms = 1234;
  r.totals = {3, 3, 0, 0, 0, 0};
  r.summary = "md";
  auto b = r.brief("/runs/20261104-153012-login");
  EXPECT_EQ(b.line(), "20261104-153012-login passed 3/3 1234ms " + std::string(120, 'n'));
  EXPECT_EQ(base::json::dump(b.to_json()),
            R"({"id":"20261104-153012-login","name":")" + r.name +
                R"(","status":"passed","startedAt":5,"durationMs":1234,"totals":{"steps":3,"passed":3,"failed":0,)"
                R"("assertions":0,"assertionsFailed":0,"screenshots":0},"summary":"md",)"
                R"("dir":"/runs/20261104-153012-login","reportHtml":"/runs/20261104-153012-login/report.html",)"
                R"("reportJson":"/runs/20261104-153012-login/report.json"})");
  // Optional keys appear only once set, between the summary and the paths; the dump above has none
  // of them.
  r.error = "e";
  r.stopped = true;
  r.test_id = "t";
  auto stopped = base::json::dump(r.brief("/r").to_json());
  EXPECT_NE(stopped.find(R"("summary":"md","error":"e","testId":"t","stopped":true,"dir":"/r")"), std::string::npos);
}

// Milliseconds are rounded down to the second, also before 1970: -1 gives 23:59:59 of the day
// before, not 00:00:00. The other rows cover the leap day of 2000 and a year that needs padding to
// four digits.
TEST(UtcString, Instants) {
  struct {
    int64_t ms;
    const char* want;
  } cases[] = {{0, "1970-01-01 00:00:00 UTC"},
               {-1, "1969-12-31 23:59:59 UTC"},
               {1767225600000, "2026-01-01 00:00:00 UTC"},
               {951782400000, "2000-02-29 00:00:00 UTC"},
               {-62135596800000, "0001-01-01 00:00:00 UTC"},
               {1699999999999, "2023-11-14 22:13:19 UTC"}};
  for (const auto& c : cases) EXPECT_EQ(utc_string(c.ms), c.want) << c.ms;
}

// Line breaks in the name become blanks and bars are escaped, so it cannot break the heading or a
// table. 12345 ms prints as 12.3 s, and the 500-character error is cut to 160. The page address,
// failed request and exception under "First failure" come from the failed step's evidence.
TEST(Markdown, Summary) {
  Report r;
  r.id = "20261104-153012-login";
  r.name = "Login | flow\nnew";
  r.status = Status::failed;
  r.duration_ms = 12345;
  r.totals = {2, 1, 1, 1, 1, 0};
  Step ok = step(1, Status::passed, {});
  ok.name = "open";
  ok.duration_ms = 1000;
  Step bad = step(2, Status::failed, {});
  bad.name = "sign in";
  bad.duration_ms = 2500;
  bad.failed_assertion = report_fixture::assertion(false, 1);
  bad.failed_assertion->actual = "Fehler";
  bad.evidence = report_fixture::evidence();
  r.steps = {ok, bad};
  r.error = std::string(500, 'e');
  r.video = Video{};
  r.video->file = "recording.png";
  r.test_id = "login";
  r.env = "staging";
  r.ticket = "SHOP-12";
  r.stopped = true;
  EXPECT_EQ(r.markdown("/runs/x"),
            "### Test «Login \\| flow new»: FAILED (1/2 steps, 12.3 s)\n\n"
            "| # | Step | Status | Duration | Detail |\n|---|---|---|---|---|\n"
            "| 1 | open | ok | 1.0 s |  |\n"
            "| 2 | sign in | **failed** | 2.5 s | expect.text: heading says «Willkommen» (actual: Fehler) |\n\n"
            "**Error outside the steps:** " +
                std::string(160, 'e') +
                "\n\n"
                "**First failure:** step 2 «sign in» at `http://127.0.0.1:8080/login?next=%2Fhome`\n"
                "- failed request: `POST /api/login → 500 (12.5 ms)`\n"
                "- error `00ff00ff00ff00ff` exception ×2: x is undefined\n\n"
                "- Report: `/runs/x/report.html`\n"
                "- Recording: `/runs/x/recording.png`\n"
                "- Saved test: `login` (env `staging`)\n"
                "- Ticket: SHOP-12\n"
                "- Stopped by the user\n"
                "- Id: `20261104-153012-login` (test_run_get)\n");
  // With nothing set, the table and each optional line vanish, leaving the heading, the report
  // path and the id.
  Report empty;
  empty.id = "20261104-153012-x";
  empty.name = "x";
  EXPECT_EQ(empty.markdown("/r"),
            "### Test «x»: RUNNING (0/0 steps, 0.0 s)\n\n- Report: `/r/report.html`\n"
            "- Id: `20261104-153012-x` (test_run_get)\n");
}

// The status decides first: a pending vital prints a dash even with a value of 40, and an
// unsupported one prints n/a. Times below 1000 ms print as whole milliseconds (999.4 gives 999 ms)
// and from 1000 on as seconds. CLS has no unit, so 1500 stays 1500.000.
TEST(VitalCell, Texts) {
  using perf::MetricStatus;
  using perf::Rating;
  using perf::VitalName;
  struct {
    VitalName kind;
    perf::Vital vital;
    const char* want;
  } cases[] = {
      {VitalName::Lcp, {MetricStatus::Measured, 2480, Rating::Good}, "2.48 s (good)"},
      {VitalName::Ttfb, {MetricStatus::Measured, 120.4, std::nullopt}, "120 ms"},
      {VitalName::Ttfb, {MetricStatus::Measured, 999.4, Rating::NeedsImprovement}, "999 ms (needs improvement)"},
      {VitalName::Fcp, {MetricStatus::Measured, 1000, Rating::Poor}, "1.00 s (poor)"},
      {VitalName::Cls, {MetricStatus::Measured, 0.05, Rating::Good}, "0.050 (good)"},
      {VitalName::Cls, {MetricStatus::Measured, 1500, std::nullopt}, "1500.000"},
      {VitalName::Inp, {MetricStatus::Pending, std::nullopt, std::nullopt}, "\u2014"},
      {VitalName::Inp, {MetricStatus::Pending, 40, Rating::Good}, "\u2014"},
      {VitalName::Lcp, {MetricStatus::Measured, std::nullopt, Rating::Good}, "\u2014"},
      {VitalName::Fcp, {MetricStatus::Unsupported, 5, Rating::Good}, "n/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(vital_cell(c.kind, c.vital), c.want) << c.want;
}

TEST(Markdown, PerformanceBlock) {
  // The record is returned as JSON because the report stores performance in that form. INP is left
  // unset and must print as a dash.
  auto record = [](std::string url, std::optional<double> load) {
    perf::PerfRecord p;
    p.nav_id = 2;
    p.url = std::move(url);
    p.vitals.ttfb = {perf::MetricStatus::Measured, 120.4, std::nullopt};
    p.vitals.fcp = {perf::MetricStatus::Unsupported, std::nullopt, std::nullopt};
    p.vitals.lcp = {perf::MetricStatus::Measured, 2480, perf::Rating::Good};
    p.vitals.cls = {perf::MetricStatus::Measured, 0.05, perf::Rating::Good};
    if (load) {
      p.navigation = perf::NavTiming{};
      p.navigation->load_ms = load;
    } else {
      p.navigation = perf::NavTiming{};  // timing without a load time yet
    }
    return perf::to_json(p);
  };
  const std::string header =
      "#### Performance per navigation\n\n| navId | Page | TTFB | FCP | LCP | CLS | INP | Load |\n"
      "|---|---|---|---|---|---|---|---|\n";
  const std::string footer =
      "\n_n/a: not measured by WebKit; \u2014: not observed yet (INP needs an interaction)._\n\n";
  const std::string vitals = "120 ms | n/a | 2.48 s (good) | 0.050 (good) | \u2014";
  struct {
    const char* name;
    std::vector<Json> records;
    std::string block;
  } cases[] = {
      {"no records, no block", {}, ""},
      {"the path of the URL and the load time",
       {record("http://127.0.0.1:8080/shop/list?q=1#x", 812.4), record("https://h/", 2510)},
       header + "| 2 | `/shop/list` | " + vitals + " | 812 ms |\n| 2 | `/` | " + vitals + " | 2.51 s |\n" + footer},
      {"no load time, an unparsable URL kept whole with its bar escaped",
       {record("not a url | really", std::nullopt)},
       header + "| 2 | `not a url \\| really` | " + vitals + " | \u2014 |\n" + footer},
      {"a long path cut to 80 characters",
       {record("http://h/" + std::string(100, 'p'), 5)},
       header + "| 2 | `/" + std::string(79, 'p') + "` | " + vitals + " | 5 ms |\n" + footer},
  };
  // The page cell holds only the path, without query or fragment. It is cut to 80 characters
  // including the slash, hence 79 letters out of 100.
  for (const auto& c : cases) {
    Report r;
    r.id = "20261104-153012-x";
    r.name = "x";
    r.performance = c.records;
    EXPECT_EQ(r.markdown("/r"), "### Test «x»: RUNNING (0/0 steps, 0.0 s)\n\n" + c.block +
                                    "- Report: `/r/report.html`\n- Id: `20261104-153012-x` (test_run_get)\n")
        << c.name;
  }
}

}  // namespace
}  // namespace devtools::testrun
