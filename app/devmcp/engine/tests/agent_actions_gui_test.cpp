// The agent library's actions, waits, checks, reading, marks and timing in
// real WebKit views.
#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"

namespace engine_test {
namespace {

using base::json::Json;
namespace scripts = engine::scripts;

// Drives one view per test. The ops run in the isolated world, while page() leaves the world at
// its default and so reads the globals that the page's own scripts set, such as window.clicks.
// Both see the same DOM, which is how a test acts through an op and checks the effect from the
// page's side. A test calls open() before its first op.
class AgentActs : public testing::Test {
 protected:
  void SetUp() override { view_ = h_.new_view(900, 700); }
  void TearDown() override { h_.close(view_); }
  // A failed ASSERT returns from this helper only, so after a failed load the test goes on and its
  // later checks fail as well.
  void open(const std::string& path, const std::string& html) {
    h_.page(path, html);
    ASSERT_TRUE(h_.load(view_, path));
  }
  // Folds three kinds of failure into one error result: the run itself failed, the run gave no
  // value, or the envelope that parse_op_result reads holds an error. The arguments travel as JSON
  // text, not as an object.
  base::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    auto r = h_.run(engine::call_js(engine::View::of(view_), scripts::agent_call_body(),
                                    {{"op", name}, {"args", args.dump()}}, engine::World::Isolated, 40s));
    if (!r) return tl::unexpected("call: " + r.error());
    if (!*r) return base::fail("the page returned nothing");
    return scripts::parse_op_result(**r);
  }
  // The message is built only when the expectation fails, so r.error() is not touched on success.
  // A failed op does not stop the test: the caller gets a null Json and its next comparison fails
  // too.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << r.error();
    return r ? *r : Json();
  }
  // The mirror of ok(): an op that unexpectedly succeeds prints its answer and yields an empty
  // string, which then differs from the message the caller expects.
  std::string err(const std::string& name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " " << args.dump() << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }
  std::string page(const std::string& body) { return h_.js(view_, body); }
  // Holds nothing but a locator. A call that needs more arguments, such as clickCount, has to
  // spell the object out.
  static Json by(const char* role, const char* name) { return {{"locator", {{"role", role}, {"name", name}}}}; }
  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
};

// The handlers log into window globals for the tests to read: submits counts, clicks collects
// event.detail, events lists input and change on the Name field and keydown anywhere. Go is a
// type=button, so clicking it does not submit the form. The 3000 px block keeps Far out of the 700
// px view until something scrolls, which the scroll test depends on.
const char* kForm = R"HTML(<!doctype html><title>Form</title><body>
  <form id=f onsubmit="event.preventDefault(); window.submits = (window.submits || 0) + 1;">
    <input aria-label=Name id=name value=x><input type=email aria-label=Mail id=mail>
    <textarea aria-label=Notes id=notes></textarea><div contenteditable aria-label=Rich id=rich>old</div>
    <select aria-label=Size id=size><option value=s>Small</option><option value=l>Large</option></select>
    <select aria-label=Tags id=tags multiple><option value=a selected>A</option><option value=b>B</option>
      <option value=c selected>C</option></select>
    <input type=checkbox aria-label=Agree id=agree><button type=button id=btn disabled>Off</button>
    <button type=button id=go onclick="window.clicks = (window.clicks || []).concat(event.detail)"
            ondblclick="window.dbl = (window.dbl || 0) + 1">Go</button>
  </form>
  <div style="height: 3000px"></div><button id=far>Far</button>
  <script>
    window.events = [];
    document.getElementById('name').addEventListener('input', (e) => events.push(e.type + ':' + e.inputType));
    document.getElementById('name').addEventListener('change', (e) => events.push('change'));
    document.addEventListener('keydown', (e) => events.push('key:' + e.key + ':' + e.code + ':' + e.shiftKey));
  </script></body>)HTML";

