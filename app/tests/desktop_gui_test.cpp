// The framework and the panel layer in a real WebKit view under Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "commands/registry.h"
#include "config/context.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "linux_panels.h"

namespace {

using base::json::Json;
namespace panels = orvane_desktop::linux_panels;

// Runs one app with the real command table, access table and content policy over a four-page
// fixture site, then drives it from the page and through the app's own interface. Page tests
// evaluate script in the main view, where /app.js wraps the IPC function as window.calls and
// records dispatched events in window.events. Panel tests work on the GTK widgets in the window's
// content box and read back positions, pixels and stacking. The app and its main view are shared
// by the whole suite, so page state carries over between tests, and the panel tests remove the
// panels they add. The last test needs no app and checks only the rounding of coordinates.
const std::map<std::string, std::string>& fixture_assets() {
  static const std::map<std::string, std::string> a = {
      {"/index.html",
       "<!doctype html><html><head><title>t</title><script type=\"module\" src=\"/app.js\"></script></head>"
       "<body><iframe src=\"/frame.html\"></iframe></body></html>"},
      {"/frame.html", "<!doctype html><p>frame</p>"},
      // Run inside a same-origin subframe: it reaches the top frame's channel through `parent`.
      {"/sub.js",
       "parent.__orvaneIpc('ping', '{}', (ok, text) => parent.subReplies.push(JSON.stringify({ok, value: "
       "JSON.parse(text)})));\n"},
      {"/app.js",
       "window.calls = (cmd, payload) => new Promise((resolve) => window.__orvaneIpc(cmd, payload, "
       "(ok, text) => resolve(JSON.stringify({ok, value: JSON.parse(text)}))));\n"
       "window.events = [];\n"
       "window.__orvaneDispatch = (e, p) => window.events.push([e, JSON.parse(p)]);\n"},
  };
  return a;
}

using gui_testing::page_eval;
using gui_testing::spin_until;

class Desktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The table is a static member, so the lambdas below reach it without a capture.
    table_ = new ipc::CommandTable();
    // Commands are bound before the access table is built, because that step is given is_bound to
    // ask about names.
    commands::register_all(*table_);
    framework::AppConfig cfg;
    cfg.identifier = config::kIdentifier;
    cfg.windows.push_back({"main", "index.html", "Orvane", 900, 600, 800, 500});
    cfg.assets.get = [](std::string_view k) -> std::optional<std::string> {
      auto it = fixture_assets().find(std::string(k));
      if (it == fixture_assets().end()) return std::nullopt;
      return it->second;
    };
    // The type matters for /app.js: an engine refuses a module script that is not served as
    // JavaScript.
    cfg.assets.media_type = [](std::string_view k) -> std::string_view {
      return k.ends_with(".js") ? "text/javascript" : "text/html";
    };
    // Two made-up tokens that match no script; the policy test looks for them in script-src.
    cfg.assets.script_hashes = [](std::string_view) { return std::vector<std::string>{"'sha256-AAAA'", "'sha256-BBBB'"}; };
    cfg.assets.document_policy = config::production_csp();
    cfg.access = config::build_access_table([](std::string_view n) { return table_->is_bound(n); });
    cfg.commands = [](ipc::Call c, std::function<void(ipc::Reply)> r) { return table_->dispatch(std::move(c), std::move(r)); };
    cfg.web_extension_dir = ORVANE_WEBEXT_BUILD_DIR;
    auto app = framework::App::build(std::move(cfg));
    ASSERT_TRUE(app) << app.error();
    // Ownership is given up here, so the app stays alive for every test in the suite.
    app_ = app->release();
    app_->launch();
    main_ = app_->webview("main");
    ASSERT_NE(main_, nullptr);
    // The title can still be null while the page loads, so it is tested before a std::string is
    // built from it.
    spin_until([] { return !webkit_web_view_is_loading(main_) && webkit_web_view_get_title(main_) &&
                           std::string(webkit_web_view_get_title(main_)) == "t"; });
    // The title comes from the HTML, but window.calls comes from the module script, so it gets a
    // separate wait.
    spin_until([] { return page_eval(main_, "return typeof window.calls") == "function"; });
  }
  // Both arguments are dumped as JSON strings to make valid script literals. The payload therefore
  // reaches the channel as text, exactly as given, which lets a test send something that is not
  // JSON, such as "{not json".
  static std::string call(const std::string& cmd, const std::string& payload) {
    return page_eval(main_, "return await window.calls(" + base::json::dump(Json(cmd)) + ", " +
                                base::json::dump(Json(payload)) + ");");
  }
  static inline ipc::CommandTable* table_ = nullptr;
  static inline framework::App* app_ = nullptr;
  static inline WebKitWebView* main_ = nullptr;
};

