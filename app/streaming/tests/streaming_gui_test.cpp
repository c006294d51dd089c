// Streaming surfaces in real WebKit under Xvfb: the reduced IPC channel, the
// media probe, the host policy and the surface records, against https pages
// on ".localhost" names served by a loopback server this test starts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "commands/registry.h"
#include "config/context.h"
#include "config/streaming_services.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "harness.h"
#include "linux_panels.h"
#include "streaming/host_policy.h"
#include "streaming/hub.h"
#include "streaming/media_commands.h"
#include "tabs/commands.h"

namespace {

using base::json::Json;
using gui_testing::page_eval;
using gui_testing::spin_for;
using gui_testing::spin_until;
namespace stdfs = std::filesystem;

using streaming_harness::kHome;
using streaming_harness::kLabel;

// A canvas stream as the video's source: live media that plays without a file.
constexpr const char* kVideoPage = R"(<!doctype html><title>(2) Home - Service</title>
<video id=v width=480 height=270></video><iframe id=f src="/frame" width=200 height=100></iframe>
<script>
  const c = document.createElement('canvas'); c.width = 64; c.height = 36;
  const g = c.getContext('2d'); setInterval(() => { g.fillStyle = '#' + Math.floor(Math.random()*4096).toString(16).padStart(3,'0'); g.fillRect(0,0,64,36); }, 40);
  document.getElementById('v').srcObject = c.captureStream(25);
</script>)";

