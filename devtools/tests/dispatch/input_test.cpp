// type, select and press_key over the fake host: the path taken, the notes
// and what reaches the page.
#include <gtest/gtest.h>

#include "fixture.h"

namespace orvane_test {
namespace {

// The page's answer to a focus request. Its doc and url equal those in kInfo, so to the tools the
// page has not moved between the action and the look at it afterwards.
const SortedJson kFocus = {{"ref", "e4"},
                           {"doc", "d1"},
                           {"url", "https://shop.test/"},
                           {"multiline", false},
                           {"fingerprint", {{"role", "textbox"}}}};
const SortedJson kInfo = {{"url", "https://shop.test/"}, {"doc", "d1"}, {"readyState", "complete"}};
// The three outcomes of a field check. kMatches: the field holds the text. kUnchanged: neither
// changed nor matching, so the keys never arrived. kRewritten: changed to something else, as an
// input mask does.
const SortedJson kMatches = {{"doc", "d1"}, {"known", true}, {"matches", true}, {"changed", true}};
const SortedJson kUnchanged = {{"doc", "d1"}, {"known", true}, {"matches", false}, {"changed", false}};
const SortedJson kRewritten = {{"doc", "d1"}, {"known", true}, {"matches", false}, {"changed", true}};

struct InputPage : ScriptedPage {
  // These defaults let native input succeed; a test overrides one by calling answer again or by
  // setting ops directly.
  InputPage() {
    answer("focusField", kFocus);
    answer("focusTarget", kFocus);
    answer("checkField", kMatches);
    answer("info", kInfo);
    answer("type", SortedJson{{"submitted", nullptr}});
    answer("pressKey", SortedJson{{"effect", nullptr}});
    answer("probe", SortedJson{{"doc", "d1"}, {"armed", true}, {"trustedKeyDown", true}});
  }
};

TEST(Type, NativeFirstThenSyntheticWithANote) {
  const std::string control =
      "the text contains the control character U+0009, which a native key stroke would not insert as text";
  struct Case {
    const char* what;
    SortedJson args;
    SortedJson check;   // the page's field check
    std::string error;  // the call's failure, or empty
    // `typed` counts characters: the two é take 4 bytes in UTF-8 but give 2, and "a\tb" gives 3.
    std::string want;   // the result's input fields and typed count
    bool retyped;       // the synthetic "type" ran
  };
  // In auto mode kUnchanged leads to a synthetic retype; in native mode it is a failure. A
  // rewritten field did receive the keys, so it gets a note and valueMatches false instead. The
  // empty append succeeds even with kUnchanged: nothing was sent, so an unchanged field must not
  // count as lost keys.
  for (const Case& c : {
           Case{"native and matching",
                {{"ref", "e4"}, {"text", "hello"}},
                kMatches,
                "",
                R"({"input":"native","typed":5})",
                false},
           Case{"a masked field is not retyped",
                {{"ref", "e4"}, {"text", "4242"}},
                kRewritten,
                "",
                R"x({"input":"native","inputNote":"the field holds something other than the text typed (an input )x"
                R"x(mask, maxlength, or the page rewrote it)","typed":4,"valueMatches":false})x",
                false},
           Case{"keys that never arrive: auto retypes",
                {{"ref", "e4"}, {"text", "hi"}},
                kUnchanged,
                "",
                R"({"input":"synthetic","inputNote":"native typing did not reach the field; typed synthetically",)"
                R"("typed":2})",
                true},
           Case{"keys that never arrive: native fails",
                {{"ref", "e4"}, {"text", "hi"}, {"input", "native"}},
                kUnchanged,
                "native typing did not reach the field",
                "",
                false},
           Case{"a tab character goes synthetic with the note",
                {{"ref", "e4"}, {"text", "a\tb"}},
                kMatches,
                "",
                R"({"input":"synthetic","inputNote":")" + control + R"(","typed":3})",
                true},
           Case{"a tab character in native mode fails",
                {{"ref", "e4"}, {"text", "a\tb"}, {"input", "native"}},
                kMatches,
                control,
                "",
                false},
           Case{"synthetic mode types without a note",
                {{"ref", "e4"}, {"text", "a\tb"}, {"input", "synthetic"}},
                kMatches,
                "",
                R"({"input":"synthetic","typed":3})",
                true},
           Case{"an empty append sends nothing and asks no view",
                {{"ref", "e4"}, {"text", ""}, {"append", true}},
                kUnchanged,
                "",
                R"({"input":"native","typed":0})",
                false},
           Case{"characters, not bytes",
                {{"ref", "e4"}, {"text", "\xc3\xa9\xc3\xa9"}},
                kMatches,
                "",
                R"({"input":"native","typed":2})",
                false},
           Case{"no target",
                {{"text", "x"}},
                kMatches,
                "pass ref (from snapshot or find) or locator {role, name}",
                "",
                false},
           Case{"no text", {{"ref", "e4"}}, kMatches, "missing string argument `text`", "", false},
           Case{"100,001 characters",
                {{"ref", "e4"}, {"text", std::string(100001, 'x')}},
                kMatches,
                "text longer than 100000 characters",
                "",
                false},
       }) {
    DispatchFixture f;
    InputPage page;
    page.answer("checkField", c.check);
    page.install(*f.host);
    auto got = f.call("type", c.args);
    auto ops = ops_of(f);
    // The page operation "type" is the synthetic path; native keys do not go through it. Checking
    // it ahead of the error branch covers failed calls too, where the count must be 0.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "type"), c.retyped ? 1 : 0) << c.what;
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    SortedJson r = page_json(*got);
    EXPECT_EQ(r["ref"], "e4") << c.what;
    // ref is checked above and target is left out of the comparison. The rest is compared whole,
    // so an unexpected key such as a stray inputNote also fails.
    for (const char* k : {"ref", "target"}) r.erase(k);
    EXPECT_EQ(r.dump(), c.want) << c.what;
  }
}

