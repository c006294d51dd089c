#include "devtools/server/records.h"

#include <gtest/gtest.h>

#include "devtools/server/resources.h"
#include "devtools/testrun/runs.h"
#include "server/fake_host.h"  // the fake must keep up with the interface

namespace devtools::server {
namespace {

using base::json::Json;

TEST(Records, TabInfoAndProfiles) {
  TabInfo t{"tab-1", "Shop", "https://shop.test/", policy::TabKind::Streaming, true, false, TabProfile::project("p1")};
  EXPECT_EQ(
      base::json::dump(t.to_json()),
      R"({"id":"tab-1","title":"Shop","url":"https://shop.test/","kind":"streaming","shared":true,"active":false,"profile":{"kind":"project","id":"p1"}})");
  struct Case {
    TabProfile profile;
    const char* json;
    const char* debug;
  } cases[] = {
      {TabProfile{}, R"({"kind":"default"})", "Default"},
      {TabProfile{TabProfile::Kind::Ephemeral, {}}, R"({"kind":"ephemeral"})", "Ephemeral"},
      {TabProfile::project("p-9"), R"({"kind":"project","id":"p-9"})", "Project { id: \"p-9\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::json::dump(c.profile.to_json()), c.json);
    EXPECT_EQ(c.profile.debug(), c.debug);
    EXPECT_EQ(TabProfile::from_json(Json::parse(c.json)).value(), c.profile);
  }
  for (const char* bad : {R"({"kind":"project"})", R"({"kind":"Default"})", R"("default")", R"({})"})
    EXPECT_FALSE(TabProfile::from_json(Json::parse(bad))) << bad;

  EXPECT_EQ(TabInfo::from_json(t.to_json()).value(), t);
  auto engine_form = Json::parse(
      R"({"id":"gone","title":"","url":"","kind":"browser","shared":false,"active":true,"profile":{"kind":"default"}})");
  EXPECT_EQ(TabInfo::from_json(engine_form)->id, "gone");
  engine_form["kind"] = "";  // a tab whose kind could not be told
  EXPECT_EQ(TabInfo::from_json(engine_form).error(), "unknown variant ``, expected one of `browser`, `streaming`");
  engine_form.erase("kind");
  EXPECT_EQ(TabInfo::from_json(engine_form).error(), "missing field `kind`");

  std::vector<TabInfo> tabs(2);
  tabs[0].id = "a";
  tabs[1].id = "b";
  EXPECT_EQ(find_tab(tabs, "b"), &tabs[1]);
  EXPECT_EQ(find_tab(tabs, "B"), nullptr);
}

TEST(Records, EventPayloadsLeaveAbsentKeysOut) {
  EXPECT_EQ(base::json::dump(Activity{7, "click", "t1", false, 99}.to_json()),
            R"({"sessionId":7,"tool":"click","tabId":"t1","ok":false,"ts":99})");
  EXPECT_EQ(base::json::dump(Activity{7, "list_tabs", {}, true, 1}.to_json()),
            R"({"sessionId":7,"tool":"list_tabs","ok":true,"ts":1})");
  EXPECT_EQ(base::json::dump(ClientEvent{1, "connected", "claude-code", "2.0", 5}.to_json()),
            R"({"sessionId":1,"state":"connected","clientName":"claude-code","clientVersion":"2.0","ts":5})");
  EXPECT_EQ(base::json::dump(ClientEvent{1, "disconnected", {}, {}, 6}.to_json()),
            R"({"sessionId":1,"state":"disconnected","ts":6})");
  EXPECT_EQ(base::json::dump(ui::DevtoolsShow{"t", false, ui::DevtoolsView::Network, "r1", "timing", 3}.to_json()),
            R"({"tabId":"t","close":false,"view":"network","requestId":"r1","detailTab":"timing","ts":3})");
  EXPECT_EQ(base::json::dump(ui::DevtoolsShow{"t", true, {}, {}, {}, 3}.to_json()),
            R"({"tabId":"t","close":true,"ts":3})");
  EXPECT_EQ(capture::parse_error_kind("slow"), capture::ErrorKind::Slow);
  EXPECT_EQ(capture::parse_error_kind("Slow"), std::nullopt);
  EXPECT_EQ(capture::error_kind_name(capture::ErrorKind::Resource), "resource");
}

TEST(ResourceUris, BuildAndParse) {
  EXPECT_EQ(errors_resource_uri("tab-1"), "orvane://tabs/tab-1/errors");
  EXPECT_EQ(test_run_resource_uri("20261104-153012-login"), "orvane://test-runs/20261104-153012-login");
  struct Case {
    const char* uri;
    std::optional<std::string> tab;
  } errors[] = {
      {"orvane://tabs/tab-1/errors", "tab-1"},
      {"orvane://tabs/x/errors", "x"},
      {"orvane://tabs//errors", {}},
      {"orvane://tabs/a/b/errors", {}},
      {"orvane://tabs/errors", {}},
      {"orvane://tabs/tab-1/errors/", {}},
      {"ORVANE://tabs/tab-1/errors", {}},
      {"orvane://test-runs/20261104-153012-login", {}},
  };
  for (const auto& c : errors) EXPECT_EQ(tab_of_errors_resource(c.uri), c.tab) << c.uri;
  struct RunCase {
    const char* uri;
    std::optional<std::string> run;
  } runs[] = {
      {"orvane://test-runs/20261104-153012-login", "20261104-153012-login"},
      {"orvane://test-runs/20261104-153012-a", "20261104-153012-a"},
      {"orvane://test-runs/20261104-153012-", {}},
      {"orvane://test-runs/20261104-153012", {}},
      {"orvane://test-runs/../20261104-153012-x", {}},
      {"orvane://test-runs/", {}},
      {"orvane://tabs/20261104-153012-login/errors", {}},
  };
  for (const auto& c : runs) EXPECT_EQ(test_run_of_resource(c.uri), c.run) << c.uri;
}

TEST(TestRunIds, Form) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"20261104-153012-login", true},
      {"20261104-153012-a", true},
      {"20261104-153012-", false},  // 16 characters
      {"20261104-153012--", true},
      {"20261104-153012", false},
      {"20261104-153012-Login", false},
      {"20261104_153012-login", false},
      {"2026110a-153012-login", false},
      {"20261104-15301x-login", false},
      {"20261104-153012-log_in", false},
      {"20261104-153012-" + std::string(48, 'a'), true},
      {"20261104-153012-" + std::string(49, 'a'), false},
      {"20261104-153012-\xc3\xa9", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(testrun::valid_run_id(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace devtools::server
