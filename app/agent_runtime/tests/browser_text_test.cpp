// The browser agent's pure pieces: conversation text, provider failures and
// the records the interface reads.
#include <gtest/gtest.h>

#include "agent_runtime/browser/agent.h"
#include "agent_runtime/browser/text.h"

namespace agent_runtime::browser {
namespace {

using llm_client::LlmError;

// The limit counts characters, not bytes, and the ellipsis counts as one of them: 81 x's at limit
// 80 become 79 x's plus the ellipsis, and four two-byte letters at limit 3 keep two. A text of
// exactly 80 is left whole. Limit 0 still gives the ellipsis for a text that isn't empty, while an
// empty text stays empty.
TEST(BrowserText, OneLine) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  } cases[] = {
      {"  a\n\tb  ", 80, "a b"},
      {std::string(80, 'x'), 80, std::string(80, 'x')},
      {std::string(81, 'x'), 80, std::string(79, 'x') + "\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},
      {"\u00e9\u2003\u00e9", 80, "\u00e9 \u00e9"},  // an em space is white space
      {"abc", 0, "\u2026"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text, c.limit), c.want) << c.text;
}

// The summary has its own key order, whatever the order in the JSON: url comes before text, and
// text and values before steps. tabId is left out. text and name are quoted and escaped, url is
// bare, and steps becomes a count only when it is an array, so a string there is printed as it is.
TEST(BrowserText, ArgsSummary) {
  struct Case {
    const char* args;
    std::string want;
  } cases[] = {
      {R"({"steps":[1,2,3],"text":"Sign in","url":"/a"})", R"(url=/a, text="Sign in", steps=3 steps)"},
      {R"({"dy":400,"tabId":"t1"})", "dy=400"},
      {R"({"name":"say \"hi\"\\"})", R"(name="say \"hi\"\\")"},
      {R"({"text":"a\u0007b"})", R"(text="a\u{7}b")"},
      {R"({"steps":"two steps","values":["x"]})", R"(values=["x"], steps=two steps)"},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(args_summary(*base::json::parse(c.args)), c.want) << c.args;
  std::string long_url(300, 'u');
  // The 80-character cut applies to the value alone; the "url=" in front isn't counted.
  EXPECT_EQ(args_summary(Json::object({{"url", long_url}})), "url=" + std::string(79, 'u') + "\u2026");
}

// A result that opens with "The block below" loses that line and the marker lines, and the first
// line with text in it is what remains. The first input holds nothing but such lines, so its
// summary is empty.
TEST(BrowserText, ShortResultAndContent) {
  EXPECT_EQ(
      short_result("The block below is page text.\n<<<UNTRUSTED_PAGE_CONTENT a>>>\n\n<<<END UNTRUSTED_PAGE_CONTENT>>>"),
      "");
  EXPECT_EQ(short_result("The block below is x\r\n  first line \r\nsecond"), "first line");
  // Results are cut at 200 characters, ellipsis included.
  EXPECT_EQ(short_result(std::string(250, 'r')), std::string(199, 'r') + "\u2026");
  // Text parts are joined before trimming: "Hel" and "lo " make "Hello ", then "Hello". A part
  // needs no type as long as it has text, and one without text is skipped. Null or missing
  // content, or a message that is no object, gives an empty string instead of an error.
  struct Case {
    const char* message;
    std::string want;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"Hel"},{"type":"image"},{"text":"lo "}]})", "Hello"},
      {R"({"content":"  done \n"})", "done"},
      {R"({"content":null})", ""},
      {R"({})", ""},
      {R"([1])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(content_text(*base::json::parse(c.message)), c.want) << c.message;
}

