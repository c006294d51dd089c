// The PiP window and its commands in real WebKit under Xvfb: default and
// remembered frames, the aspect hold, a second open during the first build,
// the surface check, the close hook and "pip:closed" to main only, and the
// embed relay between an interface page and a stand-in player.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/fs.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "media/embed.h"
#include "media/pip.h"

namespace {

using base::json::Json;
using gui_testing::page_eval;
using gui_testing::spin_for;
using gui_testing::spin_until;
namespace fs = std::filesystem;

// Wraps the callback bridge in a promise that resolves to the reply as JSON text, which the tests
// compare literally. Each window listens for all three events, so an event absent from one
// window's list was not sent there.
const char* kApp =
    "window.calls = (cmd, payload) => new Promise((resolve) => window.__orvaneIpc(cmd, payload, "
    "(ok, text) => resolve(JSON.stringify({ok, value: JSON.parse(text)}))));\n"
    "window.events = [];\n"
    "window.__orvaneDispatch = (e, p) => window.events.push([e, JSON.parse(p)]);\n"
    "window.calls('plugin:event|listen', JSON.stringify({event: 'pip:closed'}));\n"
    "window.calls('plugin:event|listen', JSON.stringify({event: 'playback:granted'}));\n"
    "window.calls('plugin:event|listen', JSON.stringify({event: 'playback:yield'}));\n";

// Both pages load the same script, so call() and the event list work alike in either window.
const std::map<std::string, std::string>& assets() {
  static const std::map<std::string, std::string> a = {
      {"/index.html", "<!doctype html><title>main</title><script type=\"module\" src=\"/app.js\"></script>"},
      {"/pip.html", "<!doctype html><title>pip</title><script type=\"module\" src=\"/app.js\"></script>"},
      {"/app.js", kApp},
  };
  return a;
}

// One application serves the whole suite, so playback ownership and the claim generation carry
// over from test to test. Only the PiP window and its file are reset, in TearDown().
class Pip : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs apart. XDG_DATA_HOME is set to this directory before
    // the application is built, so the remembered frame lands here.
    data_ = fs::temp_directory_path() / ("orvane-pip-test-" + std::to_string(::getpid()));
    fs::create_directories(data_);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    // The command handler below reads this table at each dispatch, so it has to stay alive as long
    // as the application.
    table_ = new ipc::CommandTable();
    media::register_commands(*table_);
    framework::AppConfig cfg;
    cfg.identifier = "org.orvane.pip-test";
    cfg.windows.push_back({"main", "index.html", "Main", 700, 500});
    cfg.assets.get = [](std::string_view k) -> std::optional<std::string> {
      auto it = assets().find(std::string(k));
      if (it == assets().end()) return std::nullopt;
      return it->second;
    };
    cfg.assets.media_type = [](std::string_view k) -> std::string_view {
      return k.ends_with(".js") ? "text/javascript" : "text/html";
    };
    // Both windows are granted every command used here. A refusal in the surface test therefore
    // comes from the command's own check, not from the access list.
    for (const char* key : {"plugin:event|listen", "pip_open", "playback_claim", "playback_yielded", "playback_owner",
                            "video_embed_base"})
      cfg.access.add(key, framework::Grant{std::nullopt, {"*"}, {"main", "pip"}, std::nullopt});
    cfg.commands = [](ipc::Call c, std::function<void(ipc::Reply)> r) {
      return table_->dispatch(std::move(c), std::move(r));
    };
    cfg.setup = [](framework::App& app) { media::init(app); };
    cfg.web_extension_dir = ORVANE_WEBEXT_BUILD_DIR;
    cfg.sandbox = false;
    auto app = framework::App::build(std::move(cfg));
    ASSERT_TRUE(app) << app.error();
    // Ownership passes to the static pointer, so the application outlives this function and is
    // shared by the tests.
    app_ = app->release();
    app_->launch();
    // The first test may call a command at once, so main's page must have run its script by now.
    ASSERT_TRUE(ready("main"));
  }
  // Waits until the window is gone and then deletes the file, so the next open finds no remembered
  // frame. Some tests also call this directly between cases.
  void TearDown() override {
    if (app_->window("pip")) {
      media::close_pip_window(*app_);
      spin_until([] { return app_->window("pip") == nullptr; });
    }
    std::error_code ec;
    fs::remove(file(), ec);
  }
  // Polls until the page's script has defined window.calls. A webview that does not exist yet
  // counts as not ready, so this may be called right after opening a window.
  static bool ready(const char* label) {
    return spin_until([label] {
      WebKitWebView* v = app_->webview(label);
      return v && page_eval(v, "return typeof window.calls") == "function";
    });
  }
  static fs::path file() { return data_ / "orvane" / "pip-window.json"; }
  // The arguments are already JSON text and are dumped once more, which turns them into a
  // JavaScript string literal with its quotes escaped.
  static std::string call(const char* label, const std::string& cmd, const std::string& args) {
    return page_eval(app_->webview(label), "return await window.calls(" + base::json::dump(Json(cmd)) + ", " +
                                               base::json::dump(Json(args)) + ");");
  }
  // A missing window reads as 0x0, so a poll for a given size simply goes on until the window
  // exists.
  static std::pair<double, double> size() { return app_->inner_size("pip").value_or(std::pair{0.0, 0.0}); }
  // Succeeds only when the command replied, the window exists and its page can take calls.
  static bool open_pip() {
    auto r = call("main", "pip_open", "{}");
    return r == R"({"ok":true,"value":null})" && app_->window("pip") && ready("pip");
  }
  // The frame is saved some time after a change, so this polls for up to three seconds. On timeout
  // it returns "", which parse_geometry() refuses.
  static std::string saved() {
    std::string out;
    spin_until(
        [&out] {
          auto t = base::fs::read_file(file());
          out = t ? *t : "";
          return !out.empty();
        },
        std::chrono::seconds(3));
    return out;
  }
  static inline fs::path data_;
  static inline ipc::CommandTable* table_ = nullptr;
  static inline framework::App* app_ = nullptr;
};

