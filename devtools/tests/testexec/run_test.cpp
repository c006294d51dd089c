// Recorded test runs over the fake host: the test operations one by one,
// and whole scripts in real workers that leave a run folder behind.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../apng/png_fixture.h"
#include "../dispatch/fixture.h"
#include "devtools/hub/hub.h"
#include "devtools/server/audit.h"
#include "devtools/server/script_job.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/storage.h"

namespace orvane_test {
namespace {

using base::json::Json;
using devtools::testrun::Status;
namespace tr = devtools::testrun;

// Gives each test its own temporary directory, an audit log and run folders inside it, and a
// session that outlives single calls. That session is what lets one op() open a run or step and a
// later op() find it still open.
struct RunFixture : DispatchFixture {
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // their declaration. The folder itself is not made here, and the refusal cases rely on it being
  // absent until a begin succeeds.
  std::filesystem::path runs = dir.path / "runs";
  RunFixture() {
    shared = srv::Shared::detached(host, std::make_shared<srv::AuditLog>(dir.path / "audit.jsonl"));
    // The settings are copied, changed and put back whole. Tests that switch a group off later
    // follow the same pattern, so a changed copy has no effect until set_settings gets it.
    devtools::policy::Settings s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    s.groups.network = true;
    s.groups.console = true;
    s.groups.screenshot = true;
    host->set_settings(s);
    host->set_test_runs_dir(runs);
    // request() feeds this hub directly, so network expectations can be tested without a browser.
    host->the_hub = std::make_shared<devtools::capture::DevHub>();
  }
  std::shared_ptr<srv::Handler> h = handler();
  std::shared_ptr<srv::TestSession> session = fresh();