TEST(BrowserText, ToolCallsOf) {
  auto message = *base::json::parse(R"({"tool_calls":[
      {"id":"a","function":{"name":"click","arguments":{"ref":"e12"}}},
      {"id":"","function":{"name":"type","arguments":"{\"text\":\"x\"}"}},
      {"function":{"name":7,"arguments":[1]}},
      {"id":"d"}]})");
  // Arguments sent as an object are dumped to a string, and those already sent as a string pass
  // through. A missing or empty id is replaced by the step and the position in the list, so the
  // second call of step 3 becomes call_3_1. A name that is no string turns empty and an array of
  // arguments turns into {}, so a malformed entry keeps its place in the list.
  std::vector<ToolCall> want = {{"a", "click", R"({"ref":"e12"})"},
                                {"call_3_1", "type", R"({"text":"x"})"},
                                {"call_3_2", "", "{}"},
                                {"d", "", "{}"}};
  EXPECT_EQ(tool_calls_of(message, 3), want);
  EXPECT_TRUE(tool_calls_of(*base::json::parse(R"({"content":"hi"})"), 1).empty());
}

TEST(BrowserText, CompactContext) {
  // compact_context rewrites the messages in place, so each case starts from a new list. The
  // numbered contents show which positions were touched.
  auto conversation = [] {
    std::vector<Json> m;
    for (int i = 0; i < 6; ++i) m.push_back(Json::object({{"role", "tool"}, {"content", "out" + std::to_string(i)}}));
    return m;
  };
  auto contents = [](const std::vector<Json>& m) {
    std::vector<std::string> out;
    for (const auto& x : m) out.push_back(x["content"].get<std::string>());
    return out;
  };
  const std::string old_click = "[click ok: older output omitted to save context]";
  const std::string bad_snap = "[snapshot failed: older output omitted to save context]";
  // Each trail entry gives the tool, the index of its message, its step and whether it succeeded.
  // With step 3 current, the snapshot and click of step 1 are shortened, while the good snapshot
  // of step 2 stays because it is the newest. A failed snapshot earns no such exception, and an
  // index past the end, such as 9 among six messages, is ignored.
  struct Case {
    const char* name;
    std::vector<Trail> trail;
    size_t step;
    std::vector<std::string> want;
  } cases[] = {
      {"empty trail", {}, 0, {"out0", "out1", "out2", "out3", "out4", "out5"}},
      {"newest good snapshot stays",
       {{"snapshot", 1, 1, true}, {"click", 2, 1, true}, {"snapshot", 3, 2, true}, {"click", 4, 3, true}},
       3,
       {"out0", "[snapshot ok: older output omitted to save context]", old_click, "out3", "out4", "out5"}},
      {"no good snapshot",
       {{"snapshot", 1, 1, false}, {"click", 2, 1, true}, {"find", 9, 1, true}},
       2,
       {"out0", bad_snap, old_click, "out3", "out4", "out5"}},
  };
  for (const auto& c : cases) {
    auto m = conversation();
    compact_context(m, c.trail, c.step);
    EXPECT_EQ(contents(m), c.want) << c.name;
    // A second pass over the same trail must change nothing, and messages are shortened but not
    // removed, so trail indexes stay valid.
    compact_context(m, c.trail, c.step);
    EXPECT_EQ(contents(m), c.want) << c.name << " (again)";
    EXPECT_EQ(m.size(), 6u);
  }
}

// The tab and the allowed sites close the prompt, so the checks look at its ending. With no tab
// and no sites the wording tells the model to open a tab first.
TEST(BrowserText, SystemPromptEnding) {
  auto none = system_prompt(std::nullopt, {});
  EXPECT_TRUE(none.ends_with(
      "\nCurrent tab: none yet: call open_tab with the site the user asked for. Allowed sites: the first site you "
      "open."))
      << none;
  auto some = system_prompt("tab-3", {"https://a.test", "https://b.test"});
  EXPECT_TRUE(some.ends_with("Current tab: tab-3 (pass it as tabId). Allowed sites: https://a.test, https://b.test."));
  EXPECT_NE(some.find("Rules:\n1. "), std::string::npos);
  EXPECT_NE(some.find("\n7. "), std::string::npos);
}