TEST_F(AgentActs, ClickSendsFullSequences) {
  open("/form.html", kForm);
  // The fingerprint checked below describes the element that was hit, so a wrong match would show
  // there even if some click did arrive.
  Json r = ok("click", {{"locator", {{"role", "button"}, {"name", "Go"}}}, {"clickCount", 2}});
  EXPECT_EQ(r["clicked"], true);
  EXPECT_EQ(r["fingerprint"]["id"], "go");
  EXPECT_EQ(r["fingerprint"]["css"], "#go");
  EXPECT_EQ(r["fingerprint"]["tag"], "button");
  // A double click is two clicks with event.detail 1 and 2, followed by one dblclick. A plain
  // element.click() called twice would not count up like this.
  EXPECT_EQ(page("return JSON.stringify([window.clicks, window.dbl]);"), "[[1,2],1]");
  ok("click", {{"locator", {{"role", "button"}, {"name", "Go"}}}, {"clickCount", 7}});
  // Asking for 7 adds only 1, 2, 3 to the two entries already logged, so the count is capped at
  // three.
  EXPECT_EQ(page("return JSON.stringify(window.clicks);"), "[1,2,1,2,3]");
  EXPECT_EQ(err("click", by("button", "Off")), "the element is disabled");
  EXPECT_EQ(ok("probe")["untrusted"], 0);  // not armed by a synthetic click
}

TEST_F(AgentActs, TypeSetsValuesThroughThePlatformSetter) {
  open("/form.html", kForm);
  // Gives the element its own `value` property, which hides the accessor on
  // HTMLInputElement.prototype. Plain assignment would land in this setter and fill
  // window.shadowed, so the test can tell which way the op wrote.
  page(
      "Object.defineProperty(document.getElementById('name'), 'value', {set(v) { window.shadowed = v; }, "
      "get() { return 'shadow'; }}); return 'ok';");
  Json r = ok("type", {{"locator", {{"role", "textbox"}, {"name", "Name"}}}, {"text", "abc"}, {"append", true}});
  // Counts just the added text: "x" plus "abc" leaves "xabc" in the field, but typed is 3.
  EXPECT_EQ(r["typed"], 3);
  EXPECT_EQ(r["submitted"], nullptr);
  // Goes through the prototype's getter because reading `.value` on the element would answer
  // "shadow".
  EXPECT_EQ(page("return HTMLInputElement.prototype.__lookupGetter__('value').call(document.getElementById('name'));"),
            "xabc");
  EXPECT_EQ(page("return String(window.shadowed);"), "undefined");
  // The whole text arrives as one input event, not one per character, and change follows it. No
  // key entries appear, so nothing here went through keydown.
  EXPECT_EQ(page("return events.join(',');"), "input:insertText,change");
  // Submitting works from a textarea too, where a real Enter would only add a line. The form's
  // handler counts it and cancels the navigation, so the page stays for the next steps.
  ok("type", {{"locator", {{"role", "textbox"}, {"name", "Notes"}}}, {"text", "abc"}, {"submit", true}});
  EXPECT_EQ(page("return document.getElementById('notes').value + ':' + window.submits;"), "abc:1");
  // Without append the old content is replaced, also in a contenteditable element, which has no
  // `value` and is found under the role generic.
  ok("type", {{"locator", {{"role", "generic"}, {"name", "Rich"}}}, {"text", "new"}});
  EXPECT_EQ(page("return document.getElementById('rich').textContent;"), "new");
  EXPECT_EQ(err("type", {{"locator", {{"role", "combobox"}, {"name", "Size"}}}, {"text", "x"}}),
            "the element is not a text field (select)");
}