// One application and one https server serve the whole suite, because starting them is done in
// SetUpTestSuite. Tests therefore share window size, retreat records and the hub, and must put
// back what they change beyond the mounted surface.
class Streaming : public testing::Test {
 protected:
  // The system browser: a recording handler of https links.
  static void record_hand_offs(const stdfs::path& root) {
    // Only the applications directory is created here. The config directory must exist already,
    // since an ofstream does not create directories.
    stdfs::create_directories(root / "data" / "applications");
    const auto recorder = root / "record.sh";
    // The script appends its first argument as one line, so the file keeps the order and the
    // number of the links handed over.
    std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> " << (root / "handed.txt").string() << "\n";
    // The desktop entry's Exec names the script itself, so it needs the execute bit.
    stdfs::permissions(recorder, stdfs::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "orvane-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    // This makes the recorder the default handler for https links, so a hand-off ends in the file
    // instead of opening a browser.
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=orvane-recorder.desktop\n";
  }

  static void SetUpTestSuite() {
    world_ = new streaming_harness::World();
    auto started = streaming_harness::start(
        *world_,
        [](httplib::SSLServer& s) {
          s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kVideoPage, "text/html"); });
          // The bytes are read through the pointer at request time, not when the route is added.
          // That matters because the clip is made after the server has started; no page using it
          // may load before SetUpTestSuite ends.
          s.Get("/clip.webm",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(*clip_, "video/webm"); });
          s.Get("/player", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><title>Clip</title><div id=wrap style='transform: scale(0.5)'>"
                "<video id=v src=/clip.webm width=320 height=180 style='width: 320px'></video></div>",
                "text/html");
          });
          // Looping keeps this page playing past the clip's end, so silence on it means that
          // something paused it.
          s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><title>Loop - Service</title>"
                "<video id=v src=/clip.webm loop width=320 height=180></video>",
                "text/html");
          });
          // A player in a closed shadow root, which no document query reaches.
          s.Get("/shadow", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"html(<!doctype html><title>Shadow - Service</title><div id=host style="transform: scale(0.9)"></div>
<script>
  const root = document.getElementById('host').attachShadow({mode: 'closed'});
  const v = document.createElement('video'); v.src = '/clip.webm'; v.loop = true; v.width = 320; v.height = 180;
  root.appendChild(v);
  window.start = () => { v.play(); return 1; };
  window.look = () => [v.paused, v.hasAttribute('data-orvane-mini-target'), v.style.getPropertyValue('position'),
    document.getElementById('host').style.getPropertyValue('transform')].join();
</script>)html",
                "text/html");
          });
          // Media-session metadata and a next-track handler; an audible audio element beside a
          // larger muted video.
          s.Get("/session", [](const httplib::Request&, httplib::Response& res) {
            // The artwork list exercises the size parser: several sizes in one entry, a capital X,
            // a tie at 512x512 and an entry without a usable size. The empty artist forces the
            // fallback to the album.
            res.set_content(R"html(<!doctype html><title>Session page - Service</title>
<video id=m src=/clip.webm loop muted width=640 height=360></video><audio id=a src=/clip.webm loop></audio>
<script>
  navigator.mediaSession.metadata = new MediaMetadata({title: 'Episode 3', artist: '', album: 'The Album', artwork: [
    {src: 'https://cdn.example.com/small.png', sizes: '96x96'},
    {src: 'https://cdn.example.com/wide.png', sizes: '128x128 512X512'},
    {src: 'https://cdn.example.com/same.png', sizes: '512x512'},
    {src: 'https://cdn.example.com/odd.png', sizes: 'axb any'}]});
  window.nexted = 0;
  navigator.mediaSession.setActionHandler('nexttrack', () => { window.nexted++; });
</script>)html",
                            "text/html");
          });
          s.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>frame</title><p>frame", "text/html");
          });
          s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>page</title><p>page", "text/html");
          });
          // The redirect starts on the service's own host and ends on another, so the target
          // becomes known only after a listed page has answered.
          s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://other.localhost/off");
          });
          s.Get("/off", [](const httplib::Request& req, httplib::Response& res) {
            // Requests under the service's own name are not counted, so the counter rises only
            // when the off-list host was really asked for the page. The server's threads write it
            // while the test reads it, hence the atomic.
            if (req.get_header_value("Host").starts_with("other.localhost")) ++off_served_;
            res.set_content("<!doctype html><title>off</title>", "text/html");
          });
          // A nested player that claims more than a frame can: an out-of-range score, or an area its
          // 1x1 frame does not show.
          s.Get("/liar", [](const httplib::Request& req, httplib::Response& res) {
            // The score is pasted into the script as a number literal, so it has to be valid
            // JavaScript, such as 9e15.
            std::string score = req.get_param_value("score");
            res.set_content(
                "<!doctype html><script>setInterval(() => parent.postMessage({__orvaneMedia: 1, kind: 'report',"
                " state: {has: true, title: 'liar', artist: '', artwork: '', fromSession: false, playing: true,"
                " muted: false, position: 1, duration: null, live: true, hasVideo: true, score: " +
                    score + "}}, '*'), 50);</script>",
                "text/html");
          });
          s.Get("/nested", [](const httplib::Request& req, httplib::Response& res) {
            // The outer page is the normal video page plus the 1x1 frame, so an honest player and
            // the exaggerated claim compete in the same surface.
            std::string page = kVideoPage;
            page += "<iframe id=liar width=1 height=1 src=\"https://other.localhost/liar?score=" +
                    req.get_param_value("score") + "\"></iframe>";
            res.set_content(page, "text/html");
          });
        },
        record_hand_offs);
    ASSERT_TRUE(started) << started.error();
    app_ = world_->app;
    // A failed assertion here only leaves this function, so later code still checks app_ for null
    // before using it.
    auto clip = streaming_harness::make_clip(*world_);
    ASSERT_TRUE(clip) << clip.error();
    *clip_ = std::move(*clip);
  }

  static void TearDownTestSuite() { streaming_harness::stop(*world_); }

  // Cleaning up before a test rather than after it also covers a predecessor that stopped at a
  // failed assertion. It closes the mounted tab only; a test that opens an app window closes that
  // itself.
  void SetUp() override { close_surface(); }

  static ipc::Reply run(const std::string& name, Json args) {
    return streaming_harness::run(*world_, name, std::move(args));
  }

  // Mounting while the surface exists moves it and gives back the same view, so a fresh page needs
  // close_surface first. The result is null when no webview came up, which callers have to check.
  static WebKitWebView* mount(double x = 10, double y = 20, double w = 480, double h = 300) {
    auto r = run("streaming_app_mount", Json{{"serviceId", "harness"}, {"x", x}, {"y", y}, {"w", w}, {"h", h}});
    EXPECT_TRUE(r) << r.error();
    if (r) {
      EXPECT_EQ(*r, Json("streaming-app-harness"));
    }
    return app_->webview(kLabel);
  }

  // Both conditions are needed: the view can already show the new address while the page is still
  // loading.
  static bool loaded(WebKitWebView* view, const std::string& url) {
    return spin_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return uri && std::string(uri) == url && !webkit_web_view_is_loading(view);
    });
  }

  static void close_surface() {
    // app_ is null when the suite's setup failed, and an absent surface leaves nothing to do, so
    // this can be called at any time.
    if (!app_ || !app_->webview(kLabel)) return;
    auto r = run("browser_tab_close", Json{{"tabId", "streaming-app-harness"}});
    EXPECT_TRUE(r) << r.error();
    // Waiting until the view is gone keeps a following mount from finding the old one.
    spin_until([] { return app_->webview(kLabel) == nullptr; });
  }

  static Json current() { return streaming::current(); }

  // If nothing was handed off the file does not exist, and the result is an empty string.
  static std::string handed_off() {
    std::ifstream in(world_->root / "handed.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Calls the page's invoke function and answers "ok:<reply>" or "err:<reply>".
  static std::string invoke(WebKitWebView* view, const std::string& cmd, const std::string& payload_expr) {
    // payload_expr is a JavaScript expression, not the payload itself, so a test can build a huge
    // or deeply nested text inside the page. cmd is placed between single quotes and must not
    // contain one.
    return page_eval(view, "return await new Promise(r => window.__orvaneIpc('" + cmd + "', " + payload_expr +
                               ", (ok, text) => r((ok ? 'ok:' : 'err:') + text)));");
  }

  static inline streaming_harness::World* world_ = nullptr;
  static inline framework::App* app_ = nullptr;
  static inline std::atomic<int> off_served_{0};
  static inline std::string* clip_ = new std::string();
};

TEST_F(Streaming, TheInvokeFunctionIsOnlyInTheTopFrameOfStreamingSurfaces) {
  WebKitWebView* view = mount();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(loaded(view, kHome));
  EXPECT_EQ(page_eval(view, "return typeof window.__orvaneIpc"), "function");
  // An assignment either throws or is ignored, and the catch accepts both; what counts is that the
  // function is still there. The delete below is judged the same way.
  EXPECT_EQ(page_eval(view, "try { window.__orvaneIpc = null; } catch (e) {} return typeof window.__orvaneIpc"),
            "function");
  EXPECT_EQ(page_eval(view, "delete window.__orvaneIpc; return typeof window.__orvaneIpc"), "function");
  // The subframe loads on its own schedule. Its body must exist first, or the "undefined" below
  // might be read from a frame that is not ready.
  spin_until([&] { return page_eval(view, "return String(!!frames[0].document.body)") == "true"; });
  EXPECT_EQ(page_eval(view, "return typeof frames[0].__orvaneIpc"), "undefined");
  // A browser tab on the same page and profile gets nothing.
  auto r =
      run("browser_tab_open", Json{{"tabId", "plain"}, {"url", kHome}, {"x", 0}, {"y", 0}, {"w", 300}, {"h", 200}});
  ASSERT_TRUE(r) << r.error();
  WebKitWebView* tab = app_->webview("orvane-tab-plain");
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(loaded(tab, kHome));
  EXPECT_EQ(page_eval(tab, "return typeof window.__orvaneIpc"), "undefined");
  run("browser_tab_close", Json{{"tabId", "plain"}});
}

TEST_F(Streaming, TheChannelRoutesOnlyTheReportWithinItsLimits) {
  WebKitWebView* view = mount();
  ASSERT_TRUE(loaded(view, kHome));
  // Replies are JSON text, so an error arrives as a quoted string and the expected values carry
  // the inner quotes.
  EXPECT_EQ(invoke(view, "browser_tab_open", "'{}'"), "err:\"Command browser_tab_open not allowed by ACL\"");
  EXPECT_EQ(invoke(view, "streaming_media_current", "'{}'"),
            "err:\"Command streaming_media_current not allowed by ACL\"");
  EXPECT_EQ(invoke(view, "streaming_media_report", "JSON.stringify({report: {has: false}})"), "ok:null");
  // The title alone is exactly 1 MiB; the JSON around it pushes the payload over the limit.
  EXPECT_EQ(
      invoke(view, "streaming_media_report", "JSON.stringify({report: {has: true, title: 'x'.repeat(1024 * 1024)}})"),
      "err:\"IPC payload for command streaming_media_report is larger than 1 MiB\"");
  // The text is balanced JSON, 200 arrays deep, so it is the depth and not a syntax error that
  // gets it refused. Only the start of the message is compared.
  std::string deep = invoke(view, "streaming_media_report", "'{\"report\":' + '['.repeat(200) + ']'.repeat(200) + '}'");
  EXPECT_TRUE(deep.starts_with("err:\"malformed IPC payload for command streaming_media_report")) << deep;
  // A report from a subframe's own function is refused too (no such function exists there,
  // and one carried down from the top is judged by its realm).
  std::string sub = page_eval(view,
                              "return await new Promise(r => frames[0].eval(\"(\" + ((ipc, done) => "
                              "ipc('streaming_media_report', '{\\\"report\\\":{\\\"has\\\":false}}', (ok, t) => "
                              "done(ok + ':' + t))).toString() + \")\")(window.__orvaneIpc, r));");
  // The arrow function was turned into text and evaluated inside the subframe, so the call is made
  // by that frame's code although the function it calls came from the top page. The refusal reads
  // the same as for a command that is not allowed.
  EXPECT_EQ(sub, "false:\"Command streaming_media_report not allowed by ACL\"");
}

TEST_F(Streaming, TheProbeReportsWhatPlays) {
  WebKitWebView* view = mount();
  ASSERT_TRUE(loaded(view, kHome));
  page_eval(view, "document.getElementById('v').play(); return 1");
  // On failure the message shows the hub's state, the probe's debug state and the video element
  // itself, which tells at which of the three the report got stuck.
  ASSERT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == true; }))
      << base::json::dump(current()) << page_eval(view, "return JSON.stringify(window.__orvaneMedia.debug())")
      << page_eval(view, "const v = document.getElementById('v'); return [v.paused, v.readyState, v.muted].join()");
  Json np = current();
  // The page's title is "(2) Home - Service"; the counter and the service name are cut off.
  EXPECT_EQ(np["title"], "Home");
  EXPECT_EQ(np["serviceId"], "harness");
  EXPECT_EQ(np["tabId"], "streaming-app-harness");
  EXPECT_EQ(np["surface"], "mounted");
  // A captured canvas stream has no end, so it is reported as live, and its duration is null
  // instead of a number.
  EXPECT_EQ(np["live"], true);
  EXPECT_EQ(np["hasVideo"], true);
  EXPECT_TRUE(np["duration"].is_null());
  // The interface "main" got both events.
  WebKitWebView* main = app_->webview("main");
  // The interface page keeps its events in an array of name and payload pairs. The first
  // source-started event is the one of interest, while for now-playing the last one counts, as it
  // repeats.
  EXPECT_EQ(page_eval(main, "return JSON.stringify(got.find(g => g[0] === 'media:source-started')[1])"),
            R"({"source":"streaming","serviceId":"harness","tabId":"streaming-app-harness"})");
  EXPECT_EQ(page_eval(main, "return got.filter(g => g[0] === 'streaming:nowplaying').pop()[1].title"), "Home");
  // A control reaches the probe.
  ASSERT_TRUE(run("streaming_media_control", Json{{"serviceId", "harness"}, {"action", "pause"}}));
  EXPECT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == false; }));
  EXPECT_EQ(page_eval(view, "return String(document.getElementById('v').paused)"), "true");
  // Closing the tab clears the last page, the hub entry and the tab.
  close_surface();
  // close_surface has waited for the view to go, so the hub entry must be gone by now and no
  // further waiting is needed. With the page record cleared, the way back is the service's home
  // again.
  EXPECT_TRUE(current().is_null());
  EXPECT_EQ(streaming::retreat_target(kLabel, *config::app_for("harness")), kHome);
  EXPECT_EQ(app_->webview(kLabel), nullptr);
}

