// The collection loop over a scripted saved-test path: real plans, real
// test-run records read back, a real report written.
#include "devtools/collections/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>

#include "collections/collections_fixture.h"
#include "devtools/testrun/storage.h"

namespace {
namespace fs = std::filesystem;
using namespace devtools::collections;
using namespace std::chrono_literals;

// What one test's replay does when executed.
struct Script {
  std::optional<std::string> status;  // the record it leaves: "passed", "failed"; none: no record
  bool recorded_stop = false;         // the record says the user stopped it
  std::optional<std::string> error;   // execute's error
  // This fails both attempts at a test, while the next flag fails only an attempt that is handed a
  // tab, so a retry without one succeeds.
  bool prepare_fails = false;
  bool prepare_fails_with_tab = false;
  // Called once per attempt, before the failure flags are looked at and before a replay exists to
  // be stopped.
  std::function<void()> while_preparing;
  std::function<void()> while_running;
};

// The two fakes refer to each other, so `execute` is defined further down, where `FakePath` is
// complete.
struct FakePath;

struct FakeReplay : PreparedReplay {
  // A plain pointer, since the path already holds shared pointers to its replays and a shared one
  // back would form a cycle. The fixture keeps the path alive for the whole run.
  FakePath* path;
  std::string id, test, tab;
  Script script;
  // Setting this does not interrupt `execute`; the loop learns of it through `stopped()`.
  std::atomic<bool> stop_asked{false};
  // Copied from `stop_asked` as `execute` begins, which tells a stop that arrived before the
  // replay from one that came during it.
  bool stopped_at_start = false;
  std::string tab_id() const override { return tab; }
  void stop() override { stop_asked = true; }
  bool stopped() const override { return stop_asked; }
  asio::awaitable<std::optional<std::string>> execute() override;
  // The loop masks this value in the reasons it reports; a case below puts it into a script error
  // to show that.
  std::vector<std::string> secrets() const override { return {"hunter2-secret"}; }
};

struct FakePath : TestPath {
  fs::path runs;
  bool has_runs = true;
  std::map<std::string, Script> scripts;  // by test id
  std::set<std::string> already_running;
  std::map<std::string, std::string> reports;  // replay id → run id
  std::vector<CollectionRun> events;
  std::vector<ReplayRequest> prepared;
  std::vector<std::string> executed;
  std::vector<std::shared_ptr<FakeReplay>> replays;
  int64_t clock = 1766192400000;
  int tabs = 0;

  bool test_running(const std::string& id) override { return already_running.contains(id); }
  asio::awaitable<base::Result<std::shared_ptr<PreparedReplay>>> prepare(ReplayRequest r,
                                                                         std::chrono::milliseconds) override {
    // Noted before anything can fail, so `prepared` counts attempts and not tests: a test that is
    // retried appears twice.
    prepared.push_back(r);
    // Looking up a test without a script inserts an empty one, which replays with no record and no
    // error.
    const Script& s = scripts[r.test_id];
    if (s.while_preparing) s.while_preparing();
    if (s.prepare_fails || (s.prepare_fails_with_tab && r.tab_id))
      co_return base::fail("could not open tab: " + r.test_id);
    auto replay = std::make_shared<FakeReplay>();
    replay->path = this;
    replay->id = r.replay_id;
    replay->test = r.test_id;
    // The argument of `value_or` is evaluated even when a tab was passed in, so the counter moves
    // on with each successful prepare, not with each new tab. A test expecting a certain tab
    // number has to count the successful prepares before it.
    replay->tab = r.tab_id.value_or("panel-mcp-" + std::to_string(++tabs));
    replay->script = s;
    // Kept so that a test can stop a replay while it runs and inspect it after the loop has ended.
    replays.push_back(replay);
    co_return std::shared_ptr<PreparedReplay>(replay);
  }
  std::optional<std::string> report_of(const std::string& replay) override {
    auto it = reports.find(replay);
    if (it == reports.end()) return std::nullopt;
    return it->second;
  }
  std::optional<fs::path> test_runs_dir() override { return has_runs ? std::optional(runs) : std::nullopt; }
  void progress(const CollectionRun& run) override { events.push_back(run); }
  // Each reading moves the clock on by 100 ms, so no two times are equal and the order of events
  // can be checked without sleeping.
  int64_t now_ms() override { return clock += 100; }
};

asio::awaitable<std::optional<std::string>> FakeReplay::execute() {
  // Read before the hook runs, because the hook may itself ask for a stop.
  stopped_at_start = stop_asked;
  path->executed.push_back(id);
  if (script.while_running) script.while_running();
  // With no status nothing is written and no entry is added to `reports`, so `report_of` later
  // finds nothing for this replay.
  if (script.status) {
    devtools::testrun::Report r;
    // The replay has already been added to `executed`, so the first one gets 10 + 1 and the second
    // 10 + 2, which makes `20251220-010012-b` for a second test `b`. Starting from 10 keeps the
    // number at two digits.
    r.id = "20251220-0100" + std::to_string(10 + path->executed.size()) + "-" + test;
    r.name = test;
    r.status = *script.status == "passed" ? devtools::testrun::Status::passed : devtools::testrun::Status::failed;
    r.stopped = script.recorded_stop;
    r.duration_ms = 250;
    // This text reaches the collection's result as the reason of the failed test, by way of the
    // record on disk.
    if (r.status == devtools::testrun::Status::failed) r.error = "expected 2 items, saw 1";
    project_test::write(path->runs / r.id / "report.json", devtools::testrun::report_text(r));
    // Entered under the replay id after the file is written, so an id handed out by `report_of`
    // always has a record behind it.
    path->reports[id] = r.id;
  }
  co_return script.error;
}

struct RunFixture {
  collections_test::Project p;
  std::shared_ptr<FakePath> path = std::make_shared<FakePath>();
  asio::io_context io;

