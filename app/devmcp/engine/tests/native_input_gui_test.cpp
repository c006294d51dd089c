// Native pointer and key events under Xvfb: the page sees them as trusted.
#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"

namespace engine_test {
namespace {

using base::json::Json;
using namespace devtools::input;

// Zero margin and absolute positions fix the fields at known points: the first begins at y 200,
// the second at y 240. Each mouse entry holds type, x, y, isTrusted and detail, where detail is
// the click count. Pointer movement is not logged.
const char* kPad = R"HTML(<!doctype html><body style="margin:0">
  <input id=a style="position:absolute;left:0;top:200px"><input id=b style="position:absolute;left:0;top:240px">
  <script>
    window.log = [];
    for (const t of ['mousedown', 'mouseup', 'click', 'dblclick'])
      document.addEventListener(t, (e) => log.push([t, e.clientX, e.clientY, e.isTrusted, e.detail]));
    document.addEventListener('keydown', (e) => log.push(['keydown', e.key, e.code, e.isTrusted, e.shiftKey]));
  </script></body>)HTML";

// Both text fields get the same string, and the assignment runs right to left, so the string is
// moved into key_text and then copied into text.
KeyStroke named(uint16_t code, std::string text, bool shift = false) {
  KeyStroke k;
  k.text = k.key_text = std::move(text);
  k.key_code = code;
  k.shift = shift;
  return k;
}
// With key code 0 the text alone has to determine the key. It may hold more than one character, as
// "hello world" does below.
KeyStroke ch(std::string c) {
  return named(0, std::move(c));
}

// Every test gets a fresh view showing the pad page. The window is presented and the view focused
// because key events go to the focused widget, and the short spin lets GTK carry that out before
// the first event is sent.
class NativeInputGui : public testing::Test {
 protected:
  void SetUp() override {
    view_ = h_.new_view(800, 600);
    h_.page("/pad.html", kPad);
    ASSERT_TRUE(h_.load(view_, "/pad.html"));
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_))));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    h_.spin_for(100ms);
  }
  void TearDown() override { h_.close(view_); }
  base::Result<NativeReport> send(NativeInput in) {
    return h_.run(engine::native_input(engine::View::of(view_), std::move(in)));
  }
  // splice(0) empties the page's log while reading it, so each event is returned once. An answer
  // that is not JSON gives a null value, which iterates as empty.
  Json log() {
    auto j = base::json::parse(h_.js(view_, "return JSON.stringify(window.log.splice(0));"));
    return j ? *j : Json();
  }
  // Entries are gathered across polls because log() drains the page each time; keeping only the
  // last read would lose events. The result can hold more than n when several arrive together.
  Json wait_log(size_t n) {
    Json all = Json::array();
    h_.spin_until(
        [&] {
          for (auto& e : log()) all.push_back(e);
          return all.size() >= n;
        },
        5s);
    return all;
  }
  std::string value(const char* id) {
    return h_.js(view_, std::string("return document.getElementById('") + id + "').value;");
  }
  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
};

TEST_F(NativeInputGui, ClicksArriveTrustedAtTheZoomedPoint) {
  // Points are given in CSS pixels, so the zoom must be applied on the way in. Taken as widget
  // pixels, 100,40 would reach the page as about 67,27.
  webkit_web_view_set_zoom_level(view_, 1.5);
  h_.spin_for(100ms);
  auto r = send(Click{100, 40, 1});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->on_screen);
  Json l = wait_log(3);
  ASSERT_GE(l.size(), 3u) << l.dump();
  EXPECT_EQ(l[0], Json::parse(R"(["mousedown",100,40,true,1])"));
  EXPECT_EQ(l[1], Json::parse(R"(["mouseup",100,40,true,1])"));
  EXPECT_EQ(l[2], Json::parse(R"(["click",100,40,true,1])"));
  webkit_web_view_set_zoom_level(view_, 1.0);
}

TEST_F(NativeInputGui, DoubleClicksAndMotionOnly) {
  // Two presses make seven events: three for each click, then the dblclick. Entry 3 is the second
  // mousedown, whose detail must be 2 for the page to see a double click.
  ASSERT_TRUE(send(Click{300, 300, 2}));
  Json l = wait_log(7);
  std::vector<std::string> types;
  for (auto& e : l) types.push_back(e[0]);
  EXPECT_EQ(types,
            (std::vector<std::string>{"mousedown", "mouseup", "click", "mousedown", "mouseup", "click", "dblclick"}));
  EXPECT_EQ(l[3][4], 2);
  ASSERT_TRUE(send(Click{10, 10, 0}));
  // Nothing is expected, so there is no condition to wait for; the fixed pause gives a stray event
  // time to show up.
  h_.spin_for(200ms);
  EXPECT_TRUE(log().empty());
}

