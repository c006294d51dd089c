// The checks, batches and navigation arms over the fake host.
#include <gtest/gtest.h>

#include "devtools/capture/drain.h"
#include "devtools/hub/hub.h"
#include "fixture.h"

namespace orvane_test {
namespace {

const SortedJson kInfo = {{"url", "https://shop.test/"}, {"doc", "d1"}, {"readyState", "complete"}};

TEST(Checks, SendTheirArgumentsWithTheRetryTime) {
  struct Case {
    const char* tool;
    SortedJson args;
    std::string sent;  // the page call, or the refusal
    // Three seconds more than the retry time sent to the page, so the page can use up its retries
    // and still answer: 200 becomes 3200 and the largest, 30000, becomes 33000.
    int64_t call_timeout_ms;
  };
  // The retry time is held between 0 and 30000, so 45000 is cut and -5 raised, while values that
  // are not whole numbers, such as 1.5 or "500", count as 0. `exact` defaults to false for text
  // but to true for a value. A role is sent in lower case, and the role "5" is dropped. An empty
  // string is a valid value to compare with, whereas the number 3 is refused.
  for (const Case& c : {
           Case{"verify_text_visible",
                {{"text", "Paid"}},
                R"(verifyText {"exact":false,"text":"Paid","timeoutMs":0})",
                3000},
           Case{"verify_text_visible",
                {{"text", "Paid"}, {"exact", true}, {"timeoutMs", 45000}},
                R"(verifyText {"exact":true,"text":"Paid","timeoutMs":30000})",
                33000},
           Case{"verify_text_visible",
                {{"text", "x"}, {"timeoutMs", -5}},
                R"(verifyText {"exact":false,"text":"x","timeoutMs":0})",
                3000},
           Case{"verify_text_visible",
                {{"text", std::string(2000, 't')}, {"timeoutMs", 1.5}},
                R"(verifyText {"exact":false,"text":")" + std::string(2000, 't') + R"(","timeoutMs":0})",
                3000},
           Case{"verify_text_visible", {{"text", std::string(2001, 't')}}, "text longer than 2000 characters", 0},
           Case{"verify_text_visible", SortedJson::object(), "missing string argument `text`", 0},
           Case{"verify_element",
                {{"ref", "e3"}, {"role", "5"}, {"state", "checked"}},
                R"(verifyElement {"ref":"e3","state":"checked","timeoutMs":0})",
                3000},
           Case{"verify_element",
                {{"role", "Button"}, {"name", "Pay"}, {"timeoutMs", "500"}},
                R"(verifyElement {"name":"Pay","role":"button","timeoutMs":0})",
                3000},
           Case{"verify_element", {{"state", "visible"}}, "a locator needs at least one of role, name, text", 0},
           Case{"verify_element", {{"ref", "E3"}}, "not a ref: \"E3\" (refs look like e12)", 0},
           Case{"verify_value",
                {{"ref", "e4"}, {"value", ""}},
                R"(verifyValue {"exact":true,"ref":"e4","timeoutMs":0,"value":""})",
                3000},
           Case{"verify_value",
                {{"locator", {{"text", "Email"}}}, {"value", "a"}, {"exact", false}, {"timeoutMs", 200}},
                R"(verifyValue {"exact":false,"locator":{"text":"Email"},"timeoutMs":200,"value":"a"})",
                3200},
           Case{"verify_value", {{"value", "a"}}, "pass ref (from snapshot or find) or locator {role, name}", 0},
           Case{"verify_value", {{"ref", "e4"}, {"value", 3}}, "missing string argument `value`", 0},
       }) {
    // A new fixture for each case keeps the list of page calls from carrying over, so one call per
    // case can be asserted.
    DispatchFixture f;
    ScriptedPage page;
    // All three operations get an answer, so a tool that calls the wrong one shows up in the
    // comparison of what was sent.
    for (const char* op : {"verifyText", "verifyElement", "verifyValue"})
      page.answer(op, SortedJson{{"pass", true}, {"evidence", "seen"}});
    page.install(*f.host);
    auto got = f.call(c.tool, c.args);
    auto calls = f.host->isolated_calls();
    // A refused call must be turned down before the page is asked, hence the check for no page
    // calls.
    if (!got) {
      EXPECT_EQ(got.error(), c.sent) << c.tool;
      EXPECT_TRUE(calls.empty()) << c.tool;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.tool;
    // The keys of the arguments are in sorted order, which is what makes an exact comparison of
    // text possible.
    EXPECT_EQ(calls[0].op + " " + calls[0].args_json, c.sent) << c.tool;
    EXPECT_EQ(calls[0].timeout.count(), c.call_timeout_ms) << c.tool;
    // The page's answer is handed on unchanged, so a check's verdict is the page's own.
    EXPECT_EQ(page_json(*got).dump(), R"({"evidence":"seen","pass":true})");
  }
}

// A batch over a page whose checks pass unless their text is "missing".
struct BatchPage : ScriptedPage {
  BatchPage() {
    answer("info", kInfo);
    // A function instead of a fixed answer, because the verdict depends on the text. A failing
    // check is still a successful call whose `pass` is false.
    ops["verifyText"] = [](const SortedJson& args) {
      bool pass = args["text"] != "missing";
      return base::Result<SortedJson>(SortedJson{{"pass", pass}, {"evidence", pass ? "seen" : "not seen"}});
    };
    answer("scroll", SortedJson{{"scrollY", 10}});
    // The point to click belongs to `e7` but `e9` lies over it, which is what makes a click in
    // this page fail.
    SortedJson covered{{"x", 1}, {"y", 1}, {"ref", "e7"}, {"doc", "d1"}, {"obscuredBy", {{"ref", "e9"}}}};
    answer("point", covered);
  }
};

SortedJson step(const char* tool, SortedJson args = SortedJson::object()) {
  return SortedJson{{"tool", tool}, {"args", std::move(args)}};
}

TEST(Batch, StopsAtTheFirstFailingStep) {
  // The refusal quotes this list word for word, so adding a step tool or changing the order means
  // changing it here too.
  const std::string allowed =
      "click, type, select, press_key, scroll, wait_for, navigate, back, forward, reload, hard_reload, find, snapshot, "
      "snapshot_diff, verify_text_visible, verify_element, verify_value, verify_url";
  struct Case {
    const char* what;
    SortedJson steps;
    std::string want;                  // ok, completed, stoppedAt and the last entry's ok/error
    std::vector<std::string> audited;  // "tool ok|error"
  };
  // `completed` counts the steps that succeeded before the stop, and `stoppedAt` is the zero-based
  // index of the failing one. A failing check is audited as ok, since the tool itself ran, and yet
  // it ends the batch; a covered click is audited as an error. The step without a tool is treated
  // as having an empty name, which explains the text that starts with a space.
  for (const Case& c : {
           Case{"all pass",
                {step("verify_text_visible", {{"text", "a"}}), step("scroll", {{"tabId", "elsewhere"}})},
                "ok=true completed=2 stoppedAt=null last.ok=true",
                {"batch:verify_text_visible ok", "batch:scroll ok"}},
           Case{"a failing check at index 1",
                {step("scroll"), step("verify_text_visible", {{"text", "missing"}}), step("scroll")},
                "ok=false completed=1 stoppedAt=1 last.ok=false",
                {"batch:scroll ok", "batch:verify_text_visible ok"}},
           Case{"a tool that cannot be a step",
                {step("screenshot")},
                "ok=false completed=0 stoppedAt=0 last.error=screenshot cannot run in a batch: use one of " + allowed,
                {"batch:screenshot error"}},
           Case{"a step without a tool name",
                {SortedJson{{"args", 5}}},
                "ok=false completed=0 stoppedAt=0 last.error= cannot run in a batch: use one of " + allowed,
                {"batch: error"}},
           Case{"a covered click stops the batch and is audited as failed",
                {step("click", {{"ref", "e7"}}), step("scroll")},
                "ok=false completed=0 stoppedAt=0 last.ok=false",
                {"batch:click error"}},
       }) {
    DispatchFixture f;
    BatchPage page;
    page.install(*f.host);
    auto got = f.call("batch", SortedJson{{"steps", c.steps}});
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    // The label gives the number of steps asked for, even when the batch stopped early.
    EXPECT_EQ(std::get<devtools::server::out::PageJson>(got->v).label,
              "the results of a batch of " + std::to_string(c.steps.size()) + " steps in tab t1");
    const SortedJson& r = page_json(*got);
    // Results end with the step that stopped the batch, so the last entry is the one that explains
    // the outcome.
    const SortedJson& last = r["results"].back();
    // `dump()` renders a missing index as `null`, so one line of text covers both the finished and
    // the stopped batches.
    std::string summary =
        "ok=" + r["ok"].dump() + " completed=" + r["completed"].dump() + " stoppedAt=" + r["stoppedAt"].dump() +
        (last.contains("error") ? " last.error=" + last["error"].get<std::string>() : " last.ok=" + last["ok"].dump());
    EXPECT_EQ(summary, c.want) << c.what;
    EXPECT_EQ(r["steps"], c.steps.size()) << c.what;
    std::vector<std::string> audited;
    for (const auto& a : f.host->activities()) audited.push_back(a.tool + (a.ok ? " ok" : " error"));
    EXPECT_EQ(audited, c.audited) << c.what;
    // One step asks for the tab `elsewhere`. The batch's own tab wins, so each page call must
    // still go to `t1`.
    for (const auto& call : f.host->isolated_calls()) EXPECT_EQ(call.tab, "t1") << c.what;
  }
}

TEST(Batch, RefusesBadStepListsBeforeRunningAnything) {
  SortedJson thirty_one = SortedJson::array();
  // One more than the limit of 30.
  for (int i = 0; i < 31; ++i) thirty_one.push_back(step("scroll"));
  struct Case {
    SortedJson args;
    std::string error;
  };
  for (const Case& c : {
           Case{{{"steps", thirty_one}}, "a batch has 1 to 30 steps"},
           Case{{{"steps", SortedJson::array()}}, "a batch has 1 to 30 steps"},
           Case{{{"steps", "scroll"}}, "`steps` must be an array of {tool, args}"},
       }) {
    DispatchFixture f;
    BatchPage page;
    page.install(*f.host);
    auto got = f.call("batch", c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    // The list is checked as a whole first, so even 31 valid steps leave no page call and no audit
    // entry behind.
    EXPECT_TRUE(f.host->isolated_calls().empty());
    EXPECT_TRUE(f.host->activities().empty());
  }
}

TEST(Batch, AStepOfASwitchedOffGroupIsRefused) {
  DispatchFixture f;
  auto s = f.host->settings();
  // `scroll` belongs to this group. Turning the group off must also hold inside a batch, or a
  // batch would be a way around the user's setting.
  s.groups.interact = false;
  f.host->set_settings(s);
  BatchPage page;
  page.install(*f.host);
  auto got = f.call("batch", SortedJson{{"steps", {step("scroll")}}});
  // The batch as a whole still succeeds; the refusal is reported as the error of its first step.
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(page_json(*got)["results"][0]["error"],
            "the scroll tool is turned off by the user (Orvane → Settings → Developer)");
}

TEST(Navigation, WaitsForTheLanding) {
  struct Case {
    const char* what;
    const char* tool;
    SortedJson args;
    // What the host returns when asked to navigate. The empty braces in the cases mean success, so
    // the two URL refusals come from the tool's own checks and not from the host.
    base::Result<void> host;
    std::string want;  // the result without waitedMs, or the refusal
  };
  const std::string no_nav =
      R"("note":"no navigation was seen within the wait: there may be nowhere to go (back/forward), or the page refused")";
  // The scripted page keeps reporting the same document, so the reload is never seen to land. That
  // is not an error: the result says `navigated` is false and adds the note.
  for (const Case& c : {
           Case{"back without history", "back", SortedJson::object(), base::fail("there is no page to go to"),
                "there is no page to go to"},
           Case{"a still page after reload",
                "reload",
                {{"timeoutMs", 100}},
                {},
                R"({"navigated":false,)" + no_nav + "}"},
           Case{"a bad URL",
                "navigate",
                {{"url", "ftp://x.test/"}},
                {},
                "only http and https URLs can be opened, not ftp:"},
           Case{"no URL", "navigate", SortedJson::object(), {}, "missing string argument `url`"},
       }) {
    DispatchFixture f;
    ScriptedPage page;
    page.answer("info", kInfo);
    page.install(*f.host);
    f.host->set_navigate_result(c.host);
    auto got = f.call(c.tool, c.args);
    if (!got) {
      EXPECT_EQ(got.error(), c.want) << c.what;
      continue;
    }
    SortedJson r = page_json(*got);
    // The case asked for 100 ms, yet the wait lasts at least 2000, so a shorter request is raised
    // to that floor.
    EXPECT_GE(r["waitedMs"].get<uint64_t>(), 2000u) << c.what;
    // The time waited varies from run to run, so it is checked on its own and removed before the
    // exact comparison.
    r.erase("waitedMs");
    EXPECT_EQ(r.dump(), c.want) << c.what;
  }
}

TEST(Navigation, WaitForNavigationComparesWithTheLastAction) {
  DispatchFixture f;
  ScriptedPage page;
  page.answer("info", SortedJson{{"url", "https://shop.test/next"}, {"doc", "d2"}, {"readyState", "complete"}});
  page.install(*f.host);
  // Stands for the state before the last action. The page now reports document `d2` instead of
  // `d1`, and that difference is what counts as a navigation, although it happened before the wait
  // began.
  f.dispatcher->remember("t1", {"https://shop.test/", "d1"});
  // Text is given as well, but `navigation` takes precedence: the page script answers nothing
  // except `info`, and the result speaks of the landing alone.
  auto got = f.call("wait_for", SortedJson{{"navigation", true}, {"text", "x"}});
  ASSERT_TRUE(got) << got.error();
  SortedJson r = page_json(*got);
  r.erase("waitedMs");
  EXPECT_EQ(r.dump(),
            R"({"met":true,"navigated":true,"newDocument":true,"note":"the tab shows a new document: refs from )"
            R"(earlier snapshots are stale","settled":true,"url":"https://shop.test/next"})");
  // `gone` only qualifies another condition, so on its own it gives the tool nothing to wait for.
  auto none = f.call("wait_for", SortedJson{{"gone", true}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "wait_for needs text, ref, networkIdle or navigation");
}

// A load that commits while the page waits ends that call; the wait goes on
// in the new document with the time left, and other failures end it.
TEST(Navigation, WaitForTextGoesOnInTheNextDocument) {
  // The first round fails with the message taken to mean that the document was replaced, the
  // second with a different failure that must not be retried.
  for (bool gone : {true, false}) {
    DispatchFixture f;
    std::vector<uint64_t> timeouts;
    f.host->set_answer(
        [&](const std::string&, const std::string& op, const std::string& args_json) -> base::Result<std::string> {
          if (op != "waitFor") return SortedJson{{"ok", false}, {"error", "unknown op " + op}}.dump();
          // The time sent with each page call is kept, so its count gives the number of attempts
          // and its values the time left for each.
          timeouts.push_back(SortedJson::parse(args_json)["timeoutMs"].get<uint64_t>());
          // Only the first attempt fails. A second one, if made, finds the text at once.
          if (timeouts.size() == 1)
            return base::fail(gone ? "Completion handler for function call is no longer reachable" : "the tab is gone");
          return SortedJson{{"ok", true}, {"value", {{"met", true}, {"waitedMs", 7}}}}.dump();
        });
    auto got = f.call("wait_for", SortedJson{{"text", "Go"}, {"timeoutMs", 2000}});
    if (!gone) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "the tab is gone");
      // One entry means the failure was passed on without another attempt.
      EXPECT_EQ(timeouts.size(), 1u);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // This is the second answer as the page gave it; the time spent on the first attempt is not
    // added to its 7 ms.
    EXPECT_EQ(json_of(*got).dump(), R"({"met":true,"waitedMs":7})");
    ASSERT_EQ(timeouts.size(), 2u);
    EXPECT_EQ(timeouts[0], 2000u);
    // The second attempt gets what remains of the 2000 ms. Equality is allowed because the first
    // may fail within the same millisecond.
    EXPECT_LE(timeouts[1], 2000u);
  }
}

// networkIdle waits for a complete page, nothing in flight and 500 ms of
// quiet in the tab's capture, drained on each look.
TEST(Navigation, WaitForNetworkIdleReadsTheCapture) {
  struct Case {
    const char* what;
    const char* ready;
    const char* drain;  // none: no capture hub
    bool met;
  };
  // Without a hub there is no traffic to judge, so a complete page is enough. With one, 900 ms
  // since the last activity is already past the quiet period, and the wait can succeed on the
  // first look. The last two cases each break one condition, a request in flight or a page not yet
  // complete, and keep the other satisfied.
  for (const Case& c : {
           Case{"no capture", "complete", nullptr, true},
           Case{"quiet", "complete", R"({"inflight":0,"lastActivityMsAgo":900})", true},
           Case{"a long poll in flight", "complete", R"({"inflight":1,"lastActivityMsAgo":900})", false},
           Case{"still loading", "interactive", R"({"inflight":0,"lastActivityMsAgo":900})", false},
       }) {
    DispatchFixture f;
    ScriptedPage page;
    page.answer("info", SortedJson{{"url", "https://shop.test/"}, {"doc", "d1"}, {"readyState", c.ready}});
    page.install(*f.host);
    if (c.drain) {
      f.host->the_hub = std::make_shared<devtools::capture::DevHub>();
      // `std::get` throws if the text was not parsed as a drain, so a mistyped case fails here and
      // does not pass as a tab without capture.
      auto parsed = devtools::capture::parse_page_drain(c.drain, devtools::server::now_ms());
      f.host->the_hub->ingest_page("t1", std::get<devtools::capture::PageDrain>(parsed), devtools::server::now_ms());
    }
    // The limit is shorter than the 500 ms of quiet, so a met wait must have relied on quiet from
    // before the call.
    auto got = f.call("wait_for", SortedJson{{"networkIdle", true}, {"timeoutMs", 300}});
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    SortedJson r = json_of(*got);
    EXPECT_EQ(r["met"], c.met) << c.what << r.dump();
    if (c.met) {
      EXPECT_LT(r["waitedMs"].get<uint64_t>(), 300u) << c.what;
      // A met wait reports `met` and `waitedMs` and nothing else.
      EXPECT_EQ(r.size(), 2u) << c.what;
    } else {
      // Running out of time is a normal result, not an error, and it says what was still holding
      // the wait up.
      EXPECT_GE(r["waitedMs"].get<uint64_t>(), 300u) << c.what;
      r.erase("waitedMs");
      EXPECT_EQ(r.dump(), (SortedJson{{"inflight", std::string(c.what) == "still loading" ? 0 : 1},
                                      {"loading", false},
                                      {"met", false},
                                      {"readyState", c.ready}})
                              .dump())
          << c.what;
    }
  }
}

TEST(Navigation, VerifyUrlNamesTheUrl) {
  struct Case {
    const char* pattern;
    std::string want;
  };
  for (const Case& c : {
           Case{"shop.test",
                R"({"evidence":"the tab is at https://shop.test/cart, which contains the text","pass":true})"},
           Case{"https://*/cart*",
                R"({"evidence":"the tab is at https://shop.test/cart, which matches the pattern","pass":true})"},
           Case{"http://*/cart*", R"({"evidence":"the tab is at https://shop.test/cart","pass":false})"},
       }) {
    DispatchFixture f;
    f.host->set_page("t1", {"https://shop.test/cart", false});
    auto got = f.call("verify_url", SortedJson{{"pattern", c.pattern}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(page_json(*got).dump(), c.want) << c.pattern;
  }
  DispatchFixture f;
  std::string accents;
  // Each addition is one character of two bytes in UTF-8. 2000 of them make 4000 bytes and are
  // accepted, so the limit counts characters and not bytes.
  for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
  // Only acceptance matters here: whether the pattern matches is not looked at, just that the call
  // is not refused.
  EXPECT_TRUE(f.call("verify_url", SortedJson{{"pattern", accents}}));
  // One more character, the 2001st, is past the limit.
  auto long_one = f.call("verify_url", SortedJson{{"pattern", accents + "a"}});
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error(), "pattern must be 1 to 2000 characters");
}

}  // namespace
}  // namespace orvane_test