  // An empty list is allowed and gives `"tests": []`, which the test of an empty collection relies
  // on.
  explicit RunFixture(const std::vector<std::string>& ids) {
    path->runs = p.dir.path / "data/test-runs";
    std::string tests;
    for (const auto& id : ids) {
      p.test(id, true);
      tests += (tests.empty() ? "\"" : ",\"") + id + "\"";
    }
    // With one environment and none named in the request, the plan settles on `dev`.
    p.config(R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:9"}}, "collections": {"c": {"name": "C", "tests": [)" +
             tests + "]}}}");
  }
  // A default argument is evaluated anew at each call, so runs never share a control that was
  // already stopped. The fixed id makes the replay ids predictable.
  CollectionRun go(std::shared_ptr<CollectionControl> control = CollectionControl::make("col-0a1b2c3d4e5f")) {
    auto plan = plan_collection(p.root, "c", std::nullopt);
    EXPECT_TRUE(plan) << plan.error();
    CollectionRequest req{p.root, "c", std::nullopt, std::nullopt, 0};
    return orvane_test::run(io, run_planned(*plan, req, "Orvane", 120s, control, path));
  }
};

TEST(CollectionRun, AFailedTestDoesNotEndTheRun) {
  RunFixture f({"a", "b", "c"});
  f.path->scripts["a"].status = "passed";
  f.path->scripts["b"].status = "failed";
  f.path->scripts["c"].status = "passed";
  auto run = f.go();
  // The last test passes, so the overall status comes from all the tests and not from the latest
  // one.
  EXPECT_EQ(run.status, "failed");
  EXPECT_EQ(run.passed, 2u);
  EXPECT_EQ(run.failed, 1u);
  // Replay ids number the tests from 1, in the order of the collection.
  EXPECT_EQ(f.path->executed,
            (std::vector<std::string>{"play-0a1b2c3d4e5f-1", "play-0a1b2c3d4e5f-2", "play-0a1b2c3d4e5f-3"}));
  // one tab for the whole collection
  for (size_t i = 1; i < f.path->prepared.size(); ++i)
    EXPECT_EQ(f.path->prepared[i].tab_id.value_or(""), "panel-mcp-1");
  EXPECT_EQ(f.path->prepared[0].collection_run_id, "col-0a1b2c3d4e5f");
  EXPECT_EQ(f.path->prepared[0].env.value_or(""), "dev");
  EXPECT_EQ(run.per_test[1].reason.value_or(""), "expected 2 items, saw 1");
  EXPECT_EQ(run.per_test[1].run_id.value_or(""), "20251220-010012-b");
  EXPECT_EQ(run.per_test[1].report_path.value_or(""), (f.path->runs / "20251220-010012-b/report.html").string());
  EXPECT_EQ(run.per_test[1].duration_ms, 250u);
  // `current` is a zero-based index and stays on the last test when the run is over.
  EXPECT_EQ(run.current, 2u);
  EXPECT_EQ(*run.tab_id, "panel-mcp-1");
  // the start, running and done for each test, the end
  ASSERT_EQ(f.path->events.size(), 8u);
  EXPECT_EQ(f.path->events[0].status, "running");
  EXPECT_EQ(f.path->events[1].per_test[0].status, "running");
  EXPECT_EQ(f.path->events[2].per_test[0].status, "passed");
  EXPECT_EQ(f.path->events.back().report_id, run.report_id);
  EXPECT_GT(f.path->events.back().ts, f.path->events[0].ts);
  // the report, written once at the end, beside the test runs
  ASSERT_TRUE(run.report_id);
  const fs::path folder = f.p.dir.path / "data/collection-runs" / *run.report_id;
  EXPECT_EQ(run.report_html, (folder / "report.html").string());
  std::ifstream in(folder / "report.json");
  const std::string json{std::istreambuf_iterator<char>(in), {}};
  // the file is the closed record; only the last event's time comes after it
  auto written = run;
  written.ts = f.path->events[f.path->events.size() - 2].ts;
  EXPECT_EQ(json, written.pretty());
  EXPECT_EQ(run.duration_ms, static_cast<uint64_t>(*run.ended_at - run.started_at));
}

TEST(CollectionRun, OutcomesWithoutARecord) {
  struct Case {
    Script script;
    bool stop_test;  // stopped through its own control while running
    std::string status;
    std::string reason;
  };
  // In order: no record at all; a script error with its secret masked; a stop through the test's
  // own control; a record that passed but says it was stopped, where the stop wins and no reason
  // is given; and a 600-character error cut to 500.
  const Case cases[] = {
      {{}, false, "failed", "the test recorded no report"},
      {{.error = "the script threw: Error: page said hunter2-secret"},
       false,
       "failed",
       "the script threw: Error: page said ••••••"},
      {{}, true, "stopped", "the test recorded no report"},
      {{.status = "passed", .recorded_stop = true}, false, "stopped", ""},
      {{.error = std::string(600, 'x')}, false, "failed", std::string(500, 'x')},
  };
  for (const auto& c : cases) {
    RunFixture f({"a", "b"});
    f.path->scripts["a"] = c.script;
    // The replay does not exist yet when the script is set up, so the hook looks for it when
    // called. It is the newest one at that moment, as `b` is prepared later.
    if (c.stop_test) f.path->scripts["a"].while_running = [&f] { f.path->replays.back()->stop(); };
    f.path->scripts["b"].status = "passed";
    auto run = f.go();
    const auto& a = run.per_test[0];
    EXPECT_EQ(a.status, c.status) << c.reason;
    EXPECT_EQ(a.reason.value_or(""), c.reason);
    // Without a record there is no run to point to, and the duration stays zero even though the
    // replay did execute.
    if (!c.script.status) {
      EXPECT_FALSE(a.run_id);
      EXPECT_FALSE(a.report_path);
      EXPECT_EQ(a.duration_ms, 0u);
    }
    // a test stopped alone lets the collection go on, which still ends stopped
    EXPECT_EQ(run.per_test[1].status, "passed");
    EXPECT_EQ(run.status, c.status == "stopped" ? "stopped" : "failed");
  }
}

TEST(CollectionRun, AStopSkipsTheRestAndStillWritesTheReport) {
  RunFixture f({"a", "b", "c", "d"});
  auto control = CollectionControl::make("col-0a1b2c3d4e5f");
  f.path->scripts["a"].status = "passed";
  // This script leaves no record, so the `stopped` result can come only from the control. The
  // control is captured by value, which shares it with the run.
  f.path->scripts["b"].while_running = [control] { control->stop(); };
  f.path->scripts["c"].status = "passed";
  auto run = f.go(control);
  // The stop was asked of the collection, so this shows it being passed on to the replay in
  // flight.
  EXPECT_TRUE(f.path->replays[1]->stopped());
  EXPECT_EQ(run.per_test[1].status, "stopped");
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(run.per_test[i].status, "skipped");
    EXPECT_EQ(run.per_test[i].reason.value_or(""), "the collection was stopped before this test");
  }
  EXPECT_EQ(f.path->executed.size(), 2u);
  EXPECT_EQ(run.status, "stopped");
  EXPECT_EQ(run.skipped, 2u);
  EXPECT_TRUE(run.report_id);
  // start, a running + done, b running + done, the end: skipped tests send nothing of their own
  EXPECT_EQ(f.path->events.size(), 6u);
}