// The two ops are a pair: focusField focuses a field and remembers the text that is expected
// there, and checkField later compares the field with it. Their answers carry flags and lengths,
// not the content.
TEST_F(AgentActs, FocusFieldAndCheckFieldNeverReadTheValueOut) {
  open("/form.html", kForm);
  // A single-line input cannot hold line breaks, so they are dropped from the expected text:
  // "a\nb\r\nc" becomes "abc", which gives the expectedLength of 3 below.
  Json f = ok("focusField", {{"locator", {{"role", "textbox"}, {"name", "Name"}}}, {"text", "a\nb\r\nc"}});
  EXPECT_EQ(f["multiline"], false);
  EXPECT_EQ(f["focused"], true);
  EXPECT_EQ(f["sensitive"], false);
  // The old value "x" is selected from 0 to 1, so text entered next replaces it instead of joining
  // it.
  EXPECT_EQ(page("const e = document.getElementById('name'); return e.selectionStart + ':' + e.selectionEnd;"), "0:1");
  // The page fills the field itself between the two ops, which is enough for checkField, as it
  // compares only the field's present state.
  page("document.getElementById('name').value = 'abc'; return '';");
  Json c = ok("checkField");
  // Comparing the whole object proves that no further key, such as the value itself, comes back.
  // The doc id differs from one document to the next, so it is copied from the answer.
  EXPECT_EQ(c, base::json::sorted(Json{{"doc", c["doc"]},
                                       {"known", true},
                                       {"matches", true},
                                       {"changed", true},
                                       {"length", 3},
                                       {"expectedLength", 3}}));
  // An email input does not support the text selection methods in HTML, so this checks that
  // placing the caret for append does not make the op fail there.
  ok("focusField", {{"locator", {{"role", "textbox"}, {"name", "Mail"}}}, {"text", "q"}, {"append", true}});
  Json notes = ok("focusField", {{"locator", {{"role", "textbox"}, {"name", "Notes"}}}, {"text", "x\ny"}});
  EXPECT_EQ(notes["multiline"], true);
  // A textarea keeps its line break, so "x\ny" counts as 3 characters. The latest focusField is
  // the one that checkField answers for.
  EXPECT_EQ(ok("checkField")["expectedLength"], 3);
  // The expectation lives with the document. After a reload there is nothing to compare with, and
  // checkField says so with known false instead of failing.
  ASSERT_TRUE(h_.load(view_, "/form.html"));
  EXPECT_EQ(ok("checkField")["known"], false);
}

TEST_F(AgentActs, SelectByValueOrLabel) {
  open("/form.html", kForm);
  // Matches the label "Large" but answers with the option's value "l". A single select answers
  // with a string, a multiple one with an array.
  Json one = ok("select", {{"locator", {{"role", "combobox"}, {"name", "Size"}}}, {"values", "Large"}});
  EXPECT_EQ(one["selected"], "l");
  Json many = ok("select", {{"locator", {{"role", "listbox"}, {"name", "Tags"}}}, {"values", {"b"}}});
  EXPECT_EQ(many["selected"], Json::array({"b"}));
  // The given list is the whole new selection: a and c were selected in the markup and are
  // cleared, so only b remains.
  EXPECT_EQ(page("return Array.from(document.getElementById('tags').selectedOptions, (o) => o.value).join();"), "b");
  // The number 3 is turned into the string "3" before matching, as the message shows. One error
  // names all the values that were asked for.
  EXPECT_EQ(err("select", {{"locator", {{"role", "combobox"}, {"name", "Size"}}}, {"values", {"xl", 3}}}),
            "no option matches [\"xl\",\"3\"]");
  EXPECT_EQ(err("select", by("checkbox", "Agree")), "the element is not a <select> (input)");
  // Either form of the chosen option passes, the label "Large" here and the value "l" in the next
  // check.
  EXPECT_TRUE(ok("verifyValue", {{"locator", {{"role", "combobox"}, {"name", "Size"}}}, {"value", "Large"}})["pass"]);
  EXPECT_TRUE(ok("verifyValue", {{"locator", {{"role", "combobox"}, {"name", "Size"}}}, {"value", "l"}})["pass"]);
}