TEST_F(NativeInputGui, PointsOutsideTheViewSendNothing) {
  double w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  double h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  EXPECT_TRUE(send(Click{w, h, 0}));  // the edges are inside
  // NaN makes every ordered comparison false, so a range check that only looks for values below 0
  // or above the width would let it through.
  for (Click c : {Click{-1, 10, 1}, Click{10, h + 1, 1}, Click{NAN, 10, 1}, Click{INFINITY, 10, 1}}) {
    auto r = send(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the point to click is outside the tab's view");
  }
  h_.spin_for(200ms);
  EXPECT_TRUE(log().empty());
}

TEST_F(NativeInputGui, KeysArriveAsTheyWouldFromAKeyboard) {
  ASSERT_TRUE(send(Click{20, 210, 1}));  // focus the first field
  // This wait also drains the click's three events, so the log read further down starts with the
  // first keydown.
  wait_log(3);
  // Four characters are typed, the "\x7f" stroke erases the fourth, and b follows. The erased one
  // is three bytes in UTF-8, so the erase must remove a whole character.
  Keys typed{{ch("a"), ch("?"), ch("\xe2\x82\xac"), ch("\xe4\xbd\xa0"), named(0x33, "\x7f"), ch("b")}};
  auto r = send(typed);
  ASSERT_TRUE(r) << r.error();
  // spin_until does not report whether it ran out of time, so the value is checked again
  // afterwards.
  h_.spin_until(
      [&] {
        return value("a") ==
               "a?\xe2\x82\xac"
               "b";
      },
      5s);
  EXPECT_EQ(value("a"),
            "a?\xe2\x82\xac"
            "b");  // the last character was erased, b typed
  Json l = log();
  ASSERT_GE(l.size(), 2u);
  // Neither stroke sets shift itself, yet "?" must arrive with shiftKey true while "a" arrives
  // without it.
  EXPECT_EQ(l[0], Json::parse(R"(["keydown","a","KeyA",true,false])"));
  EXPECT_EQ(l[1], Json::parse(R"(["keydown","?","Slash",true,true])"));  // level 1 carries Shift
  // Tab moves on, Shift+Tab back, a run of text is inserted as text.
  ASSERT_TRUE(send(Keys{{named(0x30, "\t")}}));
  h_.spin_until([&] { return h_.js(view_, "return document.activeElement.id;") == "b"; }, 3s);
  ASSERT_TRUE(send(Keys{{ch("hello world")}}));
  h_.spin_until([&] { return value("b") == "hello world"; }, 3s);
  EXPECT_EQ(value("b"), "hello world");
  ASSERT_TRUE(send(Keys{{named(0x30, "\t", true)}}));
  h_.spin_until([&] { return h_.js(view_, "return document.activeElement.id;") == "a"; }, 3s);
  EXPECT_EQ(h_.js(view_, "return document.activeElement.id;"), "a");
  // Enter goes with an empty string.
  h_.js(view_, "document.getElementById('a').form; window.log = []; return '';");
  // The log was cleared just before, so the earlier keydowns can't take the place of Enter at
  // index 0.
  ASSERT_TRUE(send(Keys{{named(0x24, "\r")}}));
  Json enter = wait_log(1);
  ASSERT_FALSE(enter.empty());
  EXPECT_EQ(enter[0], Json::parse(R"(["keydown","Enter","Enter",true,false])"));
}

TEST_F(NativeInputGui, TheProbeSeesTrustedEvents) {
  // Runs one agent operation in the isolated world. A failed call or a missing answer becomes an
  // empty string, which parse_op_result turns into an error.
  auto call = [&](const std::string& op, const Json& args) {
    auto r = h_.run(engine::call_js(engine::View::of(view_), engine::scripts::agent_call_body(),
                                    {{"op", op}, {"args", args.dump()}}, engine::World::Isolated, 10s));
    return engine::scripts::parse_op_result(r && *r ? **r : "");
  };
  // nth counts from 0, so 1 is the second field, b. The returned point is fed straight to the
  // native click.
  auto p = call("point", {{"locator", {{"role", "textbox"}, {"nth", 1}}}});
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(send(Click{(*p)["x"].get<double>(), (*p)["y"].get<double>(), 1}));
  h_.spin_until([&] { return (*call("probe", Json::object()))["trustedClick"] == true; }, 5s);
  auto probe = call("probe", Json::object());
  EXPECT_EQ((*probe)["trustedMouseDown"], true);
  EXPECT_EQ((*probe)["clickOnTarget"], true);
  EXPECT_EQ((*probe)["untrusted"], 0);
  EXPECT_EQ(h_.js(view_, "return document.activeElement.id;"), "b");
  // Focus moves to the first field so that the key stroke lands there.
  ASSERT_TRUE(call("focusTarget", {{"locator", {{"role", "textbox"}, {"nth", 0}}}}));
  ASSERT_TRUE(send(Keys{{ch("z")}}));
  h_.spin_until([&] { return (*call("probe", Json::object()))["trustedInput"] == true; }, 5s);
  EXPECT_EQ((*call("probe", Json::object()))["trustedKeyDown"], true);
  // This click is made by script inside the page, so the probe must count it as untrusted, in
  // contrast to the native ones above.
  ASSERT_TRUE(call("click", {{"locator", {{"role", "textbox"}, {"nth", 0}}}}));
  EXPECT_GT((*call("probe", Json::object()))["untrusted"].get<int>(), 0);
}

TEST_F(NativeInputGui, HiddenViewsReportOffScreen) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  gtk_window_move(GTK_WINDOW(top), -60000, -60000);
  gtk_window_iconify(GTK_WINDOW(top));
  h_.spin_for(300ms);
  gtk_widget_hide(top);
  h_.spin_for(100ms);
  // Sending to a hidden view still succeeds; only on_screen tells the caller that nobody could see
  // it.
  auto r = send(Click{10, 10, 0});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->on_screen);
}

}  // namespace
}  // namespace engine_test
