// A 50-test collection replayed in real sandbox workers through the tool,
// with the recorder's real records, history lines and report; the pages are
// the fake host's.
#include <gtest/gtest.h>

#include <fstream>

#include "devtools/collections/run.h"
#include "devtools/history/history.h"
#include "devtools/saved/saved.h"
#include "devtools/savedexec/control.h"
#include "devtools/testrun/runs.h"
#include "dispatch/fixture.h"
#include "project/project_fixture.h"

namespace orvane_test {
namespace {
namespace fs = std::filesystem;
using project_test::write;

// The three numbers are 1-based positions in the collection, with the last position doubling as
// the skipped write test. They must stay distinct, because the totals below take exactly one test
// off for each outcome.
constexpr int kTests = 50;
constexpr int kFailing = 7;
constexpr int kStopped = 9;

struct CollectionReplay : DispatchFixture {
  TempDir dir;
  // Both paths derive from `dir`, and members are initialised in the order they are declared, so
  // `dir` has to come first.
  fs::path root = dir.path / "shop", runs = dir.path / "data/test-runs";

  CollectionReplay() {
    host->set_user_projects({{root.string()}});
    host->set_tests_dir(dir.path / "data/tests");
    host->set_test_runs_dir(runs);
    auto s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    host->set_settings(s);
    // The run is expected to reuse this open tab, so the id must match the `tabId` asserted at the
    // end of the test.
    host->set_open_tab(std::string("panel-mcp-0123456789"));
    std::string ids;
    for (int i = 1; i <= kTests; ++i) {
      devtools::saved::Meta m;
      m.id = id(i);
      m.name = "Read " + m.id;
      m.read_only = i != kTests;  // the last one writes, so the protected env skips it
      m.created_at = m.updated_at = 1'700'000'000'000;
      // Test 7 throws without touching the page. The others evaluate the title, which goes through
      // the host's scripted answer and so gives test 9 a page call to be stopped in.
      std::string body = i == kFailing ? "  throw new Error('the total is wrong');\n"
                                       : "  await orvane.evaluate({expression: 'document.title'});\n";
      auto w = devtools::saved::write(devtools::saved::project_tests_dir(root), m,
                                      "await orvane.step('look', async () => {\n" + body + "});", true);
      EXPECT_TRUE(w) << w.error();
      // The comma goes before an id rather than after it, giving `"read-1","read-2"` with no
      // trailing comma, which would make the JSON array invalid.
      ids += (i > 1 ? ",\"" : "\"") + m.id + "\"";
    }
    // The config holds a single environment, so the call can leave `env` out and still have its
    // history lines name `prod`.
    write(root / ".orvane/config.json",
          R"({"envs": {"prod": {"baseUrl": "https://shop.test", "protected": true}},
              "collections": {"all": {"name": "Everything", "tests": [)" +
              ids + "]}}}");
  }
  static std::string id(int i) { return "read-" + std::to_string(i); }
};

TEST(CollectionReplays, FiftyReadOnlyTestsOnAProtectedEnv) {
  CollectionReplay f;
  // The stopped test is stopped by its replay id from inside its own page call.
  f.host->set_answer([&f](const std::string&, const std::string& op, const std::string&) -> base::Result<std::string> {
    if (op == "info") return std::string(R"({"ok":true,"value":{"readyState":"complete"}})");
    // The collection's id is unknown to the test until the call returns, so the callback looks it
    // up among the running ones. `replay_id` takes a zero-based index: 8 gives the id ending in
    // `-9`. While earlier tests run no such control is found, and their page calls simply get the
    // title.
    for (const auto& c : devtools::collections::running().ids())
      if (auto control = f.shared->controls().find(devtools::collections::replay_id(c, kStopped - 1))) control->stop();
    return std::string(R"({"ok":true,"value":{"result":"Shop"}})");
  });
  auto got = f.call("collection_run", SortedJson{{"id", "all"}});
  ASSERT_TRUE(got) << got.error();
  const auto& run = std::get<devtools::server::out::PageJson>(got->v).data;
  const std::string col = run["collectionRunId"];
  // Dropping the four characters of `col-` leaves the digits that the replay ids share with the
  // collection's id.
  const std::string digits = col.substr(4);

  // One test failed and another was stopped, so this also pins that a stop outranks a failure in
  // the overall status.
  EXPECT_EQ(run["status"], "stopped");
  EXPECT_EQ(run["total"], kTests);
  // 50 less the failing, the stopped and the skipped test leaves 47.
  EXPECT_EQ(run["passed"], kTests - 3);
  EXPECT_EQ(run["failed"], 1);
  EXPECT_EQ(run["skipped"], 1);
  EXPECT_EQ(run["protected"], true);
  EXPECT_EQ(run["tabId"], "panel-mcp-0123456789");
  const auto& tests = run["perTest"];
  for (int i = 1; i <= kTests; ++i) {
    const auto& t = tests[i - 1];
    const std::string expected = i == kFailing   ? "failed"
                                 : i == kStopped ? "stopped"
                                 : i == kTests   ? "skipped"
                                                 : "passed";
    EXPECT_EQ(t["status"], expected) << i << " " << t.dump();
    if (i == kTests) {
      // A skipped test is never replayed, so it has neither a replay id nor a record, and the
      // checks below do not apply to it.
      EXPECT_FALSE(t.contains("replayId"));
      continue;
    }
    EXPECT_EQ(t["replayId"], "play-" + digits + "-" + std::to_string(i));
    // The stopped test may come back without a run id and is then excused from the record checks.
    // If it has one, its record must be as complete as the others.
    if (i == kStopped && !t.contains("runId")) continue;
    ASSERT_TRUE(t.contains("runId")) << t.dump();
    EXPECT_TRUE(devtools::testrun::valid_run_id(t["runId"].get<std::string>()));
    EXPECT_TRUE(fs::is_regular_file(t["reportPath"].get<std::string>())) << t.dump();
  }
  // A failed step is the record's; the record itself carries no error, so no reason.
  EXPECT_FALSE(tests[kFailing - 1].contains("reason")) << tests[kFailing - 1].dump();

  // The page links every recorded run to its own report.
  std::ifstream in(run["reportHtml"].get<std::string>());
  const std::string page{std::istreambuf_iterator<char>(in), {}};
  for (const auto& t : tests) {
    if (!t.contains("runId")) continue;
    // The link climbs from the collection's own report folder to the data folder, then down into
    // `test-runs`, so it holds only while the two folders stay siblings.
    EXPECT_NE(page.find("href=\"../../test-runs/" + t["runId"].get<std::string>() + "/report.html\""),
              std::string::npos);
  }

  // One history line per replayed test, each naming the collection run.
  const auto lines = devtools::history::read_all(devtools::history::history_path(f.runs));
  // The skipped test alone leaves no line, so 49 are expected. The failing and the stopped test
  // both count.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kTests - 1));
  for (const auto& e : lines) {
    EXPECT_EQ(e.collection_run_id.value_or(""), col);
    EXPECT_EQ(e.env.value_or(""), "prod");
  }
  // Both registries must be empty once the call returns: the controls of single replays and the
  // collection's own entry.
  EXPECT_EQ(f.shared->controls().size(), 0u);
  EXPECT_FALSE(devtools::collections::running().contains(col));
}

}  // namespace
}  // namespace orvane_test
