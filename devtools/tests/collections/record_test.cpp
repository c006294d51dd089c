/*
 * Covers the life of a collection run's record: counting, final status, text lines, JSON, HTML
 * page and the report folder on disk, and the making of run ids. The helpers build a run with a
 * fixed id and start time, so that expected texts and folder names can be written out in full.
 * write_report changes the run it is given, filling in the report id and paths, and later
 * comparisons use that changed run.
 */
#include "devtools/collections/record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "collections/collections_fixture.h"

namespace {
namespace fs = std::filesystem;
using devtools::collections::CollectionRun;
using devtools::collections::CollectionTestResult;

// Binary mode keeps the bytes as written, so they can be compared with the rendered strings. A
// file that cannot be opened reads as empty text.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

CollectionTestResult entry(const std::string& id, const std::string& status) {
  CollectionTestResult t;
  t.id = id;
  t.name = "Name " + id;
  t.status = status;
  return t;
}

CollectionRun run_of(std::vector<CollectionTestResult> tests) {
  CollectionRun run;
  run.collection_run_id = "col-0a1b2c3d4e5f";
  run.collection_id = "smoke";
  run.name = "Smoke";
  run.project_root = "/p";
  run.per_test = std::move(tests);
  // Taken from the moved-in list, so the total includes tests in any state.
  run.total = run.per_test.size();
  run.started_at = run.ts = 1766192400000;  // 2025-12-20 01:00:00 UTC
  // The counters are derived from the tests' statuses and stay stale until this is called; a test
  // that changes statuses later must call it again.
  run.recount();
  return run;
}

TEST(CollectionRecord, CountersAndFinalStatus) {
  struct Case {
    std::vector<std::string> statuses;
    bool stopped;
    uint64_t passed, failed, skipped;
    std::string final_status;
  };
  // A stopped test outranks a failed one, and the stopped flag outranks what the tests say. A
  // stopped test is counted nowhere: failed, stopped, passed gives 1 passed and 1 failed out of 3.
  // A run with nothing but skips, or nothing at all, ends as skipped.
  const Case cases[] = {
      {{}, false, 0, 0, 0, "skipped"},
      {{"skipped", "skipped"}, false, 0, 0, 2, "skipped"},
      {{"passed", "passed"}, false, 2, 0, 0, "passed"},
      {{"passed", "failed", "passed"}, false, 2, 1, 0, "failed"},
      {{"failed", "stopped", "passed"}, false, 1, 1, 0, "stopped"},
      {{"passed", "skipped"}, true, 1, 0, 1, "stopped"},
      // pending and running count in no counter
      {{"pending", "running", "passed"}, false, 1, 0, 0, "passed"},
  };
  for (const auto& c : cases) {
    std::vector<CollectionTestResult> tests;
    for (size_t i = 0; i < c.statuses.size(); ++i) tests.push_back(entry("t" + std::to_string(i), c.statuses[i]));
    auto run = run_of(tests);
    EXPECT_EQ(run.passed, c.passed);
    EXPECT_EQ(run.failed, c.failed);
    EXPECT_EQ(run.skipped, c.skipped);
    EXPECT_EQ(run.final_status(c.stopped), c.final_status) << c.statuses.size();
  }
}

TEST(CollectionRecord, SummaryLines) {
  auto empty = run_of({});
  empty.status = "skipped";
  EXPECT_EQ(empty.lines(),
            "collection smoke «Smoke» on env (test default): skipped — 0 passed, 0 failed, 0 skipped of 0");
  // The report line appears only once a path is set, and no line break follows it.
  empty.report_html = "/d/report.html";
  EXPECT_EQ(empty.lines(),
            "collection smoke «Smoke» on env (test default): skipped — 0 passed, 0 failed, 0 skipped of 0\n"
            "report: /d/report.html");

  auto a = entry("login", "passed");
  a.run_id = "20251220-010000-login";
  a.duration_ms = 1234;
  auto b = entry("cart", "failed");
  // Longer than the 300 characters a summary line shows, so the line below ends in plain x and the
  // accented tail is cut off.
  b.reason = std::string(440, 'x') + "ééééé" + "ÿÿÿÿÿ";  // 450 characters, 460 bytes
  // The braced list copies its entries, so b.reason can still be read for the comparisons below.
  auto run = run_of({a, b});
  run.env = "prod";
  run.is_protected = true;
  run.status = "failed";
  // A test without a run id has no "run" part, and one without a reason has no dash.
  EXPECT_EQ(run.lines(),
            "collection smoke «Smoke» on env prod (protected): failed — 1 passed, 1 failed, 0 skipped of 2\n"
            "1. login passed 1234ms run 20251220-010000-login\n"
            "2. cart failed 0ms — " +
                std::string(300, 'x'));
  // the record and the page keep the reason whole
  EXPECT_EQ(run.value()["perTest"][1]["reason"], *b.reason);
  EXPECT_NE(devtools::collections::render_html(run).find(*b.reason), std::string::npos);
}

TEST(CollectionRecord, JsonFormsKeepTheirKeyOrders) {
  auto t = entry("a", "passed");
  t.replay_id = "play-0a1b2c3d4e5f-1";
  auto run = run_of({t});
  run.env = "dev";
  run.base_url = "http://127.0.0.1:8080/";
  run.started_by = "Orvane";
  // The absent keys below are searched for by exact case, so "runId" does not match the "RunId"
  // inside collectionRunId.
  const std::string compact = run.compact();
  EXPECT_EQ(compact.rfind("{\"version\":1,\"collectionRunId\":\"col-0a1b2c3d4e5f\",\"collectionId\"", 0), 0u)
      << compact;
  // The report paths are not optional: before a report is written they appear as empty strings. ts
  // closes the object.
  EXPECT_NE(compact.find("\"reportHtml\":\"\",\"reportJson\":\"\",\"ts\":1766192400000}"), std::string::npos);
  // absent optional keys are left out, never null
  for (const char* key : {"reportId", "tabId", "endedAt", "runId", "reportPath", "reason", "null"})
    EXPECT_EQ(compact.find(key), std::string::npos) << key;
  EXPECT_EQ(compact.find("\": "), std::string::npos);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  const std::string pretty = run.pretty();
  EXPECT_EQ(pretty.rfind("{\n  \"version\": 1,\n  \"collectionRunId\"", 0), 0u);
  // The indented form ends without a line break.
  EXPECT_EQ(pretty.back(), '}');
  // Both forms must hold the same data; parsing first leaves only spacing and key order free to
  // differ.
  EXPECT_EQ(base::json::parse(pretty).value(), base::json::parse(compact).value());
  // the agent's value lists its keys in byte order
  const auto value = run.value();
  EXPECT_EQ(value.begin().key(), "baseUrl");
  EXPECT_EQ(value["perTest"][0].begin().key(), "durationMs");
}

TEST(CollectionRecord, Texts) {
  using devtools::collections::capitalized;
  using devtools::collections::duration_text;
  // Below 1000 ms the number stays whole, from there on it is seconds with one decimal: 61234
  // gives 61.2 s, with no minutes.
  const std::pair<uint64_t, const char*> durations[] = {
      {0, "0 ms"}, {999, "999 ms"}, {1000, "1.0 s"}, {1500, "1.5 s"}, {61234, "61.2 s"}};
  for (const auto& [ms, text] : durations) EXPECT_EQ(duration_text(ms), text);
  // The first character is raised, not the first byte: é takes two bytes, and ß grows into two
  // letters. Texts that start with a digit or a capital stay as they are.
  const std::pair<const char*, const char*> caps[] = {{"passed", "Passed"}, {"", ""},     {"ßtop", "SStop"},
                                                      {"éa", "Éa"},         {"Up", "Up"}, {"1x", "1x"}};
  for (const auto& [in, out] : caps) EXPECT_EQ(capitalized(in), out);
}

TEST(CollectionRecord, PageEscapesRecordTextsAndLinksOnlyRunIds) {
  auto good = entry("a", "passed");
  good.run_id = "20251220-010000-a";
  auto bad = entry("b", "failed");
  bad.run_id = "20251220-010000-A";  // upper case: no run id
  // The quote in the id and the tag in the name test escaping; the path used as run id tests that
  // a link is built only from a well-formed id.
  auto hostile = entry("c\"", "stopped");
  hostile.name = "<img src=x onerror=alert(1)>";
  hostile.run_id = "../../etc";
  auto run = run_of({good, bad, hostile});
  run.name = "Cart & <checkout>";
  run.status = "stopped";
  run.duration_ms = 999;
  const std::string page = devtools::collections::render_html(run);
  EXPECT_NE(page.find("<title>Collection: Cart &amp; &lt;checkout&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Cart &amp; &lt;checkout&gt; <span class=\"badge stopped\">Stopped</span></h1>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"meta\">Collection <code>smoke</code> · env (test default) · 2025-12-20 01:00:00 "
                      "UTC · 999 ms</div>"),
            std::string::npos);
  // The page lies in collection-runs/<report id>/, so two steps up lead to the folder that also
  // holds test-runs.
  EXPECT_NE(page.find("<a href=\"../../test-runs/20251220-010000-a/report.html\">20251220-010000-a</a>"),
            std::string::npos);
  EXPECT_EQ(page.find("20251220-010000-A</a>"), std::string::npos);
  EXPECT_EQ(page.find("../../etc"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The name is shown as escaped text with the id under it, where the quote is escaped too.
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;<div class=\"why\"><code>c&quot;</code></div>"),
            std::string::npos);
  EXPECT_EQ(page.find('\n'), std::string::npos);
  // Starter and base URL are not set on this run, so their labels must be left out and not shown
  // empty.
  EXPECT_EQ(page.find("Started by"), std::string::npos);
  EXPECT_EQ(page.find("Base URL"), std::string::npos);
}

TEST(CollectionRecord, ReportFoldersAreNamedSuffixedAndPruned) {
  orvane_test::TempDir dir;
  const fs::path root = devtools::collections::collection_runs_dir(dir.path / "test-runs");
  EXPECT_EQ(root, dir.path / "collection-runs");
  // A trailing slash must not change the result, although a path ending in one has an empty last
  // component.
  EXPECT_EQ(devtools::collections::collection_runs_dir(dir.path / "test-runs/"), dir.path / "collection-runs");
  // A bare relative name has no parent to place a sibling in, so the folder goes inside it.
  EXPECT_EQ(devtools::collections::collection_runs_dir("test-runs"), fs::path("test-runs/collection-runs"));

  auto run = run_of({entry("a", "passed")});
  auto first = devtools::collections::write_report(root, run);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*run.report_id, "20251220-010000-smoke");
  EXPECT_EQ(run.report_json, (*first / "report.json").string());
  EXPECT_EQ(run.report_html, (*first / "report.html").string());
  const auto written = base::json::parse(text_of(*first / "report.json")).value();
  // The record on disk names its own location, so id and paths have to be set before the JSON is
  // produced.
  EXPECT_EQ(written["reportJson"], run.report_json);
  EXPECT_EQ(written["reportId"], "20251220-010000-smoke");
  EXPECT_EQ(text_of(*first / "report.json"), run.pretty());
  EXPECT_EQ(text_of(*first / "report.html"), devtools::collections::render_html(run));
  // Only the owner may enter the folder, and the files in it are readable and writable for the
  // owner alone.
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(*first / "report.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Same start time and collection as the first run, so the folder name is taken and gets the
  // suffix -2.
  auto again = run_of({});
  ASSERT_TRUE(devtools::collections::write_report(root, again));
  EXPECT_EQ(*again.report_id, "20251220-010000-smoke-2");

  for (int i = 1; i <= 50; ++i) {
    auto later = run_of({});
    // Moves the start from 01:00:01 to 01:00:50 while ts stays put, which shows that the folder
    // name comes from started_at.
    later.started_at += i * 1000;
    ASSERT_TRUE(devtools::collections::write_report(root, later));
  }
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(root)) left += e.is_directory();
  // Two earlier folders and fifty new ones make 52. Pruning keeps 50, so the two from 01:00:00 are
  // gone and 01:00:01 is the oldest left.
  EXPECT_EQ(left, 50u);
  EXPECT_FALSE(fs::exists(root / "20251220-010000-smoke"));
  EXPECT_FALSE(fs::exists(root / "20251220-010000-smoke-2"));
  EXPECT_TRUE(fs::exists(root / "20251220-010001-smoke"));
  // no temporary is left behind
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(CollectionRecord, AFailedReportWriteKeepsWhatWasWritten) {
  orvane_test::TempDir dir;
  project_test::write(dir.path / "file", "x");
  auto run = run_of({});
  // The root is an ordinary file, so no report folder can be made under it.
  auto refused = devtools::collections::write_report(dir.path / "file", run);  // not a folder
  ASSERT_FALSE(refused);
  // A failed write leaves id and path unset, so the run never points to a report that does not
  // exist.
  EXPECT_FALSE(run.report_id);
  EXPECT_TRUE(run.report_html.empty());
}

TEST(CollectionRunId, FromTheRandomSourceOrRefused) {
  const auto id = devtools::collections::new_collection_run_id();
  ASSERT_TRUE(id);
  // The prefix "col-" takes 4 characters and leaves 12 hexadecimal digits.
  ASSERT_EQ(id->size(), 16u);
  EXPECT_EQ(id->rfind("col-", 0), 0u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_NE(*devtools::collections::new_collection_run_id(), *id);

  devtools::collections::set_random_source([](size_t) -> base::Result<std::string> { return base::fail("EIO"); });
  auto failed = devtools::collections::new_collection_run_id();
  // The source is shared by the whole process. It is put back before the assertion, which returns
  // on failure and would otherwise leave the failing source in place for later tests.
  devtools::collections::set_random_source(nullptr);
  ASSERT_FALSE(failed);
  // The underlying error, EIO, is kept at the end of the message.
  EXPECT_EQ(failed.error(), "could not make a collection run id: the system's random source failed: EIO");
}

}  // namespace
