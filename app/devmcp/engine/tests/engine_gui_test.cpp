// The engine's dispatch, JavaScript calls, page state, history and user
// scripts in real WebKitGTK views.
#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"

namespace engine_test {
namespace {

using engine::World;

// Each test starts on a view of its own with /plain.html already loaded, so the paragraph `p`, the
// global pageVar and a one-entry history are there to rely on.
class EngineGui : public testing::Test {
 protected:
  void SetUp() override {
    h_.page("/plain.html", "<!doctype html><title>Plain</title><p id=p>hello</p><script>var pageVar = 41;</script>");
    view_ = h_.new_view();
    // A failure here is fatal, so gtest skips the test body but still runs TearDown, which closes
    // the view.
    ASSERT_TRUE(h_.load(view_, "/plain.html"));
  }
  void TearDown() override { h_.close(view_); }
  engine::View view() const { return engine::View::of(view_); }
  // Runs the call on the async runtime while this thread spins the GTK loop. The timeout has to
  // stay below the 60 s limit of Harness::run; beyond that, run throws instead of handing back the
  // engine's error.
  base::Result<std::optional<std::string>> call(std::string body, engine::JsArgs args = {}, World world = World::Page,
                                                std::chrono::milliseconds timeout = 5s) {
    return h_.run(engine::call_js(view(), std::move(body), std::move(args), world, timeout));
  }
  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
};

TEST_F(EngineGui, CallJsAnswersStringsOnly) {
  struct Case {
    const char* body;
    std::optional<std::string> answer;
  };
  for (const Case& c : {
           Case{"return 'abc';", "abc"},
           Case{"return await Promise.resolve('later');", "later"},
           Case{"return 'a\\u0000b';", "a"},
           Case{"return 42;", std::nullopt},
           Case{"return {a: 1};", std::nullopt},
           Case{"return null;", std::nullopt},
           Case{"", std::nullopt},
           Case{"return 'caf\\u00e9 \\u20ac';", "caf\xc3\xa9 \xe2\x82\xac"},
       }) {
    auto r = call(c.body);
    // Two layers are checked: the result says whether the script ran, the optional inside it
    // whether it returned a string. 42, an object, null and an empty body are successes without an
    // answer.
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(*r, c.answer) << c.body;
  }
}

TEST_F(EngineGui, CallJsArgumentsAreNamedTextsLaterWins) {
  // A repeated name is no error: `key` is given as "one", then as "two", and the script sees
  // "two". The JSON in `cfg` arrives as plain text, unparsed.
  auto r = call("return typeof key + ':' + key + ':' + cfg;", {{"key", "one"}, {"cfg", "{\"a\":1}"}, {"key", "two"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "string:two:{\"a\":1}");
}

TEST_F(EngineGui, CallJsErrorsAreCutTo500) {
  auto thrown = call("throw new Error('x'.repeat(1000));");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().size(), 500u) << thrown.error();
  auto rejected = call("return await Promise.reject(new TypeError('nope'));");
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().find("nope"), std::string::npos) << rejected.error();
  // The explicit length keeps the NUL in: 11 characters of statement, the NUL and two slashes make
  // 14. Without it the string would end before the NUL and the script would be a valid one.
  auto nul = call(std::string("return 'a';\0//", 14));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "the script contains a NUL character");
}

TEST_F(EngineGui, CallJsTimesOutInWholeSeconds) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* text;
  };
  // The text gives whole seconds, rounded down but at least 1: 1500 ms reads as 1 s, and so does
  // 300 ms.
  for (const Case& c :
       {Case{1000ms, "the page did not answer within 1 s"}, Case{1500ms, "the page did not answer within 1 s"},
        Case{300ms, "the page did not answer within 1 s"}}) {
    auto r = call("await new Promise(() => {});", {}, World::Page, c.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // A late answer after a timeout leaves the next call alone.
  auto slow = call("await new Promise((r) => setTimeout(r, 400)); return 'late';", {}, World::Page, 100ms);
  ASSERT_FALSE(slow);
  // The slow script resolves about 400 ms after its start, while this call, begun at about 100 ms,
  // is pending until about 700 ms. An answer matched to the wrong call would show up as 'late'.
  auto next = call("await new Promise((r) => setTimeout(r, 600)); return 'next';");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "next");
}