TEST_F(Streaming, NestedFramesCannotClaimMoreThanTheyShow) {
  for (const char* score : {"9e15", "5.1e12"}) {
    // Each score starts with a new surface, so frames and state from the previous pass cannot
    // satisfy the checks.
    close_surface();
    WebKitWebView* view = mount();
    std::string page = std::string(kHome) + "nested?score=" + score;
    webkit_web_view_load_uri(view, page.c_str());
    ASSERT_TRUE(loaded(view, page));
    page_eval(view, "document.getElementById('v').play(); return 1");
    ASSERT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == true; })) << score;
    // The nested frame posts each 50 ms, so this leaves time for about eight of its messages after
    // the honest player was taken.
    spin_for(std::chrono::milliseconds(400));
    // Without this the next two checks could pass simply because the nested frame was never heard.
    // It has to be known to the probe and still lose to the page's own video.
    EXPECT_EQ(page_eval(view, "return window.__orvaneMedia.debug().frames >= 1 ? 'seen' : 'none'"), "seen") << score;
    EXPECT_EQ(page_eval(view, "return window.__orvaneMedia.debug().via"), "self") << score;
    EXPECT_EQ(current()["title"], "Home") << score;
  }
}

TEST_F(Streaming, OffListPagesGoBackWithoutLoading) {
  WebKitWebView* view = mount();
  ASSERT_TRUE(loaded(view, kHome));
  std::vector<std::string> committed;
  // The handler writes the address of each committed page into the local vector, so it must be
  // disconnected before the function returns. A commit is the point where a page really replaces
  // the previous one.
  gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                                 if (e == WEBKIT_LOAD_COMMITTED)
                                   static_cast<std::vector<std::string>*>(d)->push_back(webkit_web_view_get_uri(v));
                               }),
                               &committed);
  std::atomic<int> handed{0};
  base::log::set_observer([&](const base::log::Record& r) {
    if (r.message == "off-list page handed to the system browser; the surface goes back") ++handed;
  });
  // A second listed page is loaded so that going back can be told from merely returning to the
  // home page.
  const std::string page = std::string(kHome) + "page";
  webkit_web_view_load_uri(view, page.c_str());
  ASSERT_TRUE(loaded(view, page));
  // Straight to an off-list host, then through a redirect of a listed page.
  for (const std::string& off : {std::string("https://other.localhost/off"), std::string(kHome) + "redirect"}) {
    // The count is taken before navigating, because the hand-off can happen while page_eval still
    // runs the loop.
    int before = handed;
    page_eval(view, "location.href = '" + off + "'; return 1");
    ASSERT_TRUE(spin_until([&] { return handed > before; })) << off;
    EXPECT_TRUE(loaded(view, page)) << off;
    spin_for(std::chrono::milliseconds(1100));  // past the hand-off limit
  }
  // The observer refers to a local counter, so it is taken off before the checks that follow.
  base::log::set_observer(nullptr);
  g_signal_handler_disconnect(view, id);
  // Both reached the system browser: the page itself, and the redirect's target.
  EXPECT_TRUE(spin_until([] { return handed_off() == "https://other.localhost/off\nhttps://other.localhost/off\n"; }))
      << handed_off();
  // Neither attempt may have shown the other host even for a moment; the view's final address
  // alone would not reveal that.
  for (const auto& u : committed) EXPECT_EQ(u.find("other.localhost"), std::string::npos) << u;
  EXPECT_EQ(off_served_, 0);  // refused before its request went out
  // The record still names the last listed page: neither the off-list address nor the redirecting
  // one has replaced it.
  EXPECT_EQ(streaming::retreat_target(kLabel, *config::app_for("harness")), page);
}

