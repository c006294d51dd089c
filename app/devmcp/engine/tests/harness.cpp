/*
 * Holds the GTK setup, the fixture server and the view helpers that the GUI tests share. A test
 * registers pages, opens a view and loads them, and js() then sends a script through run(), which
 * spins the GTK loop until the answer is in.
 */
#include "harness.h"

#include <httplib.h>

namespace engine_test {

Harness& Harness::get() {
  // Never deleted, so GTK is initialised once and the server lasts as long as the process.
  static Harness* h = new Harness();
  return *h;
}

Harness::Harness() {
  gtk_init(nullptr, nullptr);
  base::set_main_thread();
  // Unknown pages answer a 404 whose body holds a secret to redact; posts echo their size.
  server_.fallback([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
      res.set_content("{\"echo\":" + std::to_string(req.body.size()) + "}", "application/json");
      return;
    }
    res.status = 404;
    res.set_content("{\"error\":\"not found\",\"password\":\"hunter2\"}", "application/json");
  });
}

void Harness::page(const std::string& path, const std::string& html) {
  server_.page(path, html);
}

void Harness::serve(const std::string& path, Response r) {
  server_.serve(path, std::move(r));
}

std::string Harness::url(const std::string& path) const {
  return server_.url(path);
}

WebKitWebView* Harness::new_view(int width, int height) {
  return gui_testing::new_view(width, height);
}

void Harness::close(WebKitWebView* view) {
  gui_testing::close_view(view);
}

bool Harness::load(WebKitWebView* view, const std::string& path_or_url) {
  // Only a leading slash marks a fixture path; other text is loaded as it stands.
  return gui_testing::load(view, path_or_url.rfind("/", 0) == 0 ? url(path_or_url) : path_or_url);
}

std::string Harness::js(WebKitWebView* view, const std::string& body, engine::World world) {
  auto r = run(engine::call_js(engine::View::of(view), body, {}, world, 10s));
  if (!r) return "error: " + r.error();
  // A script that ran but gave no string yields "none", so a page answering that very word looks
  // the same.
  return r->value_or("none");
}

}  // namespace engine_test
