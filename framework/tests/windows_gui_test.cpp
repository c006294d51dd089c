// The framework's windows in real WebKit under Xvfb: app windows, window
// settings and events, monitors, events to one webview, and which frames of an
// interface view may leave the asset origin.
#include <gtest/gtest.h>

#include <map>

#include "framework/app.h"
#include "gui_testing/gui_testing.h"

namespace {

using base::json::Json;
using framework::WindowEvent;
using framework::WindowEventKind;
using gui_testing::page_eval;
using gui_testing::spin_for;
using gui_testing::spin_until;

// The page script turns the callback form of __orvaneIpc into a promise for {ok, value} as JSON
// text, so page_eval can await it and compare strings. It also records each dispatched event in
// window.events for later checks.
const std::map<std::string, std::string>& assets() {
  static const std::map<std::string, std::string> a = {
      {"/index.html", "<!doctype html><title>t</title><script type=\"module\" src=\"/app.js\"></script>"},
      {"/app.js",
       "window.calls = (cmd, payload) => new Promise((resolve) => window.__orvaneIpc(cmd, payload, "
       "(ok, text) => resolve(JSON.stringify({ok, value: JSON.parse(text)}))));\n"
       "window.events = [];\n"
       "window.__orvaneDispatch = (e, p) => window.events.push([e, JSON.parse(p)]);\n"},
  };
  return a;
}

// One app with the windows "main" and "second" serves all tests of the suite, along with one
// server. A test should therefore close the windows it opens and leave both shared pages on
// index.html.
class Windows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new gui_testing::FixtureServer();
    server_->page("/remote.html", "<!doctype html><title>remote</title><p>remote</p>");
    server_->page("/framed.html", "<!doctype html><title>framed</title>");
    server_->page("/other.html", "<!doctype html><title>other</title>");
    framework::AppConfig cfg;
    cfg.identifier = "org.orvane.test";
    cfg.windows.push_back({"main", "index.html", "Main", 700, 500});
    framework::WindowSpec second{"second", "index.html", "Second", 400, 300};
    cfg.windows.push_back(second);
    // Serves the map above as the app's assets; an unknown path gives an empty optional instead of
    // an empty page.
    cfg.assets.get = [](std::string_view k) -> std::optional<std::string> {
      auto it = assets().find(std::string(k));
      if (it == assets().end()) return std::nullopt;
      return it->second;
    };
    cfg.assets.media_type = [](std::string_view k) -> std::string_view {
      return k.ends_with(".js") ? "text/javascript" : "text/html";
    };
    // The pages call this command through listen(), and the event test needs it to answer ok.
    cfg.access.add("plugin:event|listen", framework::Grant{std::nullopt, {"*"}, {"*"}, std::nullopt});
    cfg.web_extension_dir = ORVANE_WEBEXT_BUILD_DIR;
    cfg.sandbox = false;
    auto app = framework::App::build(std::move(cfg));
    ASSERT_TRUE(app) << app.error();
    // Ownership leaves the local result here, so the app is not destroyed when this function
    // returns.
    app_ = app->release();
    app_->launch();
    for (const char* label : {"main", "second"}) {
      WebKitWebView* v = app_->webview(label);
      ASSERT_NE(v, nullptr);
      // Waits for app.js itself: window.calls is defined by a module script, which runs after the
      // document is parsed, so a view that merely exists is not yet ready.
      ASSERT_TRUE(spin_until([v] { return page_eval(v, "return typeof window.calls") == "function"; }));
    }
  }
  // Subscribes the labelled page to an event and answers the {ok, value} text. The name is pasted
  // into a quoted script string, so it must not contain quotes or backslashes.
  static std::string listen(const char* label, const char* event) {
    return page_eval(
        app_->webview(label),
        std::string("return await window.calls('plugin:event|listen', JSON.stringify({event: '") + event + "'}));");
  }
  static inline framework::App* app_ = nullptr;
  static inline gui_testing::FixtureServer* server_ = nullptr;
};