TEST_F(EngineGui, WorldsShareTheDocumentNotTheGlobals) {
  EXPECT_EQ(call("return String(typeof pageVar);").value(), "number");
  EXPECT_EQ(call("return String(typeof pageVar);", {}, World::Isolated).value(), "undefined");
  EXPECT_EQ(call("return document.getElementById('p').textContent;", {}, World::Isolated).value(), "hello");
  // The isolated world's globals last from one call to the next within a document, so the last
  // line reads 1 while the page's world sees nothing.
  ASSERT_TRUE(call("globalThis.isolatedMark = 1; return 'ok';", {}, World::Isolated));
  EXPECT_EQ(call("return String(typeof isolatedMark);").value(), "undefined");
  EXPECT_EQ(call("return String(isolatedMark);", {}, World::Isolated).value(), "1");
}

TEST_F(EngineGui, GoneViewsAndOffThreadUse) {
  WebKitWebView* other = h_.new_view();
  // The handle is taken while the view is alive and used after the close; the call must then fail
  // with an error instead of touching the view.
  auto handle = engine::View::of(other);
  h_.close(other);
  auto r = h_.run(engine::call_js(handle, "return 'x';", {}, World::Page, 2s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the tab went away");
  // When the finder yields no view, the operation fails with the text given here.
  auto missing = engine::View::found_by([] { return static_cast<WebKitWebView*>(nullptr); },
                                        "tab t1 does not exist or is not shared with AI");
  auto s = h_.run(engine::page_state(missing));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "tab t1 does not exist or is not shared with AI");
}

TEST_F(EngineGui, PageStateTitleAndHistory) {
  WebKitWebView* fresh = h_.new_view();
  auto v = engine::View::of(fresh);
  auto st = h_.run(engine::page_state(v));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->url, "");
  EXPECT_EQ(h_.run(engine::title(v)).value(), "");
  struct Case {
    engine::HistoryStep step;
  };
  // Reload counts as a history step and fails with the same text as the others; hard_reload has
  // its own.
  for (auto step : {engine::HistoryStep::Back, engine::HistoryStep::Forward, engine::HistoryStep::Reload}) {
    auto r = h_.run(engine::history(v, step));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "there is no page to go to");
  }
  auto hard = h_.run(engine::hard_reload(v));
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error(), "there is no page to reload");
  h_.close(fresh);

  h_.page("/second.html", "<!doctype html><title></title><p>two</p>");
  EXPECT_EQ(h_.run(engine::title(view())).value(), "Plain");
  ASSERT_TRUE(h_.load(view_, "/second.html"));
  EXPECT_EQ(h_.run(engine::title(view())).value(), "");
  // /second.html was loaded last and so ends the history: there is nothing to go forward to until
  // a step back.
  EXPECT_FALSE(h_.run(engine::history(view(), engine::HistoryStep::Forward)));
  ASSERT_TRUE(h_.run(engine::history(view(), engine::HistoryStep::Back)));
  // A successful history step isn't taken as a finished load, so this polls until the page is idle
  // at the expected URL. It reports nothing itself; the expectations after it do.
  auto settled = [&](const char* path) {
    h_.spin_until([&] {
      auto st = h_.run(engine::page_state(view()));
      return st && !st->loading && st->url == h_.url(path);
    });
  };
  settled("/plain.html");
  EXPECT_EQ(h_.run(engine::page_state(view()))->url, h_.url("/plain.html"));
  ASSERT_TRUE(h_.run(engine::history(view(), engine::HistoryStep::Forward)));
  settled("/second.html");
  EXPECT_FALSE(h_.run(engine::history(view(), engine::HistoryStep::Forward)));
  EXPECT_TRUE(h_.run(engine::hard_reload(view())));
}

