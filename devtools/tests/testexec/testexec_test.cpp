// The rules the test operations share: assertions from script values, the
// list limits, excused inbox groups, wrapper removal and the answer of "end".
#include "devtools/testexec/testexec.h"

#include <gtest/gtest.h>

#include "devtools/untrusted/wrap.h"

namespace orvane_test {
namespace {

namespace tx = devtools::testexec;
using base::json::Json;

// Script values are not trusted to have the right types. Without a text kind there is no assertion
// at all; other members of the wrong type are left empty, and pass is true only for a real
// boolean, so the text "true" counts as false.
TEST(AssertionFrom, CleansAndCutsEachMember) {
  struct Case {
    Json in;
    bool some;
    std::string kind, description;
    bool pass;
    // Line breaks are removed from kind and expected but kept in message. Long texts are cut with
    // an ellipsis: 40 letters of kind become 30, and 700 of actual become 600.
    std::optional<std::string> expected, actual, message;
  } cases[] = {
      {Json{{"kind", 7}}, false, "", "", false, {}, {}, {}},
      {Json("text"), false, "", "", false, {}, {}, {}},
      {Json{{"kind", "text"}, {"pass", "true"}}, true, "text", "", false, {}, {}, {}},
      {Json{{"kind", "a\nb"}, {"pass", true}, {"description", 5}}, true, "ab", "", true, {}, {}, {}},
      {Json{{"kind", std::string(40, 'k')}}, true, std::string(30, 'k') + "…", "", false, {}, {}, {}},
      {Json{{"kind", "url"}, {"expected", "x\ny"}, {"actual", std::string(700, 'a') + "\n"}, {"message", "m\tn\no"}},
       true, "url", "", false, "xy", std::string(600, 'a') + "…", "m\tn\no"},
      {Json{{"kind", "url"}, {"expected", 1}, {"actual", nullptr}, {"message", Json::array()}},
       true,
       "url",
       "",
       false,
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto a = tx::assertion_from(c.in);
    ASSERT_EQ(a.has_value(), c.some) << c.in;
    if (!a) continue;
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->description, c.description);
    EXPECT_EQ(a->pass, c.pass) << c.in;
    EXPECT_EQ(a->expected, c.expected);
    EXPECT_EQ(a->actual, c.actual);
    EXPECT_EQ(a->message, c.message);
    // The script value has no time, so the conversion sets it.
    EXPECT_GT(a->ts, 0);
  }
}

// Additions past the limit are dropped silently. Each list has its own count of 50: once a step is
// open it starts from empty, even though the run's list is already full.
TEST(PushAssertion, KeepsFiftyPerListInTheOpenStepOrTheRun) {
  tx::ActiveRun run;
  devtools::testrun::Assertion a;
  a.kind = "k";
  for (int i = 0; i < 51; ++i) tx::push_assertion(run, a);
  EXPECT_EQ(run.report.assertions.size(), 50u);
  // From here on assertions go to the step. The 60 pushed fill its list, and the run's list stays
  // at 50.
  run.open = tx::OpenStep{};
  for (int i = 0; i < 60; ++i) tx::push_assertion(run, a);
  EXPECT_EQ(run.open->step.assertions.size(), 50u);
  EXPECT_EQ(run.report.assertions.size(), 50u);
}

// The run remembers which texts it has noted, so a repeated cause is not copied into the evidence
// of every later step. A different text still goes through.
TEST(NoteOnce, EachTextGoesToTheFirstEvidenceOnly) {
  tx::ActiveRun run;
  devtools::testrun::Evidence first, second;
  run.note_once(first, "network: off");
  run.note_once(second, "network: off");
  run.note_once(second, "console: off");
  EXPECT_EQ(first.notes, std::vector<std::string>{"network: off"});
  EXPECT_EQ(second.notes, std::vector<std::string>{"console: off"});
}

// The request's own status decides if there is one; otherwise the number after "status of" in the
// message is used. Substrings are compared without regard to case, an empty one matches nothing,
// and a message that is not text is never matched.
TEST(Ignored, StatusesAndSubstrings) {
  struct Case {
    Json group;
    // The values 4464 and 0 guard the number parsing: 70000 cut to 16 bits would be 4464 (70000 -
    // 65536), and a message with no number must not be read as status 0.
    std::vector<uint16_t> statuses;
    std::vector<std::string> subs;
    bool excused;
  } cases[] = {
      {Json{{"message", "GET /a"}, {"request", {{"status", 404}}}}, {404}, {}, true},
      {Json{{"message", "GET /a"}, {"request", {{"status", 404}}}}, {500}, {}, false},
      {Json{{"message", "failed with status of 503 (x)"}}, {503}, {}, true},
      {Json{{"message", "failed with status of 70000"}}, {4464}, {}, false},
      {Json{{"message", "failed with status of "}}, {0}, {}, false},
      // The request's own status wins over the message.
      {Json{{"message", "status of 503"}, {"request", {{"status", 404}}}}, {503}, {}, false},
      {Json{{"message", "Request Timeout reached"}}, {}, {"TIMEOUT"}, true},
      {Json{{"message", "anything"}}, {}, {""}, false},
      {Json{{"message", 5}}, {}, {"5"}, false},
      {Json("not a group"), {}, {"x"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tx::ignored(c.group, c.statuses, c.subs), c.excused) << c.group;
}

// Only a wrapper with both an opening and an end marker is removed, and its inner text is trimmed.
// An opening marker alone stays as it is, even after a complete block. An end marker that lacks
// its closing brackets still counts as an end.
TEST(Plain, RemovesWrappersAndKeepsTheRest) {
  // Built with the real wrapping function, so this test also notices when its format and the
  // removal drift apart.
  std::string block = devtools::untrusted::wrap_with_nonce("the page text", "  inner text \n", "abc123abc123");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"no markers here", "no markers here"},
      {"before " + block + " after", "before inner text after"},
      {block + block, "inner textinner text"},
      {"x <<<UNTRUSTED_PAGE_CONTENT n>>> open only", "x <<<UNTRUSTED_PAGE_CONTENT n>>> open only"},
      {block + " then <<<UNTRUSTED_PAGE_CONTENT n>>> y", "inner text then <<<UNTRUSTED_PAGE_CONTENT n>>> y"},
      {"<<<UNTRUSTED_PAGE_CONTENT n>>>a<<<END_UNTRUSTED_PAGE_CONTENT n", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(tx::plain(c.in), c.out) << c.in;
}

// A start time in the future gives 0 instead of wrapping round to a huge unsigned number. The
// second check is a lower bound, since time passes between the two clock readings.
TEST(MsSince, SaturatesAndNeverGoesNegative) {
  EXPECT_EQ(tx::ms_since(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0u);
  EXPECT_GE(tx::ms_since(std::chrono::steady_clock::now() - std::chrono::seconds(2)), 2000u);
}

// The text is built from kind and description, with "got" and the actual value added only when
// there is one. A passed assertion has an empty text, but its details are still in the answer.
TEST(AssertValue, TheTextOfAFailureNamesItsKindAndWhatCame) {
  devtools::testrun::Assertion a;
  a.kind = "request";
  a.description = "request * * any status";
  EXPECT_EQ(tx::assert_value(a)["text"], "expect.request failed: request * * any status");
  a.actual = "GET /x 404";
  EXPECT_EQ(tx::assert_value(a)["text"], "expect.request failed: request * * any status — got GET /x 404");
  a.pass = true;
  Json v = tx::assert_value(a);
  EXPECT_EQ(v["text"], "");
  EXPECT_EQ(v["pass"], true);
  EXPECT_EQ(v["assertion"]["kind"], "request");
}

// Step 1 passes, step 2 fails without an error and step 3 fails with "boom". The answer must pick
// step 2: the status decides, not the presence of an error text.
TEST(EndAnswer, FirstFailureIsTheFirstFailedStep) {
  devtools::testrun::Report r;
  r.id = "20261104-153012-login";
  r.name = "login";
  for (int i = 1; i <= 3; ++i) {
    devtools::testrun::Step s;
    s.index = uint64_t(i);
    s.name = "s" + std::to_string(i);
    s.status = i == 1 ? devtools::testrun::Status::passed : devtools::testrun::Status::failed;
    if (i == 3) s.error = "boom";
    r.steps.push_back(s);
  }
  // finish settles the run's status from its steps, so it must come after they are added and
  // before the answer is built.
  r.finish(r.started_at + 5);
  Json v = tx::end_answer(r, "/runs/x");
  // Missing details are given as null, so a reader finds the same four members for every failure.
  EXPECT_EQ(v["firstFailure"], (Json{{"error", nullptr}, {"failedAssertion", nullptr}, {"name", "s2"}, {"step", 2}}));
  EXPECT_EQ(v["status"], "failed");
  EXPECT_EQ(v["reportJson"], "/runs/x/report.json");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Leaves just the passed step and settles the run again. Without a failure the member is left
  // out altogether, not set to null.
  r.steps.resize(1);
  r.finish(r.started_at + 5);
  EXPECT_FALSE(tx::end_answer(r, "/runs/x").contains("firstFailure"));
}

}  // namespace
}  // namespace orvane_test

namespace orvane_test {
namespace {

// A caption for typing holds the placeholder {text} and not what was typed, so the real text or
// its mask can be put in later. Values of select that are not text are skipped, and a locator with
// nothing but a negative nth gives no target.
TEST(Captions, EachToolAndTarget) {
  struct Case {
    std::string tool;
    Json args;
    std::string caption;
    // The description of the element, empty when the arguments name none. It is more exact than
    // the caption: "button "Buy" nth 1" against plain «Buy».
    std::optional<std::string> target;
  } cases[] = {
      {"type", Json{{"ref", "e3"}, {"text", "x"}}, "type «{text}» into «e3»", "ref e3"},
      {"click", Json{{"locator", {{"role", "button"}, {"name", "Buy"}, {"nth", 1}}}}, "click «Buy»",
       "button \"Buy\" nth 1"},
      {"click", Json{{"locator", {{"text", "Go"}}}, {"doubleClick", true}}, "double-click «Go»", "text \"Go\""},
      {"select", Json{{"ref", "e1"}, {"values", {"a", 5, "b"}}}, "select «a, b» in «e1»", "ref e1"},
      {"navigate", Json{{"url", "https://shop.test/?token=abc123secret"}},
       "go to https://shop.test/?token=%5BREDACTED%5D", std::nullopt},
      {"navigate", Json::object(), "go to ", std::nullopt},
      {"press_key", Json{{"key", "Enter"}}, "press «Enter»", std::nullopt},
      {"press_key", Json{{"key", "Enter"}, {"ref", "e2"}}, "press «Enter» in «e2»", "ref e2"},
      {"hard_reload", Json::object(), "reload", std::nullopt},
      {"back", Json::object(), "back", std::nullopt},
      {"scroll", Json{{"locator", {{"nth", -1}}}}, "scroll", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string caption = tx::caption_for(c.tool, c.args);
    // For a given address the check is that the token is gone from the caption, whatever form the
    // redacted address takes.
    if (c.tool == "navigate" && c.args.contains("url"))
      EXPECT_EQ(caption.find("abc123secret"), std::string::npos) << caption;
    else
      EXPECT_EQ(caption, c.caption) << c.args;
    EXPECT_EQ(tx::target_desc(c.args), c.target) << c.args;
  }
  // A ref such as e9 says little to a reader, so the name found by the tool's answer is used
  // instead. A name in the locator comes first, even when it is empty.
  Json answer = {{"target", {{"name", "Search"}}}};
  EXPECT_EQ(tx::caption_name(Json{{"ref", "e9"}}, &answer), "Search");
  EXPECT_EQ(tx::caption_name(Json{{"ref", "e9"}, {"locator", {{"name", ""}}}}, &answer), "");
  EXPECT_EQ(tx::effective_tool("fill"), "type");
  EXPECT_TRUE(tx::is_action_tool("evaluate"));
  // evaluate counts as an action of a step, but it has no element that could be marked on the
  // page. snapshot only reads and is not an action.
  EXPECT_FALSE(tx::is_marked_tool("evaluate"));
  EXPECT_FALSE(tx::is_action_tool("snapshot"));
}

// Masking leans to caution: a sensitive mark, secret: true, a failed call, a sensitive answer or a
// telling field name is each enough. A failure hides the text because it leaves unknown what the
// field was.
TEST(TypedSecret, AnyHintMasksTheText) {
  const base::Result<Json> typed = Json{{"ok", true}};
  struct Case {
    Json args;
    base::Result<Json> outcome;
    // secret is judged with the outcome and the page's mark, may from the arguments alone. They
    // can differ both ways: a failed call is secret without may, and a credential is may without
    // secret.
    bool sensitive, secret, may;
  } cases[] = {
      {Json{{"text", "a"}, {"ref", "e1"}}, typed, false, false, false},
      {Json{{"text", "a"}}, typed, true, true, false},
      {Json{{"text", "a"}, {"secret", true}}, typed, false, true, true},
      {Json{{"text", "a"}}, base::fail("no such field"), false, true, false},
      {Json{{"text", "a"}}, Json{{"sensitive", true}}, false, true, false},
      {Json{{"text", "a"}}, Json{{"target", {{"name", "API token"}}}}, false, true, false},
      {Json{{"text", "a"}, {"locator", {{"name", "Password"}}}}, typed, false, true, true},
      {Json{{"credential", "admin"}}, typed, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tx::typed_secret(c.args, c.outcome, c.sensitive), c.secret) << c.args;
    EXPECT_EQ(tx::may_type_secret(c.args), c.may) << c.args;
  }
}

}  // namespace
}  // namespace orvane_test