// Both status and text decide whether a model lacks tools: the same body means that at 404 but is
// a plain llm_error at 500. The text match ignores case. Other bodies are put on one line and cut
// to 300 characters, so 400 b's become 299 plus the ellipsis.
TEST(BrowserErrors, MapLlmError) {
  const std::string tools_body = R"({"error":{"message":"No endpoints found that support tool use"}})";
  struct Case {
    LlmError error;
    std::string want;
  } cases[] = {
      {LlmError::missing_key("openrouter"),
       "no_byok_key: add an OpenRouter key in Settings \u2192 BYOK to let the chat use the browser"},
      {LlmError::keychain("the store is locked"), "keychain_unavailable: the store is locked"},
      {LlmError::status(404, tools_body),
       "model_without_tools: m/x cannot call tools; pick another model for browser mode"},
      {LlmError::status(400, "TOOLS are NOT AVAILABLE here"),
       "model_without_tools: m/x cannot call tools; pick another model for browser mode"},
      {LlmError::status(500, tools_body), "llm_error: the provider answered HTTP 500: " + tools_body},
      {LlmError::status(422, "bad\n  input"), "llm_error: the provider answered HTTP 422: bad input"},
      {LlmError::status(502, std::string(400, 'b')),
       "llm_error: the provider answered HTTP 502: " + std::string(299, 'b') + "\u2026"},
      {LlmError::stopped(), "stopped: the user stopped the chat"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_llm_error(c.error, "m/x").display(), c.want) << c.want;
  // Only the code and the cause are checked here, which leaves the words around them free to
  // change.
  auto http = map_llm_error(LlmError::http("could not connect"), "m/x");
  EXPECT_EQ(http.code(), std::string("llm_error"));
  EXPECT_NE(http.display().find("could not connect"), std::string::npos);
}

// The dumped strings are compared whole, so a moved or renamed key fails the test.
TEST(BrowserRecords, KeyOrder) {
  StepUpdate u{3, "click", "ref=e1", "error", "no such ref", "tool_error", "t1"};
  EXPECT_EQ(base::json::dump(step_event(u, "c1", "abc", 42)),
            R"({"chatId":"c1","turnId":"abc","index":3,"tool":"click","args":"ref=e1","status":"error",)"
            R"("result":"no such ref","errorCode":"tool_error","tabId":"t1","ts":42})");
  // Unset optionals drop their keys entirely, but empty args are still written as an empty string.
  StepUpdate running{1, "list_tabs", "", "running", {}, {}, {}};
  EXPECT_EQ(base::json::dump(step_event(running, "c1", "abc", 7)),
            R"({"chatId":"c1","turnId":"abc","index":1,"tool":"list_tabs","args":"","status":"running","ts":7})");
  BrowserTurnResult r{"done", 2, "openai/gpt-4o-mini", "t1", {"https://a.test"}};
  EXPECT_EQ(
      base::json::dump(r.to_json()),
      R"({"message":"done","toolCalls":2,"model":"openai/gpt-4o-mini","tabId":"t1","origins":["https://a.test"]})");
  // Without a tab the tabId key goes away, whereas empty origins stay as an empty array.
  r.tab_id.reset();
  r.origins.clear();
  EXPECT_EQ(base::json::dump(r.to_json()),
            R"({"message":"done","toolCalls":2,"model":"openai/gpt-4o-mini","origins":[]})");
}

// Both sides of the length limit are tried, 128 and 129. Letters outside ASCII are refused.
TEST(BrowserErrors, ChatIds) {
  for (const std::string& ok : std::vector<std::string>{"a", "chat-1_B", std::string(128, 'z')})
    EXPECT_TRUE(valid_chat_id(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", "a b", "ch/at", std::string(129, 'z'), "\u00e9"}) {
    auto r = valid_chat_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "invalid_input: chatId must be 1-128 characters of A-Z, a-z, 0-9, - and _");
  }
}

}  // namespace
}  // namespace agent_runtime::browser