  // The fixed script_run_id lets a test check that begin copies it from the session into the
  // report.
  std::shared_ptr<srv::TestSession> fresh() {
    auto s = std::make_shared<srv::TestSession>();
    s->script_run_id = "abcd0123";
    return s;
  }
  // Runs one operation to its end on the fixture's io and answers its result or refusal. Leaving
  // out tab means "t1"; passing nullopt stands for a script that was started without a tab.
  base::Result<Json> op(std::string name, Json args = Json::object(), std::optional<std::string> tab = "t1") {
    return run(io, srv::test_op(*h, session, std::move(name), std::move(args), std::move(tab)));
  }
  // Begins a run on t1 and answers its id.
  std::string begin(Json args = Json{{"name", "Login"}}) {
    // A refused begin is reported as a test failure and gives an empty id, so the caller goes on
    // instead of dereferencing an error.
    auto r = op("begin", std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : "";
  }
  // Puts one finished GET into the hub as if page t1 had made it. The drain is stamped before it
  // is ingested, because the ingest call takes it over by move.
  void request(std::string url, uint16_t status) {
    devtools::capture::PageDrain drain;
    devtools::capture::NetworkEntry e;
    e.method = "GET";
    e.url = std::move(url);
    e.status = status;
    drain.net.push_back(e);
    host->the_hub->stamp_page(drain);
    host->the_hub->ingest_page("t1", std::move(drain), srv::now_ms());
  }
  // Reads the report back from disk, not from the session, so checks made through it also prove
  // that the state was written. An unreadable report fails the test and gives a default one.
  tr::Report report(const std::string& id) {
    auto r = tr::read_report(runs, id);
    EXPECT_TRUE(r) << r.error();
    return r ? r->first : tr::Report{};
  }
  // Takes the whole path of the run_script tool and does not use the fixture's session; the run id
  // has to come from the answer or from the run folders.
  base::Result<Out> run_script(Json args) { return run(io, srv::run_script(*h, std::move(args))); }
};

// Operation names are case-sensitive, so "StepStart" is unknown while "stepStart" exists. An
// unknown name is cut to 30 characters plus an ellipsis in the message: 40 letters go in and 30
// come back.
TEST(TestOps, TurnedOffOrUnknownOperationsAreRefused) {
  RunFixture f;
  auto r = f.op("StepStart");
  EXPECT_EQ(r.error(), "unknown test operation StepStart");
  EXPECT_EQ(f.op(std::string(40, 'o')).error(), "unknown test operation " + std::string(30, 'o') + "…");
  f.begin();
  devtools::policy::Settings s = f.host->settings();
  s.groups.tests = false;
  f.host->set_settings(s);
  for (const char* name : {"begin", "end", "stepStart", "assert", "page"})
    EXPECT_EQ(f.op(name).error(),
              "test runs are turned off by the user (Orvane → Settings → Developer: scripts and tests)")
        << name;
  // The list above includes "end", so this shows that a refused operation does not touch the open
  // run.
  EXPECT_TRUE(f.session->run.has_value());
}

// A blank name becomes "test", while " a " keeps its spaces. A name of 130 letters is cut to 120
// plus an ellipsis. For record, "always" and a number both give steps, "never" gives off, and the
// unknown word "all" is refused. Arguments that are not an object count as empty.
TEST(TestOps, BeginChecksItsArguments) {
  struct Case {
    Json args;
    // The tab of the script call, as opposed to a tabId inside args. With nullopt the run still
    // begins, and its report has no tab.
    std::optional<std::string> call_tab;
    std::string refusal;  // empty: begins
    std::string name;
    tr::RecordMode record = tr::RecordMode::steps;
  } cases[] = {
      {Json{{"name", "   "}}, "t1", "", "test"},
      {Json{{"name", std::string(130, 'n')}}, "t1", "", std::string(120, 'n') + "…"},
      {Json{{"name", " a "}, {"record", "always"}}, "t1", "", " a "},
      {Json{{"record", "never"}}, "t1", "", "test", tr::RecordMode::off},
      {Json{{"record", 7}}, "t1", "", "test"},
      {Json{{"record", "all"}}, "t1", "record must be 'off', 'steps', 'actions' or 'video'", ""},
      {Json{{"tabId", "nope"}}, "t1", "tab nope does not exist or is not shared with AI", ""},
      {Json::object(), std::nullopt, "", "test"},
      {Json("not an object"), "t1", "", "test"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, since a successful begin leaves its run open and the session
    // would refuse the next one.
    RunFixture f;
    auto r = f.op("begin", c.args, c.call_tab);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.error(), c.refusal) << c.args;
      // A refused begin must leave nothing behind, neither a run in the session nor the runs
      // folder on disk.
      EXPECT_FALSE(f.session->run);
      EXPECT_FALSE(std::filesystem::exists(f.runs)) << c.args;
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::string id = (*r)["id"];
    EXPECT_EQ((*r)["dir"], (f.runs / id).string());
    tr::Report rep = f.report(id);
    EXPECT_EQ(rep.name, c.name) << c.args;
    EXPECT_EQ(rep.record, c.record) << c.args;
    // The report is already on disk with status running before any step, so a run that is cut
    // short still has a folder that can be read.
    EXPECT_EQ(rep.status, Status::running);
    EXPECT_EQ(rep.tab_id, c.call_tab);
    EXPECT_EQ(rep.script_run_id, "abcd0123");
    // The run of this case was never ended, which is what makes the second begin a nested one.
    EXPECT_EQ(f.op("begin").error(), "a test is already running: orvane.test cannot be nested");
  }
}

// The limit counts runs begun in a session, not runs open at once: all ten are closed here and the
// eleventh is still refused.
TEST(TestOps, ARunPerBeginUpToTen) {
  RunFixture f;
  for (int i = 0; i < 10; ++i) {
    f.begin();
    auto end = f.op("end");
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ((*end)["status"], "passed");
  }
  EXPECT_EQ(f.op("begin").error(), "at most 10 test runs per run_script call");
  EXPECT_EQ(f.session->runs.size(), 10u);
  // Ending when nothing is open answers null instead of an error, unlike stepEnd, which refuses.
  EXPECT_EQ(f.op("end").value(), Json(nullptr));
}

// Walks one run through its step rules: no step outside a run, no nesting, 50 assertions in a step
// and 100 steps in a run. The order matters, as the later checks count on the four steps closed in
// the loop.
TEST(TestOps, StepsOpenCloseAndStopTheirLimits) {
  RunFixture f;
  EXPECT_EQ(f.op("stepStart").error(),
            "orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: {name}");
  EXPECT_EQ(f.op("stepEnd").error(), "no test is running");
  std::string id = f.begin();
  EXPECT_EQ(f.op("stepEnd").error(), "no step is running");
  // A blank name is accepted here and replaced by "step 1" in the report, as checked further down.
  // The index in the answer starts at 1.
  EXPECT_EQ(f.op("stepStart", Json{{"name", "  "}}).value(), (Json{{"index", 1}}));
  EXPECT_EQ(f.op("stepStart").error(), "orvane.step cannot be nested");
  // The refused nested start must not have closed or replaced the step that was already open.
  EXPECT_TRUE(f.session->run->open);
  // The fourth assertion (i = 3) fails and the rest pass. The 51st is dropped without an error: it
  // still answers null, but the report keeps 50.
  for (int i = 0; i < 51; ++i) EXPECT_EQ(f.op("assert", Json{{"kind", "k"}, {"pass", i != 3}}).value(), Json(nullptr));
  EXPECT_EQ(f.op("assert", Json{{"kind", 1}}).error(), "an assertion needs a kind");
  // How stepEnd decides the outcome. Any error text fails the step, even an empty one, while an
  // error that is a number is ignored. A failed assertion passed along with stepEnd is recorded
  // but does not fail the step by itself. A failed step asks the script to stop.
  struct End {
    Json args;
    std::string status;
    bool stop;
  } ends[] = {
      {Json::object(), "failed", true},  // the failed assertion of the step
      {Json{{"error", ""}}, "failed", true},
      {Json{{"error", 5}}, "passed", false},
      {Json{{"assertion", Json{{"kind", "url"}, {"pass", false}}}}, "passed", false},
  };
  // The first case ends the step opened above with its 51 assertions; the other three open their
  // own.
  bool first = true;
  for (const auto& e : ends) {
    if (!first) {
      ASSERT_TRUE(f.op("stepStart", Json{{"name", " s "}}));
    }
    first = false;
    auto r = f.op("stepEnd", e.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], e.status) << e.args;
    EXPECT_EQ((*r)["stop"], e.stop) << e.args;
  }
  tr::Report rep = f.report(id);
  ASSERT_EQ(rep.steps.size(), 4u);
  EXPECT_EQ(rep.steps[0].name, "step 1");
  EXPECT_EQ(rep.steps[1].name, " s ");
  // Fifty of the 51 were kept. The failing one was the fourth, so it is among them and becomes the
  // step's failed_assertion.
  EXPECT_EQ(rep.steps[0].assertions.size(), 50u);
  ASSERT_TRUE(rep.steps[0].failed_assertion);
  EXPECT_EQ(rep.steps[0].failed_assertion->kind, "k");
  // An empty error is stored as a present but empty text, whereas the numeric one below leaves the
  // field unset.
  EXPECT_EQ(rep.steps[1].error, "");
  EXPECT_FALSE(rep.steps[2].error);
  ASSERT_TRUE(rep.steps[3].failed_assertion);  // the argument's, though it does not fail the step
  EXPECT_EQ(rep.steps[3].failed_assertion->kind, "url");
  EXPECT_EQ(rep.totals.steps, 4u);
  // Counts just the 50 kept from "assert". The assertion handed to the fourth stepEnd appears as
  // failed_assertion but adds nothing to this total.
  EXPECT_EQ(rep.totals.assertions, 50u);
  // Evidence of a step: the page and an automatic screenshot in the run folder.
  EXPECT_EQ(rep.steps[0].evidence.url, "https://shop.test/");
  // Nobody asked for this picture: closing the failed step took it, as the name ending in
  // "failure" shows.
  ASSERT_EQ(rep.steps[0].evidence.screenshots.size(), 1u);
  EXPECT_EQ(rep.steps[0].evidence.screenshots[0].file, "01-step1-failure.png");
  EXPECT_TRUE(std::filesystem::exists(f.runs / id / "01-step1-failure.png"));
  // Starts at 4 because four steps are already closed, so 96 more bring the run to exactly 100.
  for (size_t i = 4; i < 100; ++i) {
    ASSERT_TRUE(f.op("stepStart"));
    ASSERT_TRUE(f.op("stepEnd"));
  }
  EXPECT_EQ(f.op("stepStart").error(), "a test run records at most 100 steps");
  auto end = f.op("end");
  ASSERT_TRUE(end) << end.error();
  // Step 2 failed as well, and the answer names the earliest failure.
  EXPECT_EQ((*end)["firstFailure"]["step"], 1);
  EXPECT_EQ((*end)["totals"]["steps"], 100);
  EXPECT_EQ(f.report(id).steps.size(), 100u);
}

// The step still gets an error, but stop is false, so the script may go on to its next step.
// Without the option the same kind of error answers stop true.
TEST(TestOps, ContinueOnFailureKeepsGoing) {
  RunFixture f;
  f.begin(Json{{"name", "x"}, {"continueOnFailure", true}});
  ASSERT_TRUE(f.op("stepStart"));
  EXPECT_EQ((*f.op("stepEnd", Json{{"error", "boom"}}))["stop"], false);
}

// An open step takes the error of "end", or a fixed text if there is none, and fails. With
// stepFailed the error is taken to belong to a step and is not repeated on the run; as no step was
// recorded in that case, the run passes. Wrapper markers are removed from error texts before they
// are stored.
TEST(TestOps, EndClosesAnOpenStepAndSettlesTheRun) {
  struct Case {
    Json end;
    bool open_step;
    std::optional<std::string> run_error, step_error;
    // Whether the run itself gets evidence. That happens for an error with no open step and for a
    // failed assertion, but not when a step was open or the assertion passed.
    bool run_evidence;
    std::string status;
  } cases[] = {
      {Json::object(), true, {}, "the test ended while this step was running", false, "failed"},
      {Json{{"error", "<<<UNTRUSTED_PAGE_CONTENT n>>>bad<<<END_UNTRUSTED_PAGE_CONTENT n>>>"}}, true, "bad", "bad",
       false, "failed"},
      {Json{{"error", "boom"}, {"stepFailed", true}}, false, {}, {}, false, "passed"},
      {Json{{"error", "boom"}}, false, "boom", {}, true, "failed"},
      {Json{{"assertion", Json{{"kind", "url"}, {"pass", false}}}}, false, {}, {}, true, "passed"},
      {Json{{"assertion", Json{{"kind", "url"}, {"pass", true}}}}, false, {}, {}, false, "passed"},
  };
  for (const auto& c : cases) {
    RunFixture f;
    std::string id = f.begin();
    if (c.open_step) {
      ASSERT_TRUE(f.op("stepStart"));
    }
    auto r = f.op("end", c.end);
    ASSERT_TRUE(r) << r.error();
    tr::Report rep = f.report(id);
    EXPECT_EQ(rep.error, c.run_error) << c.end;
    EXPECT_EQ(rep.evidence.has_value(), c.run_evidence) << c.end;
    if (c.open_step) {
      ASSERT_EQ(rep.steps.size(), 1u);
      EXPECT_EQ(rep.steps[0].error, c.step_error);
      EXPECT_EQ(rep.steps[0].status, Status::failed);
    }
    // Derived from the case's own arguments: the report should hold a failed assertion exactly
    // when one was passed with pass false. Such an assertion alone leaves the run passed.
    bool failed_assertion = c.end.contains("assertion") && !c.end["assertion"]["pass"].get<bool>();
    EXPECT_EQ(rep.failed_assertion.has_value(), failed_assertion) << c.end;
    EXPECT_EQ(tr::status_text(rep.status), c.status) << c.end;
    EXPECT_EQ((*r)["id"], id);
    EXPECT_TRUE(std::filesystem::exists(f.runs / id / "report.json"));
    // The session is free again after "end", so another begin would not count as nested.
    EXPECT_FALSE(f.session->run);
  }
}

// Requests seen before the run began do not count: the old one contains "api" but matches none of
// the first cases. A timeoutMs of 0 checks what is there without waiting.
TEST(TestOps, ExpectRequestLooksAfterTheCursor) {
  RunFixture f;
  f.request("https://shop.test/api/old", 200);
  f.begin();
  ASSERT_TRUE(f.op("stepStart"));
  // The description spells out the filter, with * for a method or address that was not given and
  // "any status" for a missing status. A status may be a number or a class such as "5xx".
  struct Case {
    Json args;
    bool pass;
    std::string description, actual, message;
  } cases[] = {
      {Json{{"timeoutMs", 0}}, false, "request * * any status", "no matching request was made", "waited 0 ms"},
      {Json{{"urlContains", "api"}, {"status", 404}, {"method", "GET"}, {"timeoutMs", 0}}, false,
       "request GET «api» status 404", "no matching request was made", "waited 0 ms"},
      {Json{{"status", "5xx"}, {"timeoutMs", 0}}, false, "request * * status 5xx", "no matching request was made",
       "waited 0 ms"},
  };
  for (const auto& c : cases) {
    auto r = f.op("expectRequest", c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["pass"], c.pass);
    EXPECT_EQ((*r)["assertion"]["description"], c.description);
    EXPECT_EQ((*r)["assertion"]["actual"], c.actual);
    EXPECT_EQ((*r)["assertion"]["message"], c.message);
  }
  // Made after the run began, so the same filter that just failed now finds it.
  f.request("https://shop.test/api/cart", 404);
  auto hit = f.op("expectRequest", Json{{"urlContains", "api"}, {"status", 404}, {"timeoutMs", 0}});
  ASSERT_TRUE(hit) << hit.error();
  EXPECT_EQ((*hit)["pass"], true);
  EXPECT_EQ((*hit)["text"], "");
  auto miss = f.op("expectRequest", Json{{"urlContains", "api"}, {"status", 500}, {"timeoutMs", 0}});
  // The near miss helps with diagnosis: the address matches but 404 is not 500, so actual names
  // the request that was seen.
  EXPECT_EQ((*miss)["assertion"]["actual"].get<std::string>().find("/api/cart") != std::string::npos, true) << *miss;
  // A malformed status is refused as a call error, not recorded as a failed expectation.
  EXPECT_FALSE(f.op("expectRequest", Json{{"status", "abc"}, {"timeoutMs", 0}}).has_value());
  // A timeout of 1500.5 is not a whole number and is ignored; the message shows that the default
  // of 5000 ms was used instead.
  auto slow = f.op("expectRequest", Json{{"urlContains", "nothing"}, {"timeoutMs", 1500.5}});
  EXPECT_EQ((*slow)["assertion"]["message"], "waited 5000 ms");
  auto end = f.op("stepEnd");
  // stepEnd gets no error here. The step fails because the missed expectations above were recorded
  // in it.
  EXPECT_EQ((*end)["status"], "failed");
}

// waitMs 0 keeps the cases quick. From ignoreStatus just 404 and 500 survive: 70000 is out of
// range and "404" is text, and both are dropped without an error. Null for kinds counts as not
// given, while a plain string or an unknown kind is refused.
TEST(TestOps, ExpectNoErrorsArguments) {
  RunFixture f;
  f.begin();
  struct Case {
    Json args;
    std::string refusal, description;
  } cases[] = {
      {Json{{"waitMs", 0}, {"kinds", "console"}}, "kinds must be an array of kind names", ""},
      {Json{{"waitMs", 0}, {"kinds", {"console", "nope"}}},
       "unknown kind: use console, exception, rejection, http, network, slow, resource", ""},
      {Json{{"waitMs", 0}, {"ignoreStatus", {404, 500, 70000, "404"}}}, "", "no new errors (ignoring status 404, 500)"},
      {Json{{"waitMs", 0}, {"kinds", nullptr}}, "", "no new errors"},
  };
  for (const auto& c : cases) {
    auto r = f.op("expectNoErrors", c.args);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["pass"], true);
    EXPECT_EQ((*r)["assertion"]["description"], c.description);
  }
  // Two of the four cases were accepted. Refused calls record no assertion, and with no step open
  // the accepted ones go to the run's own list.
  EXPECT_EQ(f.session->run->report.assertions.size(), 2u);
}

// page works outside a run as long as there is a tab. screenshot has a tab here but is refused,
// because it needs a run folder to save into.
TEST(TestOps, TabOperationsNeedATab) {
  RunFixture f;
  const std::string no_tab = "no tab: pass tabId to run_script or to orvane.test";
  for (const char* name : {"page", "expectRequest", "expectNoErrors"})
    EXPECT_EQ(f.op(name, Json::object(), std::nullopt).error(), no_tab) << name;
  EXPECT_EQ(f.op("screenshot").error(), "orvane.screenshot({name}) saves to a test run: call it inside orvane.test");
  auto page = f.op("page");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["url"], "https://shop.test/");
  f.begin();
  auto shot = f.op("screenshot", Json{{"name", "Cart view"}});
  ASSERT_TRUE(shot) << shot.error();
  // The given name is turned into lower case with a hyphen for the space. "test" stands where a
  // step's picture would have its step number.
  EXPECT_EQ((*shot)["file"], "01-test-cart-view.png");
  EXPECT_EQ(f.session->run->report.evidence->screenshots.size(), 1u);
  // One picture is already saved, so counting from 2 to 60 reaches the limit exactly and the next
  // call is the 61st. A name is not required.
  for (int i = 2; i <= 60; ++i) ASSERT_TRUE(f.op("screenshot")) << i;
  EXPECT_EQ(f.op("screenshot").error(), "a test run saves at most 60 screenshots");
}