// A stop that arrives while the next test is being prepared reaches that test.
TEST(CollectionRun, AStopDuringPrepareStopsThePreparedTest) {
  RunFixture f({"a", "b"});
  auto control = CollectionControl::make("col-0a1b2c3d4e5f");
  // The hook fires before the fake replay is created, so at that moment there is nothing to
  // forward the stop to. The loop has to look at the control again once prepare returns.
  f.path->scripts["a"].while_preparing = [control] { control->stop(); };
  f.path->scripts["b"].status = "passed";
  auto run = f.go(control);
  // The stop still lets `a` be prepared and executed, but `b` never gets as far as prepare.
  ASSERT_EQ(f.path->replays.size(), 1u);
  EXPECT_TRUE(f.path->replays[0]->stopped_at_start);
  EXPECT_EQ(run.per_test[0].status, "stopped");
  EXPECT_EQ(run.per_test[1].status, "skipped");
  EXPECT_EQ(run.status, "stopped");
}

TEST(CollectionRun, PrepareFailuresAndTestsAlreadyRunning) {
  RunFixture f({"a", "b", "c", "d"});
  f.path->scripts["a"].status = "passed";
  f.path->scripts["b"].prepare_fails_with_tab = true;  // its tab was closed: a new one is opened
  f.path->scripts["b"].status = "passed";
  f.path->scripts["c"].prepare_fails = true;
  f.path->already_running = {"d"};
  auto run = f.go();
  EXPECT_EQ(run.per_test[1].status, "passed");
  // A failed attempt adds no replay, so index 1 is `b` from its second attempt.
  EXPECT_EQ(f.path->replays[1]->tab, "panel-mcp-2");
  EXPECT_EQ(*run.tab_id, "panel-mcp-2");
  EXPECT_EQ(run.per_test[2].status, "failed");
  EXPECT_EQ(run.per_test[2].reason.value_or(""), "could not open tab: c");
  // The request did carry a replay id, but a test that could not be prepared does not report one.
  EXPECT_FALSE(run.per_test[2].replay_id);
  EXPECT_EQ(run.per_test[3].status, "skipped");
  EXPECT_EQ(run.per_test[3].reason.value_or(""), "d was already running");
  EXPECT_FALSE(run.per_test[3].replay_id);
  // a prepared twice (with and without the tab), c twice as well, d never
  EXPECT_EQ(f.path->prepared.size(), 5u);
  EXPECT_EQ(run.status, "failed");
}