// Follows an app window from creation to close: it shows a remote page, lacks the IPC function,
// cannot move to the interface's scheme and keeps its label unique.
TEST_F(Windows, AnAppWindowShowsARemotePageOnTheBrowsingContext) {
  framework::WindowSpec spec{"orvane-app-test", server_->url("/remote.html"), "Remote", 500, 400};
  auto win = app_->create_app_window(spec);
  ASSERT_TRUE(win) << win.error();
  WebKitWebView* v = app_->webview("orvane-app-test");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(app_->window_of("orvane-app-test"), "orvane-app-test");
  EXPECT_EQ(webkit_web_view_get_context(v), app_->browsing_context());
  // The title is null until the page has supplied one, so the pointer is tested before it is made
  // into a string.
  ASSERT_TRUE(spin_until(
      [v] { return webkit_web_view_get_title(v) && std::string(webkit_web_view_get_title(v)) == "remote"; }));
  EXPECT_EQ(page_eval(v, "return typeof window.__orvaneIpc"), "undefined");
  // It never reaches the interface's scheme.
  webkit_web_view_load_uri(v, "orvane://localhost/index.html");
  // A refused navigation gives this test no signal to wait for, so it allows half a second and
  // then checks that the address has not changed.
  spin_for(std::chrono::milliseconds(500));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(v)), server_->url("/remote.html"));
  // The same spec again must fail, because its label belongs to a window that is still open.
  EXPECT_FALSE(app_->create_app_window(spec));
  ASSERT_TRUE(app_->close_window("orvane-app-test"));
  // The view goes away while the main loop runs, not necessarily within close_window, hence the
  // wait.
  ASSERT_TRUE(spin_until([] { return app_->webview("orvane-app-test") == nullptr; }));
}

TEST_F(Windows, SettingsOfAFloatingWindowAreApplied) {
  framework::WindowSpec spec{"float", "index.html", "Floating", 480, 270, 240, 135, true, false};
  spec.centred = true;
  spec.always_on_top = true;
  spec.all_workspaces = true;
  spec.skip_taskbar = true;
  spec.file_drop = false;
  auto win = app_->create_window(spec);
  ASSERT_TRUE(win) << win.error();
  GtkWindow* w = *win;
  ASSERT_TRUE(spin_until([w] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(w));
  // With file_drop off, the view must have no drag target list left, so GTK offers it no dropped
  // files.
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(app_->webview("float"))), nullptr);
  // Centred on the screen.
  auto size = app_->inner_size("float");
  auto pos = app_->outer_position("float");
  ASSERT_TRUE(size && pos);
  auto box = framework::logical_box(app_->monitors());
  ASSERT_TRUE(box);
  // Half of the free space goes on each side: a 480 wide window on a 1280 wide box belongs at
  // (1280 - 480) / 2 = 400 from its left edge. The tolerance of 2 allows for rounding.
  EXPECT_NEAR(pos->first, box->x + (box->width - size->first) / 2, 2);
  EXPECT_NEAR(pos->second, box->y + (box->height - size->second) / 2, 2);
  ASSERT_TRUE(app_->close_window("float"));
  ASSERT_TRUE(spin_until([] { return app_->window("float") == nullptr; }));
}

// Takes one window through creation, resize, move and close, and checks the events and the
// window's state at each stage. Waits search all events seen so far, since intermediate sizes or
// positions may come first.
TEST_F(Windows, EventsFollowMovesResizesAndTheClose) {
  framework::WindowSpec spec{"evented", "index.html", "Evented", 300, 200};
  spec.x = 40;
  spec.y = 50;
  ASSERT_TRUE(app_->create_window(spec));
  std::vector<WindowEvent> seen;
  // The handler writes to a local vector, so the window has to be gone before the test ends; the
  // wait for Destroyed below sees to that.
  ASSERT_TRUE(app_->on_window_event("evented", [&seen](const WindowEvent& e) { seen.push_back(e); }));
  EXPECT_FALSE(app_->on_window_event("nowhere", [](const WindowEvent&) {}));
  // The numbers mean x and y for a move, width and height for a resize. Exact comparison works
  // because the values are whole numbers at scale 1, which is checked further down.
  auto has = [&seen](WindowEventKind k, double a, double b) {
    for (const auto& e : seen) {
      if (e.kind != k) continue;
      if (k == WindowEventKind::Moved && e.x == a && e.y == b) return true;
      if (k == WindowEventKind::Resized && e.width == a && e.height == b) return true;
    }
    return false;
  };
  // A new window reports its first position and size as events as well, since the tracker had
  // nothing to compare them with.
  ASSERT_TRUE(
      spin_until([&] { return has(WindowEventKind::Moved, 40, 50) && has(WindowEventKind::Resized, 300, 200); }));
  // The fraction is dropped on the way to the window: 360.4 comes back as 360, both in the event
  // and from inner_size.
  ASSERT_TRUE(app_->set_inner_size("evented", 360.4, 210));
  ASSERT_TRUE(spin_until([&] { return has(WindowEventKind::Resized, 360, 210); }));
  auto size = app_->inner_size("evented");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<double, double>{360, 210}));
  ASSERT_TRUE(app_->set_position("evented", 120, 90));
  ASSERT_TRUE(spin_until([&] { return has(WindowEventKind::Moved, 120, 90); }));
  EXPECT_EQ(app_->scale_factor("evented").value_or(0), 1.0);
  EXPECT_TRUE(app_->unminimize_window("evented"));
  EXPECT_TRUE(app_->focus_window("evented"));
  EXPECT_TRUE(app_->show_window("evented"));
  // Forgets the earlier events so that the order checked next belongs to the close alone.
  seen.clear();
  ASSERT_TRUE(app_->close_window("evented"));
  ASSERT_TRUE(spin_until([&] { return !seen.empty() && seen.back().kind == WindowEventKind::Destroyed; }));
  ASSERT_GE(seen.size(), 2u);
  // The request comes directly before the destruction, with no move or resize in between.
  EXPECT_EQ(seen[seen.size() - 2].kind, WindowEventKind::CloseRequested);
  EXPECT_EQ(app_->window("evented"), nullptr);
  EXPECT_EQ(app_->webview("evented"), nullptr);
  // All three calls are made while the list is built. Each must fail with the same text, because
  // the label went away with its window.
  for (auto err : {app_->show_window("evented"), app_->focus_window("evented"), app_->close_window("evented")}) {
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error(), "no window labelled evented");
  }
}