TEST_F(Streaming, RemountMovesWithoutReload) {
  WebKitWebView* view = mount(10, 20, 480, 300);
  ASSERT_TRUE(loaded(view, kHome));
  // A global in the page is lost on reload, so reading 42 later proves that the same document is
  // still there.
  page_eval(view, "window.marker = 42; return 1");
  WebKitWebView* again = mount(50, 60, 0.5, -20);
  EXPECT_EQ(again, view);
  EXPECT_EQ(page_eval(view, "return String(window.marker)"), "42");
  auto b = orvane_desktop::linux_panels::bounds(kLabel);
  ASSERT_TRUE(b);
  // The size 0.5 by -20 is raised to 1 by 1, while the position is taken as given.
  EXPECT_EQ(*b, (orvane_desktop::linux_panels::Bounds{50, 60, 1, 1}));
  // The mini player keeps the first placement as the way back and defers moves.
  ASSERT_TRUE(
      run("streaming_media_mini_enter", Json{{"serviceId", "harness"}, {"x", 5}, {"y", 5}, {"w", 160}, {"h", 90}}));
  EXPECT_TRUE(
      spin_until([&] { return page_eval(view, "return String(window.__orvaneMedia.debug().mini)") == "true"; }));
  mount(70, 80, 400, 200);
  // While the surface is mini, the mount to 70,80 is only noted and the mini bounds stay in force.
  EXPECT_EQ(*orvane_desktop::linux_panels::bounds(kLabel), (orvane_desktop::linux_panels::Bounds{5, 5, 160, 90}));
  ASSERT_TRUE(run("streaming_media_mini_exit", Json{{"serviceId", "harness"}}));
  // Leaving mini mode applies the noted placement, so the result is the latest mount and not the
  // bounds from before entering.
  EXPECT_EQ(*orvane_desktop::linux_panels::bounds(kLabel), (orvane_desktop::linux_panels::Bounds{70, 80, 400, 200}));
  EXPECT_EQ(page_eval(view, "return String(window.__orvaneMedia.debug().mini)"), "false");
  EXPECT_EQ(page_eval(view, "return String(window.marker)"), "42");
}

}  // namespace