// The added inline script matches neither hash, so the engine refuses it and fires a violation
// event that carries the whole policy. Had it run, the result would begin with "RAN " and the
// first check, which wants the policy text at position 0, would fail.
TEST_F(Desktop, DocumentsCarryThePolicyWithTheScriptHashes) {
  // The enforced policy, as the engine reports it on a refused inline script.
  auto policy = page_eval(main_, R"(
    const seen = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
        (e) => resolve(e.originalPolicy), {once: true}));
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true';
    document.body.appendChild(s);
    const policy = await seen;
    return (window.inlineRan ? 'RAN ' : '') + policy;)");
  EXPECT_EQ(policy.rfind("default-src 'self'; connect-src", 0), 0u) << policy;
  // The closing semicolon is part of the match, so script-src must end after the two hashes, with
  // no further source such as 'unsafe-inline'.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
}

TEST_F(Desktop, CallsAreCheckedThenRouted) {
  struct Case {
    const char* cmd;
    const char* payload;
    // Null means that only fragments of the reply are compared, as for the payload that does not
    // parse.
    const char* reply;
  };
  // The cases tell the stages apart. "Ping" fails on access because names are case-sensitive;
  // agent_browser_turn with "{}" passes access and fails on a missing key; the file URL gets past
  // the command check and is refused for its value.
  for (const Case& c : {
           Case{"ping", "{}", R"({"ok":true,"value":"pong"})"},
           Case{"ping", R"({"value":1})", R"({"ok":true,"value":"pong"})"},
           Case{"Ping", "{}", R"({"ok":false,"value":"Command Ping not allowed by ACL"})"},
           Case{"agent_browser_turn", "{}",
                R"({"ok":false,"value":"invalid args `chatId` for command `agent_browser_turn`: command agent_browser_turn missing required key chatId"})"},
           Case{"agent_send_text", "{}",
                R"({"ok":false,"value":"invalid args `content` for command `agent_send_text`: command agent_send_text missing required key content"})"},
           Case{"streaming_media_report", "{}", R"({"ok":false,"value":"Command streaming_media_report not allowed by ACL"})"},
           Case{"ping", "{not json", nullptr},
           Case{"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
                R"({"ok":false,"value":"Not allowed to open url file:///etc/passwd"})"},
           Case{"plugin:opener|open_path", R"({"path":"/"})", R"({"ok":false,"value":"Command plugin:opener|open_path not allowed by ACL"})"},
           Case{"plugin:window|title", "{}", R"({"ok":true,"value":"Orvane"})"},
       }) {
    auto got = call(c.cmd, c.payload);
    if (c.reply) {
      EXPECT_EQ(got, c.reply) << c.cmd << " " << c.payload;
    } else {
      EXPECT_NE(got.find(R"("ok":false)"), std::string::npos) << got;
      EXPECT_NE(got.find("malformed IPC payload for command ping"), std::string::npos) << got;
    }
  }
}

// The iframe shares the page's origin, so the page may look into its window, and "undefined" means
// the function is absent there, not hidden. The last check shows that page script cannot replace
// the function in the top frame.
TEST_F(Desktop, SubframesGetNoChannel) {
  EXPECT_EQ(page_eval(main_, "return typeof window.frames[0].__orvaneIpc"), "undefined");
  EXPECT_EQ(page_eval(main_, "return typeof window.__orvaneIpc"), "function");
  EXPECT_EQ(page_eval(main_, "window.__orvaneIpc = null; return typeof window.__orvaneIpc"), "function");
}

// Here the frame borrows the top frame's function through parent, so hiding the function from
// subframes is not enough: the call itself must be refused. The two variants put the script in a
// srcdoc document and in the frame's initial empty document.
TEST_F(Desktop, SameOriginSubframesCallingThroughParentAreRefused) {
  // Each frame inherits the interface's origin and policy, so /sub.js runs in it.
  for (const char* make : {
           "f.srcdoc = '<script src=\"/sub.js\"></script>'; document.body.appendChild(f);",
           "document.body.appendChild(f); const s = f.contentDocument.createElement('script'); s.src = '/sub.js'; "
           "f.contentDocument.body.appendChild(s);",
       }) {
    // The script polls for at most 500 rounds of 10 ms, about five seconds. Replies are joined
    // with commas, so a second reply would also break the comparison.
    auto got = page_eval(
        main_, std::string("window.subReplies = []; const f = document.createElement('iframe'); ") + make +
                   "for (let i = 0; i < 500 && !window.subReplies.length; ++i) "
                   "await new Promise((r) => setTimeout(r, 10)); f.remove(); return window.subReplies.join();");
    EXPECT_EQ(got, R"({"ok":false,"value":"Command ping not allowed by ACL"})") << make;
  }
  // The refusal belongs to the calling frame: the same command from the top frame still works
  // afterwards.
  EXPECT_EQ(call("ping", "{}"), R"({"ok":true,"value":"pong"})");
}

// Of four events, two arrive. n=0 has a name nobody listens for, and n=2 is addressed to "pip";
// n=1 names "main", and n=3 goes to "*", which includes it.
TEST_F(Desktop, EventsReachListenersOnly) {
  app_->emit("main", "test:before", Json{{"n", 0}});
  // Ten characters are just the length of the success prefix, so the value returned by listen is
  // left open.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"test:ping"})").substr(0, 10), R"({"ok":true)");
  app_->emit("main", "test:ping", Json{{"n", 1}});
  app_->emit("pip", "test:ping", Json{{"n", 2}});
  app_->emit("*", "test:ping", Json{{"n", 3}});
  spin_until([] { return page_eval(main_, "return String(window.events.length)") == "2"; }, std::chrono::seconds(5));
  EXPECT_EQ(page_eval(main_, "return JSON.stringify(window.events)"), R"([["test:ping",{"n":1}],["test:ping",{"n":3}]])");
}

TEST_F(Desktop, TabsCannotReachTheInterfaceScheme) {
  auto tab = app_->create_child_webview("main", "orvane-tab-1", "orvane://localhost/index.html");
  ASSERT_TRUE(tab) << tab.error();
  spin_until([&] { return !webkit_web_view_is_loading(*tab); }, std::chrono::seconds(3));
  const char* uri = webkit_web_view_get_uri(*tab);
  // Either outcome of a blocked load is accepted: no URI at all, or one with another scheme. The
  // message prints uri only on failure, when it cannot be null.
  EXPECT_TRUE(!uri || std::string(uri).rfind("orvane:", 0) != 0) << uri;
  app_->close_webview("orvane-tab-1");
}

TEST_F(Desktop, PanelLayerAdoptsAndPlacesChildren) {
  auto a = app_->create_child_webview("main", "orvane-tab-a", "");
  auto b = app_->create_child_webview("main", "orvane-tab-b", "");
  ASSERT_TRUE(a && b);
  GtkWidget* box = GTK_WIDGET(app_->content_box("main"));
  ASSERT_TRUE(GTK_IS_BOX(box));
  // The first adoption rebuilds the box: an overlay takes the interface's place with the interface
  // as its child, and the panels move into a fixed container. Later adoptions reuse that
  // container.
  ASSERT_TRUE(panels::adopt_on_main(GTK_WIDGET(*a)));
  ASSERT_TRUE(panels::adopt_on_main(GTK_WIDGET(*b)));
  ASSERT_TRUE(panels::adopt_on_main(GTK_WIDGET(*b)));  // already in the layer
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  ASSERT_EQ(g_list_length(kids), 1u);  // one overlay, holding the interface
  GtkWidget* overlay = GTK_WIDGET(kids->data);
  // The caller owns the list returned by gtk_container_get_children but not the widgets in it, so
  // overlay stays valid after the free.
  g_list_free(kids);
  EXPECT_STREQ(gtk_widget_get_name(overlay), "orvane-panels-overlay");
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(overlay)), GTK_WIDGET(main_));
  GtkWidget* fixed = gtk_widget_get_parent(GTK_WIDGET(*a));
  EXPECT_STREQ(gtk_widget_get_name(fixed), "orvane-panels-fixed");
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(*b)), fixed);

  // Bounds are stored under the label first, then applied to the widget. Halves round away from
  // zero, so 10.5 becomes 11 and -10.5 becomes -11; the width 0.4 rounds to 0 and is raised to 1,
  // and the height 3e12 is cut to 32767.
  panels::store("orvane-tab-a", {10.5, -10.5, 0.4, 3e12});
  panels::apply_on_main(GTK_WIDGET(*a), "orvane-tab-a");
  int w = 0, h = 0, x = 0, y = 0;
  gtk_widget_get_size_request(GTK_WIDGET(*a), &w, &h);
  // GtkFixed keeps a position as a child property of the container, while the size is the widget's
  // own size request.
  gtk_container_child_get(GTK_CONTAINER(fixed), GTK_WIDGET(*a), "x", &x, "y", &y, nullptr);
  EXPECT_EQ(std::make_tuple(x, y, w, h), std::make_tuple(11, -11, 1, 32767));

  // Not in the layer: nothing changes.
  GtkWidget* loose = gtk_button_new();
  // A new widget has only a floating reference. Taking it keeps the button alive while it has no
  // parent, and after the grid that holds it is destroyed.
  g_object_ref_sink(loose);
  panels::store("loose", {1, 2, 3, 4});
  panels::apply_on_main(loose, "loose");
  gtk_widget_get_size_request(loose, &w, &h);
  // -1 by -1 is GTK's value for a size request that was never set, so the stored 3 by 4 was not
  // applied.
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(-1, -1));
  auto r = panels::adopt_on_main(loose);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error(), "the panel has no parent widget");
  GtkWidget* grid = gtk_grid_new();
  gtk_container_add(GTK_CONTAINER(grid), loose);
  r = panels::adopt_on_main(loose);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the panel's parent is a GtkGrid, not the window's GtkBox");
  gtk_widget_destroy(grid);
  g_object_unref(loose);
  panels::forget("loose");
  // Forgetting an unknown label must be harmless.
  panels::forget("never-stored");
  EXPECT_FALSE(panels::bounds("loose"));
  app_->close_webview("orvane-tab-a");
  app_->close_webview("orvane-tab-b");
}

