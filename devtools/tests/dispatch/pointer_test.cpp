// click, scroll and find over the fake host: which path a click takes and
// what it reports, and the arguments scroll and find send.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"

namespace orvane_test {
namespace {

// The page's usual answer to `point`: a target with its coordinates, ref and document. A null
// obscuredBy means nothing covers it; tests that need a covered target copy this value and fill
// that field.
const SortedJson kPoint = {{"x", 10.5},
                           {"y", 20},
                           {"ref", "e7"},
                           {"doc", "d1"},
                           {"url", "https://shop.test/"},
                           {"fingerprint", {{"role", "button"}, {"name", "Pay"}}},
                           {"obscuredBy", nullptr}};
// URL and document match kPoint, so by default a click looks as if the tab stayed where it was. A
// test of navigation has to replace this answer.
const SortedJson kInfo = {{"url", "https://shop.test/"}, {"doc", "d1"}, {"readyState", "complete"}};

// Answers the four operations a click may use, so a test states only what differs. A later
// answer() for the same operation replaces the one set here, which the table of click cases relies
// on.
struct ClickPage : ScriptedPage {
  explicit ClickPage(SortedJson probe) {
    answer("point", kPoint);
    answer("info", kInfo);
    answer("click", SortedJson::object());
    answer("probe", std::move(probe));
  }
};

// The document defaults to the one in kPoint, meaning that the probe answers from the page that
// was clicked. Passing another id, such as "d2", plays a page that was replaced in the meantime.
SortedJson probe(bool mousedown, const char* doc = "d1") {
  return {{"doc", doc}, {"armed", true}, {"trustedMouseDown", mousedown}};
}

TEST(Click, TakesTheNativePathOnlyWhenThePageSawIt) {
  struct Case {
    const char* what;
    SortedJson args;
    std::function<void(ClickPage&)> page;
    std::string error;  // the call's failure, or empty
    std::string input;  // "input" of the result
    std::string note;   // "inputNote", or empty
    bool synthetic_click;
  };
  // Two rows share this note: the probe that saw nothing and the probe that failed lead to the
  // same fallback and the same words.
  const std::string mousedown_note =
      "the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click";
  // The probe's answer decides the path. No mousedown on document d1 means the click did not
  // arrive, so auto sends a synthetic one and native fails. No mousedown on d2 still counts as
  // native, because the page has already moved on. Synthetic input ignores a probe that would
  // confirm a native click.
  for (const Case& c : {
           Case{"native, confirmed",
                {{"ref", "e7"}},
                [](ClickPage& p) { p.answer("probe", probe(true)); },
                "",
                "native",
                "",
                false},
           Case{"the page moves on mousedown",
                {{"ref", "e7"}},
                [](ClickPage& p) { p.answer("probe", probe(false, "d2")); },
                "",
                "native",
                "",
                false},
           Case{"a new document has no armed probe",
                {{"ref", "e7"}},
                [](ClickPage& p) {
                  // The document id is unchanged, but an unarmed probe cannot have watched the
                  // click. Its silence is not taken as a miss, and the result stays native.
                  p.answer("probe", SortedJson{{"doc", "d1"}, {"armed", false}});
                },
                "",
                "native",
                "",
                false},
           Case{"auto falls back when the page saw nothing",
                {{"ref", "e7"}},
                [](ClickPage& p) { p.answer("probe", probe(false)); },
                "",
                "synthetic",
                mousedown_note,
                true},
           Case{"a probe that fails is no evidence of arrival",
                {{"ref", "e7"}, {"input", "auto"}},
                [](ClickPage& p) { p.refuse("probe", "the page did not answer within 1 s"); },
                "",
                "synthetic",
                mousedown_note,
                true},
           Case{"native fails when the page saw nothing",
                {{"ref", "e7"}, {"input", "native"}},
                [](ClickPage& p) { p.answer("probe", probe(false)); },
                "the native click was sent but the page saw no trusted mousedown",
                "",
                "",
                false},
           Case{"synthetic never goes native",
                {{"ref", "e7"}, {"input", "synthetic"}},
                [](ClickPage& p) { p.answer("probe", probe(true)); },
                "",
                "synthetic",
                "",
                true},
           Case{"a covered target with force",
                {{"ref", "e7"}, {"input", "native"}, {"force", true}},
                [](ClickPage& p) {
                  // The shared constant is copied before it is changed. This row also asks for
                  // native input, yet expects a synthetic click, so force on a covered target
                  // outranks the input mode.
                  SortedJson covered = kPoint;
                  covered["obscuredBy"] = {{"role", "dialog"}, {"ref", "e9"}};
                  p.answer("point", covered);
                },
                "",
                "synthetic",
                "force=true: a synthetic click goes to the target even though something covers it",
                true},
           Case{"no target", SortedJson::object(), [](ClickPage&) {},
                "pass ref (from snapshot or find) or locator {role, name}", "", "", false},
           Case{"a bad input mode",
                {{"ref", "e7"}, {"input", "fast"}},
                [](ClickPage&) {},
                "input must be auto, native or synthetic, not \"fast\"",
                "",
                "",
                false},
       }) {
    DispatchFixture f;
    ClickPage page(probe(true));
    // The row's change comes after ClickPage has set its defaults and before the page is installed
    // on the host, so it overrides only the answers it names.
    c.page(page);
    page.install(*f.host);
    auto got = f.call("click", c.args);
    auto ops = ops_of(f);
    bool clicked_synthetically = std::count(ops.begin(), ops.end(), "click") == 1;
    // This is checked before the error branch, so rows that must fail also prove that no synthetic
    // click was sent on the way.
    EXPECT_EQ(clicked_synthetically, c.synthetic_click) << c.what;
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    const SortedJson& r = page_json(*got);
    EXPECT_EQ(r["input"], c.input) << c.what;
    // A missing inputNote reads as an empty string, so rows without a note need no branch of their
    // own.
    EXPECT_EQ(r.value("inputNote", ""), c.note) << c.what;
    EXPECT_EQ(r["clicked"], true) << c.what;
    EXPECT_EQ(r["ref"], "e7") << c.what;
    EXPECT_EQ(r["navigated"], false) << c.what;
    // The dispatcher remembers the URL and document from before the click. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(f.dispatcher->last_action("t1"), (devtools::nav::Before{"https://shop.test/", "d1"})) << c.what;
  }
}

// The call itself succeeds, so the caller receives obscuredBy and its ref to act on, while error()
// still carries the failure for the audit.
TEST(Click, ACoveredTargetIsRefusedAsAResultAndAuditedAsAFailure) {
  DispatchFixture f;
  ClickPage page(probe(true));
  SortedJson covered = kPoint;
  covered["obscuredBy"] = {{"role", "dialog"}, {"name", "Cookies"}, {"ref", "e9"}, {"tag", "div"}};
  page.answer("point", covered);
  page.install(*f.host);
  auto got = f.call("click", SortedJson{{"ref", "e7"}});
  ASSERT_TRUE(got) << got.error();
  const std::string error =
      "another element covers the target at every point tried: dismiss or act on obscuredBy (it has a ref), scroll, "
      "or pass force=true to click the target anyway";
  // The whole object is compared, so the point's coordinates and document id must not appear in
  // the answer.
  EXPECT_EQ(page_json(*got), (SortedJson{{"ok", false},
                                         {"clicked", false},
                                         {"ref", "e7"},
                                         {"target", kPoint["fingerprint"]},
                                         {"obscuredBy", covered["obscuredBy"]},
                                         {"error", error}}));
  EXPECT_FALSE(got->is_error());
  // The pointer must be known to be set before the next line dereferences it.
  ASSERT_NE(got->error(), nullptr);
  EXPECT_EQ(*got->error(), error);
  // Only the target lookup ran: no probe, click or info followed. Nothing was done to the page, so
  // no last action is recorded either.
  EXPECT_EQ(ops_of(f), std::vector<std::string>{"point"});
  EXPECT_FALSE(f.dispatcher->last_action("t1"));
}

TEST(Click, ADoubleClickSendsTwoClicks) {
  DispatchFixture f;
  ClickPage page(probe(false));
  SortedJson sent;
  // A handler is set directly instead of a fixed answer in order to keep the arguments. It
  // captures `sent` by reference, so that variable must outlive the call.
  page.ops["click"] = [&sent](const SortedJson& args) {
    sent = args;
    return base::Result<SortedJson>(SortedJson::object());
  };
  page.install(*f.host);
  auto got =
      f.call("click", SortedJson{{"locator", {{"role", "button"}}}, {"doubleClick", true}, {"input", "synthetic"}});
  ASSERT_TRUE(got) << got.error();
  // The locator goes only to `point`, which resolves it to e7. The click then uses that ref and
  // carries both clicks as one operation with clickCount 2.
  EXPECT_EQ(sent, (SortedJson{{"ref", "e7"}, {"clickCount", 2}}));
  EXPECT_EQ(f.page_calls()[0], R"(point {"locator":{"role":"button"}})");
}

TEST(Click, ANewDocumentMakesRefsStale) {
  DispatchFixture f;
  ClickPage page(probe(true));
  // The target was found in d1 and info now reports d2 at another URL, so the answer must report
  // both the navigation and the new document.
  page.answer("info", SortedJson{{"url", "https://shop.test/pay"}, {"doc", "d2"}, {"readyState", "complete"}});
  page.install(*f.host);
  auto got = f.call("click", SortedJson{{"ref", "e7"}});
  ASSERT_TRUE(got) << got.error();
  const SortedJson& r = page_json(*got);
  EXPECT_EQ(r["navigated"], true);
  EXPECT_EQ(r["newDocument"], true);
  EXPECT_EQ(r["url"], "https://shop.test/pay");
  EXPECT_EQ(r["note"], "the tab shows a new document: refs from earlier snapshots are stale");
}

TEST(Scroll, SendsFiniteClampedDeltas) {
  struct Case {
    SortedJson args;
    std::string sent;
  };
  // A delta of 1e9 is cut to 100000, while -250.5 is within range and passes unchanged. The text
  // "10" is not converted and is sent as null. dx, dy and to are sent in each row, but ref only
  // when it was given. Numbers go out as floating point, so 40 becomes 40.0.
  for (const Case& c : {
           Case{SortedJson::object(), R"({"dx":null,"dy":null,"to":null})"},
           Case{{{"dx", 1e9}, {"dy", -250.5}}, R"({"dx":100000.0,"dy":-250.5,"to":null})"},
           Case{{{"dx", "10"}, {"dy", nullptr}, {"to", "bottom"}}, R"({"dx":null,"dy":null,"to":"bottom"})"},
           Case{{{"ref", "e3"}, {"dy", 40}}, R"({"dx":null,"dy":40.0,"ref":"e3","to":null})"},
       }) {
    DispatchFixture f;
    ScriptedPage page;
    // The document id and the null fingerprint must not reach the caller: the answer keeps only
    // scrollY.
    page.answer("scroll", SortedJson{{"scrollY", 40}, {"doc", "d1"}, {"fingerprint", nullptr}});
    page.install(*f.host);
    auto got = f.call("scroll", c.args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(f.page_calls()[0], "scroll " + c.sent) << c.args.dump();
    EXPECT_EQ(page_json(*got).dump(), R"({"scrollY":40})");
  }
  DispatchFixture f;
  ScriptedPage page;
  // A fingerprint that is not null is passed on under the name `target`, while the document id is
  // still dropped.
  page.answer("scroll", SortedJson{{"scrollY", 0}, {"doc", "d1"}, {"fingerprint", {{"role", "list"}}}});
  page.install(*f.host);
  auto got = f.call("scroll", SortedJson{{"ref", "e3"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(page_json(*got).dump(), R"({"scrollY":0,"target":{"role":"list"}})");
}

TEST(Find, ClampsTheLimit) {
  struct Case {
    SortedJson args;
    std::string sent;  // or the refusal
  };
  // A limit of 0 is raised to 1 and 500 is cut to 50, but -2 gives the default 20, as if no limit
  // had been passed. The role is sent in lower case. A limit alone is refused because it names
  // nothing to look for.
  for (const Case& c : {
           Case{{{"role", "Button"}}, R"(find {"limit":20,"role":"button"})"},
           Case{{{"text", "Pay"}, {"limit", 0}}, R"(find {"limit":1,"text":"Pay"})"},
           Case{{{"name", "x"}, {"limit", 500}}, R"(find {"limit":50,"name":"x"})"},
           Case{{{"name", "x"}, {"limit", -2}}, R"(find {"limit":20,"name":"x"})"},
           Case{{{"limit", 5}}, "a locator needs at least one of role, name, text"},
       }) {
    DispatchFixture f;
    ScriptedPage page;
    page.answer("find", SortedJson{{"count", 0}, {"matches", SortedJson::array()}});
    page.install(*f.host);
    auto got = f.call("find", c.args);
    // The `sent` column serves both outcomes. A row that should reach the page but fails is still
    // caught, since its error text cannot equal the expected `find {...}` call.
    if (!got) {
      EXPECT_EQ(got.error(), c.sent);
      continue;
    }
    EXPECT_EQ(f.page_calls()[0], c.sent);
  }
}

}  // namespace
}  // namespace orvane_test