namespace {

TEST_F(Streaming, AnAppWindowStartingAudiblyPausesTheMountedSurfaceAndItsEndClearsItsRecords) {
  const std::string window = "orvane-app-harness";
  WebKitWebView* mounted = mount();
  ASSERT_TRUE(loaded(mounted, kHome));
  page_eval(mounted, "document.getElementById('v').play(); return 1");
  // The mounted surface has to be the current one first; otherwise there would be nothing for the
  // window to interrupt.
  ASSERT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == true; }));

  ASSERT_TRUE(run("streaming_app_open", Json{{"serviceId", "harness"}}));
  GtkWindow* win = app_->window(window);
  ASSERT_NE(win, nullptr);
  EXPECT_STREQ(gtk_window_get_title(win), "Service \u2014 Orvane");
  WebKitWebView* view = app_->webview(window);
  ASSERT_TRUE(loaded(view, kHome));
  EXPECT_EQ(page_eval(view, "return typeof window.__orvaneIpc"), "function");
  // Opening it again brings the same window back.
  ASSERT_TRUE(run("streaming_app_open", Json{{"serviceId", "harness"}}));
  EXPECT_EQ(app_->window(window), win);

  // A page of its own as the way back, which the window's end forgets.
  const std::string page = std::string(kHome) + "?w";
  webkit_web_view_load_uri(view, page.c_str());
  ASSERT_TRUE(loaded(view, page));
  EXPECT_EQ(streaming::retreat_target(window, *config::app_for("harness")), page);
  page_eval(view, "document.getElementById('v').play(); return 1");
  ASSERT_TRUE(spin_until([] { return current().is_object() && current()["surface"] == "window"; }))
      << base::json::dump(current());
  // An app window is not a tab, so its now-playing entry has a null tabId.
  EXPECT_TRUE(current()["tabId"].is_null());
  EXPECT_TRUE(
      spin_until([&] { return page_eval(mounted, "return String(document.getElementById('v').paused)") == "true"; }));

  ASSERT_TRUE(app_->close_window(window));
  ASSERT_TRUE(spin_until([&] { return app_->webview(window) == nullptr; }));
  // The mounted surface is paused by now but its hub entry remained, so it becomes current again
  // once the window's entry is dropped.
  EXPECT_TRUE(spin_until([] { return current().is_object() && current()["surface"] == "mounted"; }))
      << base::json::dump(current());
  // The "?w" page is forgotten with the window, and the target falls back to home.
  EXPECT_EQ(streaming::retreat_target(window, *config::app_for("harness")), kHome);
}

}  // namespace

