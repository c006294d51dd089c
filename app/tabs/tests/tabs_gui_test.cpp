// The tab commands in real WebKit views under Xvfb, against pages served by a
// loopback server that this test starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/log.h"
#include "base/runtime.h"
#include "engine/host.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "ipc/events.h"
#include "linux_panels.h"
#include "tabs/browser.h"
#include "tabs/commands.h"
#include "tabs/directory.h"
#include "tabs/profiles.h"
#include "window_keys.h"

namespace {

using base::json::Json;
namespace stdfs = std::filesystem;
namespace panels = orvane_desktop::linux_panels;
namespace bp = tabs::browser_profile;

using gui_testing::page_eval;
using gui_testing::spin_for;
using gui_testing::spin_until;

// The sink receives the name as a view, so the event keeps its own string and stays valid after
// the emit returns.
struct Event {
  std::string name;
  Json payload;
};

// Every file under `root` whose bytes contain `needle`.
std::vector<stdfs::path> files_holding(const stdfs::path& root, const std::string& needle) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  // The error_code overloads end the walk instead of throwing when a directory cannot be read or
  // vanishes while the engine is still working. A root that does not exist gives an empty list.
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // Binary mode compares the raw bytes, so a value is also found inside a database file as long
    // as it is stored there in one piece. A file that cannot be opened reads as empty and is not
    // reported.
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

// Every test shares one app, one command table and one event log, built once for the suite. Events
// of earlier tests stay in the log, so a test has to pick its own by tab id or URL, or compare
// counts, and it has to close its tabs for the next one.
class Tabs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/orvane-tabs-gui-XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl must be a writable array. The
    // XDG variables are pointed below this directory before the app is built, which keeps
    // profiles, caches and downloads out of the user's own folders.
    root_ = new stdfs::path(::mkdtemp(tmpl));
    ::setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (*root_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
    stdfs::create_directories(*root_ / "config");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // GLib is told to read it. Without the reload, GLib could go on using a download folder it had
    // already cached.
    std::ofstream(*root_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (*root_ / "dl").string() << "\"\n";
    g_reload_user_special_dirs_cache();

    server_ = new gui_testing::FixtureServer();
    server_->handle("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>page</title><p>page</p>", "text/html");
    });
    // Path=/ lets a cookie set here go along to /cookie. Max-Age makes it a persistent cookie
    // instead of a session cookie, which the test that searches the disk depends on.
    server_->handle("/set", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie",
                     req.get_param_value("name") + "=" + req.get_param_value("value") + "; Path=/; Max-Age=3600");
      res.set_content("<!doctype html><title>set</title>", "text/html");
    });
    // Echoes the Cookie header of the request, so a test sees what the engine sent over the
    // network and not what a script can read.
    server_->handle("/cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><title>cookie</title><pre id=c>" + req.get_header_value("Cookie") + "</pre>",
                      "text/html");
    });
    // The attachment header turns a navigation to this path into a download. The body is 12 bytes
    // long, the number the download test expects as received.
    server_->handle("/attachment", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"report.txt\"");
      res.set_content("served bytes", "application/octet-stream");
    });
    // Records keydown alone, with Ctrl as a prefix, so Ctrl and a gives Ctrl+a. The array belongs
    // to the document and is lost on any navigation.
    server_->handle("/keys", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><title>keys</title><script>window.keys = [];"
          "addEventListener('keydown', e => keys.push((e.ctrlKey ? 'Ctrl+' : '') + e.key));</script>",
          "text/html");
    });

    table_ = new ipc::CommandTable();
    // Captures nothing, because the log and its mutex are static members. The same function can
    // therefore serve as the sink of the command table and of the whole process.
    auto record = [](std::string_view, std::string_view event, const Json& payload) {
      std::lock_guard lock(events_mu_);
      events_.push_back({std::string(event), payload});
    };
    tabs::register_commands(*table_, record);
    ipc::set_event_sink(record);  // the window shortcuts emit through the process-wide sink

    framework::AppConfig cfg;
    cfg.identifier = "dev.orvane.desktop";
    cfg.windows.push_back({"main", "index.html", "Orvane", 900, 600, 800, 500});
    // Any asset path gets the same blank page, so no interface script runs in main. Nothing reacts
    // to the emitted events unless the test does it: a pop-up stays off screen, and a requested
    // close waits for the test's own close command.
    cfg.assets.get = [](std::string_view) -> std::optional<std::string> {
      return std::string("<!doctype html><title>t</title>");
    };
    cfg.assets.media_type = [](std::string_view) -> std::string_view { return "text/html"; };
    auto app = framework::App::build(std::move(cfg));
    ASSERT_TRUE(app) << app.error();
    app_ = app->release();
    app_->launch();
    orvane_desktop::window_keys::install(*app_);
    // The main webview may not exist straight after launch, hence the null test before asking
    // whether it is loading.
    spin_until([] {
      WebKitWebView* main = app_->webview("main");
      return main && !webkit_web_view_is_loading(main);
    });
  }

  static void TearDownTestSuite() {
    server_->stop();
    // A failed removal is ignored, so leftovers in the temporary directory do not fail the suite.
    std::error_code ec;
    stdfs::remove_all(*root_, ec);
  }

  static std::string url(const std::string& path) { return server_->url(path); }

  // Runs one command as the webview `caller` would, spinning the main loop until it answers.
  static ipc::Reply run(const std::string& name, Json args, const std::string& caller = "main") {
    // The caller is part of the call, so passing a tab's label or pip instead of main shows how a
    // command treats other webviews.
    ipc::Call call;
    call.name = name;
    call.args = std::move(args);
    call.caller.webview = caller;
    call.caller.window = caller;
    // The answer and its mutex are shared with the callback because the reply can arrive after the
    // wait below has given up. Locals of this function would be gone by then.
    auto out = std::make_shared<std::optional<ipc::Reply>>();
    auto mu = std::make_shared<std::mutex>();
    EXPECT_TRUE(table_->dispatch(std::move(call), [out, mu](ipc::Reply r) {
      std::lock_guard lock(*mu);
      *out = std::move(r);
    })) << name;
    auto done = [&] {
      std::lock_guard lock(*mu);
      return out->has_value();
    };
    spin_until(done, std::chrono::seconds(30));
    std::lock_guard lock(*mu);
    // A timeout comes back as an ordinary error, so the caller's ASSERT prints it and no empty
    // reply is read.
    if (!out->has_value()) return base::fail("no answer from " + name);
    return **out;
  }

  static Json open_args(const std::string& tab, const std::string& page, panels::Bounds b = {10, 20, 320, 240}) {
    return Json{{"tabId", tab}, {"url", page}, {"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}};
  }

  // Opens a tab and waits until its page has loaded.
  static WebKitWebView* open(const std::string& tab, const std::string& page, std::optional<Json> profile = {}) {
    // The profile key is left out when none is given. That tests the command's own default, which
    // is a different request from naming the Default profile.
    Json args = open_args(tab, page);
    if (profile) args["profile"] = *profile;
    auto r = run("browser_tab_open", args);
    EXPECT_TRUE(r) << r.error();
    WebKitWebView* view = app_->webview("orvane-tab-" + tab);
    EXPECT_NE(view, nullptr);
    // A missing view is reported above and returned as null, so callers assert on the result
    // before they use it.
    if (view) wait_loaded(view, page);
    return view;
  }

  static void wait_loaded(WebKitWebView* view, const std::string& page) {
    // Both conditions are needed. Just after a navigation starts the view may still be idle on the
    // old page, and the new address may show before its page is done. The address has to match
    // exactly, so a page that redirects elsewhere would not end the wait.
    spin_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return uri && std::string(uri) == page && !webkit_web_view_is_loading(view);
    });
  }

  static void close(const std::string& tab) {
    auto r = run("browser_tab_close", Json{{"tabId", tab}});
    EXPECT_TRUE(r) << r.error();
    // Waits for the webview to leave the app as well, so that the next step does not find a tab
    // that is still being torn down.
    spin_until([&] { return app_->webview("orvane-tab-" + tab) == nullptr; });
  }

  static std::string cookie_seen(WebKitWebView* view) {
    return page_eval(view, "return document.getElementById('c').textContent");
  }

  static std::vector<Event> events_named(const std::string& name) {
    // Matches are copied out under the lock, so the caller can walk the result while new events
    // are being added.
    std::lock_guard lock(events_mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

  // Position comes from the child properties of the GtkFixed, size from the size request. Both
  // hold what was asked for at once, whereas the widget's allocation would change only with the
  // next layout pass.
  static std::tuple<int, int, int, int> placed(WebKitWebView* view) {
    GtkWidget* fixed = gtk_widget_get_parent(GTK_WIDGET(view));
    int x = 0, y = 0, w = 0, h = 0;
    gtk_container_child_get(GTK_CONTAINER(fixed), GTK_WIDGET(view), "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(GTK_WIDGET(view), &w, &h);
    return {x, y, w, h};
  }

  static inline stdfs::path* root_ = nullptr;
  static inline gui_testing::FixtureServer* server_ = nullptr;
  static inline ipc::CommandTable* table_ = nullptr;
  static inline framework::App* app_ = nullptr;
  // Guards events_, which the sink fills and the tests read. Hold it just for the copy: spinning
  // the main loop with it locked would block any emit on that loop.
  static inline std::mutex events_mu_;
  static inline std::vector<Event> events_;
};

TEST_F(Tabs, OpeningEmitsPageLoaded) {
  WebKitWebView* view = open("t1", url("/page"));
  ASSERT_NE(view, nullptr);
  spin_until([] { return !events_named("browser:page-loaded").empty(); }, std::chrono::seconds(5));
  auto loaded = events_named("browser:page-loaded");
  ASSERT_FALSE(loaded.empty());
  // Takes the newest event, since the log may already hold page loads of other tabs.
  EXPECT_EQ(loaded.back().payload, (Json{{"tab_id", "t1"}, {"url", url("/page")}}));
  EXPECT_STREQ(gtk_widget_get_name(gtk_widget_get_parent(GTK_WIDGET(view))), "orvane-panels-fixed");
  EXPECT_EQ(placed(view), std::make_tuple(10, 20, 320, 240));
  EXPECT_EQ(page_eval(view, "return navigator.userAgent"), tabs::browser::browser_ua::UA());
  EXPECT_EQ(bp::profile_of("t1"), bp::TabProfile{});
  close("t1");
}

TEST_F(Tabs, ReopeningMovesAndNavigatesButKeepsTheProfile) {
  WebKitWebView* view = open("t2", url("/page"));
  ASSERT_NE(view, nullptr);
  // The marker lives in the page's global object, so it outlasts a move or resize and disappears
  // with a new document. The checks below use it to tell the two apart.
  page_eval(view, "window.marker = 'kept'; return ''");

  auto refused = run("browser_tab_open", [&] {
    Json a = open_args("t2", url("/page"), {50, 60, 100, 100});
    a["profile"] = Json{{"kind", "Ephemeral"}};
    return a;
  }());
  // The refusal has to come before anything is applied. The request also carried the bounds 50,
  // 60, 100, 100, and neither the widget nor the stored placement may take them.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "tab t2 is open on profile Default; a profile only applies when a tab is created, so close it and open "
            "it again to use Ephemeral");
  // Gives a move that was wrongly queued time to take effect before the position is read.
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(placed(view), std::make_tuple(10, 20, 320, 240));  // left where it was
  EXPECT_EQ(panels::bounds("orvane-tab-t2"), (panels::Bounds{10, 20, 320, 240}));

  // Without a URL: moved and resized (sizes floored at 1), the page untouched.
  Json move{{"tabId", "t2"}, {"x", -5}, {"y", 7}, {"w", 0}, {"h", -3}};
  ASSERT_TRUE(run("browser_tab_open", move));
  EXPECT_EQ(placed(view), std::make_tuple(-5, 7, 1, 1));
  EXPECT_EQ(page_eval(view, "return window.marker"), "kept");

  // With the same profile and a URL: navigates.
  Json again = open_args("t2", url("/cookie"));
  // Naming Default matches the profile the tab got without asking, so this is not a change of
  // profile and is not refused.
  again["profile"] = Json{{"kind", "Default"}};
  ASSERT_TRUE(run("browser_tab_open", again));
  wait_loaded(view, url("/cookie"));
  // String() turns the missing value into text, because the evaluated script is compared as a
  // string.
  EXPECT_EQ(page_eval(view, "return String(window.marker)"), "undefined");
  close("t2");
}

TEST_F(Tabs, HidingPlacesTheTabOffScreen) {
  WebKitWebView* view = open("t3", url("/page"));
  ASSERT_NE(view, nullptr);
  page_eval(view, "window.marker = 'still here'; return ''");
  ASSERT_TRUE(run("browser_tab_hide", Json{{"tabId", "t3"}}));
  // Hiding changes the position alone. The size stays 320 by 240, so the page is not laid out
  // again and keeps its state until it is shown.
  EXPECT_EQ(panels::bounds("orvane-tab-t3"), (panels::Bounds{-100000, -100000, 320, 240}));
  EXPECT_EQ(placed(view), std::make_tuple(-100000, -100000, 320, 240));

  ASSERT_TRUE(run("browser_tab_open", Json{{"tabId", "t3"}, {"x", 10}, {"y", 20}, {"w", 320}, {"h", 240}}));
  EXPECT_EQ(placed(view), std::make_tuple(10, 20, 320, 240));
  EXPECT_EQ(page_eval(view, "return window.marker"), "still here");

  // Fractions go to the nearest whole pixel: 1.4 becomes 1 and 200.6 becomes 201.
  ASSERT_TRUE(run("browser_tab_set_bounds", Json{{"tabId", "t3"}, {"x", 1.4}, {"y", 2}, {"w", 200.6}, {"h", 100}}));
  EXPECT_EQ(placed(view), std::make_tuple(1, 2, 201, 100));

  WebKitWebView* other = open("t3b", url("/page"));
  ASSERT_TRUE(run("browser_tabs_hide_all", Json::object()));
  EXPECT_EQ(std::get<0>(placed(view)), -100000);
  EXPECT_EQ(std::get<0>(placed(other)), -100000);
  EXPECT_EQ(std::get<2>(placed(other)), 320);

  // These commands succeed on a tab that does not exist, unlike navigate and hard reload, which
  // report it as not found. One argument object serves them all, so the keys a command does not
  // use are ignored.
  for (const char* cmd : {"browser_tab_hide", "browser_tab_set_bounds", "browser_tab_toggle_devtools"}) {
    Json a{{"tabId", "never-opened"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}};
    EXPECT_TRUE(run(cmd, a)) << cmd;
  }
  close("t3");
  close("t3b");
  EXPECT_EQ(panels::bounds("orvane-tab-t3"), std::nullopt);
  EXPECT_TRUE(run("browser_tab_close", Json{{"tabId", "t3"}}));  // again: nothing left, still fine
}

TEST_F(Tabs, NavigationReloadAndRefusals) {
  WebKitWebView* view = open("t6", url("/page"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(run("browser_tab_navigate", Json{{"tabId", "t6"}, {"url", url("/cookie")}}));
  wait_loaded(view, url("/cookie"));
  EXPECT_TRUE(run("browser_tab_hard_reload", Json{{"tabId", "t6"}}));
  // Toggled twice, so the inspector ends in the state it started in.
  EXPECT_TRUE(run("browser_tab_toggle_devtools", Json{{"tabId", "t6"}}));
  EXPECT_TRUE(run("browser_tab_toggle_devtools", Json{{"tabId", "t6"}}));

  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  // Two kinds of id are turned away here. orvane-app-netflix and a/b are not valid tab ids, while
  // streaming-app-netflix is well formed but barred from open and navigate. Hide and close accept
  // that last one further down.
  for (const Case& c : std::vector<Case>{
           {"browser_tab_navigate", {{"tabId", "nope"}, {"url", "x.y"}}, "Tab nope not found"},
           {"browser_tab_hard_reload", {{"tabId", "nope"}}, "Tab nope not found"},
           {"browser_tab_navigate", {{"tabId", "t6"}, {"url", "http://"}}, "Invalid URL: "},
           {"browser_tab_open", open_args("orvane-app-netflix", "x.y"), "invalid tab id \"orvane-app-netflix\""},
           {"browser_tab_close", {{"tabId", "a/b"}}, "invalid tab id \"a/b\""},
           {"browser_tab_open", open_args("streaming-app-netflix", "x.y"), "browser_tab_open refused: "},
           {"browser_tab_navigate",
            {{"tabId", "streaming-app-netflix"}, {"url", "x.y"}},
            "browser_tab_navigate refused"},
           {"browser_tab_open",
            [] {
              Json a = open_args("t7", "x.y");
              a["profile"] = Json{{"kind", "Project"}, {"id", "-bad"}};
              return a;
            }(),
            "a project profile id must start with a letter or a digit"},
           {"browser_tab_open",
            [] {
              Json a = open_args("t7", "x.y");
              a["profile"] = Json{{"kind", "Incognito"}};
              return a;
            }(),
            "invalid args `profile` for command `browser_tab_open`: unknown variant `Incognito`"},
       }) {
    auto r = run(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd << " " << c.args.dump();
    // rfind with position 0 compares the start of the text, so a case can give just the stable
    // opening of a longer message.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  EXPECT_EQ(app_->webview("orvane-tab-t7"), nullptr);  // refused opens leave nothing behind
  EXPECT_TRUE(run("browser_tab_hide", Json{{"tabId", "streaming-app-netflix"}}));
  EXPECT_TRUE(run("browser_tab_close", Json{{"tabId", "streaming-app-netflix"}}));
  close("t6");
}

TEST_F(Tabs, ClearingSiteDataRemovesTheCookie) {
  WebKitWebView* view = open("t4", url("/set?name=c4&value=v4"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(page_eval(view, "return document.cookie"), "c4=v4");

  // The caller here is the very tab whose data would be cleared. Owning the tab gives no right to
  // the command, which answers to main alone.
  auto refused = run("browser_tab_clear_site_data", Json{{"tabId", "t4"}}, "orvane-tab-t4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "this command is only available to Orvane's main window");

  // The repeated kind is folded into one, as the returned kinds show. The host comes back without
  // the server's port, and reload is false when it is not asked for.
  auto cleared = run("browser_tab_clear_site_data", Json{{"tabId", "t4"}, {"kinds", {"cookies", "cookies"}}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["host"], "127.0.0.1");
  EXPECT_EQ((*cleared)["kinds"], (Json{"cookies"}));
  EXPECT_EQ((*cleared)["reloaded"], false);
  EXPECT_EQ((*cleared)["cleared"], (Json{"127.0.0.1"}));

  // Loads a page that echoes the request's cookies, so the removal is checked in the engine and
  // not just in the command's reply.
  ASSERT_TRUE(run("browser_tab_navigate", Json{{"tabId", "t4"}, {"url", url("/cookie")}}));
  wait_loaded(view, url("/cookie"));
  EXPECT_EQ(cookie_seen(view), "");

  // Nothing left: nothing to remove; and a reload on request.
  auto again = run("browser_tab_clear_site_data", Json{{"tabId", "t4"}, {"kinds", {"cookies"}}, {"reload", true}});
  ASSERT_TRUE(again) << again.error();
  // The record is already gone, so the list is empty. That still counts as success, and the
  // requested reload takes place.
  EXPECT_EQ((*again)["cleared"], Json::array());
  EXPECT_EQ((*again)["reloaded"], true);

  auto bad = run("browser_tab_clear_site_data", Json{{"tabId", "t4"}, {"kinds", {"biscuits"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `kinds` for command `browser_tab_clear_site_data`: unknown variant", 0), 0u)
      << bad.error();
  auto missing = run("browser_tab_clear_site_data", Json{{"tabId", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Tab nope not found");

  // Goes straight to WebKit instead of through the navigate command, to put the tab on a page that
  // has no host.
  webkit_web_view_load_uri(view, "about:blank");
  wait_loaded(view, "about:blank");
  auto blank = run("browser_tab_clear_site_data", Json{{"tabId", "t4"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "this tab is not on a web page (about:), so it has no site data to clear");
  close("t4");
}

TEST_F(Tabs, EphemeralTabsLeaveNothingOnDisk) {
  // Eight random bytes give 16 hex digits, so a match on disk can come only from this run of the
  // test.
  std::string mark = "eph" + base::crypto::to_hex(base::crypto::random_bytes(8));
  WebKitWebView* view = open("e1", url("/set?name=e1&value=" + mark), Json{{"kind", "Ephemeral"}});
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(webkit_web_view_is_ephemeral(view));
  // Stores the mark as a cookie and in localStorage, so a leak through either one would show in
  // the scan.
  EXPECT_EQ(page_eval(view, "localStorage.setItem('k', '" + mark + "'); return document.cookie"), "e1=" + mark);
  EXPECT_EQ(bp::profile_of("e1").kind, bp::TabProfile::Kind::Ephemeral);
  close("e1");

  // The same on a project profile reaches the disk, so the scan can see it.
  std::string kept = "prj" + base::crypto::to_hex(base::crypto::random_bytes(8));
  WebKitWebView* project = open("e2", url("/set?name=e2&value=" + kept), Json{{"kind", "Project"}, {"id", "disk"}});
  ASSERT_NE(project, nullptr);
  page_eval(project, "localStorage.setItem('k', '" + kept + "'); return ''");
  close("e2");
  // The engine writes to disk in its own time, hence the long wait. It also matters for the last
  // check: the ephemeral mark is searched for only after the later project's data has arrived, so
  // a leak would have had time to appear.
  spin_until([&] { return !files_holding(*root_, kept).empty(); }, std::chrono::seconds(20));
  EXPECT_FALSE(files_holding(*root_, kept).empty());
  EXPECT_TRUE(files_holding(*root_, mark).empty());
}

TEST_F(Tabs, ProjectProfilesDoNotShareCookies) {
  // Ids are compared in lower case: the tab opened as Alpha and the later one opened as alpha use
  // one store, so pa2 sees the cookie that pa set. The beta tab and the default tab do not.
  WebKitWebView* a = open("pa", url("/set?name=shared&value=1"), Json{{"kind", "Project"}, {"id", "Alpha"}});
  ASSERT_NE(a, nullptr);
  WebKitWebView* b = open("pb", url("/cookie"), Json{{"kind", "Project"}, {"id", "beta"}, {"label", "Beta site"}});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cookie_seen(b), "");
  WebKitWebView* a2 = open("pa2", url("/cookie"), Json{{"kind", "Project"}, {"id", "alpha"}});
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(cookie_seen(a2), "shared=1");
  WebKitWebView* d = open("pd", url("/cookie"));
  EXPECT_EQ(cookie_seen(d), "");

  EXPECT_EQ(bp::tabs_using("alpha"), (std::vector<std::string>{"pa", "pa2"}));
  auto dir = *bp::project_dir("alpha");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions. 0700 means that other users of
  // the machine cannot read the profile.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto list = run("browser_profiles_list", Json::object());
  ASSERT_TRUE(list) << list.error();
  std::map<std::string, Json> rows;
  for (const auto& r : *list) rows[r["id"]] = r;
  ASSERT_TRUE(rows.count("alpha") && rows.count("beta"));
  EXPECT_EQ(rows["alpha"]["openTabs"], (Json{"pa", "pa2"}));
  EXPECT_EQ(rows["alpha"]["inUse"], true);
  EXPECT_EQ(rows["beta"]["label"], "Beta site");
  EXPECT_EQ(rows["beta"]["uuid"], bp::format_uuid_of("beta"));
  for (const char* t : {"pa", "pb", "pa2", "pd"}) close(t);
}

TEST_F(Tabs, DeletingAProfileInUseIsRefused) {
  // MyProj and myproj are one profile. t2x is opened first, yet the message below names t1x before
  // it, so the list of tabs is sorted.
  ASSERT_NE(open("t2x", url("/page"), Json{{"kind", "Project"}, {"id", "MyProj"}}), nullptr);
  ASSERT_NE(open("t1x", url("/set?name=d&value=1"), Json{{"kind", "Project"}, {"id", "myproj"}}), nullptr);

  auto other = run("browser_profile_delete", Json{{"id", "myproj"}}, "orvane-tab-t1x");
  ASSERT_FALSE(other);
  // The profile is also in use at this point, but the answer is about the caller, so the caller is
  // checked first.
  EXPECT_EQ(other.error(), "browser profile commands are only available to Orvane's main window");
  auto list = run("browser_profiles_list", Json::object(), "pip");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "browser profile commands are only available to Orvane's main window");

  // Spaces around the id and its capitals are removed before the lookup, and the message shows the
  // resulting form.
  auto busy = run("browser_profile_delete", Json{{"id", " MyProj "}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "profile myproj is in use by t1x, t2x — close those tabs first");

  close("t1x");
  close("t2x");
  auto dir = *bp::project_dir("myproj");
  // Closing the last tab leaves the directory in place; it takes the delete command to remove it.
  ASSERT_TRUE(stdfs::exists(dir));
  auto deleted = run("browser_profile_delete", Json{{"id", "MyProj"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted,
            (Json{{"id", "myproj"}, {"removedStore", true}, {"removalPendingRestart", false}, {"wiped", true}}));
  EXPECT_FALSE(stdfs::exists(dir));
  auto after = run("browser_profiles_list", Json::object());
  ASSERT_TRUE(after);
  for (const auto& r : *after) EXPECT_NE(r["id"], "myproj");
  auto twice = run("browser_profile_delete", Json{{"id", "myproj"}});
  ASSERT_TRUE(twice);
  // Deleting a profile that is already gone is not an error; removedStore tells the two outcomes
  // apart.
  EXPECT_EQ((*twice)["removedStore"], false);

  // A fresh tab on the deleted project starts without its old cookie.
  WebKitWebView* fresh = open("t3x", url("/cookie"), Json{{"kind", "Project"}, {"id", "myproj"}});
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(cookie_seen(fresh), "");
  close("t3x");
}

// The payloads among `events` whose `key` is `value`.
std::vector<Json> payloads(const std::vector<Event>& events, const std::string& key, const std::string& value) {
  // A payload without the key counts as an empty string and is skipped for any real value. Use it
  // for keys that hold text.
  std::vector<Json> out;
  for (const auto& e : events)
    if (e.payload.value(key, "") == value) out.push_back(e.payload);
  return out;
}

TEST_F(Tabs, PopupsOpenAsTabsOnTheOpenersProfile) {
  struct Logged {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  // The observer holds a share of the log, so the lines stay valid for a message that arrives
  // while the observer is being replaced.
  auto logged = std::make_shared<Logged>();
  base::log::set_observer([logged](const base::log::Record& r) {
    std::lock_guard lock(logged->mu);
    logged->lines.push_back(r.message);
  });
  // The baseline for the last check, which shows that pop-ups became tabs and not windows.
  // g_list_free releases the list itself and leaves the windows alone.
  size_t windows = [] {
    GList* tops = gtk_window_list_toplevels();
    size_t n = g_list_length(tops);
    g_list_free(tops);
    return n;
  }();
  for (Json profile : {Json{{"kind", "Ephemeral"}}, Json{{"kind", "Project"}, {"id", "popups"}}}) {
    std::string tab = "pop-" + std::string(profile["kind"]);
    WebKitWebView* opener = open(tab, url("/set?name=pop&value=1"), profile);
    ASSERT_NE(opener, nullptr);
    // The scripts below run without a click, and WebKit blocks window.open in that case unless
    // this setting is on.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(opener), TRUE);
    size_t before = events_named("browser:tab-opened").size();
    page_eval(opener, "window.open('about:blank'); return ''");
    // Nothing signals that an event will not come, so the test waits a fixed time before comparing
    // the count. Here about:blank must open no tab.
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events_named("browser:tab-opened").size(), before);

    page_eval(opener, "window.opener_marker = 'from opener'; window.open('" + url("/cookie") + "'); return ''");
    // Filtering by the opener keeps the two rounds of the loop apart, since the log still holds
    // the tab opened in the first one.
    spin_until([&] { return payloads(events_named("browser:tab-opened"), "opener_tab_id", tab).size() == 1; });
    auto opened = payloads(events_named("browser:tab-opened"), "opener_tab_id", tab);
    ASSERT_EQ(opened.size(), 1u) << tab;
    std::string popup_tab = opened[0]["tab_id"];
    EXPECT_EQ(opened[0]["url"], url("/cookie"));
    WebKitWebView* popup = app_->webview("orvane-tab-" + popup_tab);
    ASSERT_NE(popup, nullptr) << tab;
    wait_loaded(popup, url("/cookie"));
    EXPECT_EQ(cookie_seen(popup), "pop=1") << tab;  // the opener's store, not the default one
    // The opener link works across the two views, and reading the marker is allowed because both
    // pages come from the same server.
    EXPECT_EQ(page_eval(popup, "return window.opener.opener_marker"), "from opener");
    EXPECT_EQ(bp::profile_of(popup_tab), bp::profile_of(tab));
    auto labels = tabs::browser::registered_labels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "orvane-tab-" + popup_tab), labels.end());
    EXPECT_STREQ(gtk_widget_get_name(gtk_widget_get_parent(GTK_WIDGET(popup))), "orvane-panels-fixed");
    EXPECT_EQ(std::get<0>(placed(popup)), -100000);  // out of sight until the interface shows it

    // window.close() in the pop-up asks the interface; the tab closes like any other.
    page_eval(popup, "window.close(); return ''");
    spin_until([&] { return !payloads(events_named("browser:tab-close-requested"), "tab_id", popup_tab).empty(); });
    EXPECT_EQ(payloads(events_named("browser:tab-close-requested"), "tab_id", popup_tab).size(), 1u);
    close(popup_tab);
    close(tab);
  }
  GList* tops = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(tops), windows);  // no window of its own
  g_list_free(tops);
  // The observer is removed before the lines are searched, so later log messages do not end up in
  // this test's record.
  base::log::set_observer(nullptr);
  std::lock_guard lock(logged->mu);
  auto has = [&](const std::string& line) {
    return std::find(logged->lines.begin(), logged->lines.end(), line) != logged->lines.end();
  };
  EXPECT_TRUE(has("browser: refused popup with scheme about"));
  EXPECT_TRUE(has("browser: opening popup window for 127.0.0.1"));
}

TEST_F(Tabs, InPageNavigationReportsTheUri) {
  WebKitWebView* view = open("u1", url("/page"));
  ASSERT_NE(view, nullptr);
  // The steps build on each other: the hash is added to the pushed address, giving
  // /pushed?x=1#part, and replaceState then swaps the whole path. None of them loads a document,
  // which is why in_page is true.
  for (const auto& [script, want] : std::vector<std::pair<std::string, std::string>>{
           {"history.pushState({}, '', '/pushed?x=1')", url("/pushed?x=1")},
           {"location.hash = 'part'", url("/pushed?x=1#part")},
           {"history.replaceState({}, '', '/replaced')", url("/replaced")},
       }) {
    page_eval(view, script + "; return ''");
    spin_until([&] { return !payloads(events_named("browser:uri-changed"), "url", want).empty(); });
    auto got = payloads(events_named("browser:uri-changed"), "url", want);
    // Exactly one event for each change; a second report of the same address would fail here.
    ASSERT_EQ(got.size(), 1u) << script;
    EXPECT_EQ(got[0], (Json{{"tab_id", "u1"}, {"url", want}, {"in_page", true}})) << script;
  }
  close("u1");
}

TEST_F(Tabs, AFailedLoadIsNoInPageNavigation) {
  WebKitWebView* view = open("u2", url("/page"));
  ASSERT_NE(view, nullptr);
  // The .invalid domain is reserved and does not resolve, so this load fails at the name lookup
  // without depending on any real site.
  ASSERT_TRUE(run("browser_tab_navigate", Json{{"tabId", "u2"}, {"url", "https://nowhere.invalid/x"}}));
  spin_until([] { return !payloads(events_named("browser:load-failed"), "tab_id", "u2").empty(); });
  spin_for(std::chrono::milliseconds(300));
  // The engine puts the shown page's address back before the error page loads: that is the
  // failed load's doing, and an interface that took it for the page's own back would lose its place.
  auto changes = payloads(events_named("browser:uri-changed"), "tab_id", "u2");
  // Makes sure that the loop below has events to check; with an empty list it would pass without
  // testing anything.
  EXPECT_GE(changes.size(), 3u);
  for (const auto& e : changes) EXPECT_FALSE(e["in_page"].get<bool>()) << e.dump();
  close("u2");
}

TEST_F(Tabs, FailedLoadsShowAnErrorPageAndKeepTheAddress) {
  int port = [] {  // bound, then closed: nothing listens there
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at 0, so bind picks a free one and getsockname writes it back into
    // this struct. It is in network byte order, hence the ntohs at the end.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return int(ntohs(a.sin_port));
  }();
  std::string where = "http://127.0.0.1:" + std::to_string(port) + "/unreachable";
  auto r = run("browser_tab_open", open_args("f1", where));
  ASSERT_TRUE(r) << r.error();
  WebKitWebView* view = app_->webview("orvane-tab-f1");
  ASSERT_NE(view, nullptr);
  spin_until([&] { return !payloads(events_named("browser:load-failed"), "tab_id", "f1").empty(); });
  auto failed = payloads(events_named("browser:load-failed"), "tab_id", "f1");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["url"], where);
  EXPECT_EQ(failed[0]["tls"], false);
  // The wording comes from the network layer, so the test does not fix it. It requires some text
  // and then the same text on the error page.
  std::string reason = failed[0]["reason"];
  EXPECT_FALSE(reason.empty());
  // The event can arrive before the error page has loaded, so the title and the end of loading are
  // waited for separately.
  spin_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string(title) == "Cannot open 127.0.0.1" && !webkit_web_view_is_loading(view);
  });
  EXPECT_STREQ(webkit_web_view_get_title(view), "Cannot open 127.0.0.1");
  EXPECT_STREQ(webkit_web_view_get_uri(view), where.c_str());
  EXPECT_EQ(page_eval(view, "return document.getElementById('reason').textContent"), reason);
  EXPECT_EQ(page_eval(view, "return document.getElementById('url').textContent"), where);
  spin_for(std::chrono::milliseconds(200));
  // One page loaded: the error page at the failed address, no finish of the failed load itself.
  auto loaded = payloads(events_named("browser:page-loaded"), "tab_id", "f1");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["url"], where);
  close("f1");
}

TEST_F(Tabs, TlsFailuresSayWhy) {
  stdfs::path cert = *root_ / "cert.pem", key = *root_ / "key.pem";
  // The certificate is wrong in two ways. It is self-signed, so no trusted authority stands behind
  // it, and it names elsewhere.example while the tab goes to 127.0.0.1. The expected reason lists
  // both, joined by a semicolon.
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=elsewhere.example -keyout '" +
                     key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  tls.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  // Binding comes before the thread starts, so the port is known here and the URL can be built
  // from it.
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string where = "https://127.0.0.1:" + std::to_string(port) + "/page";

  ASSERT_TRUE(run("browser_tab_open", open_args("s1", where)));
  WebKitWebView* view = app_->webview("orvane-tab-s1");
  ASSERT_NE(view, nullptr);
  spin_until([&] { return !payloads(events_named("browser:load-failed"), "tab_id", "s1").empty(); });
  auto failed = payloads(events_named("browser:load-failed"), "tab_id", "s1");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["url"], where);
  EXPECT_EQ(failed[0]["tls"], true);
  EXPECT_EQ(failed[0]["reason"],
            "the certificate is not signed by a trusted authority; the certificate does not belong to this site");
  spin_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string(title) == "Connection to 127.0.0.1 is not secure";
  });
  EXPECT_STREQ(webkit_web_view_get_title(view), "Connection to 127.0.0.1 is not secure");
  EXPECT_STREQ(webkit_web_view_get_uri(view), where.c_str());
  close("s1");
  // stop makes the listening call return, which lets the join finish. The thread uses tls by
  // reference, so it has to end before tls is destroyed.
  tls.stop();
  serving.join();
}

TEST_F(Tabs, DownloadsLandInTheDownloadFolderUnderAFreeName) {
  stdfs::path dl = *root_ / "dl";
  stdfs::create_directories(dl);
  // This file already has the name the server suggests, so the download has to take the next free
  // one, report (1).txt, with the number before the extension.
  std::ofstream(dl / "report.txt") << "kept";
  WebKitWebView* view = open("d1", url("/page"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(run("browser_tab_navigate", Json{{"tabId", "d1"}, {"url", url("/attachment")}}));
  // Failure ends the wait too, so a broken download shows in the checks at once and not after a
  // timeout.
  spin_until([] { return !events_named("download:finished").empty() || !events_named("download:failed").empty(); });
  auto started = events_named("download:started");
  auto finished = events_named("download:finished");
  // Counts the whole log without a filter, which holds as long as no other test in the suite
  // downloads anything.
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(finished.size(), 1u);
  std::string id = started[0].payload["id"];
  EXPECT_EQ(started[0].payload["tab_id"], "d1");
  EXPECT_EQ(started[0].payload["url"], url("/attachment"));
  EXPECT_EQ(started[0].payload["name"], "report (1).txt");
  EXPECT_EQ(started[0].payload["path"], (dl / "report (1).txt").string());
  // The finish carries the id from the start event, which is how a listener joins the two. 12 is
  // the length of the served body.
  EXPECT_EQ(finished[0].payload, (Json{{"id", id}, {"path", (dl / "report (1).txt").string()}, {"received", 12}}));
  auto text = [](const stdfs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(text(dl / "report.txt"), "kept");
  EXPECT_EQ(text(dl / "report (1).txt"), "served bytes");

  close("d1");
}

// Sends a key press and release to `view`'s window, as the keyboard would.
void press(WebKitWebView* view, guint keyval, GdkModifierType mods) {
  GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDisplay* display = gdk_window_get_display(win);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Looks up a physical key that produces this keyval. If the layout has none, n is 0 and the
  // event gets keycode 0.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free drops a reference to the window, so the event needs one of its own. Without
    // it the view's window would lose a reference with each key.
    e->key.window = GDK_WINDOW(g_object_ref(win));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = mods;
    e->key.keyval = keyval;
    e->key.hardware_keycode = n ? keys[0].keycode : 0;
    e->key.group = n ? keys[0].group : 0;
    gdk_event_set_device(e, keyboard);
    // Delivers the event before returning, so handlers in the app's windows have already run when
    // press comes back. The page gets its keys later, in another process.
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  g_free(keys);
}

TEST_F(Tabs, ShortcutsWithAPageFocusedGoToTheInterface) {
  WebKitWebView* view = open("k1", url("/keys"));
  ASSERT_NE(view, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  spin_for(std::chrono::milliseconds(100));
  press(view, GDK_KEY_x, GdkModifierType(0));
  press(view, GDK_KEY_a, GDK_CONTROL_MASK);
  // GDK reports Shift and Tab as this keyval. The shortcut event below gives it to the interface
  // as plain Tab with shiftKey set.
  press(view, GDK_KEY_ISO_Left_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  press(view, GDK_KEY_Escape, GdkModifierType(0));
  // Escape was pressed last and keys reach the page in order, so once it shows up the earlier ones
  // have had their turn. The absence of Ctrl+Tab from the list then means that it was withheld.
  spin_until([&] { return page_eval(view, "return keys.join(' ')").find("Escape") != std::string::npos; },
             std::chrono::seconds(5));
  // The page keeps what the browser does not use.
  EXPECT_EQ(page_eval(view, "return keys.join(' ')"), "x Ctrl+a Escape");
  EXPECT_EQ(gtk_window_get_focus(app_->window("main")), GTK_WIDGET(view));  // switching tabs leaves the keyboard

  press(view, GDK_KEY_t, GDK_CONTROL_MASK);
  // Read without spinning first, because the shortcut is emitted while press runs. The two entries
  // are Ctrl+Shift+Tab and Ctrl+t; key releases and Ctrl+a add none.
  auto sent = events_named("browser:shortcut");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload["key"], "Tab");
  EXPECT_EQ(sent[0].payload["shiftKey"], true);
  EXPECT_EQ(sent[1].payload,
            (Json{{"key", "t"}, {"ctrlKey", true}, {"shiftKey", false}, {"altKey", false}, {"metaKey", false}}));
  // A new tab's address bar is the interface's: its view takes the keyboard.
  EXPECT_EQ(gtk_window_get_focus(app_->window("main")), GTK_WIDGET(app_->webview("main")));
  // Ctrl+t moved the focus to the interface and was kept from the page, so the page's list is
  // unchanged.
  EXPECT_EQ(page_eval(view, "return keys.join(' ')"), "x Ctrl+a Escape");
  close("k1");
}

TEST_F(Tabs, ResourcesAndSessionProbe) {
  ASSERT_NE(open("r1", url("/page")), nullptr);
  auto snap = run("resources_snapshot", Json::object());
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_GE((*snap)["tabs"].size(), 2u);
  EXPECT_EQ((*snap)["tabs"][0]["label"], "main");
  bool listed = false;
  for (const auto& t : (*snap)["tabs"]) listed |= t["label"] == "orvane-tab-r1" && t["tabId"] == "r1";
  EXPECT_TRUE(listed);

  auto refused = run("resources_watch", Json{{"intervalMs", 1000}}, "orvane-tab-r1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "resources commands are only available to Orvane's main window");
  auto watching = run("resources_watch", Json{{"intervalMs", 10}});
  ASSERT_TRUE(watching);
  // The reply is the interval in use, not the one asked for: 10 is raised to the minimum of 1000.
  EXPECT_EQ(*watching, 1000);
  spin_until([] { return !events_named("resources:update").empty(); }, std::chrono::seconds(5));
  ASSERT_FALSE(events_named("resources:update").empty());
  EXPECT_EQ(events_named("resources:update")[0].payload["platformSupported"], false);
  // The refused call from pip must leave the watch running. The next line proves it, since unwatch
  // answers true only when there was a watch to stop.
  EXPECT_FALSE(run("resources_unwatch", Json::object(), "pip"));
  EXPECT_EQ(*run("resources_unwatch", Json::object()), true);
  EXPECT_EQ(*run("resources_unwatch", Json::object()), false);

  auto probe = run("browser_session_probe", Json{{"domains", {"https://www.netflix.com/browse"}}});
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ((*probe)["probes"][0]["domain"], "www.netflix.com");
  EXPECT_EQ((*probe)["probes"][0]["auth_cookie_known"], true);
  EXPECT_EQ((*probe)["store"], "unavailable");
  close("r1");
}

// The tab list comes from the registry: a main thread busy for longer than the
// list's wait blanks only what the views hold, every tab is still listed.
TEST_F(Tabs, ListingWithABusyMainThreadHasEveryTab) {
  ASSERT_NE(open("l2", url("/page")), nullptr);
  ASSERT_NE(open("l1", url("/page"), Json{{"kind", "Ephemeral"}}), nullptr);
  ASSERT_TRUE(run("browser_tab_hide", Json{{"tabId", "l2"}}));
  engine::PageHost host(tabs::tab_directory());
  using Listed = std::vector<engine::server::TabInfo>;
  auto out = std::make_shared<std::optional<Listed>>();
  auto mu = std::make_shared<std::mutex>();
  // Queued on the main loop before the listing starts, so the views cannot answer while it sleeps.
  // The test thread itself runs this once it spins below.
  base::post_main([] { std::this_thread::sleep_for(std::chrono::milliseconds(2300)); });
  // host is captured by reference and has to outlive the coroutine, so the test waits for the
  // answer before it leaves the scope.
  base::spawn([&host, out, mu]() -> asio::awaitable<void> {
    auto tabs = co_await host.list_tabs();
    std::lock_guard lock(*mu);
    *out = std::move(tabs);
  });
  spin_until(
      [&] {
        std::lock_guard lock(*mu);
        return out->has_value();
      },
      std::chrono::seconds(30));
  std::lock_guard lock(*mu);
  ASSERT_TRUE(out->has_value());
  std::vector<std::string> lines;
  for (const auto& t : **out)
    lines.push_back(t.id + " " + t.kind + (t.active ? " active " : " hidden ") + t.profile.dump());
  // The rows are in id order, although l2 was opened first. Whether a tab is active and which
  // profile it has are still right, so neither may depend on asking the busy views.
  EXPECT_EQ(lines, (std::vector<std::string>{R"(l1 browser active {"kind":"ephemeral"})",
                                             R"(l2 browser hidden {"kind":"default"})"}));
  close("l1");
  close("l2");
}

}  // namespace
