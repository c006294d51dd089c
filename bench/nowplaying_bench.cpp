// Page pause (and play) to the now-playing change in the core: the probe's
// debounce, its report through the streaming channel, the intake and the hub,
// over https pages in the real engine. A plain timing program; run it under
// Xvfb. Prints the median and p95 in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gui_testing/gui_testing.h"
#include "harness.h"
#include "streaming/media_commands.h"

namespace {

constexpr const char* kPage = R"(<!doctype html><title>Bench - Service</title><video id=v width=320 height=180></video>
<script>const c=document.createElement('canvas');c.width=64;c.height=36;const g=c.getContext('2d');
setInterval(()=>{g.fillRect(0,0,64,36)},40);document.getElementById('v').srcObject=c.captureStream(25);</script>)";

bool playing() {
  auto np = streaming::current();
  return np.is_object() && np["playing"] == true;
}

// Milliseconds from evaluating `script` in the page until the hub shows `want`.
double measure(WebKitWebView* view, const char* script, bool want) {
  auto t0 = std::chrono::steady_clock::now();
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  while (playing() != want) g_main_context_iteration(nullptr, FALSE);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  streaming_harness::World world;
  auto started = streaming_harness::start(world, [](httplib::SSLServer& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto r = streaming_harness::run(world, "streaming_app_mount",
                                  {{"serviceId", "harness"}, {"x", 0}, {"y", 0}, {"w", 480}, {"h", 300}});
  WebKitWebView* view = world.app->webview(streaming_harness::kLabel);
  if (!r || !view || !gui_testing::spin_until([&] { return !webkit_web_view_is_loading(view); })) {
    std::fprintf(stderr, "the surface did not load\n");
    return 1;
  }
  const char* play = "document.getElementById('v').play()";
  const char* pause = "document.getElementById('v').pause()";
  measure(view, play, true);
  std::vector<double> paused, played;
  for (int i = 0; i < 40; ++i) {
    gui_testing::spin_for(std::chrono::milliseconds(300));
    paused.push_back(measure(view, pause, false));
    gui_testing::spin_for(std::chrono::milliseconds(300));
    played.push_back(measure(view, play, true));
  }
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f ms, p95 %.1f ms (%zu runs)\n", what, v[v.size() / 2], v[v.size() * 95 / 100],
                v.size());
  };
  report("page pause -> now-playing", paused);
  report("page play -> now-playing", played);
  streaming_harness::stop(world);
  return 0;
}