// Answers the data of a script result whether it ended well or with an error; any other kind of
// output makes std::get throw. The reference points into o, so the result must outlive it.
const SortedJson& data_of(const Out& o) {
  if (auto* e = std::get_if<devtools::server::out::PageJsonError>(&o.v)) return e->data;
  return std::get<devtools::server::out::PageJson>(o.v).data;
}

// The test argument puts the whole script inside one run, so its steps need no orvane.test call.
// The second step fails at once because no request to /pay was made and the timeout is 0.
TEST(RecordedScript, LeavesARunFolderWhoseReportReadsBack) {
  RunFixture f;
  auto r = f.run_script(Json{{"code",
                              "await orvane.step('open cart', async () => {});\n"
                              "await orvane.step('pay', async () => { await orvane.expect.request({urlContains: "
                              "'/pay', timeoutMs: 0}) });\n"
                              "return 7"},
                             {"tabId", "t1"},
                             {"test", Json{{"name", "Checkout"}, {"continueOnFailure", true}}},
                             {"timeoutMs", 20000}});
  ASSERT_TRUE(r) << r.error();
  const SortedJson& d = data_of(*r);
  // A failed test is not a failed script: continueOnFailure lets the code reach its return, so ok
  // is true and the result is 7 while the run below is failed.
  EXPECT_EQ(d["ok"], true) << d;
  EXPECT_EQ(d["result"], 7);
  ASSERT_EQ(d["testRuns"].size(), 1u) << d;
  const auto& brief = d["testRuns"][0];
  EXPECT_EQ(brief["status"], "failed");
  EXPECT_EQ(brief["firstFailure"]["step"], 2);
  EXPECT_EQ(brief["firstFailure"]["failedAssertion"]["kind"], "request");
  tr::Report rep = f.report(brief["id"]);
  ASSERT_EQ(rep.steps.size(), 2u);
  EXPECT_EQ(rep.steps[0].status, Status::passed);
  EXPECT_EQ(rep.steps[1].status, Status::failed);
  EXPECT_EQ(rep.status, Status::failed);
  // The report carries the id of the script call, which ties a run folder to the answer that
  // mentioned it.
  EXPECT_EQ(rep.script_run_id, d["runId"]);
  EXPECT_FALSE(rep.summary.empty());
  // The closed run also reads as a page.
  std::ifstream page(f.runs / brief["id"].get<std::string>() / "report.html");
  std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("Checkout"), std::string::npos);
}

