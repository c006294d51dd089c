/*
 * Checks how stored run reports are turned into the last run of each test, a list of briefs and
 * the detail view of one test. Each test writes report.json files into a temporary folder, one
 * subfolder per run, and then reads them back through the functions under test. Run ids are made
 * from the start time, so the second passed to add decides which run is newest. Damaged, rewritten
 * and missing records are included, because these readers have to skip what they cannot read.
 */
#include "devtools/savedexec/runs.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "devtools/testrun/storage.h"
#include "project/project_fixture.h"
#include "test_util.h"

namespace devtools::savedexec {
namespace {
namespace fs = std::filesystem;

// The runs folder does not exist until the first put.
struct Runs {
  orvane_test::TempDir dir;
  fs::path root = dir.path / "test-runs";

  // A run of `test` started at second `at` (the id orders by it).
  std::string add(int at, std::optional<std::string> test, testrun::Status status = testrun::Status::passed,
                  bool stopped = false) {
    testrun::Report r;
    // The id is built on a large base time, while started_at below is only at * 1000; that is why
    // second 2 is expected as 2000. A run without a test gets "plain" in its id, but its test_id
    // stays empty.
    r.id = testrun::run_id_for(int64_t(at) * 1000 + 1'700'000'000'000, test.value_or("plain"));
    r.name = "run " + r.id;
    r.status = status;
    r.started_at = int64_t(at) * 1000;
    r.duration_ms = 40;
    r.test_id = std::move(test);
    r.stopped = stopped;
    put(r);
    return r.id;
  }
  void put(const testrun::Report& r) {
    fs::create_directories(root / r.id);
    EXPECT_TRUE(base::fs::write_atomic(root / r.id / "report.json", testrun::report_text(r)));
  }
};

// For "login" the stopped run 2 is newest and shows as "stopped" although its status is failed.
// For "cart" run 5 is newer but unreadable, so run 3 counts. Run 4 belongs to no test.
TEST(LastRuns, NewestRunOfEachTest) {
  Runs runs;
  runs.add(1, "login", testrun::Status::passed);
  const auto stopped = runs.add(2, "login", testrun::Status::failed, true);
  const auto cart = runs.add(3, "cart", testrun::Status::failed);
  runs.add(4, std::nullopt);
  const auto broken = runs.add(5, "cart");
  // The closing brace is missing, as in a file cut off while being written.
  project_test::write(runs.root / broken / "report.json", "{\"status\": \"passed\"");
  fs::create_directories(runs.root / "not-a-run");

  auto last = last_runs(runs.root);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last["login"], (saved::LastRun{stopped, "stopped", 2000, 40}));
  EXPECT_EQ(last["cart"], (saved::LastRun{cart, "failed", 3000, 40}));
  EXPECT_TRUE(last_runs(std::nullopt).empty());
  EXPECT_TRUE(last_runs(runs.dir.path / "missing").empty());
}

TEST(RunBriefs, ARewrittenRecordIsReadAgain) {
  Runs runs;
  const auto id = runs.add(1, "login", testrun::Status::running);
  // This first read matters: it gives the reader the chance to remember the record that is
  // rewritten below under the same id.
  ASSERT_EQ(run_briefs(runs.root).at(0).status, "running");
  testrun::Report r;
  r.id = id;
  r.status = testrun::Status::passed;
  r.test_id = "login";
  runs.put(r);
  EXPECT_EQ(run_briefs(runs.root).at(0).status, "passed");
  // A record that stops reading is left out, not served from memory.
  ASSERT_TRUE(base::fs::write_atomic(runs.root / id / "report.json", "[]"));
  EXPECT_TRUE(run_briefs(runs.root).empty());
  fs::remove_all(runs.root / id);
  EXPECT_TRUE(run_briefs(runs.root).empty());
}

TEST(TestDetail, NewestTenRunsStepsAndRoot) {
  Runs runs;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(runs.add(i, "login"));
  // The newest run of all, but of another test whose id merely begins with "login"; it must not
  // show up in the detail.
  runs.add(20, "login-2");
  saved::SavedTest test;
  test.meta.id = "login";
  test.meta.name = "Login";
  test.script = "await orvane.step('open', f);\nawait orvane.step(\"submit\", g);";
  test.path = runs.dir.path / "shop/.orvane/tests/login.orvane.js";

  auto detail = test_detail(test, runs.dir.path / "shop", runs.root);
  std::vector<std::string> keys;
  for (const auto& [k, v] : detail.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"runs", "source", "steps", "test"}));
  ASSERT_EQ(detail["runs"].size(), 10u);
  EXPECT_EQ(detail["runs"][0]["id"], ids[11]);
  // Twelve runs, 0 to 11, newest first and cut to ten: the list goes from 11 down to 2.
  EXPECT_EQ(detail["runs"][9]["id"], ids[2]);
  // Step names are taken from the script text, with single or double quotes.
  EXPECT_EQ(detail["steps"], (base::json::SortedJson{"open", "submit"}));
  EXPECT_EQ(detail["source"], test.script);
  EXPECT_EQ(detail["test"]["projectRoot"], (runs.dir.path / "shop").string());
  EXPECT_EQ(detail["test"]["lastRun"]["runId"], ids[11]);
  EXPECT_EQ(detail["test"].begin().key(), "author");

  auto bare = test_detail(test, std::nullopt, std::nullopt);
  EXPECT_TRUE(bare["runs"].empty());
  EXPECT_FALSE(bare["test"].contains("projectRoot"));
  EXPECT_FALSE(bare["test"].contains("lastRun"));

  test.meta.temporary = true;
  test.meta.project_root = "/elsewhere";
  // A temporary test names its own project, and that root wins over the one passed in.
  EXPECT_EQ(test_detail(test, runs.dir.path / "shop", std::nullopt)["test"]["projectRoot"], "/elsewhere");
}

}  // namespace
}  // namespace devtools::savedexec
