/*
 * Exercises the life of a run folder on a real temporary directory: naming it, creating it,
 * writing its report, reading that back and pruning old runs. The tests lean on ids that begin
 * with date and time, so sorting by name is sorting by age. File modes are read with stat, because
 * folders must be 0700 and report files 0600. The write tests also check that given secrets reach
 * neither the JSON nor the HTML page, while the caller's own report stays as it was.
 */
#include "devtools/testrun/storage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "devtools/testrun/mask.h"
#include "test_util.h"
#include "testrun/report_fixture.h"

namespace devtools::testrun {
namespace {

namespace fs = std::filesystem;

// Listed accented letters fold to ASCII. Other characters, such as Æ, ø or ß, act as separators,
// so "Ærø" leaves just "r". Runs of separators become one dash, none stays at either end, and a
// name with nothing left becomes "test".
TEST(Slug, Names) {
  // The last two rows pin the length limit: an unbroken run stops at 40 characters, but 39
  // letters, a dash and the next letter are let through at 41.
  struct {
    std::string name, want;
  } cases[] = {
      {"Login → Checkout!", "login-checkout"},
      {"Crème brûlée", "creme-brulee"},
      {"Ærø", "r"},
      {"", "test"},
      {"¿?", "test"},
      {"ÀÁÂÄ àáâä Çç ÈÉÊË Ìíîï Ññ ÒÓÔÖ ÙÚÛÜ", "aaaa-aaaa-cc-eeee-iiii-nn-oooo-uuuu"},
      {"Ãå Ø ß ÿ x", "x"},
      {"--a--b--", "a-b"},
      {std::string(39, 'a') + " bcd", std::string(39, 'a') + "-b"},
      {std::string(45, 'z'), std::string(40, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.name), c.want) << c.name;
}

// Input is milliseconds since the epoch, in UTC. -1 must round down to the last second of 1969;
// dividing toward zero would give 19700101-000000.
TEST(RunIdFor, Instants) {
  EXPECT_EQ(run_id_for(0, "x"), "19700101-000000-x");
  EXPECT_EQ(run_id_for(-1, "x"), "19691231-235959-x");
  EXPECT_EQ(run_id_for(1793806212000, "Login"), "20261104-153012-login");
}

// The sequence is padded to two digits but never cut, as 100 shows. Step 0 is written as "test". A
// name whose slug is "test" adds nothing, and since that is also the slug of an empty name, the
// last row ends in one "test" and not two.
TEST(ShotFile, Names) {
  struct {
    uint64_t sequence, step;
    std::optional<std::string> name;
    std::string want;
  } cases[] = {{1, 0, std::nullopt, "01-test.png"},
               {12, 3, "Test", "12-step3.png"},
               {7, 2, "Cart page", "07-step2-cart-page.png"},
               {4, 2, "checkout form", "04-step2-checkout-form.png"},
               {100, 0, "", "100-test.png"}};
  for (const auto& c : cases) EXPECT_EQ(shot_file(c.sequence, c.step, c.name), c.want);
  // Only a real ".png" ending is replaced; the bare name "png" has no dot and is kept whole.
  EXPECT_EQ(dom_file("03-step2.png"), "03-step2.dom.txt");
  EXPECT_EQ(dom_file("x"), "x.dom.txt");
  EXPECT_EQ(dom_file("png"), "png.dom.txt");
}

TEST(CreateRunDir, OneFolderPerRunEvenInOneSecond) {
  orvane_test::TempDir dir;
  // Neither "data" nor "test-runs" exists yet, so the first call has to create the parents too.
  auto root = dir.path / "data" / "test-runs";
  std::vector<std::string> ids;
  // Uses up the names available to one second: the plain id, then the suffixes -2 to -99. The call
  // after the loop therefore has to fail.
  for (int i = 0; i < 99; ++i) {
    auto made = create_run_dir(root, 1793806212000, "Login");
    ASSERT_TRUE(made) << made.error().message;
    ids.push_back(made->first);
    struct stat st {};
    ASSERT_EQ(::stat(made->second.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(ids[0], "20261104-153012-login");
  EXPECT_EQ(ids[1], "20261104-153012-login-2");
  EXPECT_EQ(ids[2], "20261104-153012-login-3");
  EXPECT_EQ(ids[98], "20261104-153012-login-99");
  auto full = create_run_dir(root, 1793806212000, "Login");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, EEXIST);
  EXPECT_EQ(full.error().message, "too many runs with this name in the same second");
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder must be new: an existing one is an error, which the retries rely on.
  EXPECT_EQ(create_private_dir(root / ids[0]).error().code, EEXIST);
}

// Writes the report through report_text, so that read_report can parse it. The id is both folder
// name and report field.
void make_run(const fs::path& root, const std::string& id) {
  fs::create_directories(root / id);
  Report r;
  r.id = id;
  r.name = id;
  r.script_run_id = "s";
  std::ofstream(root / id / "report.json") << report_text(r);
}

TEST(Prune, KeepsTheNewestTheCurrentAndTheOpen) {
  orvane_test::TempDir dir;
  for (int day = 1; day <= 6; ++day) make_run(dir.path, fmt::format("2026110{}-120000-run", day));
  fs::create_directories(dir.path / "elsewhere");
  // The link and the file below have names shaped like run ids, but run_dirs must leave both out
  // because neither is a real folder.
  fs::create_symlink(dir.path / "elsewhere", dir.path / "20261100-120000-link");
  std::ofstream(dir.path / "20261100-120000-file") << "x";

  EXPECT_EQ(run_dirs(dir.path),
            (std::vector<std::string>{"20261106-120000-run", "20261105-120000-run", "20261104-120000-run",
                                      "20261103-120000-run", "20261102-120000-run", "20261101-120000-run"}));
  std::vector<std::string> removed;
  {
    // Another session's run, still open, older than the newest two.
    OpenRun open("20261102-120000-run");
    // Keeping 2 spares days 6 and 5, the argument spares day 1 and the open run spares day 2,
    // which leaves days 4 and 3 to delete. The protection of day 2 ends with this block, when the
    // OpenRun is destroyed.
    removed = prune(dir.path, 2, std::string("20261101-120000-run"));
  }
  EXPECT_EQ(removed, (std::vector<std::string>{"20261104-120000-run", "20261103-120000-run"}));
  EXPECT_TRUE(fs::exists(dir.path / "20261102-120000-run"));
  EXPECT_TRUE(fs::exists(dir.path / "20261101-120000-run"));
  // The link's target must survive pruning.
  EXPECT_TRUE(fs::exists(dir.path / "elsewhere"));
  // Closed now, and keep 0 keeps one.
  EXPECT_EQ(prune(dir.path, 0, std::nullopt),
            (std::vector<std::string>{"20261105-120000-run", "20261102-120000-run", "20261101-120000-run"}));
  EXPECT_EQ(run_dirs(dir.path), (std::vector<std::string>{"20261106-120000-run"}));
}

TEST(ReadReport, Failures) {
  orvane_test::TempDir dir;
  make_run(dir.path, "20261104-153012-good");
  fs::create_directories(dir.path / "20261104-153012-broken");
  std::ofstream(dir.path / "20261104-153012-broken" / "report.json") << R"({
  "version": 1
})";
  struct {
    std::string id, want;
  } cases[] = {
      {"../etc", "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)"},
      {"20261104-153012-gone", "no test run 20261104-153012-gone (it may have been deleted to keep the newest runs)"},
      {"20261104-153012-broken",
       "the report of 20261104-153012-broken could not be read: missing field `id` at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto got = read_report(dir.path, c.id);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error(), c.want);
  }
  auto good = read_report(dir.path, "20261104-153012-good");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->first.id, "20261104-153012-good");
  EXPECT_EQ(good->second, dir.path / "20261104-153012-good");
}

TEST(WriteReport, WritesTheSealedCopyWithItsSummary) {
  orvane_test::TempDir dir;
  auto folder = dir.path / "20261104-153012-login";
  fs::create_directories(folder);
  // A stale temporary of an interrupted write is in the way of nothing.
  std::ofstream(folder / "report.tmp") << "stale";
  auto report = report_fixture::rich();
  report.steps[1].error = "the password hunter22 was refused";
  auto written = write_report(folder, report, {"hunter22"});
  ASSERT_TRUE(written) << written.error();
  // The caller's report must keep its summary; the new one exists only in the returned copy.
  EXPECT_EQ(report.summary, report_fixture::rich().summary);
  std::string file = base::fs::read_file(folder / "report.json").value();
  EXPECT_EQ(file.find("hunter22"), std::string::npos);
  // The returned copy is exactly what was stored, so callers can use it without reading the file
  // again.
  EXPECT_EQ(file, report_text(*written));
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(written->summary.rfind("### Test «", 0), 0u);
  auto back = read_report(dir.path, "20261104-153012-login");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->first, *written);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "report.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteReport, HtmlOnlyWhenAskedAndSealed) {
  orvane_test::TempDir dir;
  auto folder = dir.path / "20261104-153012-login";
  fs::create_directories(folder);
  auto report = report_fixture::rich();
  report.name = "login as hunter22";
  // Without the fourth argument no page is written, which the next line checks before the second
  // call asks for one.
  ASSERT_TRUE(write_report(folder, report, {"hunter22"}));
  EXPECT_FALSE(fs::exists(folder / "report.html"));
  auto written = write_report(folder, report, {"hunter22"}, true);
  ASSERT_TRUE(written) << written.error();
  std::string page = base::fs::read_file(folder / "report.html").value();
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_EQ(page.find("hunter22"), std::string::npos);
  // Six bullets stand in for the eight letters of the secret, so the mask does not follow its
  // length.
  EXPECT_NE(page.find("<title>login as \u2022\u2022\u2022\u2022\u2022\u2022 \u2014 Failed"), std::string::npos);
  // The page shows the stored summary.
  EXPECT_NE(page.find("Markdown summary"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "report.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(folder / "report.tmp"));
  // A folder that is gone fails with the file's name.
  auto gone = write_report(dir.path / "missing", report, {}, true);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("report.json"), std::string::npos) << gone.error();
}

}  // namespace
}  // namespace devtools::testrun
