// Listing test runs and opening reports through a real command table, over a
// data folder of the test's own; the opener records what it would open.
#include <fmt/format.h>

#include "devtools/testrun/storage.h"
#include "panel_fixture.h"
#include "project/project_fixture.h"
#include "saved_tests/opener.h"

namespace {
namespace fs = std::filesystem;
using ipc::Json;
using project_test::write;

// Fixture that swaps the opener for a recorder, so a test sees which path a command asked to open
// without starting an application. A test lays out runs with run(), issues commands through the
// base's call(), then checks the reply and opened_.
class Reports : public panel_test::Panel {
 protected:
  Reports() {
    saved_tests::set_opener([this](saved_tests::OpenAction action, const fs::path& path) -> base::Result<void> {
      // Recorded before fail_with_ is looked at, so opened_ holds attempts, including those that
      // are then refused.
      opened_.push_back({action == saved_tests::OpenAction::reveal ? "reveal" : "open", path.string()});
      if (!fail_with_.empty()) return base::fail(fail_with_);
      return {};
    });
  }
  // The installed lambda holds this, so it is taken out here, before the members it writes to are
  // destroyed.
  ~Reports() override { saved_tests::set_opener(nullptr); }

  fs::path runs() const { return dir_.path / "data/orvane/test-runs"; }
  // A run with report.json, and report.html unless told otherwise.
  void run(const std::string& id, std::optional<devtools::testrun::Video> video = std::nullopt, bool html = true) {
    devtools::testrun::Report r;
    r.id = id;
    r.name = id;
    r.video = std::move(video);
    write(runs() / id / "report.json", devtools::testrun::report_text(r));
    if (html) write(runs() / id / "report.html", "<p>");
  }

  std::vector<std::pair<std::string, std::string>> opened_;
  std::string fail_with_;
};

// The run exists, so a refusal can't be put down to a missing report. No collection report has
// that id, yet the fourth command gives the window error too: the caller is checked before the
// report is looked up.
TEST_F(Reports, OnlyTheMainWindowMayListOrOpen) {
  run("20261104-153012-login");
  const std::pair<const char*, Json> commands[] = {
      {"devtools_test_runs_list", Json::object()},
      {"devtools_test_run_open", Json{{"id", "20261104-153012-login"}}},
      {"tests_open_report", Json{{"runId", "20261104-153012-login"}}},
      {"tests_open_collection_report", Json{{"reportId", "20261104-153012-login"}}},
  };
  for (const auto& [name, args] : commands)
    EXPECT_EQ(call(name, args, "orvane-tab-1").error(),
              "Developer mode commands are only available to Orvane's main window")
        << name;
  EXPECT_TRUE(opened_.empty());
}

// The ids end in seconds 00 to 51, so 153051 is the newest readable run. The broken one, 153059,
// would sort ahead of it but its report.json does not parse, and not-a-run is no run id; neither
// may appear or take a place in the limit.
TEST_F(Reports, TheListingIsNewestFirstWithinItsLimits) {
  for (int i = 0; i < 52; ++i) run(fmt::format("20261104-1530{:02}-run", i));
  write(runs() / "20261104-153059-broken/report.json", "{");
  write(runs() / "not-a-run/report.json", "{}");
  // No limit gives 50 of the 52 runs, 0 is raised to 1, 5000 returns the 52 there are, and 3 is
  // taken as it is.
  const std::pair<Json, size_t> cases[] = {
      {Json::object(), 50}, {Json{{"limit", 0}}, 1}, {Json{{"limit", 5000}}, 52}, {Json{{"limit", 3}}, 3}};
  for (const auto& [args, count] : cases) {
    auto got = call("devtools_test_runs_list", args);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), count) << args.dump();
    EXPECT_EQ((*got)[0]["id"], "20261104-153051-run");
    EXPECT_EQ((*got)[0]["reportHtml"], (runs() / "20261104-153051-run/report.html").string());
  }
  // With the folder gone the listing is an empty array, not an error.
  fs::remove_all(runs());
  EXPECT_EQ(*call("devtools_test_runs_list", Json::object()), Json::array());
}

TEST_F(Reports, OpeningARunReport) {
  run("20261104-153012-login");
  // Has a report.json but no page: a known run whose report still can't be opened.
  run("20261104-153013-nopage", std::nullopt, false);
  const fs::path page = runs() / "20261104-153012-login/report.html";
  struct Case {
    std::string command;
    Json args;
    std::string error;  // empty: opened
    std::string action;
  };
  // The id with a path step fails on its shape, with another message than a missing page gets.
  // tests_open_report answers play-0a1b2c3d4e5f as an unknown run rather than as a malformed id.
  const Case cases[] = {
      {"devtools_test_run_open", {{"id", "../20261104-153012-login"}}, "not a test run id", ""},
      {"devtools_test_run_open",
       {{"id", "20261104-153013-nopage"}},
       "no report for test run 20261104-153013-nopage",
       ""},
      {"devtools_test_run_open", {{"id", "20261104-153012-login"}}, "", "open"},
      {"devtools_test_run_open", {{"id", "20261104-153012-login"}, {"reveal", true}}, "", "reveal"},
      {"tests_open_report",
       {{"runId", "play-0a1b2c3d4e5f"}},
       "unknown test run (it may not have started its report yet)",
       ""},
      {"tests_open_report",
       {{"runId", "20261104-153013-nopage"}},
       "no report for test run 20261104-153013-nopage yet",
       ""},
      {"tests_open_report", {{"runId", "20261104-153012-login"}, {"reveal", false}}, "", "open"},
      {"tests_open_report", {{"runId", "20261104-153012-login"}, {"reveal", true}}, "", "reveal"},
  };
  for (const auto& c : cases) {
    // Cleared so that the count of one below covers this case alone.
    opened_.clear();
    auto got = call(c.command, c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error) << c.args.dump();
      EXPECT_TRUE(opened_.empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->is_null());
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], std::make_pair(c.action, page.string())) << c.args.dump();
  }
}