TEST(CollectionRun, EmptyOrWithoutATestRunsFolder) {
  RunFixture f({});
  auto run = f.go();
  // A collection with no tests did not fail, but it does not count as passed either.
  EXPECT_EQ(run.status, "skipped");
  EXPECT_EQ(run.total, 0u);
  EXPECT_TRUE(run.report_id);
  // Just the start and the end, as there are no tests to report on.
  EXPECT_EQ(f.path->events.size(), 2u);

  RunFixture g({"a"});
  // The fake still writes the record under `runs`; the loop is merely given no folder to look in,
  // which also leaves the collection's own report without a place.
  g.path->has_runs = false;
  g.path->scripts["a"].status = "passed";
  auto without = g.go();
  EXPECT_EQ(without.per_test[0].status, "failed");  // its record cannot be found
  EXPECT_FALSE(without.report_id);
  EXPECT_TRUE(without.report_html.empty());
}

TEST(CollectionRegistry, IdsStopsAndRefusals) {
  // The registry is shared by the whole process, so each control this test starts successfully is
  // removed again by hand.
  auto first = start_control();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(running().contains((*first)->id()));
  EXPECT_TRUE(stop((*first)->id()));
  EXPECT_TRUE((*first)->stopped());
  EXPECT_TRUE(stop((*first)->id()));  // again while it is still registered
  running().remove((*first)->id());
  EXPECT_EQ(stop((*first)->id()).error(), "no running collection " + (*first)->id());
  // An id of 100 characters is cut to 40 and an ellipsis before it is quoted in the error.
  EXPECT_EQ(stop(std::string(100, 'z')).error(), "no running collection " + std::string(40, 'z') + "…");

  // a source that fails refuses; one that repeats a live id never shares it
  set_random_source([](size_t) -> base::Result<std::string> { return base::fail("no entropy"); });
  auto failed = start_control();
  EXPECT_FALSE(failed);
  // Each byte becomes two hex digits, so `\x01` gives `01`, and the 12 digits in the id take six
  // bytes.
  set_random_source([](size_t n) -> base::Result<std::string> { return std::string(n, '\x01'); });
  auto fixed = start_control();
  ASSERT_TRUE(fixed);
  EXPECT_EQ((*fixed)->id(), "col-010101010101");
  // The fixed source can only produce the id that is still registered, so this start must be
  // refused.
  auto repeat = start_control();
  // The source is global, so it is reset before the assertions and does not carry its fixed bytes
  // into later tests.
  set_random_source(nullptr);
  EXPECT_FALSE(repeat);
  // The refused start must not have replaced the live entry: the registry still returns the very
  // same control.
  EXPECT_EQ(running().find("col-010101010101"), *fixed);
  EXPECT_FALSE(running().contains("col-000000000000"));
  running().remove("col-010101010101");

  // The index is zero-based and the number in the id one-based, and `play-` takes the place of
  // `col-`.
  EXPECT_EQ(replay_id("col-0a1b2c3d4e5f", 0), "play-0a1b2c3d4e5f-1");
  EXPECT_EQ(replay_id("col-0a1b2c3d4e5f", 11), "play-0a1b2c3d4e5f-12");
}

}  // namespace
