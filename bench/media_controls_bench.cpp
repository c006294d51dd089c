// How fast the media controls answer in the real engine, over https pages with
// an audible WebM: surface B starting audible playback until surface A is
// silent, a now-playing control until the page's player obeys, and the mini
// player's enter and exit (the command's answer, and the page's compact look).
// A plain timing program; run it under Xvfb (needs 127.0.0.1:443). Prints the
// median and p95 in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui_testing/gui_testing.h"
#include "harness.h"
#include "streaming/media_commands.h"

namespace {

using base::json::Json;
using gui_testing::page_eval;

// Each page notes, in epoch milliseconds, when its player last paused and when
// its compact look last came or went.
constexpr const char* kPage = R"(<!doctype html><title>Loop - Service</title>
<video id=v src=/clip.webm loop width=320 height=180></video><script>
window.marks = {};
document.getElementById('v').addEventListener('pause', () => { marks.pause = Date.now(); });
new MutationObserver(() => { marks.mini = Date.now(); })
  .observe(document.documentElement, {attributes: true, attributeFilter: ['data-orvane-mini']});
</script>)";

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double mark(WebKitWebView* view, const char* name) {
  const std::string text = page_eval(view, std::string("return String(window.marks.") + name + " || 0)");
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') {
    std::fprintf(stderr, "the page's %s mark is not a number: %s\n", name, text.c_str());
    std::exit(1);
  }
  return v;
}

void clear_marks(WebKitWebView* view) {
  page_eval(view, "window.marks = {}; return 1");
}

void play(WebKitWebView* view) {
  page_eval(view, "document.getElementById('v').play(); return 1");
  gui_testing::spin_until([&] { return webkit_web_view_is_playing_audio(view); });
}

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%s: median %.1f ms, p95 %.1f ms (%zu runs)\n", what, v[v.size() / 2], v[v.size() * 95 / 100], v.size());
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  streaming_harness::World world;
  std::string clip;
  auto started = streaming_harness::start(world, [&clip](httplib::SSLServer& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    s.Get("/clip.webm",
          [&clip](const httplib::Request&, httplib::Response& res) { res.set_content(clip, "video/webm"); });
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto made = streaming_harness::make_clip(world);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  clip = std::move(*made);
  auto mounted = streaming_harness::run(world, "streaming_app_mount",
                                        Json{{"serviceId", "harness"}, {"x", 0}, {"y", 0}, {"w", 480}, {"h", 300}});
  auto opened = streaming_harness::run(world, "streaming_app_open", Json{{"serviceId", "harness"}});
  WebKitWebView* a = world.app->webview(streaming_harness::kLabel);
  WebKitWebView* b = world.app->webview("orvane-app-harness");
  auto idle = [](WebKitWebView* v) { return v && !webkit_web_view_is_loading(v); };
  if (!mounted || !opened || !gui_testing::spin_until([&] { return idle(a) && idle(b); })) {
    std::fprintf(stderr, "the surfaces did not load\n");
    return 1;
  }
  constexpr int kRuns = 30;

  // B starts audibly while A plays: until A's player pauses, and until the engine hears A no more.
  std::vector<double> silenced_page, silenced_audio;
  for (int i = 0; i < kRuns; ++i) {
    play(a);
    gui_testing::spin_for(std::chrono::milliseconds(300));
    clear_marks(a);
    const double t0 = now_ms();
    webkit_web_view_evaluate_javascript(b, "document.getElementById('v').play()", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    while (webkit_web_view_is_playing_audio(a)) g_main_context_iteration(nullptr, FALSE);
    silenced_audio.push_back(now_ms() - t0);
    gui_testing::spin_until([&] { return mark(a, "pause") > 0; });
    silenced_page.push_back(mark(a, "pause") - t0);
    page_eval(b, "document.getElementById('v').pause(); return 1");
    gui_testing::spin_for(std::chrono::milliseconds(300));
  }

  // A control from the interface until the page's player pauses.
  std::vector<double> control;
  for (int i = 0; i < kRuns; ++i) {
    play(a);
    gui_testing::spin_for(std::chrono::milliseconds(300));
    clear_marks(a);
    const double t0 = now_ms();
    streaming_harness::run(world, "streaming_media_control", Json{{"serviceId", "harness"}, {"action", "pause"}});
    gui_testing::spin_until([&] { return mark(a, "pause") > 0; });
    control.push_back(mark(a, "pause") - t0);
  }

  // The mini player: the command's answer, and the page's compact look after the call.
  std::vector<double> enter, exit, enter_look, exit_look;
  play(a);
  auto timed = [&](const char* name, Json args, std::vector<double>& answered, std::vector<double>& look) {
    clear_marks(a);
    const double t0 = now_ms();
    streaming_harness::run(world, name, std::move(args));
    answered.push_back(now_ms() - t0);
    gui_testing::spin_until([&] { return mark(a, "mini") > 0; });
    look.push_back(mark(a, "mini") - t0);
  };
  for (int i = 0; i < kRuns; ++i) {
    timed("streaming_media_mini_enter", Json{{"serviceId", "harness"}, {"x", 20}, {"y", 20}, {"w", 160}, {"h", 90}},
          enter, enter_look);
    gui_testing::spin_for(std::chrono::milliseconds(100));
    timed("streaming_media_mini_exit", Json{{"serviceId", "harness"}}, exit, exit_look);
    gui_testing::spin_for(std::chrono::milliseconds(100));
  }
  const bool still_playing = webkit_web_view_is_playing_audio(a);

  report("B starts audibly -> A's player paused", silenced_page);
  report("B starts audibly -> A no longer audible (engine)", silenced_audio);
  report("control pause -> page paused", control);
  report("mini enter answered", enter);
  report("mini enter -> compact look", enter_look);
  report("mini exit answered", exit);
  report("mini exit -> normal look", exit_look);
  std::printf("A played on through every mini enter and exit: %s\n", still_playing ? "yes" : "no");
  streaming_harness::stop(world);
  return 0;
}
