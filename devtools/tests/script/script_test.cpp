/*
 * Pins down what a script author sees: the function names derived from tool names, the run ids,
 * the cap on results and the help texts. The help tests build their settings with on() and then
 * switch groups off to see the notes change. Most expectations are exact text, so adding a tool or
 * rewording help means changing them too. No script is run here.
 */
#include "devtools/script/script.h"

#include <gtest/gtest.h>

#include <regex>

namespace devtools::script {
namespace {

using base::json::Json;

// A run of underscores counts as one, a trailing one just disappears, and a leading one raises the
// first letter, so _lead becomes Lead. A digit after an underscore has no upper case and stays as
// it is.
TEST(Camel, DropsUnderscoresAndRaisesTheNextLetter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"list_tabs", "listTabs"},
               {"verify_text_visible", "verifyTextVisible"},
               {"a__b", "aB"},
               {"trailing_", "trailing"},
               {"x_1y", "x1y"},
               {"_lead", "Lead"},
               {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(camel(c.in), c.out) << c.in;
}

// Order is part of the check. The last four names, network, console, verifyText and fill, are the
// aliases; a new tool belongs before them.
TEST(Functions, AreTheToolsWithoutRunScriptThenTheAliases) {
  std::string names;
  for (const auto& [fn, tool] : api_functions()) names += (names.empty() ? "" : ", ") + fn;
  EXPECT_EQ(names,
            "listTabs, snapshot, snapshotDiff, find, readPage, devtoolsShow, openTab, navigate, back, forward, reload, "
            "hardReload, click, type, select, pressKey, scroll, waitFor, verifyTextVisible, verifyElement, "
            "verifyValue, verifyUrl, batch, networkRequests, networkStats, pagePerformance, consoleMessages, errors, "
            "errorDetail, screenshot, evaluate, testRunsList, testRunGet, testSave, testList, testGet, testRun, "
            "testDelete, testOpenInOrvane, orvaneProjectInfo, collectionsList, collectionRun, testHistory, network, "
            "console, verifyText, fill");
  // Each pair holds the function name first and the tool it calls second.
  EXPECT_EQ(api_functions().back(), (std::pair<std::string, std::string>{"fill", "type"}));
}

TEST(RunId, IsEightLowercaseHexCharacters) {
  std::string a = run_id(), b = run_id();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}"))) << a;
  EXPECT_NE(a, b);
}

// Under the cap the value comes back unchanged, with its type. Over it, the compact JSON text is
// cut and returned as a string, so an array arrives as text beginning with "[0,1,2,".
TEST(CappedResult, CutsOnlyOverTheCap) {
  Json small = Json::array({1, 2, 3});
  EXPECT_EQ(capped_result(small), std::make_pair(small, false));
  Json big = Json::array();
  for (int i = 0; i < 50000; ++i) big.push_back(i);
  auto [value, cut] = capped_result(big);
  EXPECT_TRUE(cut);
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.get<std::string>().size(), 20000u);
  EXPECT_TRUE(value.get<std::string>().starts_with("[0,1,2,"));
  // The cap is measured on the JSON text, quotes included, and 20000 itself still fits.
  Json exact = std::string(19998, 'x');  // 20,000 with its quotes
  EXPECT_FALSE(capped_result(exact).second);
}

policy::Settings on() {
  policy::Settings s;
  s.enabled = true;
  s.groups.script = true;
  return s;
}

// Spaces around a topic are ignored but case is not: " limits " is found and "Limits" is not. A
// tool name and its function alias lead to the same entry. The topic "fill" gives the saved tests
// section, although fill is also an alias of type.
TEST(Help, TopicsPickTheirText) {
  policy::Settings s = on();
  struct Case {
    const char* topic;
    const char* starts;
  } cases[] = {
      {"", "orvane.* — every function is async"},
      {"   ", "orvane.* — every function is async"},
      {" limits ",
       "Limits per run: timeoutMs (default 30000, max 120000; the script is stopped, not asked), 200 tool "
       "calls, 64 MB of memory, 1 MB of stack, 20000 characters of result"},
      {"Limits", "No function \"Limits\". orvane.help() lists them."},
      {"run_script", "No function \"run_script\". orvane.help() lists them."},
      {"network", "orvane.networkRequests(args) → the network_requests tool (group network)\n"},
      {"network_requests", "orvane.networkRequests(args) → the network_requests tool (group network)\n"},
      {"fill", "Saved tests (tool group \"tests\")."},
      {"credentials", "Saved tests (tool group \"tests\")."},
      {"expect", "Test runs (tool group \"tests\": on by default whenever scripts are on)."},
  };
  for (const auto& c : cases) EXPECT_TRUE(help(std::string(c.topic), s).starts_with(c.starts)) << c.topic;
  EXPECT_EQ(help(std::nullopt, s), help(std::string(), s));
  // The topic "tests" covers two sections, joined by a blank line.
  EXPECT_NE(help(std::string("tests"), s).find("\n\nTest runs (tool group"), std::string::npos);
}

TEST(Help, FunctionHelpListsArgumentsAndReturns) {
  policy::Settings s = on();
  std::string tabs = help(std::string("listTabs"), s);
  EXPECT_NE(tabs.find("\nArguments: none\nReturns: {tabs:[{id, title, url, kind, shared, active, profile}]}"),
            std::string::npos)
      << tabs;
  std::string click = help(std::string("click"), s);
  EXPECT_NE(click.find("\n- tabId: string (required unless run_script got one) — A tab id from list_tabs"),
            std::string::npos)
      << click;
  EXPECT_TRUE(
      help(std::string("screenshot"), s)
          .ends_with(
              "Returns: {taken, bytes}: images cannot pass through a script; call the screenshot tool to see one"));
}

// Functions of a group that is off get a note that tells the reader why a call would fail. The
// overview is also checked for what it leaves out: testSave() while tests are off, and a line of
// its own for the network alias.
TEST(Help, OffGroupsAreNoted) {
  policy::Settings s = on();
  s.groups.tests = false;
  s.groups.evaluate = false;
  std::string overview = help(std::nullopt, s);
  EXPECT_NE(overview.find("Test runs [off: the user turned off the tests group]: orvane.test("), std::string::npos);
  EXPECT_NE(overview.find("- evaluate() → evaluate: "), std::string::npos);
  EXPECT_NE(overview.find("[off: the user turned off the evaluate group]\n"), std::string::npos);
  EXPECT_EQ(overview.find("testSave()"), std::string::npos);
  EXPECT_EQ(overview.find("- network() →"), std::string::npos);
  // The note is put directly before the section text, with no space between, so the text with the
  // group on starts at the section title.
  EXPECT_TRUE(
      help(std::string("test"), s).starts_with("[off: the user turned off the tests group]Test runs (tool group"));
  std::string on_help = help(std::string("test"), on());
  EXPECT_TRUE(on_help.starts_with("Test runs (tool group"));
}

}  // namespace
}  // namespace devtools::script