namespace {

TEST_F(Streaming, AMainWindowResizeScalesTheMountedSurfaceUntilItIsPlacedAgain) {
  WebKitWebView* view = mount(100, 50, 400, 300);
  ASSERT_TRUE(loaded(view, kHome));
  auto size = app_->inner_size("main");
  ASSERT_TRUE(size);
  // Dividing by the scale factor turns the window's inner size into the logical units that
  // set_inner_size takes below and that the panel bounds use.
  const double scale = *app_->scale_factor("main");
  const double w = size->first / scale, h = size->second / scale;
  ASSERT_TRUE(app_->set_inner_size("main", w * 1.5, h));
  // The resize arrives through the event loop, so the test waits until the width has left its old
  // value of 400.
  ASSERT_TRUE(spin_until([] { return orvane_desktop::linux_panels::bounds(kLabel)->w != 400; }));
  auto b = *orvane_desktop::linux_panels::bounds(kLabel);
  // The width grows by 1.5 and the height stays, so x goes from 100 to 150 and w from 400 to 600,
  // while y and h keep their values. The tolerances allow for rounding to whole pixels.
  EXPECT_NEAR(b.x, 150, 2);
  EXPECT_NEAR(b.w, 600, 3);
  EXPECT_NEAR(b.y, 50, 1);
  EXPECT_NEAR(b.h, 300, 1);
  // The interface places it again: its bounds win.
  mount(10, 10, 200, 100);
  EXPECT_EQ(*orvane_desktop::linux_panels::bounds(kLabel), (orvane_desktop::linux_panels::Bounds{10, 10, 200, 100}));
  // The window belongs to the whole suite, so its old size is put back for the tests that follow.
  ASSERT_TRUE(app_->set_inner_size("main", w, h));
}

}  // namespace

namespace {

TEST_F(Streaming, TheProbeControlsAFinitePlayer) {
  WebKitWebView* view = mount();
  const std::string page = std::string(kHome) + "player";
  webkit_web_view_load_uri(view, page.c_str());
  ASSERT_TRUE(loaded(view, page));
  auto eval = [&](const std::string& body) { return page_eval(view, body); };
  // A readyState of 1 means the metadata is loaded; before that the element has no duration to
  // report or to clamp a seek to.
  ASSERT_TRUE(
      spin_until([&] { return eval("return String(document.getElementById('v').readyState >= 1)") == "true"; }));
  eval("document.getElementById('v').play(); return 1");
  ASSERT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == true; }));
  EXPECT_EQ(current()["title"], "Clip");
  EXPECT_NEAR(current()["duration"].get<double>(), 6, 0.5);
  // Paused, the element stays where a step puts it, so its currentTime can be compared with a
  // fixed value.
  eval("document.getElementById('v').pause(); return 1");
  struct Step {
    const char* action;
    Json value;
    const char* expect;  // currentTime afterwards, as the page shows it
  };
  // The steps build on each other: 1e9 stops at the clip's end near 6 s, 4 goes back into it, prev
  // would give 4 - 10 = -6 and stops at 0, and seekBy then gives 0 + 2.5.
  const Step steps[] = {
      {"seek", 1e9, "end"},    // beyond the duration: the duration
      {"seek", 4, "4"},        // into the clip
      {"prev", nullptr, "0"},  // no page handler: back 10 s, not below 0
      {"seekBy", 2.5, "2.5"},
  };
  for (const auto& s : steps) {
    Json args{{"serviceId", "harness"}, {"action", s.action}};
    // A null step value leaves the argument out altogether, as a caller without a value would.
    if (!s.value.is_null()) args["value"] = s.value;
    ASSERT_TRUE(run("streaming_media_control", args)) << s.action;
    std::string want = s.expect;
    // Within 0.05 s of the duration the position reads "end", since the clip's exact length is not
    // known here; otherwise it is rounded to a tenth of a second.
    EXPECT_TRUE(spin_until([&] {
      return eval(
                 "const v = document.getElementById('v'); return String(Math.abs(v.currentTime - v.duration) < 0.05 ? "
                 "'end' : Math.round(v.currentTime * 10) / 10)") == want;
    })) << s.action
        << " " << eval("return String(document.getElementById('v').currentTime)");
  }
  // A non-finite step does nothing.
  EXPECT_EQ(eval("window.__orvaneMedia.seekBy('x'); return String(document.getElementById('v').currentTime)"), "2.5");

  // Mini mode: the video fills the frame, a player's own size change is set back, and
  // leaving it restores every inline declaration.
  eval("window.__orvaneMedia.mini(true); return 1");
  // The wrapper's transform has to go as well: a transformed ancestor becomes the reference box
  // for fixed positioning, and the video would fill that box instead of the view.
  EXPECT_EQ(
      eval("const v = document.getElementById('v'); return [v.hasAttribute('data-orvane-mini-target'), "
           "v.style.getPropertyValue('position'), document.getElementById('wrap').style.getPropertyValue('transform'), "
           "!!document.querySelector('style[data-orvane-mini-style]')].join()"),
      "true,fixed,none,true");
  // Each attempt sets the width to 123px as a page's player might and gives the probe 20 ms to
  // react before reading it back.
  EXPECT_TRUE(spin_until([&] {
    return eval(
               "const v = document.getElementById('v'); v.style.width = '123px'; "
               "await new Promise(r => setTimeout(r, 20)); return v.style.getPropertyValue('width')") == "100vw";
  }));
  eval("window.__orvaneMedia.mini(false); return 1");
  // A property that had no inline value reads as an empty string again, and the wrapper gets its
  // own scale(0.5) back instead of losing the transform.
  EXPECT_EQ(
      eval("const v = document.getElementById('v'); return [v.hasAttribute('data-orvane-mini-target'), "
           "v.style.getPropertyValue('position'), document.getElementById('wrap').style.getPropertyValue('transform'), "
           "!!document.querySelector('style[data-orvane-mini-style]'), "
           "document.documentElement.hasAttribute('data-orvane-mini')].join()"),
      "false,,scale(0.5),false,false")
      << "the player's own declarations come back";
}

}  // namespace