TEST_F(Windows, MonitorsCarryTheirScale) {
  auto monitors = app_->monitors();
  ASSERT_FALSE(monitors.empty());
  for (const auto& m : monitors) {
    EXPECT_GT(m.width, 0);
    EXPECT_GT(m.height, 0);
    // A scale below 1 would make the logical size larger than the physical one in logical_rect.
    EXPECT_GE(m.scale, 1);
  }
}

// Both pages listen for the same event, so an empty list in "main" shows that the label decided
// the delivery and not a lack of listeners.
TEST_F(Windows, AnEventToOneLabelReachesOnlyThatWebview) {
  ASSERT_NE(listen("main", "test:one").find("\"ok\":true"), std::string::npos);
  ASSERT_NE(listen("second", "test:one").find("\"ok\":true"), std::string::npos);
  app_->emit_to("second", "test:one", Json{{"n", 1}});
  std::string failure;
  // No webview has this label, so the error goes to the callback, and the count below shows that
  // "second" did not get this event instead.
  app_->emit_to("pip", "test:one", Json{{"n", 2}}, [&failure](const std::string& e) { failure = e; });
  ASSERT_TRUE(
      spin_until([] { return page_eval(app_->webview("second"), "return String(window.events.length)") == "1"; }));
  // Gives an event sent to the wrong page or sent twice time to arrive before the lists are
  // compared.
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(page_eval(app_->webview("second"), "return JSON.stringify(window.events)"), R"([["test:one",{"n":1}]])");
  EXPECT_EQ(page_eval(app_->webview("main"), "return JSON.stringify(window.events)"), "[]");
  EXPECT_EQ(failure, "no webview labelled pip");
}

// Allows one address on the server and tries it in a subframe and in the main frame, with a second
// page on the same server as the refused case.
TEST_F(Windows, OnlySubframesMayLoadAnAllowedSource) {
  WebKitWebView* v = app_->webview("main");
  // The source is the beginning of an address: "/framed" lets "/framed.html" through, while
  // "/other.html" does not match.
  app_->allow_frame_source(server_->url("/framed"));
  // Adds an iframe, gives it 800 ms to load, then asks for its document. A cross-origin frame
  // gives null or throws, and both count as loaded. The frame is removed again so the next call
  // starts from the same page.
  std::string frame =
      "const f = document.createElement('iframe'); f.src = URL_; document.body.appendChild(f);"
      "await new Promise((r) => setTimeout(r, 800));"
      "let t = 'refused'; try { t = f.contentDocument ? 'same-origin' : 'loaded'; } catch (e) { t = 'loaded'; }"
      "f.remove(); return t;";
  auto framed = [&](const std::string& path) {
    std::string body = frame;
    // Dumping the address as JSON gives a quoted and escaped script string, so the placeholder
    // stands without quotes in the text above.
    body.replace(body.find("URL_"), 4, base::json::dump(Json(server_->url(path))));
    return page_eval(v, body);
  };
  // The loaded frame is cross-origin (no document to read); a refused one stays on about:blank.
  EXPECT_EQ(framed("/framed.html"), "loaded");
  EXPECT_EQ(framed("/other.html"), "same-origin");
  // The main frame stays on the asset origin even for an allowed source.
  page_eval(v, "location.href = " + base::json::dump(Json(server_->url("/framed.html"))) + "; return 'ok';",
            std::chrono::milliseconds(500));
  spin_for(std::chrono::milliseconds(800));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(v)), "orvane://localhost/index.html");
  // The address alone could match while the page was broken, so this also checks that the
  // interface's script still works.
  EXPECT_EQ(page_eval(v, "return typeof window.calls"), "function");
}

}  // namespace