// The file to open comes from the report's Video: with both names set, recording.mp4 wins over
// recording.png. A Video with neither name gets the same reply as no Video, and a name with a
// slash or leading dots counts as missing.
TEST_F(Reports, OpeningARecording) {
  devtools::testrun::Video both, png, slash, none, dots;
  both.mp4 = "recording.mp4";
  both.file = "recording.png";
  png.file = "recording.png";
  slash.file = "frames/1.png";
  dots.mp4 = "..recording.mp4";
  struct Case {
    std::string id;
    std::optional<devtools::testrun::Video> video;
    std::string error;
    std::string opened;
  };
  const Case cases[] = {
      {"20261104-153012-both", both, "", "recording.mp4"},
      {"20261104-153012-png", png, "", "recording.png"},
      {"20261104-153012-slash", slash, "the recording is missing", ""},
      {"20261104-153012-dots", dots, "the recording is missing", ""},
      {"20261104-153012-none", none, "this run has no recording (record: 'video')", ""},
      {"20261104-153012-novideo", std::nullopt, "this run has no recording (record: 'video')", ""},
  };
  for (const auto& c : cases) {
    run(c.id, c.video);
    // Puts the four names on disk for each run, so the slash and dots cases fail because of the
    // name and not because the file is absent.
    for (const char* f : {"recording.mp4", "recording.png", "frames/1.png", "..recording.mp4"})
      write(runs() / c.id / f, "x");
    opened_.clear();
    auto got = call("tests_open_report", Json{{"runId", c.id}, {"video", true}});
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error) << c.id;
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].second, (runs() / c.id / c.opened).string());
  }
  // the named file gone
  fs::remove(runs() / "20261104-153012-png/recording.png");
  // The report still names recording.png, so the reply depends on the disk as well as on the
  // report.
  EXPECT_EQ(call("tests_open_report", Json{{"runId", "20261104-153012-png"}, {"video", true}}).error(),
            "the recording is missing");
  // Valid JSON with a number where the id is text, so it parses but fails as a report. The check
  // below compares only the start, as the reader's own message follows.
  write(runs() / "20261104-153012-bad/report.json", "{\"id\": 1}");
  auto bad = call("tests_open_report", Json{{"runId", "20261104-153012-bad"}, {"video", true}});
  EXPECT_EQ(bad.error().rfind("the report of 20261104-153012-bad could not be read: ", 0), 0u) << bad.error();
}

TEST_F(Reports, OpeningACollectionReport) {
  const fs::path page = dir_.path / "data/orvane/collection-runs/20261104-153012-smoke/report.html";
  write(page, "<p>");
  EXPECT_EQ(call("tests_open_collection_report", Json{{"reportId", "col-0a1b2c3d4e5f"}}).error(),
            "not a collection report id");
  EXPECT_EQ(call("tests_open_collection_report", Json{{"reportId", "20261104-153012-other"}}).error(),
            "no report for collection run 20261104-153012-other");
  EXPECT_TRUE(opened_.empty());
  ASSERT_TRUE(call("tests_open_collection_report", Json{{"reportId", "20261104-153012-smoke"}, {"reveal", true}}));
  EXPECT_EQ(opened_, (std::vector<std::pair<std::string, std::string>>{{"reveal", page.string()}}));
}

// The words before the opener's message depend on the command and on reveal. With reveal the three
// commands agree; without it devtools_test_run_open says "the report" where the others say "it",
// as in "could not open it: no application for text/html".
TEST_F(Reports, OpenerFailuresNameWhatCouldNotBeDone) {
  run("20261104-153012-login");
  write(dir_.path / "data/orvane/collection-runs/20261104-153012-smoke/report.html", "<p>");
  fail_with_ = "no application for text/html";
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"devtools_test_run_open", {{"id", "20261104-153012-login"}}, "could not open the report: "},
      {"devtools_test_run_open", {{"id", "20261104-153012-login"}, {"reveal", true}}, "could not show the report: "},
      {"tests_open_report", {{"runId", "20261104-153012-login"}}, "could not open it: "},
      {"tests_open_report", {{"runId", "20261104-153012-login"}, {"reveal", true}}, "could not show the report: "},
      {"tests_open_collection_report", {{"reportId", "20261104-153012-smoke"}}, "could not open it: "},
      {"tests_open_collection_report",
       {{"reportId", "20261104-153012-smoke"}, {"reveal", true}},
       "could not show the report: "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.args).error(), std::string(c.error) + fail_with_) << c.command;
}

}  // namespace