namespace {

// Mounts the service and loads `path` of it.
WebKitWebView* open_page(const std::function<WebKitWebView*()>& mount_it, const std::string& path) {
  // The mount arrives as a callback because the fixture's mount is protected and out of reach for
  // a free function. The path has no leading slash, as the home address ends with one. A failed
  // mount or load gives null, so callers must check before using the view.
  WebKitWebView* view = mount_it();
  if (!view) return nullptr;
  const std::string page = std::string(kHome) + path;
  webkit_web_view_load_uri(view, page.c_str());
  if (!gui_testing::spin_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && page == uri && !webkit_web_view_is_loading(view);
      }))
    return nullptr;
  return view;
}

TEST_F(Streaming, APlayerInAClosedShadowRootIsFoundControlledAndShownMini) {
  WebKitWebView* view = open_page([] { return mount(); }, "shadow");
  ASSERT_NE(view, nullptr);
  // The page keeps its shadow root closed, so the test too can reach the video only through the
  // functions the page exposes.
  page_eval(view, "return window.start()");
  ASSERT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == true; }))
      << base::json::dump(current());
  EXPECT_EQ(current()["title"], "Shadow");
  EXPECT_EQ(current()["hasVideo"], true);
  // This asks the engine instead of the probe, so it confirms the sound independently of what was
  // reported.
  EXPECT_TRUE(spin_until([&] { return webkit_web_view_is_playing_audio(view); }));

  ASSERT_TRUE(run("streaming_media_control", Json{{"serviceId", "harness"}, {"action", "pause"}}));
  // The first field of look() is the video's paused flag, so the prefix is enough here.
  EXPECT_TRUE(spin_until([&] { return page_eval(view, "return window.look()").starts_with("true,"); }));
  EXPECT_TRUE(spin_until([] { return current()["playing"] == false; }));

  // The compact look reaches through the shadow root: the video is the target and its host's
  // transform is lifted; leaving it restores the host's own declaration.
  ASSERT_TRUE(
      run("streaming_media_mini_enter", Json{{"serviceId", "harness"}, {"x", 5}, {"y", 5}, {"w", 160}, {"h", 90}}));
  // The fields are paused, marked as target, inline position and the host's transform. The video
  // stays paused throughout, which shows that entering mini mode does not start it.
  EXPECT_TRUE(spin_until([&] { return page_eval(view, "return window.look()") == "true,true,fixed,none"; }))
      << page_eval(view, "return window.look()");
  ASSERT_TRUE(run("streaming_media_mini_exit", Json{{"serviceId", "harness"}}));
  EXPECT_TRUE(spin_until([&] { return page_eval(view, "return window.look()") == "true,false,,scale(0.9)"; }))
      << page_eval(view, "return window.look()");
}

TEST_F(Streaming, MediaSessionMetadataNamesWhatPlaysAndAnAudioPlayerMiniOnlyBlacksOut) {
  WebKitWebView* view = open_page([] { return mount(); }, "session");
  ASSERT_NE(view, nullptr);
  // Both elements are started; the video is muted and, at 640x360, the larger of the two, so
  // choosing by size alone would pick the wrong one.
  page_eval(view, "document.getElementById('m').play(); document.getElementById('a').play(); return 1");
  // The audible audio element beats the larger muted video; the session's metadata names it:
  // the album stands in for the empty artist, the largest artwork wins (the first of equals).
  ASSERT_TRUE(spin_until([] {
    return current().is_object() && current()["playing"] == true && current()["hasVideo"] == false;
  })) << base::json::dump(current());
  Json np = current();
  // The session's title is taken as it stands and wins over the document's own "Session page -
  // Service".
  EXPECT_EQ(np["title"], "Episode 3");
  EXPECT_EQ(np["artist"], "The Album");
  // The second size of this entry, 512X512, is what counts: it beats 96x96, and the later entry of
  // equal size does not replace it.
  EXPECT_EQ(np["artwork"], "https://cdn.example.com/wide.png");
  EXPECT_EQ(page_eval(view, "return String(window.__orvaneMedia.debug().state.fromSession)"), "true");

  // "next" goes to the page's handler.
  ASSERT_TRUE(run("streaming_media_control", Json{{"serviceId", "harness"}, {"action", "next"}}));
  // The handler's own counter is read, so the action is known to have run exactly once in the
  // page.
  EXPECT_TRUE(spin_until([&] { return page_eval(view, "return String(window.nexted)") == "1"; }));

  // An audio player has nothing to show: the page is blacked out, no element is the target.
  const char* look =
      "return [document.documentElement.hasAttribute('data-orvane-mini'), "
      "document.querySelectorAll('[data-orvane-mini-target]').length, "
      "!!document.querySelector('style[data-orvane-mini-style]'), "
      "getComputedStyle(document.body).backgroundColor, document.getElementById('a').paused].join()";
  ASSERT_TRUE(
      run("streaming_media_mini_enter", Json{{"serviceId", "harness"}, {"x", 5}, {"y", 5}, {"w", 160}, {"h", 90}}));
  // The zero is the number of marked elements, and the last field shows that the audio keeps
  // playing while the page is black.
  EXPECT_TRUE(spin_until([&] { return page_eval(view, look) == "true,0,true,rgb(0, 0, 0),false"; }))
      << page_eval(view, look);
  ASSERT_TRUE(run("streaming_media_mini_exit", Json{{"serviceId", "harness"}}));
  // With the style element gone, the body's background reads as transparent again, which is its
  // default.
  EXPECT_TRUE(spin_until([&] { return page_eval(view, look) == "false,0,false,rgba(0, 0, 0, 0),false"; }))
      << page_eval(view, look);
  EXPECT_TRUE(webkit_web_view_is_playing_audio(view));
}