// Panels of one colour each, packed in the window's box as a webview is before
// the layer adopts it.
GtkWidget* colour_panel(GtkBox* box, guint32 rgb) {
  GtkWidget* w = gtk_drawing_area_new();
  // The colour travels inside the user-data pointer itself, so there is nothing to allocate or
  // free. 0xff0000 is split into 1.0, 0 and 0; returning TRUE ends the handling of the draw
  // signal.
  g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                     const auto c = static_cast<guint32>(GPOINTER_TO_UINT(data));
                     cairo_set_source_rgb(cr, (c >> 16) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   GUINT_TO_POINTER(rgb));
  gtk_box_pack_start(box, w, FALSE, FALSE, 0);
  // A hidden widget gets no allocation, so the panel must be shown before its size can be waited
  // for.
  gtk_widget_show(w);
  return w;
}

// Draws the container and its children into an image in memory and reads one pixel, so the answer
// shows which panel was painted last there. The container must already have its allocation, and x
// and y must lie inside it.
guint32 drawn_at(GtkWidget* fixed, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(fixed),
                                                  gtk_widget_get_allocated_height(fixed));
  cairo_t* cr = cairo_create(s);
  gtk_widget_draw(fixed, cr);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so the surface is flushed before its bytes are read directly.
  cairo_surface_flush(s);
  // The stride counts bytes, so the row is found on the byte pointer and only then read as 32-bit
  // pixels.
  const auto* row =
      cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  // RGB24 leaves the top eight bits of each pixel undefined; the mask drops them so that colours
  // compare equal.
  const guint32 px = reinterpret_cast<const guint32*>(row)[x] & 0xffffff;
  cairo_surface_destroy(s);
  return px;
}