TEST_F(EngineGui, PageStateWhileLoading) {
  h_.serve("/slow.html", Response{"<!doctype html><p>slow</p>", "text/html", 200, 1500ms});
  // Started directly because the harness's load would wait for the end. The state is asked for
  // while the response is outstanding, and the URL must already be the new one.
  webkit_web_view_load_uri(view_, h_.url("/slow.html").c_str());
  auto st = h_.run(engine::page_state(view()));
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->loading);
  EXPECT_EQ(st->url, h_.url("/slow.html"));
}

TEST_F(EngineGui, InstallReplacesOnlyOurScripts) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
  WebKitUserScript* theirs =
      webkit_user_script_new("document.documentElement.dataset.theirs = '1';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, theirs);
  // The content manager holds its own reference, so ours can go.
  webkit_user_script_unref(theirs);
  // The marks append instead of assigning, so a leftover first pair or a second run would show, as
  // "page1page2" in place of "page2".
  auto mark = [](const char* world, const char* n) {
    return std::string("window.__mark = (window.__mark || '') + '") + world + n +
           "'; document.documentElement.dataset." + world + " = (document.documentElement.dataset." + world +
           " || '') + '" + n + "';";
  };
  ASSERT_TRUE(engine::gtk::Gtk::install(view(), mark("page", "1"), mark("iso", "1")));
  ASSERT_TRUE(engine::gtk::Gtk::install(view(), mark("page", "2"), mark("iso", "2")));
  h_.spin_for(50ms);
  // Two is one pair, page and isolated: the second install replaced the first instead of adding to
  // it, and the foreign script isn't counted.
  EXPECT_EQ(engine::gtk::ours_count(ucm), 2u);
  // The loaded document is untouched; the next one runs the second pair once.
  EXPECT_EQ(h_.js(view_, "return String(document.documentElement.dataset.page);"), "undefined");
  ASSERT_TRUE(h_.load(view_, "/plain.html"));
  // The isolated script's mark is read from the page's world through the shared DOM; its __mark is
  // a separate global, checked next.
  EXPECT_EQ(h_.js(view_, "return window.__mark + '|' + document.documentElement.dataset.iso;"), "page2|2");
  EXPECT_EQ(h_.js(view_, "return window.__mark;", World::Isolated), "iso2");
  EXPECT_EQ(h_.js(view_, "return document.documentElement.dataset.theirs;"), "1");
  ASSERT_TRUE(engine::gtk::Gtk::uninstall(view()));
  // Uninstalling with nothing left to remove succeeds too.
  ASSERT_TRUE(engine::gtk::Gtk::uninstall(view()));
  h_.spin_for(50ms);
  EXPECT_EQ(engine::gtk::ours_count(ucm), 0u);
  // A fresh document is needed, since removing scripts doesn't undo what they did to the loaded
  // one.
  ASSERT_TRUE(h_.load(view_, "/plain.html"));
  EXPECT_EQ(h_.js(view_, "return String(window.__mark) + '|' + document.documentElement.dataset.theirs;"),
            "undefined|1");
}

TEST_F(EngineGui, AClosedTabsEntryIsDroppedByTheNextInstall) {
  WebKitWebView* other = h_.new_view();
  WebKitUserContentManager* gone = webkit_web_view_get_user_content_manager(other);
  ASSERT_TRUE(engine::gtk::Gtk::install(engine::View::of(other), "1;", "2;"));
  h_.spin_for(50ms);
  EXPECT_EQ(engine::gtk::ours_count(gone), 2u);
  h_.close(other);
  // Installing into a different view is what clears the closed one's entry; the count for `gone`
  // is checked only after it.
  ASSERT_TRUE(engine::gtk::Gtk::install(view(), "1;", "2;"));
  h_.spin_for(50ms);
  EXPECT_EQ(engine::gtk::ours_count(gone), 0u);
  EXPECT_EQ(engine::gtk::ours_count(webkit_web_view_get_user_content_manager(view_)), 2u);
}

}  // namespace
}  // namespace engine_test