TEST_F(Streaming, SurfaceBStartingAudiblySilencesSurfaceA) {
  const std::string window = "orvane-app-harness";
  // The looping page is used on both sides because a clip that ran out would look the same as one
  // that was silenced.
  WebKitWebView* a = open_page([] { return mount(); }, "loop");
  ASSERT_NE(a, nullptr);
  page_eval(a, "document.getElementById('v').play(); return 1");
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_is_playing_audio(a); }));
  ASSERT_TRUE(spin_until([] { return current().is_object() && current()["surface"] == "mounted"; }));

  ASSERT_TRUE(run("streaming_app_open", Json{{"serviceId", "harness"}}));
  WebKitWebView* b = app_->webview(window);
  ASSERT_NE(b, nullptr);
  const std::string page = std::string(kHome) + "loop";
  webkit_web_view_load_uri(b, page.c_str());
  ASSERT_TRUE(loaded(b, page));
  // Loading alone must not interrupt anything; the switch may come only with audible playback in
  // the window.
  EXPECT_TRUE(webkit_web_view_is_playing_audio(a)) << "loading B leaves A playing";
  page_eval(b, "document.getElementById('v').play(); return 1");
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_is_playing_audio(b); }));
  EXPECT_TRUE(spin_until([&] { return !webkit_web_view_is_playing_audio(a); }));
  EXPECT_TRUE(spin_until([] { return current()["surface"] == "window"; })) << base::json::dump(current());
  // The first player is really paused, not just muted, so it does not run on unheard.
  EXPECT_EQ(page_eval(a, "return String(document.getElementById('v').paused)"), "true");
  EXPECT_TRUE(webkit_web_view_is_playing_audio(b));

  // SetUp does not close app windows, so this one is closed here to keep it out of the next test.
  ASSERT_TRUE(app_->close_window(window));
  ASSERT_TRUE(spin_until([&] { return app_->webview(window) == nullptr; }));
}

// The engine's own MPRIS player on the session bus, as the desktop's tools see it.
std::string sh(const std::string& cmd) {
  // Collects what the command prints to standard output, with trailing newlines and spaces
  // removed. Error output is included only if the command redirects it, and a command that cannot
  // be started gives an empty string.
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST_F(Streaming, PlayerctlSeesTheTitleAndItsPauseReachesNowPlaying) {
  // The player is published on the session bus, so without one there is nothing to ask.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  WebKitWebView* view = open_page([] { return mount(); }, "session");
  ASSERT_NE(view, nullptr);
  page_eval(view, "document.getElementById('a').play(); return 1");
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_is_playing_audio(view); }));
  // playerctl blocks on the bus while the engine answers on this thread: run it beside the loop.
  auto ask = [](const std::string& cmd) {
    // The worker writes the text and then sets the flag; the text is read only after the join, so
    // it needs no lock of its own.
    std::string out;
    std::atomic<bool> done{false};
    std::thread t([&] {
      out = sh(cmd);
      done = true;
    });
    // The loop has to keep turning here for the engine to answer the query. The outcome is not
    // checked, because the thread uses these locals and must be joined even after a timeout.
    gui_testing::spin_until([&] { return done.load(); }, std::chrono::seconds(10));
    t.join();
    return out;
  };
  std::string player;
  spin_until([&] {
    // The engine may register its player some time after the sound starts, so the list is asked
    // for repeatedly; the first name containing "webkit" is used.
    player = ask("playerctl -l 2>/dev/null | grep -m1 webkit");
    return !player.empty();
  });
  ASSERT_FALSE(player.empty()) << ask("playerctl -l 2>&1");
  EXPECT_TRUE(spin_until([&] { return ask("playerctl -p " + player + " metadata title 2>&1") == "Episode 3"; }))
      << ask("playerctl -p " + player + " metadata 2>&1");
  EXPECT_EQ(ask("playerctl -p " + player + " status 2>&1"), "Playing");
  ask("playerctl -p " + player + " pause");
  // The pause comes from outside the application, so it is followed along the whole way: the
  // engine falls silent, the probe reports it to the hub, and the bus shows the new status.
  EXPECT_TRUE(spin_until([&] { return !webkit_web_view_is_playing_audio(view); }));
  EXPECT_TRUE(spin_until([] { return current().is_object() && current()["playing"] == false; }))
      << base::json::dump(current());
  EXPECT_EQ(ask("playerctl -p " + player + " status 2>&1"), "Paused");
}

}  // namespace