// The first script does not await its test, so it returns while the run is still open and no step
// exists. The second loops forever inside a step until the limit of 1000 ms stops it. Both must
// end as failed runs with a text saying why.
TEST(RecordedScript, ARunLeftOpenIsClosedWithANote) {
  struct Case {
    std::string code;
    std::string error;
  } cases[] = {
      {"orvane.test('t', async () => { await new Promise(() => {}) }); return 1",
       "the script ended before orvane.test finished (await it)"},
      {"await orvane.test('t', async () => { await orvane.step('s', async () => { for (;;) {} }) })",
       "the script was stopped after 1000 ms (timeoutMs; max 120000)"},
  };
  for (const auto& c : cases) {
    RunFixture f;
    auto r = f.run_script(Json{{"code", c.code}, {"tabId", "t1"}, {"timeoutMs", 1000}});
    ASSERT_TRUE(r) << r.error();
    // The run is found through its folder, so the check does not depend on what the cut-off script
    // answered.
    auto dirs = tr::run_dirs(f.runs);
    ASSERT_EQ(dirs.size(), 1u);
    tr::Report rep = f.report(dirs[0]);
    EXPECT_EQ(rep.status, Status::failed);
    // The note goes where the work stopped: on the run when no step was recorded, otherwise on the
    // step that was open.
    if (rep.steps.empty()) {
      EXPECT_EQ(rep.error, c.error);
    } else {
      EXPECT_EQ(rep.steps[0].error, c.error);
    }
  }
}