TEST(Type, ChecksArgumentsBeforeAnyPageCall) {
  // Three bad arguments: a text one character over the 100000 limit, a ref with a capital E, and
  // an input mode that does not exist.
  for (const SortedJson& args :
       {SortedJson{{"ref", "e4"}, {"text", std::string(100001, 'x')}}, SortedJson{{"ref", "E4"}, {"text", "x"}},
        SortedJson{{"ref", "e4"}, {"text", "x"}, {"input", "fast"}}}) {
    DispatchFixture f;
    InputPage page;
    page.install(*f.host);
    EXPECT_FALSE(f.call("type", args));
    // Not even a focus request may go out, as focusing would already affect the page. The dump is
    // cut to 80 characters so that a failure does not print the whole long text.
    EXPECT_TRUE(f.page_calls().empty()) << args.dump().substr(0, 80);
  }
}

TEST(Type, SubmitsNativelyWithEnter) {
  DispatchFixture f;
  InputPage page;
  page.install(*f.host);
  auto got = f.call("type", SortedJson{{"ref", "e4"}, {"text", "q"}, {"submit", true}});
  ASSERT_TRUE(got) << got.error();
  // The submit is reported as "enter" because it was done with the key. `navigated` is false since
  // info still gives doc d1 and the same url.
  EXPECT_EQ(page_json(*got)["submitted"], "enter");
  EXPECT_EQ(page_json(*got)["navigated"], false);
  // last_action holds, per tab id, the url and doc the tab had before the action.
  EXPECT_EQ(f.dispatcher->last_action("t1"), (devtools::nav::Before{"https://shop.test/", "d1"}));
}

