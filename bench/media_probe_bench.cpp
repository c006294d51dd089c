// The media probe's merge and key work (what each flush runs) on a page of
// 5,000 elements with a playing video, in the real engine. A plain timing
// program; run it under Xvfb. Prints the median and p95 per flush (over batches of 50) in milliseconds.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "gui_testing/gui_testing.h"
#include "streaming/probe.h"

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebView* view = gui_testing::new_view(1024, 768);
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  std::string probe(streaming::probe_text());
  WebKitUserScript* s = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
  gui_testing::FixtureServer server;
  std::string page = "<!doctype html><title>bench</title><video id=v width=640 height=360></video>";
  for (int i = 0; i < 4999; ++i) page += "<div class=row><span>item " + std::to_string(i) + "</span></div>";
  page +=
      "<script>const c=document.createElement('canvas');c.width=64;c.height=36;"
      "const g=c.getContext('2d');setInterval(()=>{g.fillRect(0,0,64,36)},40);"
      "document.getElementById('v').srcObject=c.captureStream(25);</script>";
  server.page("/", page);
  if (!gui_testing::load(view, server.url("/"))) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  gui_testing::page_eval(view, "document.getElementById('v').play(); return 1");
  gui_testing::spin_until([&] {
    return gui_testing::page_eval(view, "return String(window.__orvaneMedia.debug().state?.playing)") == "true";
  });
  std::string r = gui_testing::page_eval(view, R"(
    const m = window.__orvaneMedia, t = [];
    for (let i = 0; i < 20; i++) m.debug();
    // Batches of 50, since the page clock is coarse.
    for (let b = 0; b < 40; b++) {
      const a = performance.now();
      for (let i = 0; i < 50; i++) JSON.stringify(m.debug().state);
      t.push((performance.now() - a) / 50);
    }
    t.sort((a, b) => a - b);
    return t[20].toFixed(4) + ' ' + t[38].toFixed(4);)");
  std::printf("media probe flush, 5,000 elements, playing video: median and p95 ms: %s\n", r.c_str());
  return 0;
}