TEST_F(AgentActs, KeysMoveFocusAndSubmit) {
  // The tab order is first, mid, second-last, last, field. The display:none input, the disabled
  // button and the tabindex=-1 block stay out of it, so stepping back from field must land on
  // last.
  open("/tabs.html", R"(<!doctype html><body><a href="#a" id=first>first</a><button id=mid>mid</button>
    <input id=hidden style="display:none"><button disabled>off</button><input id=second-last>
    <div tabindex=-1>skip</div><button id=last>last</button>
    <form onsubmit="event.preventDefault(); window.submits = (window.submits || 0) + 1;"><input id=field></form>
    </body>)");
  auto active = [&] { return page("return document.activeElement ? document.activeElement.id : '';"); };
  // With nothing focused, Tab lands on the first element and Shift+Tab on the last.
  Json t = ok("pressKey", {{"key", "Tab"}});
  EXPECT_EQ(t["effect"], "focus-moved");
  // No locator was passed and nothing had focus before the key, so there is no target to describe,
  // although focus did move.
  EXPECT_EQ(t["fingerprint"], nullptr);
  EXPECT_EQ(active(), "first");
  page("document.activeElement.blur(); return '';");
  ok("pressKey", {{"key", "Shift+Tab"}});
  EXPECT_EQ(active(), "field");
  ok("pressKey", {{"key", "Shift+Tab"}});
  EXPECT_EQ(active(), "last");
  ok("pressKey", {{"key", "Tab"}});
  ok("pressKey", {{"key", "Tab"}});
  EXPECT_EQ(active(), "first");  // wraps around
  // Two textboxes are visible, second-last and field, and nth counts from 0, so nth 1 is the input
  // inside the form. The display:none input is not counted; if it were, nth 1 would pick
  // second-last and nothing would be submitted.
  Json enter = ok("pressKey", {{"key", "Enter"}, {"locator", {{"role", "textbox"}, {"name", ""}, {"nth", 1}}}});
  EXPECT_EQ(enter["effect"], "submitted");
  EXPECT_EQ(page("return String(window.submits);"), "1");
  EXPECT_EQ(ok("pressKey", {{"key", "Escape"}})["effect"], "escape");
  // All of these parse: "Shift++" is Shift with the plus key, Ctrl and Control are both accepted,
  // three modifiers may be combined, and the last entry is one non-ASCII character written as two
  // UTF-8 bytes.
  for (const char* combo : {"Control+a", "ArrowDown", "Shift++", "Meta+Alt+Ctrl+x", "\xc3\xa9"})
    ok("pressKey", {{"key", combo}});
  // Refused in turn: four modifiers, an unknown modifier, a 13-letter key name, an empty string
  // and a modifier with no key after it.
  for (const char* combo : {"Shift+Control+Alt+Meta+x", "Super+x", "Abcdefghijklm", "", "Shift+"}) {
    EXPECT_EQ(err("pressKey", {{"key", combo}}),
              "unsupported key: use names like Enter, Tab, Escape, ArrowDown, a, Shift+Tab")
        << combo;
  }
}

TEST_F(AgentActs, ScrollMovesThePage) {
  open("/form.html", kForm);
  Json r = ok("scroll");
  // With no arguments the page moves by 0.8 of the viewport height, for example 560 px in a view
  // 700 px high. The tolerance of 1 allows for rounding of scroll positions.
  EXPECT_NEAR(r["scrollY"].get<double>(), 0.8 * r["viewportHeight"].get<double>(), 1);
  Json bottom = ok("scroll", {{"to", "bottom"}});
  EXPECT_NEAR(bottom["scrollY"].get<double>(),
              bottom["scrollHeight"].get<double>() - bottom["viewportHeight"].get<double>(), 1);
  // Back to the top, so that the scrolling checked below can only come from the point op.
  EXPECT_EQ(ok("scroll", {{"to", "top"}})["scrollY"], 0);
  // Acting on an element out of view brings it to the middle first.
  Json p = ok("point", by("button", "Far"));
  // The coordinates are relative to the viewport, not to the page, so they must lie between 0 and
  // its height once the target has been scrolled in.
  EXPECT_GT(p["y"].get<double>(), 0);
  EXPECT_LT(p["y"].get<double>(), p["viewport"]["h"].get<double>());
  EXPECT_GT(ok("info")["url"].get<std::string>().size(), 0u);
  // Far lies below the 3000 px block. The last screenful cannot scroll away, so the position stays
  // under the button's own offset but well past 2000.
  EXPECT_GT(std::stod(page("return String(scrollY);")), 2000);
}