// TearDown() removes the frame file after each test, so this open has nothing remembered and falls
// back to the default.
TEST_F(Pip, WithoutAFileItOpensAtTheDefaultSizeCentred) {
  ASSERT_TRUE(open_pip());
  EXPECT_EQ(size(), (std::pair{480.0, 270.0}));
  auto pos = app_->outer_position("pip");
  auto box = media::monitor_box(app_->monitors());
  ASSERT_TRUE(pos);
  // Centred in the box around all monitors, not on a particular one. The tolerance of 2 pixels
  // allows for a fractional half.
  EXPECT_NEAR(pos->first, box.x + (box.width - 480) / 2, 2);
  EXPECT_NEAR(pos->second, box.y + (box.height - 270) / 2, 2);
  GtkWindow* w = app_->window("pip");
  EXPECT_STREQ(gtk_window_get_title(w), "Orvane Mini TV");
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));
}

TEST_F(Pip, ARememberedFrameIsPulledBackAndRaisedToTheMinimum) {
  struct Case {
    const char* file;
    double x, y, w, h;
  };
  auto box = media::monitor_box(app_->monitors());
  // 100x50 grows to 240x135 in place, and x = 99999 comes back to the right edge less the width of
  // 480. A width of 0 parses but is not valid, so its position is dropped as well and the window
  // opens centred at the default size, just as with unreadable text.
  for (const Case& c : {
           Case{R"({"x":100.0,"y":80.0,"width":100.0,"height":50.0})", 100, 80, 240, 135},
           Case{R"({"x":99999.0,"y":80.0,"width":480.0,"height":270.0})", box.x + box.width - 480, 80, 480, 270},
           Case{R"({"x":100.0,"y":80.0,"width":0.0,"height":50.0})", box.x + (box.width - 480) / 2,
                box.y + (box.height - 270) / 2, 480, 270},
           Case{"not json", box.x + (box.width - 480) / 2, box.y + (box.height - 270) / 2, 480, 270},
       }) {
    fs::create_directories(file().parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the window reads it.
    std::ofstream(file()) << c.file;
    ASSERT_TRUE(open_pip()) << c.file;
    // Size and position are polled because the window system applies them after the open command
    // has replied.
    ASSERT_TRUE(spin_until([&] { return size() == std::pair{c.w, c.h}; }, std::chrono::seconds(3))) << c.file;
    ASSERT_TRUE(spin_until(
        [&] {
          auto p = app_->outer_position("pip");
          return p && std::abs(p->first - c.x) <= 2 && std::abs(p->second - c.y) <= 2;
        },
        std::chrono::seconds(3)))
        << c.file << " at " << app_->outer_position("pip")->first << "," << app_->outer_position("pip")->second
        << " want " << c.x << "," << c.y;
    // Closes the window and deletes its file, so the next case opens a new window that reads its
    // own frame.
    TearDown();
  }
}

// At 600x300 the target height is 600 / (16/9) = 337.5, but a window has whole pixels and ends up
// at 338. That is half a pixel off and within tolerance, so the corrections stop there instead of
// resizing again and again.
TEST_F(Pip, TheAspectIsHeldAndTheFrameSavedAtomically) {
  ASSERT_TRUE(open_pip());
  auto state = media::pip_state();
  ASSERT_TRUE(app_->set_inner_size("pip", 600, 300));
  ASSERT_TRUE(spin_until([] { return size() == std::pair{600.0, 300.0}; }));
  // Called directly for a known aspect, so that the test does not depend on when the window would
  // correct itself.
  media::correct_aspect(*app_, *state, 16.0 / 9);
  ASSERT_TRUE(spin_until([] { return size() == std::pair{600.0, 338.0}; }));
  // The returning resize schedules one more correction, which finds the window in tolerance and saves 337.5.
  spin_for(std::chrono::milliseconds(400));
  EXPECT_EQ(size(), (std::pair{600.0, 338.0}));
  auto g = media::parse_geometry(saved());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 600);
  // The file holds the exact target, not the window's rounded 338, so rounding does not build up
  // over repeated saves.
  EXPECT_EQ(g->height, 337.5);
  // No temporary sibling stays behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    // Counts names that contain "pip-window" but are not the file itself, which is how a temporary
    // file left by an atomic write would show.
    std::string name = e.path().filename().string();
    entries += name != "pip-window.json" && name.find("pip-window") != std::string::npos;
  }
  EXPECT_EQ(entries, 0);
}

