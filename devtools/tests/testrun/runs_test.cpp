/*
 * Checks that listing a root of run folders gives brief records, newest id first and cut to a
 * limit, and passes over entries that are not readable runs. Each entry is written to a temporary
 * directory first.
 */
#include "devtools/testrun/runs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_util.h"

namespace devtools::testrun {
namespace {

// An empty report text leaves the folder without a report.json.
void run_folder(const std::filesystem::path& root, const std::string& id, const std::string& report) {
  std::filesystem::create_directories(root / id);
  if (!report.empty()) std::ofstream(root / id / "report.json") << report;
}

TEST(ListRuns, NewestFirstSkippingWhatCannotBeRead) {
  orvane_test::TempDir dir;
  run_folder(dir.path, "20261104-153012-login", R"({"status":"passed","name":"Login works"})");
  run_folder(dir.path, "20261105-090000-cart", R"({"status":"failed"})");
  run_folder(dir.path, "20261106-120000-broken", "{not json");
  run_folder(dir.path, "20261107-120000-nostatus", R"({"name":"x"})");
  run_folder(dir.path, "20261108-120000-missing", "");
  run_folder(dir.path, "not-a-run", R"({"status":"passed"})");
  // Created after the other folders yet expected last, so the order must come from the id and not
  // from creation time.
  run_folder(dir.path, "20261103-120000-running", R"({"status":"running"})");
  // Valid id and valid content, but a plain file where a folder is needed.
  std::ofstream(dir.path / "20261109-120000-file") << R"({"status":"passed"})";

  auto runs = list_runs(dir.path, 10);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (RunBrief{"20261105-090000-cart", "failed", ""}));
  EXPECT_EQ(runs[1], (RunBrief{"20261104-153012-login", "passed", "Login works"}));
  EXPECT_EQ(runs[2], (RunBrief{"20261103-120000-running", "running", ""}));
  EXPECT_EQ(list_runs(dir.path, 1).size(), 1u);
  EXPECT_TRUE(list_runs(dir.path, 0).empty());
  EXPECT_TRUE(list_runs(dir.path / "absent", 10).empty());
}

}  // namespace
}  // namespace devtools::testrun
