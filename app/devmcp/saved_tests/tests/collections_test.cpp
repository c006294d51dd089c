// The Tests panel's collection commands through a real command table. No
// developer-mode object exists in this process, so a start ends at that check.
#include "devtools/collections/run.h"
#include "devtools/project/projects.h"
#include "panel_fixture.h"

namespace {
namespace fs = std::filesystem;
using ipc::Json;

// Adds one real folder to the project list before each test, so that a call can pass the project
// check and reach the checks behind it. The base class is constructed first, so dir_ exists and
// XDG_DATA_HOME already points below it when this constructor writes projects.json.
class PanelCollections : public panel_test::Panel {
 protected:
  PanelCollections() {
    fs::create_directories(project_);
    EXPECT_TRUE(devtools::project::update_projects(dir_.path / "data/orvane/projects.json", [&](auto& list) {
      list.push_back({project_.string(), 1});
    }));
  }
  fs::path project_ = dir_.path / "shop";
};

TEST_F(PanelCollections, StartRefusalsInOrder) {
  const std::string root = project_.string();
  struct Case {
    Json args;
    std::string webview;
    std::string error;
  };
  // Each row passes the check that stopped the row before it and fails at the next: window,
  // project, record, developer mode. An empty record is refused like an unknown word, not treated
  // as left out.
  const Case cases[] = {
      {{{"projectRoot", root}, {"collectionId", "c"}},
       "orvane-tab-1",
       "Developer mode commands are only available to Orvane's main window"},
      {{{"projectRoot", "/nowhere"}, {"collectionId", "c"}}, "main", "/nowhere is not one of Orvane's projects"},
      {{{"projectRoot", root}, {"collectionId", "c"}, {"record", ""}},
       "main",
       "record must be 'off', 'steps', 'actions' or 'video'"},
      {{{"projectRoot", root}, {"collectionId", "c"}, {"record", "always"}},
       "main",
       "Developer mode is not initialised yet"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("tests_collection_run", c.args, c.webview).error(), c.error) << c.args.dump();
}

TEST_F(PanelCollections, StopReachesOnlyARunningCollection) {
  EXPECT_EQ(call("tests_collection_stop", Json{{"collectionRunId", "col-0a1b2c3d4e5f"}}, "orvane-tab-1").error(),
            "Developer mode commands are only available to Orvane's main window");
  // The id in the message is cut to its first 40 characters plus an ellipsis, so 60 characters of
  // input come back as 40.
  EXPECT_EQ(call("tests_collection_stop", Json{{"collectionRunId", std::string(60, 'c')}}).error(),
            "no running collection " + std::string(40, 'c') + "…");
  // The control is registered by hand because no start can succeed in this process. Its id has to
  // match the one in the stop calls below.
  auto control = devtools::collections::CollectionControl::make("col-0a1b2c3d4e5f");
  ASSERT_TRUE(devtools::collections::running().add(control));
  bool current_stopped = false;
  // The callback stands for the work in progress. It must have run by the time the stop command
  // replies, since the flag is read right after.
  control->set_current([&] { current_stopped = true; });
  auto stopped = call("tests_collection_stop", Json{{"collectionRunId", "col-0a1b2c3d4e5f"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->is_null());
  EXPECT_TRUE(control->stopped());
  EXPECT_TRUE(current_stopped);
  // still registered until its task ends: a second stop succeeds too
  EXPECT_TRUE(call("tests_collection_stop", Json{{"collectionRunId", "col-0a1b2c3d4e5f"}}));
  // The registry is reached through a free function, not the fixture, so the entry would outlive
  // this test if it stayed. Removing it also sets up the last check: the same id is now unknown.
  devtools::collections::running().remove("col-0a1b2c3d4e5f");
  EXPECT_EQ(call("tests_collection_stop", Json{{"collectionRunId", "col-0a1b2c3d4e5f"}}).error(),
            "no running collection col-0a1b2c3d4e5f");
}

}  // namespace