TEST_F(Pip, ASecondOpenDuringTheBuildBringsTheWindowForward) {
  // Both calls start before either is awaited, so the second arrives while the first is still in
  // progress. Each must resolve with success, and only then is the window looked up.
  auto both = page_eval(app_->webview("main"),
                        "const a = window.calls('pip_open', JSON.stringify({snapshot: {n: 1}}));"
                        "const b = window.calls('pip_open', JSON.stringify({snapshot: {n: 2}}));"
                        "return JSON.stringify(await Promise.all([a, b]));");
  EXPECT_EQ(both, R"(["{\"ok\":true,\"value\":null}","{\"ok\":true,\"value\":null}"])");
  EXPECT_NE(app_->window("pip"), nullptr);
  // The two calls run side by side, so either may write the slot last; it holds one whole snapshot.
  auto held = base::json::dump(media::pip_state()->handoff_take().value());
  EXPECT_TRUE(held == R"({"n":1})" || held == R"({"n":2})") << held;
}

// The first three calls are refused: two name the other window's surface and one names an unknown
// surface. Then follows a full handover: main is granted, pip has to wait, main yields and pip
// owns playback.
TEST_F(Pip, ASurfaceActsOnlyForItsOwnWebview) {
  ASSERT_TRUE(open_pip());
  EXPECT_EQ(
      call("pip", "playback_claim", R"({"surface":"main"})"),
      R"({"ok":false,"value":"invalid args `surface` for command `playback_claim`: `main` is not the calling webview"})");
  EXPECT_EQ(
      call("main", "playback_yielded", R"({"surface":"pip","generation":0})"),
      R"({"ok":false,"value":"invalid args `surface` for command `playback_yielded`: `pip` is not the calling webview"})");
  EXPECT_EQ(
      call("main", "playback_claim", R"({"surface":"tv"})"),
      R"({"ok":false,"value":"invalid args `surface` for command `playback_claim`: unknown variant `tv`, expected `main` or `pip`"})");
  EXPECT_EQ(call("main", "playback_claim", R"({"surface":"main"})"), R"({"ok":true,"value":{"status":"granted"}})");
  // The refused calls and main's uncontested claim leave the generation at 0. A test added before
  // this one that makes competing claims could shift the number, which main must hand back when it
  // yields.
  EXPECT_EQ(call("pip", "playback_claim", R"({"surface":"pip"})"),
            R"({"ok":true,"value":{"status":"awaiting_yield","from":"main","generation":0}})");
  ASSERT_TRUE(spin_until([] {
    return page_eval(app_->webview("main"), "return JSON.stringify(window.events)").find("playback:yield") !=
           std::string::npos;
  }));
  // The pip page listens for this event too, so its absence here shows that the request to yield
  // went to main alone. Checking after main has received it leaves time for a stray copy to
  // arrive.
  EXPECT_EQ(page_eval(app_->webview("pip"), "return JSON.stringify(window.events)").find("playback:yield"),
            std::string::npos);
  EXPECT_EQ(call("main", "playback_yielded", R"({"surface":"main","generation":0})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(call("pip", "playback_owner", "{}"), R"({"ok":true,"value":"pip"})");
  // Closing the window promotes main and tells main only.
  page_eval(app_->webview("main"), "window.events = []; return 1;");
  media::close_pip_window(*app_);
  ASSERT_TRUE(spin_until([] { return app_->window("pip") == nullptr; }));
  // The list was emptied just before the close, so this exact match also fixes the order, the
  // grant before the notice of closing, and rules out further events.
  ASSERT_TRUE(spin_until([] {
    return page_eval(app_->webview("main"), "return JSON.stringify(window.events)") ==
           R"([["playback:granted",{"owner":"main"}],["pip:closed",null]])";
  }));
  EXPECT_EQ(call("main", "playback_owner", "{}"), R"({"ok":true,"value":"main"})");
}

TEST_F(Pip, TheBaseCommandOpensTheInterfacesSubframesToTheOrigin) {
  auto r = base::json::parse(call("main", "video_embed_base", "{}"));
  ASSERT_TRUE(r && (*r)["ok"] == true) << call("main", "video_embed_base", "{}");
  std::string url = (*r)["value"];
  // 10 is the length of "{provider}". With the video id added, the path has the form that the
  // route tests accept: provider, token, id.
  url.replace(url.find("{provider}"), 10, "youtube");
  url += "/dQw4w9WgXcQ";
  // A cross-origin frame that loaded has no document to read; a refused one stays on about:blank.
  auto framed =
      page_eval(app_->webview("main"),
                "const f = document.createElement('iframe'); f.src = " + base::json::dump(Json(url)) +
                    "; document.body.appendChild(f); await new Promise((r) => setTimeout(r, 800));"
                    "let t = 'refused'; try { t = f.contentDocument ? 'refused' : 'loaded'; } catch (e) { t = "
                    "'loaded'; } f.remove(); return t;");
  // The frame's status code is not visible from here; the result shows that the content policy let
  // the interface page embed the origin.
  EXPECT_EQ(framed, "loaded");
}

TEST_F(Pip, TheRelayPassesBothProtocolsBetweenInterfaceAndPlayer) {
  // A stand-in player origin answering both message shapes: it echoes commands as state.
  gui_testing::FixtureServer player;
  player.page("/player.html", R"(<!doctype html><script>
    addEventListener('message', (e) => {
      const m = typeof e.data === 'string' ? JSON.parse(e.data) : e.data;
      const reply = (x, text) => parent.postMessage(text ? JSON.stringify(x) : x, '*');
      if (m.event === 'listening') reply({event: 'onReady'}, true);
      if (m.event === 'command') reply({event: 'infoDelivery', info: {currentTime: m.args[0] || 0, junk: 'x', muted: false}}, true);
      if (m.method === 'ping') reply({method: 'ping'});
      if (m.method === 'addEventListener') reply({event: 'ready'});
      if (m.method === 'setCurrentTime') reply({event: 'seeked', data: {seconds: m.value, other: 'y'}});
    });</script>)");
  std::string origin = player.url("");
  struct Case {
    const char* protocol;
    const char* send;  // messages from the interface, in order
    const char* want;  // what reaches the interface
  };
  for (
      const Case& c : {
          Case{
              "youtube",
              R"([{"orvane":"subscribe"},{"orvane":"cmd","func":"seekTo","args":[42,true]},{"orvane":"cmd","func":"evil","args":[]}])",
              R"([{"orvane":"subscribed"},{"orvane":"ready"},{"orvane":"info","currentTime":42,"muted":false}])"},
          Case{
              "vimeo",
              R"([{"method":"addEventListener","value":"seeked"},{"method":"setCurrentTime","value":7},{"method":"eval","value":1}])",
              R"([{"event":"ready"},{"event":"seeked","data":{"seconds":7}}])"},
      }) {
    // The wrapper page as the origin serves it, with the stand-in in place of the provider's player.
    std::string page = "<!doctype html><iframe id=\"orvane-player\" src=\"" + player.url("/player.html") +
                       "\"></iframe><div id=\"orvane-relay\" hidden data-player-origin=\"" + origin +
                       "\" data-app-origins=\"" + media::embed::app_origins() + "\" data-protocol=\"" + c.protocol +
                       "\"></div><script>" + media::embed::relay_script() + "</script>";
    player.page("/wrapper.html", page);
    // Must come before the iframe is created, since the interface page's policy decides at load
    // time which frames are admitted.
    app_->allow_frame_source(origin + "/");
    // Only messages from this case's frame are collected. Sending waits for the load event, when
    // the wrapper's script is listening, and the pauses let each reply arrive before the next
    // message goes out, which keeps the expected order stable.
    auto got = page_eval(app_->webview("main"),
                         "const got = []; const f = document.createElement('iframe');"
                         "addEventListener('message', (e) => { if (e.source === f.contentWindow) got.push(e.data); });"
                         "f.src = " +
                             base::json::dump(Json(player.url("/wrapper.html"))) +
                             "; document.body.appendChild(f);"
                             "await new Promise((r) => f.onload = r);"
                             "for (const m of " +
                             c.send +
                             ") { f.contentWindow.postMessage(m, '*'); await new Promise((r) => setTimeout(r, 300)); }"
                             "await new Promise((r) => setTimeout(r, 600)); f.remove(); return JSON.stringify(got);");
    EXPECT_EQ(got, c.want) << c.protocol;
  }
}

// Last: the application has no main window after it.
TEST_F(Pip, ClosingTheMainWindowClosesThePipAndSettlesOwnership) {
  ASSERT_TRUE(open_pip());
  // Main owns playback and pip's claim stays pending, since main does not yield. Closing main must
  // therefore settle an open handover as well as the windows.
  EXPECT_EQ(call("main", "playback_claim", R"({"surface":"main"})"), R"({"ok":true,"value":{"status":"granted"}})");
  // The generation depends on the claims made before in this process.
  EXPECT_EQ(call("pip", "playback_claim", R"({"surface":"pip"})")
                .rfind(R"({"ok":true,"value":{"status":"awaiting_yield","from":"main",)", 0),
            0u);
  // Destroys the widget directly instead of going through a media command, so the cleanup has to
  // follow from the window's destruction.
  gtk_widget_destroy(GTK_WIDGET(app_->window("main")));
  // The waiting claim is granted to pip, then pip closes with main and main is promoted with no window to tell.
  ASSERT_TRUE(spin_until([] { return app_->window("pip") == nullptr; }));
  EXPECT_EQ(media::pip_state()->owner().value(), media::PlaybackOwner::Main);
}

}  // namespace