TEST(Type, CredentialsAreCheckedAndSetInOnePageCall) {
  const std::string not_sensitive =
      "refused: a secret is only typed into a password, one-time-code or other sensitive field (one the page can "
      "never read back to you); this field is not one";
  const std::string note =
      "a credential is set in one page call that checks the tab's origin and the field, never with native keys";
  // The focus answer says whether a field is sensitive. With require_sensitive set, a field
  // without the flag is refused at that point and "type" is never sent.
  SortedJson sensitive = kFocus;
  sensitive["sensitive"] = true;
  struct Case {
    const char* what;
    // The values are the expected origin, whether the field must be sensitive, and a switch that
    // makes the result say "typed":true in place of the length, which is 6 for this text.
    dsp::TypeOptions options;
    SortedJson focus;
    SortedJson typed;  // the page's answer to "type"
    std::string input;
    std::string error;
    std::vector<std::string> ops;  // every page call, in order
    std::string want;              // the result without ref and target
  };
  // Two operations and no more: no checkField, as there are no native keys to verify, and no
  // second attempt.
  const std::vector<std::string> set_once = {"focusField", "type"};
  // Sensitivity is looked at twice, in the focus answer and again by the page within "type",
  // because the field can change in between; the last case covers that. A refusal from the page
  // ends the call with no further attempt.
  for (const Case& c : {
           Case{"a plain field is refused before anything is typed",
                {std::nullopt, true, false},
                kFocus,
                {{"submitted", nullptr}},
                "auto",
                not_sensitive,
                {"focusField"},
                ""},
           Case{"checked and set without native keys",
                {"https://shop.test", true, false},
                sensitive,
                {{"submitted", nullptr}},
                "auto",
                "",
                set_once,
                R"({"input":"synthetic","inputNote":")" + note + R"(","sensitive":true,"typed":6})"},
           Case{"native mode still sets it in the page",
                {"https://shop.test", false, true},
                kFocus,
                {{"submitted", nullptr}},
                "native",
                "",
                set_once,
                R"({"input":"synthetic","inputNote":")" + note + R"(","typed":true})"},
           Case{"synthetic mode needs no note",
                {"https://shop.test", false, false},
                kFocus,
                {{"submitted", nullptr}},
                "synthetic",
                "",
                set_once,
                R"({"input":"synthetic","typed":6})"},
           Case{"the page left the origin: no fallback",
                {"https://shop.test", true, false},
                sensitive,
                {{"refused", "origin"}},
                "auto",
                "refused: the tab left https://shop.test before the credential was typed",
                set_once,
                ""},
           Case{"the field stopped being sensitive: no fallback",
                {"https://shop.test", true, false},
                sensitive,
                {{"refused", "sensitive"}},
                "auto",
                not_sensitive,
                set_once,
                ""},
       }) {
    DispatchFixture f;
    InputPage page;
    page.answer("focusField", c.focus);
    // Stays null when "type" is never asked for, as in the first case; the check on `sent` below
    // relies on that.
    SortedJson sent;
    page.ops["type"] = [&](const SortedJson& args) {
      sent = args;
      return base::Result<SortedJson>(c.typed);
    };
    page.install(*f.host);
    auto h = f.handler();
    // The call is assembled by hand because the options go straight to type_text_with; the
    // fixture's own call has no parameter for them.
    srv::ToolCall call;
    call.spec = devtools::policy::spec("type");
    call.tab_id = "t1";
    call.tabs = run(f.io, f.host->list_tabs());
    call.settings = f.host->settings();
    call.args = SortedJson{{"ref", "e4"}, {"text", "s3cret"}, {"input", c.input}};
    auto got = run(f.io, f.dispatcher->type_text_with(*h, std::move(call), c.options));
    EXPECT_EQ(ops_of(f), c.ops) << c.what;
    if (!sent.is_null()) {
      // An absent key reads as "" or false here, which equals an option that was not set.
      EXPECT_EQ(sent.value("expectOrigin", ""), c.options.expect_origin.value_or("")) << c.what;
      EXPECT_EQ(sent.value("requireSensitive", false), c.options.require_sensitive) << c.what;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    SortedJson r = page_json(*got);
    for (const char* k : {"ref", "target"}) r.erase(k);
    EXPECT_EQ(r.dump(), c.want) << c.what;
  }
}

TEST(Type, TheTypeToolSendsNoCredentialChecks) {
  DispatchFixture f;
  InputPage page;
  // An unchanged field forces the fallback in auto mode, so the synthetic "type" runs and its
  // arguments can be looked at.
  page.answer("checkField", kUnchanged);
  SortedJson sent;
  page.ops["type"] = [&](const SortedJson& args) {
    sent = args;
    // The answer carries a refusal, yet the call succeeds: the plain tool asked for no origin
    // check, so it does not act on that key.
    return base::Result<SortedJson>(SortedJson{{"submitted", nullptr}, {"refused", "origin"}});
  };
  page.install(*f.host);
  ASSERT_TRUE(f.call("type", SortedJson{{"ref", "e4"}, {"text", "hi"}}));
  EXPECT_FALSE(sent.contains("expectOrigin"));
  EXPECT_FALSE(sent.contains("requireSensitive"));
}

TEST(PressKey, KeepsClipboardAndShortcutKeysOffTheNativePath) {
  const std::string cmd_note =
      "Cmd combinations are sent as synthetic events, so they cannot paste the user's clipboard or reach Orvane's own "
      "shortcuts";
  struct Case {
    const char* key;
    const char* input;
    std::string error;
    std::string input_field;  // "input" of the result
    std::string note;
    // Whether the result carries `navigated`. In these cases it does for Shift+Enter and Space,
    // and not for Tab or the combinations with Control or Meta.
    bool landing;
  };
  // Auto turns Cmd and paste combinations into synthetic events and adds a note, native refuses
  // them, and a requested synthetic mode needs no note. V is matched in either letter case, while
  // Control+c stays native. Spaces are not trimmed, so "Shift + a" fails on the modifier "Shift ".
  for (const Case& c : {
           Case{"Meta+a", "auto", "", "synthetic", cmd_note, false},
           Case{"Meta+a", "native", "Cmd combinations are never sent as native input", "", "", false},
           Case{"Control+V", "auto", "", "synthetic",
                "paste keys (Control+V, Control+Shift+V, Shift+Insert) are sent as synthetic events, so they cannot "
                "paste the user's clipboard",
                false},
           Case{"Control+Shift+v", "native",
                "paste keys (Control+V, Control+Shift+V, Shift+Insert) are never sent as native input", "", "", false},
           Case{"Control+c", "native", "", "native", "", false},
           Case{"Shift+Enter", "auto", "", "native", "", true},
           Case{"Space", "auto", "", "native", "", true},
           Case{"Tab", "auto", "", "native", "", false},
           Case{"Tab", "synthetic", "", "synthetic", "", false},
           Case{"Shift + a", "auto", "unknown modifier \"Shift \": " + std::string(devtools::input::kKeyHint), "", "",
                false},
       }) {
    DispatchFixture f;
    InputPage page;
    page.install(*f.host);
    auto got = f.call("press_key", SortedJson{{"key", c.key}, {"ref", "e4"}, {"input", c.input}});
    std::string what = std::string(c.key) + " " + c.input;
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(got) << what << ": " << got.error();
    const SortedJson& r = page_json(*got);
    EXPECT_EQ(r["pressed"], c.key) << what;
    EXPECT_EQ(r["input"], c.input_field) << what;
    // A result without inputNote reads as an empty note, so the cases that expect none fail if one
    // appears.
    EXPECT_EQ(r.value("inputNote", ""), c.note) << what;
    EXPECT_EQ(r.contains("navigated"), c.landing) << what;
  }
}

TEST(PressKey, AskThePageToRefuseTypingIntoPasswordFields) {
  struct Case {
    const char* key;
    bool password_fields;
    std::string sent;
  };
  // Keys that edit text (a, Shift+A, Backspace) are sent with typing true and with allowPassword
  // taken from the passwordFields setting. Control+a, Enter and ArrowDown do not count as typing,
  // so their request holds just the ref.
  for (const Case& c : {
           Case{"a", false, R"(focusTarget {"allowPassword":false,"ref":"e4","typing":true})"},
           Case{"Backspace", true, R"(focusTarget {"allowPassword":true,"ref":"e4","typing":true})"},
           Case{"Shift+A", false, R"(focusTarget {"allowPassword":false,"ref":"e4","typing":true})"},
           Case{"Control+a", false, R"(focusTarget {"ref":"e4"})"},
           Case{"Enter", false, R"(focusTarget {"ref":"e4"})"},
           Case{"ArrowDown", false, R"(focusTarget {"ref":"e4"})"},
       }) {
    DispatchFixture f;
    auto s = f.host->settings();
    s.groups.passwordFields = c.password_fields;
    f.host->set_settings(s);
    InputPage page;
    page.install(*f.host);
    ASSERT_TRUE(f.call("press_key", SortedJson{{"key", c.key}, {"ref", "e4"}})) << c.key;
    // The focus request is the first page operation of the call. Its arguments are serialized with
    // sorted keys, which is why allowPassword comes before ref.
    EXPECT_EQ(f.page_calls()[0], c.sent) << c.key;
  }
}

TEST(Select, SendsTheFirstHundredStrings) {
  SortedJson many = SortedJson::array();
  for (int i = 0; i < 150; ++i) many.push_back("v" + std::to_string(i));
  struct Case {
    SortedJson values;
    std::string error;
    size_t sent;
  };
  // Values that are not strings are dropped: "a", 3, "b" sends 2. A lone 3 leaves nothing and gets
  // the same refusal as a value that is no array. 150 strings are cut to 100.
  for (const Case& c : {
           Case{{"a", 3, "b"}, "", 2},
           Case{many, "", 100},
           Case{{3}, "`values` must be a non-empty array of strings", 0},
           Case{"a", "`values` must be a non-empty array of strings", 0},
       }) {
    DispatchFixture f;
    ScriptedPage page;
    SortedJson seen;
    page.ops["select"] = [&seen](const SortedJson& args) {
      seen = args["values"];
      return base::Result<SortedJson>(SortedJson{{"selected", "a"}, {"ref", "e5"}, {"doc", "d1"}, {"url", "u"}});
    };
    page.answer("info", kInfo);
    page.install(*f.host);
    auto got = f.call("select", SortedJson{{"ref", "e5"}, {"values", c.values}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // `seen` is what reached the page, so the cut is checked on the request itself and not on the
    // result, which is the same in each case.
    EXPECT_EQ(seen.size(), c.sent);
    EXPECT_EQ(page_json(*got)["selected"], "a");
  }
}

}  // namespace
}  // namespace orvane_test