// The window stacking that input follows: 0 is the top.
int stacking(GtkWidget* w) {
  // GDK lists child windows from the top down and keeps ownership of the peeked list. Indexes
  // compare only between widgets whose windows share a parent.
  GdkWindow* own = gtk_widget_get_window(w);
  return g_list_index(gdk_window_peek_children(gdk_window_get_parent(own)), own);
}

// A panel kept on top (the mini player) stays above the panels put after it,
// drawn and stacked, until it is let down.
TEST_F(Desktop, APanelKeptOnTopStaysAboveLaterPanels) {
  GtkBox* box = app_->content_box("main");
  GtkWidget* mini = colour_panel(box, 0xff0000);
  ASSERT_TRUE(panels::adopt_on_main(mini));
  GtkWidget* fixed = gtk_widget_get_parent(mini);
  gtk_widget_set_size_request(mini, 100, 100);
  // At 50,50 with a size of 100 the mini panel covers 100,100 but not 200,200, so the first point
  // shows which panel is on top and the second shows the tab beneath.
  gtk_fixed_move(GTK_FIXED(fixed), mini, 50, 50);
  panels::keep_on_top(mini, true);
  // Added after the mini panel was raised: adopting a newcomer must not put it above the raised
  // one.
  GtkWidget* tab = colour_panel(box, 0xffffff);
  ASSERT_TRUE(panels::adopt_on_main(tab));
  gtk_widget_set_size_request(tab, 300, 300);
  // Sizes are assigned from the main loop, so the pixels mean nothing until both widgets have
  // theirs.
  spin_until([&] { return gtk_widget_get_allocated_width(tab) == 300 && gtk_widget_get_allocated_width(mini) == 100; });
  EXPECT_EQ(drawn_at(fixed, 100, 100), 0xff0000u);
  EXPECT_EQ(drawn_at(fixed, 200, 200), 0xffffffu);
  // Painting order and window order are separate in GTK, so both are checked; a panel could be
  // drawn on top while clicks went to the one below.
  EXPECT_LT(stacking(mini), stacking(tab));

  panels::keep_on_top(mini, false);
  EXPECT_EQ(drawn_at(fixed, 100, 100), 0xffffffu);
  panels::keep_on_top(mini, true);  // raised again over a panel that exists
  EXPECT_EQ(drawn_at(fixed, 100, 100), 0xff0000u);
  EXPECT_LT(stacking(mini), stacking(tab));
  gtk_widget_destroy(tab);
  gtk_widget_destroy(mini);
}

TEST(PanelPixels, RoundAndClamp) {
  struct Case {
    double in;
    int position, size;
  };
  // Positions are clamped to plus or minus 1 << 20 and sizes to 1 through 32767. Values that are
  // not finite take the lower bound, even positive infinity, whereas the finite 3e12 takes the
  // upper one. -100000 lies within the position range and stays as it is, but as a size it becomes
  // 1.
  for (const auto& c : {Case{10.5, 11, 11}, Case{-10.5, -11, 1}, Case{0, 0, 1}, Case{0.4, 0, 1}, Case{-5, -5, 1},
                        Case{3e12, 1 << 20, 32767}, Case{-100000, -100000, 1}, Case{NAN, -(1 << 20), 1},
                        Case{INFINITY, -(1 << 20), 1}, Case{-3e12, -(1 << 20), 1}}) {
    EXPECT_EQ(panels::to_position(c.in), c.position) << c.in;
    EXPECT_EQ(panels::to_size(c.in), c.size) << c.in;
  }
}

}  // namespace