TEST_F(AgentActs, PointReportsWhatCoversTheTarget) {
  // The dialog is fixed with inset 0 and so covers the whole viewport, including the point where
  // Buy would be hit.
  open("/cover.html", R"(<!doctype html><body><button id=under style="margin:40px">Buy</button>
    <div role=dialog aria-label=Cookies style="position:fixed;inset:0;background:#eee">We use cookies</div>
    <label for=cb>Check me</label><input type=checkbox id=cb style="position:absolute;left:-9999px">
    <span style="display:none" id=none>x</span></body>)");
  // A covered target is still a successful answer: obscuredBy names the covering element, with a
  // ref for acting on it, and leaves the decision to the caller.
  Json p = ok("point", by("button", "Buy"));
  ASSERT_TRUE(p["obscuredBy"].is_object());
  EXPECT_EQ(p["obscuredBy"]["role"], "dialog");
  EXPECT_EQ(p["obscuredBy"]["name"], "Cookies");
  EXPECT_TRUE(p["obscuredBy"]["ref"].is_string());
  // The isolated world shares the DOM with the page, so removing the dialog here uncovers the
  // button for the next op.
  ok("evaluate", {{"expression", "document.querySelector('[role=dialog]').remove()"}});
  EXPECT_EQ(ok("point", by("button", "Buy"))["obscuredBy"], nullptr);
  // The one element whose whole text is "x" is display:none, and find does not count it.
  Json f = ok("find", {{"text", "x"}, {"exact", true}});
  EXPECT_EQ(f["count"], 0);
}

