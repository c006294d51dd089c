/*
 * Checks the text that goes into pages and the answers that come back. The capture script is
 * filled in with a key and a config, the agent body is the library plus one call line, and
 * parse_op_result turns the page's envelope into a value or a short error.
 */
#include "engine/scripts.h"

#include <gtest/gtest.h>

namespace {

using engine::scripts::CaptureConfig;
namespace scripts = engine::scripts;

TEST(CaptureSource, FillsThePlaceholdersOnce) {
  CaptureConfig cfg{2000, true, false};
  // Keys come out in alphabetical order, which keeps the text stable enough to compare as a
  // string.
  EXPECT_EQ(cfg.cfg_json(), R"({"bodies":true,"full":false,"slowApiMs":2000})");
  EXPECT_EQ(cfg.configure_json(), R"({"bodies":true,"enabled":true,"full":false,"slowApiMs":2000})");
  std::string text = scripts::capture_source("__orvane_dev_a\"b", cfg);
  EXPECT_EQ(text.rfind("/*orvane-devmcp:capture*/", 0), 0u);
  EXPECT_NE(text.find(R"(const KEY = "__orvane_dev_a\"b";)"), std::string::npos);
  EXPECT_NE(text.find(R"(const CFG = {"bodies":true,"full":false,"slowApiMs":2000};)"), std::string::npos);
  EXPECT_EQ(text.find("__ORVANE_DEVMCP_KEY__"), std::string::npos);
  // Two placeholders of 21 characters give way to a 19-character key literal and 45 characters of
  // config, so the text grows by 22. A further replacement would change that sum.
  EXPECT_EQ(text.size() - scripts::capture_script().size(),
            std::string(R"("__orvane_dev_a\"b")").size() + cfg.cfg_json().size() - 2 * 21);
}

TEST(AgentCallBody, IsTheLibraryAndTheCallLine) {
  const std::string& body = scripts::agent_call_body();
  EXPECT_EQ(body.rfind("/*orvane-devmcp:agent*/", 0), 0u);
  EXPECT_TRUE(body.ends_with("\nreturn await globalThis.__orvaneDev.call(op, args);"));
  // The call line is 52 characters long, counting its leading line break.
  EXPECT_EQ(body.size(), scripts::agent_library().size() + 52);
}

TEST(ParseOpResult, ReadsTheEnvelope) {
  struct Case {
    const char* text;
    const char* value;  // dumped JSON, or null for an error
    const char* error;
  };
  std::string long_error = R"({"ok":false,"error":")" + std::string(700, 'x') + "\"}";
  // A null value marks a case that must fail. A missing value reads as null, while an error that
  // is absent or not a string becomes "failed".
  for (const Case& c : {
           Case{R"({"ok":true,"value":{"a":1}})", R"({"a":1})", nullptr},
           Case{R"({"ok":true,"value":{"z":[{"y":1,"x":2}],"a":1}})", R"({"a":1,"z":[{"x":2,"y":1}]})", nullptr},
           Case{R"({"ok":true})", "null", nullptr},
           Case{R"({"ok":false,"error":"line\nbreak"})", nullptr, "linebreak"},
           Case{R"({"ok":false})", nullptr, "failed"},
           Case{R"({"ok":false,"error":3})", nullptr, "failed"},
           Case{R"({"ok":"yes"})", nullptr, "the page returned a malformed result"},
           Case{R"([true])", nullptr, "the page returned a malformed result"},
           Case{R"(not json)", nullptr, "the page returned a malformed result"},
           Case{R"({"ok":true,"value":"\ud800"})", nullptr, "the page returned a malformed result"},
       }) {
    auto r = scripts::parse_op_result(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->dump(), c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // 700 characters are cut to 500 plus an ellipsis, which bounds what a page can put into an
  // error.
  auto cut = scripts::parse_op_result(long_error);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), std::string(500, 'x') + "\u2026");
}

}  // namespace