// Drops the job's coroutine while its script is looping in a step. The script's own limit is 60
// seconds, so what stops it here is the loss of the job and not the timeout.
TEST(RecordedScript, AnAbandonedJobStillClosesItsRun) {
  RunFixture f;
  auto job = srv::read_run_script(
      Json{{"code", "await orvane.test('t', async () => { await orvane.step('s', async () => { for (;;) {} }) })"},
           {"tabId", "t1"},
           {"timeoutMs", 60000}});
  ASSERT_TRUE(job);
  {
    // A separate io_context, hiding the fixture's, so that leaving this block destroys the
    // suspended job.
    asio::io_context io;
    asio::co_spawn(io, srv::run_job(*f.h, std::move(*job)), asio::detached);
    // Waits up to 5 seconds (100 turns of 50 ms) for the run folder to show that the script has
    // begun its test. The further 200 ms give it time to enter the step.
    for (int i = 0; i < 100 && tr::run_dirs(f.runs).empty(); ++i) io.run_for(std::chrono::milliseconds(50));
    io.run_for(std::chrono::milliseconds(200));
  }  // the job's frame goes with the io_context
  ASSERT_EQ(tr::run_dirs(f.runs).size(), 1u);
  std::string id = tr::run_dirs(f.runs)[0];
  tr::Report rep;
  // The run may be closed only after the io_context is gone, so the report is polled for up to 10
  // seconds. Each poll also expects the file to be readable while the run is still going.
  for (int i = 0; i < 200; ++i) {
    rep = f.report(id);
    if (rep.status != Status::running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(rep.status, Status::failed);
  ASSERT_EQ(rep.steps.size(), 1u);
  EXPECT_EQ(rep.steps[0].error, "Orvane stopped the script");
  EXPECT_TRUE(std::filesystem::exists(f.runs / id / "report.json"));
}

// Runs the same script in three record modes. Marks are the captions and points found on the page,
// made for steps and actions; a picture of each action is added just for actions. Masking must
// hold in all three.
TEST(RecordedScript, ActionsOfAStepAreMarkedCaptionedAndMasked) {
  struct Case {
    std::string record;
    bool marks, shots;
  } cases[] = {{"off", false, false}, {"steps", true, false}, {"actions", true, true}};
  for (const auto& c : cases) {
    RunFixture f;
    // Stands in for the page: markAction finds the element at a fixed place and says it is not
    // sensitive, so the password has to be recognised by other means, such as the field's name.
    // Other operations get an empty success.
    f.host->set_answer([](const std::string&, const std::string& op, const std::string&) -> base::Result<std::string> {
      if (op == "markAction")
        return std::string(R"({"ok":true,"value":{"sensitive":false,"found":true,"x":40,"y":20,"vw":800,"vh":600,)"
                           R"("box":{"x":30,"y":10,"w":20,"h":20}}})");
      return std::string(R"({"ok":true,"value":{}})");
    });
    auto r =
        f.run_script(Json{{"code",
                           "await orvane.type({locator: {role: 'textbox', name: 'Email'}, text: 'ann@shop.test'});\n"
                           "await orvane.step('sign in', async () => {\n"
                           "  await orvane.click({ref: 'e1'});\n"
                           "  await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: 'hunter22x'});\n"
                           "  await orvane.listTabs();\n"
                           "});"},
                          {"tabId", "t1"},
                          {"test", Json{{"name", "Sign in"}, {"record", c.record}}},
                          {"timeoutMs", 20000}});
    ASSERT_TRUE(r) << r.error();
    const SortedJson& d = data_of(*r);
    ASSERT_EQ(d["ok"], true) << d;
    std::string id = d["testRuns"][0]["id"];
    tr::Report rep = f.report(id);
    ASSERT_EQ(rep.steps.size(), 1u);
    const auto& actions = rep.steps[0].actions;
    ASSERT_EQ(actions.size(), 2u) << c.record;  // the call before the step and list_tabs are not actions
    EXPECT_EQ(actions[0].tool, "click");
    EXPECT_EQ(actions[0].target, "ref e1");
    EXPECT_TRUE(actions[0].ok);
    // The masked typing keeps its caption even in mode "off", where the click has none.
    EXPECT_EQ(actions[1].tool, "type");
    EXPECT_EQ(actions[1].detail, std::string(tr::kMask));
    EXPECT_EQ(actions[1].caption, "type «••••••» into «Password»");
    EXPECT_EQ(actions[0].caption.has_value(), c.marks) << c.record;
    ASSERT_EQ(actions[0].point.has_value(), c.marks) << c.record;
    if (c.marks) {
      EXPECT_EQ(*actions[0].caption, "click «e1»");
      // Taken from the box in the fake answer, whose width is 20.
      EXPECT_EQ(actions[0].point->bw, 20.0);
    }
    EXPECT_EQ(actions[0].shot.has_value(), c.shots) << c.record;
    if (c.shots) {
      EXPECT_EQ(*actions[0].shot, "01-step1-click.png");
      EXPECT_TRUE(std::filesystem::exists(f.runs / id / *actions[0].shot));
    }
    // The mark never carries the password; the email is no secret.
    std::vector<std::string> typed;
    // Collects the text that was sent to the page along with each mark. This includes the typing
    // done before the step, which is marked although it is not listed as an action.
    for (const auto& call : f.host->isolated_calls())
      if (call.op == "markAction" && call.args_json.find("typed") != std::string::npos)
        typed.push_back(Json::parse(call.args_json)["typed"]);
    if (c.marks) {
      EXPECT_EQ(typed, (std::vector<std::string>{"ann@shop.test", std::string(tr::kMask)}));
    } else {
      EXPECT_TRUE(typed.empty());
    }
    // Searches the raw file instead of the parsed report, so the password would be found in
    // whatever field it slipped into.
    std::ifstream in(f.runs / id / "report.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("hunter22x"), std::string::npos);
  }
}

// Films a step that sleeps for 1200 ms, then checks the single frames, the joined recording and
// the notes.
TEST(RecordedScript, AVideoRunIsFilmedIntoAnAnimatedPng) {
  RunFixture f;
  f.host->set_screenshot(png_fixture::encode(png_fixture::rgb(8, 6, 1)));
  auto r = f.run_script(Json{{"code", "await orvane.step('wait', async () => { await orvane.sleep(1200) })"},
                             {"tabId", "t1"},
                             {"test", Json{{"name", "Film"}, {"record", "video"}}},
                             {"timeoutMs", 20000}});
  ASSERT_TRUE(r) << r.error();
  std::string id = data_of(*r)["testRuns"][0]["id"];
  tr::Report rep = f.report(id);
  ASSERT_TRUE(rep.video);
  const tr::Video& v = *rep.video;
  // At 4 frames a second a frame is due every 250 ms, so 1200 ms gives about four. Asking for
  // three leaves room for a slow machine.
  EXPECT_GE(v.frames.size(), 3u);
  EXPECT_EQ(v.fps, 4u);
  EXPECT_EQ(v.file, "recording.png");
  EXPECT_FALSE(v.mp4);
  // notes[0] is read only when the check fails, and then the list is not empty.
  EXPECT_TRUE(v.notes.empty()) << v.notes[0];
  EXPECT_EQ(v.frames[0].file, "frames/000001.png");
  for (const auto& frame : v.frames) EXPECT_TRUE(std::filesystem::exists(f.runs / id / frame.file)) << frame.file;
  EXPECT_EQ(std::filesystem::file_size(f.runs / id / "recording.png"), v.bytes);
  // An independent decoder accepts it, with every frame.
  std::string cmd = "pngcheck -v " + (f.runs / id / "recording.png").string() + " 2>&1";
  std::string out;
  // Needs pngcheck on the PATH. Its error output is joined to the normal one, so a failure shows
  // the full text; a missing program gives a non-zero exit and fails the test too.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
  }
  size_t controls = 0;
  // An animated PNG has one fcTL chunk for each frame, so counting them in the listing must give
  // the number of recorded frames.
  for (size_t at = out.find("chunk fcTL"); at != std::string::npos; at = out.find("chunk fcTL", at + 1)) ++controls;
  EXPECT_EQ(controls, v.frames.size()) << out;
}

// The script itself still succeeds without the screenshot group. The report keeps a video entry
// with no file and one note, so a reader learns why there is no film.
TEST(RecordedScript, AVideoRunWithoutTheScreenshotToolSaysWhy) {
  RunFixture f;
  devtools::policy::Settings s = f.host->settings();
  s.groups.screenshot = false;
  f.host->set_settings(s);
  auto r =
      f.run_script(Json{{"code", "return 1"}, {"tabId", "t1"}, {"test", Json{{"name", "Film"}, {"record", "video"}}}});
  ASSERT_TRUE(r) << r.error();
  tr::Report rep = f.report(data_of(*r)["testRuns"][0]["id"]);
  ASSERT_TRUE(rep.video);
  ASSERT_EQ(rep.video->notes.size(), 1u);
  EXPECT_TRUE(rep.video->notes[0].starts_with("no video: ")) << rep.video->notes[0];
  EXPECT_FALSE(rep.video->file);
  // Here the screenshot group is off and the tab is missing as well; the note names the missing
  // tab.
  auto no_tab = f.run_script(Json{{"code", "return 1"}, {"test", Json{{"name", "Film"}, {"record", "video"}}}});
  tr::Report bare = f.report(data_of(*no_tab)["testRuns"][0]["id"]);
  ASSERT_TRUE(bare.video);
  EXPECT_EQ(bare.video->notes,
            std::vector<std::string>{"no video: no tab: pass tabId to run_script or to orvane.test"});
}

// Makes two runs through real scripts, then reads them with the two listing tools in short,
// verbose and picture form.
TEST(RecordedRuns, AreListedAndReadBack) {
  RunFixture f;
  auto none = f.call("test_runs_list");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(std::get<devtools::server::out::PageTextData>(none->v).text,
            "(no test runs yet: run_script with orvane.test(...) or test: {name})");
  for (const char* name : {"First", "Second"}) {
    auto r = f.run_script(Json{{"code",
                                "await orvane.step('ok', async () => {});"
                                "await orvane.step('bad', async () => { throw new Error('broke') });"},
                               {"tabId", "t1"},
                               {"test", Json{{"name", name}, {"continueOnFailure", true}}}});
    ASSERT_TRUE(r) << r.error();
    // Two runs started within one second would share the time part of their ids; waiting 1100 ms
    // makes the second one clearly newer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // run ids name the second
  }
  // A limit of 0 is raised to 1, and the one run shown is the newest. Its line reads "failed 1/2"
  // because one of its two steps passed.
  auto listed = f.call("test_runs_list", SortedJson{{"limit", 0}});
  ASSERT_TRUE(listed) << listed.error();
  const auto& text = std::get<devtools::server::out::PageTextData>(listed->v);
  EXPECT_EQ(text.data["runs"].size(), 1u);
  EXPECT_NE(text.text.find("-second failed 1/2 "), std::string::npos) << text.text;
  EXPECT_TRUE(text.footer.starts_with("1 shown · folder " + f.runs.string())) << text.footer;
  std::string id = text.data["runs"][0]["id"];
  auto got = f.call("test_run_get", SortedJson{{"id", id}});
  ASSERT_TRUE(got) << got.error();
  const auto& run = std::get<devtools::server::out::PageJson>(got->v).data;
  EXPECT_EQ(run["record"], "steps");
  ASSERT_EQ(run["steps"].size(), 2u);
  // Comparing the whole object shows that the short form leaves out everything else, evidence
  // included. The duration varies, so it is copied from the answer itself.
  EXPECT_EQ(
      run["steps"][0],
      (SortedJson{{"durationMs", run["steps"][0]["durationMs"]}, {"index", 1}, {"name", "ok"}, {"status", "passed"}}));
  EXPECT_EQ(run["steps"][1]["error"], "broke");
  auto verbose = f.call("test_run_get", SortedJson{{"id", id}, {"verbose", true}});
  EXPECT_TRUE(std::get<devtools::server::out::PageJson>(verbose->v).data["steps"][0].contains("evidence"));
  auto shot = f.call("test_run_get", SortedJson{{"id", id}, {"includeScreenshot", true}});
  ASSERT_TRUE(shot) << shot.error();
  const auto& image = std::get<devtools::server::out::ImageWithPageJson>(shot->v);
  // With no picture named in the call, the answer holds the one taken when the second step failed.
  EXPECT_EQ(image.data["screenshot"], "02-step2-failure.png");
  EXPECT_EQ(f.call("test_run_get", SortedJson{{"id", "nope"}}).error(),
            "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)");
  f.host->set_test_runs_dir(std::nullopt);
  EXPECT_EQ(f.call("test_runs_list").error(), "this Orvane has no test runs folder");
}

}  // namespace
}  // namespace orvane_test