TEST_F(AgentActs, WaitsAndVerifications) {
  // "Arrived" is added 300 ms after the script runs, so one wait below has to see a later change,
  // while "Sign in" is there from the start.
  open("/wait.html",
       R"(<!doctype html><body><button>Sign in</button><details><summary>More</summary>Hidden words</details>
    <button disabled>Pay</button><input type=checkbox checked aria-label=Keep>
    <select aria-label=Country><option value=us selected>United States</option></select>
    <script>setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<p>Arrived</p>'), 300)</script></body>)");
  // "sign" is met by "Sign in": matching ignores case and accepts part of the text. A condition
  // that already holds answers without waiting for a timer.
  Json now = ok("waitFor", {{"text", "sign"}});
  EXPECT_TRUE(now["met"].get<bool>());
  EXPECT_LT(now["waitedMs"].get<int>(), 100);
  EXPECT_TRUE(ok("waitFor", {{"text", "arrived"}, {"timeoutMs", 3000}})["met"].get<bool>());
  Json never = ok("waitFor", {{"text", "never"}, {"timeoutMs", 10}});
  // A timeout of 10 ms is raised to 50, and waitedMs reports that. Running out of time is a normal
  // answer with met false, not an error.
  EXPECT_EQ(never, (Json{{"met", false}, {"waitedMs", 50}}));
  // A ref that does not resolve counts as gone, even one that was never issued here.
  EXPECT_TRUE(ok("waitFor", {{"ref", "e77"}, {"gone", true}})["met"].get<bool>());

  Json in = ok("verifyText", {{"text", "sign IN"}});
  EXPECT_TRUE(in["pass"].get<bool>());
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
  // ref number after the prefix is left open.
  EXPECT_EQ(in["evidence"].get<std::string>().rfind("visible in button \"Sign in\" [ref=e", 0), 0u) << in;
  // With exact, the text must be all of an element's text: "Sign" is only a part of "Sign in".
  Json whole = ok("verifyText", {{"text", "Sign"}, {"exact", true}});
  EXPECT_FALSE(whole["pass"].get<bool>());
  EXPECT_EQ(whole["evidence"], "the text is not on the page as the whole text of one element");
  // The words sit in a closed <details>: present in the DOM but not rendered. The evidence keeps
  // that apart from text that is absent.
  EXPECT_EQ(ok("verifyText", {{"text", "Hidden words"}})["evidence"],
            "the text is in the DOM but not visible (hidden, collapsed or off-layout)");
  // Spaces alone count as empty. Accepted as they are, they would match nearly any page.
  EXPECT_EQ(err("verifyText", {{"text", "  "}}), "`text` must not be empty");

  EXPECT_EQ(err("verifyElement", {{"state", "shown"}, {"role", "button"}}),
            "state must be one of visible, hidden, enabled, disabled, checked, unchecked, focused");
  // An element that does not exist passes as hidden, so a mistyped name passes too. The evidence
  // tells which of the two it was.
  Json hidden = ok("verifyElement", {{"state", "hidden"}, {"role", "button"}, {"name", "Nope"}});
  EXPECT_TRUE(hidden["pass"].get<bool>());
  EXPECT_EQ(hidden["evidence"], "no visible element matches role=button name~\"Nope\"");
  Json pay = ok("verifyElement", {{"state", "enabled"}, {"role", "button"}, {"name", "Pay"}});
  // A check that does not hold answers pass false with its evidence; only bad arguments, as in the
  // state "shown" above, give an error.
  EXPECT_FALSE(pay["pass"].get<bool>());
  EXPECT_TRUE(pay["evidence"].get<std::string>().ends_with("]: visible, disabled")) << pay;
  EXPECT_TRUE(ok("verifyElement", {{"state", "checked"}, {"role", "checkbox"}})["pass"].get<bool>());
  EXPECT_TRUE(ok("verifyValue", {{"locator", {{"role", "combobox"}}}, {"value", "United States"}})["pass"].get<bool>());
  EXPECT_TRUE(ok("verifyValue", {{"locator", {{"role", "combobox"}}}, {"value", "us"}})["pass"].get<bool>());
  // The checkbox has no value attribute, and HTML defines "on" as its value in that case.
  EXPECT_TRUE(ok("verifyValue", {{"locator", {{"role", "checkbox"}}}, {"value", "on"}})["pass"].get<bool>());
}

TEST_F(AgentActs, ReadableHtmlEvaluateAndMarks) {
  std::string links;
  // The links sit in the nav, outside the article, so the test can tell what is taken from the
  // article and what from the whole page.
  for (int i = 0; i < 600; ++i) links += "<a href=\"/l" + std::to_string(i) + "\">link " + std::to_string(i) + "</a> ";
  std::string para(300, 'w');
  open("/article.html", "<!doctype html><title>Art</title><body><nav>" + links + "</nav><article><h1>Title</h1><p>" +
                            para + "</p></article></body>");
  Json r = ok("readable", {{"maxLinks", 10}});
  // Only the article's heading and paragraph reach the text, yet linksTotal below is 600: links
  // are counted over the whole page, and maxLinks limits only the returned list.
  EXPECT_EQ(r["text"], "Title\n\n" + para);
  EXPECT_EQ(r["links"].size(), 10u);
  EXPECT_EQ(r["linksTotal"], 600);
  EXPECT_EQ(r["headings"], Json::parse(R"([{"level":1,"text":"Title"}])"));
  // A negative limit is treated as 0, not as "no limit" or as the default.
  EXPECT_EQ(ok("readable", {{"maxLinks", -1}})["links"].size(), 0u);

  // A promise is awaited and its resolved value returned. What JSON cannot hold still gets an
  // answer: a function gives null, and an object that contains itself gives its string form.
  EXPECT_EQ(ok("evaluate", {{"expression", "Promise.resolve(6 * 7)"}})["result"], 42);
  EXPECT_EQ(ok("evaluate", {{"expression", "() => 1"}})["result"], nullptr);
  EXPECT_EQ(ok("evaluate", {{"expression", "(() => { const o = {}; o.o = o; return o; })()"}})["result"],
            "[object Object]");
  EXPECT_EQ(ok("evaluate", {{"expression", "typeof pageVariable"}})["result"], "undefined");
  std::string big = ok("evaluate", {{"expression", "'z'.repeat(200000)"}})["result"];
  EXPECT_TRUE(big.ends_with("\u2026 [truncated]"));

  Json m = ok("markAction", {{"locator", {{"role", "heading"}}}, {"caption", "Read {text}"}, {"typed", "it"}});
  // The heading was found, so the mark has a box. The page then holds one marker element, while
  // find still counts a single heading: marks stay out of what locators see.
  EXPECT_EQ(m["found"], true);
  EXPECT_TRUE(m["box"].is_object());
  EXPECT_EQ(page("return String(document.querySelectorAll('orvane-test-marker').length);"), "1");
  EXPECT_EQ(ok("find", {{"role", "heading"}})["count"], 1);
  Json bare = ok("markAction", {{"caption", "only"}});
  EXPECT_EQ(bare["found"], false);
  EXPECT_EQ(bare["x"], nullptr);
  // Still 1, so a new mark takes the place of the former one instead of adding to it.
  EXPECT_EQ(page("return String(document.querySelectorAll('orvane-test-marker').length);"), "1");
  ok("clearMarks");
  EXPECT_EQ(page("return String(document.querySelectorAll('orvane-test-marker').length);"), "0");
  // A held mark goes by itself; a loaded machine may run the page's timer late.
  ok("markAction", {{"caption", "brief"}, {"holdMs", 300}});
  std::string left = "1";
  // Looks every 100 ms for at most 50 rounds, about 5 s of waiting, and ends as soon as the marker
  // is gone.
  for (int i = 0; i < 50 && left != "0"; ++i) {
    h_.spin_for(100ms);
    left = page("return String(document.querySelectorAll('orvane-test-marker').length);");
  }
  EXPECT_EQ(left, "0");
}

// The library's pure functions through its test hook, in the engine itself.
TEST_F(AgentActs, WebVitalsFollowTheWebVitalsDefinitions) {
  open("/vitals.html", "<!doctype html><p>v</p>");
  // The flag has to be set before the first op loads the library, and in the isolated world,
  // because that world has its own globals. The info call that follows does the loading, after
  // which __test can be used.
  ASSERT_EQ(h_.js(view_, "globalThis.__ORVANE_DEVMCP_TEST__ = true; return 'set';", engine::World::Isolated), "set");
  ASSERT_TRUE(call("info"));
  auto t = [&](const std::string& body) {
    return h_.js(view_, "const T = globalThis.__orvaneDev.__test; " + body, engine::World::Isolated);
  };
  // Shifts less than 1 s apart share a window. The gaps are 500 and 700 ms, so all three add up:
  // 0.1 + 0.1 + 0.05 = 0.25.
  EXPECT_EQ(t("const s = {cls: 0, sum: 0, first: 0, last: 0};"
              "for (const [v, at] of [[0.1, 0], [0.1, 500], [0.05, 1200]]) T.clsAdd(s, {value: v, startTime: at});"
              "return s.cls.toFixed(4);"),
            "0.2500");
  // A window also ends after 5 s. The eighth shift opens a new one with sum 0.1, while cls keeps
  // the largest window, 7 x 0.1 = 0.7.
  EXPECT_EQ(t("const s = {cls: 0, sum: 0, first: 0, last: 0};"
              "for (let i = 0; i <= 7; i++) T.clsAdd(s, {value: 0.1, startTime: 1 + i * 800});"
              "return [s.cls.toFixed(1), s.sum.toFixed(1)].join();"),
            "0.7,0.1");  // 0 .. 4.8 s in one window; 5.6 s starts a new one
  // One of the longest interactions is skipped for each 50 seen: 120 / 50 rounds down to 2, and
  // position 2 of 120, 119, 118 is 118.
  EXPECT_EQ(t("const s = {longest: [], seen: new Set(), count: 0};"
              "for (let i = 1; i <= 120; i++) T.inpAdd(s, {interactionId: i, duration: i});"
              "return String(T.inpValue(s));"),
            "118");  // position 2 of the longest list
  // With 30 interactions nothing is skipped, since 30 / 50 rounds down to 0, so the result is the
  // longest duration, the 500 just added.
  EXPECT_EQ(t("const s = {longest: [], seen: new Set(), count: 0};"
              "for (let i = 1; i <= 30; i++) T.inpAdd(s, {interactionId: i, duration: i});"
              "T.inpAdd(s, {interactionId: 3, duration: 500}); return String(T.inpValue(s));"),
            "500");  // a later, longer entry of a known interaction counts once, at its longest
  EXPECT_EQ(t("return T.fnv1a('');"), "811c9dc5");
  // A plain word is stable. A numeric tail, a generated id and anything with a colon are not.
  EXPECT_EQ(t("return [T.stableToken('main'), T.stableToken('item-12345'), T.stableToken(':r3:'), "
              "T.stableToken('react-select-2'), T.stableToken('a:b')].join();"),
            "true,false,false,false,false");
  EXPECT_EQ(t("return String(T.KEY_RE.test('Shift+Tab'));"), "true");
}

TEST_F(AgentActs, DrainResourcesReportsTimingAndPerformanceOnce) {
  h_.page("/r.js", "1;");
  open("/res.html", R"(<!doctype html><title>R</title><body><p>Res</p><script src="/r.js"></script></body>)");
  Json d = ok("drainResources");
  bool saw_doc = false, saw_js = false;
  // The navigation itself is listed beside the script, with the same keys. Only the presence of
  // each key is checked, as the timings vary from run to run.
  for (const auto& e : d["resources"]) {
    saw_doc |= e["initiatorType"] == "navigation";
    saw_js |= e["url"].get<std::string>().ends_with("/r.js");
    for (const char* k : {"url", "initiatorType", "startTime", "duration", "dns", "connect", "tls", "ttfb", "download",
                          "queue", "transferSize", "encodedBodySize", "decodedBodySize", "nextHopProtocol",
                          "responseStatus", "detailedTiming", "ts"})
      EXPECT_TRUE(e.contains(k)) << k;
  }
  EXPECT_TRUE(saw_doc);
  EXPECT_TRUE(saw_js);
  ASSERT_TRUE(d["perf"].is_object());
  EXPECT_EQ(d["perf"]["phase"], "loaded");
  EXPECT_TRUE(d["perf"]["nav"].is_object());
  EXPECT_EQ(d["perf"]["res"]["script"]["count"], 1);
  Json again = ok("drainResources");
  // Draining hands the entries over and empties the list, so a second call finds nothing. perf is
  // likewise null once it has been reported.
  EXPECT_EQ(again["resources"].size(), 0u);
  EXPECT_EQ(again["perf"], nullptr);
  EXPECT_EQ(again["dropped"], 0);
  // Each fetch has its own query string, so there are 1500 separate requests, more than the list
  // holds.
  page(
      "const all = []; for (let i = 0; i < 1500; i++) all.push(fetch('/r.js?' + i).then((r) => r.text()));"
      "Promise.all(all).then(() => { window.fetched = true; }); return '';");
  h_.spin_until([&] { return page("return String(window.fetched === true);") == "true"; }, 30s);
  // Timing entries can arrive after the fetches have resolved, so the test waits until none has
  // come for 300 ms. Draining earlier would split the counts over two calls.
  h_.spin_until([&] { return ok("info")["lastResourceMsAgo"].get<int>() > 300; }, 20s);
  Json many = ok("drainResources");
  EXPECT_EQ(many["resources"].size(), 1000u);
  // The list keeps 1000 entries and only counts the rest: 1500 - 1000 = 500. The next drain shows
  // that the counter starts again at 0.
  EXPECT_EQ(many["dropped"], 500);
  EXPECT_EQ(ok("drainResources")["dropped"], 0);
}

}  // namespace
}  // namespace engine_test
