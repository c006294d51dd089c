#include "harness.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

namespace engine_test {

struct Harness::Server {
  httplib::Server http;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Response> routes;
  ~Server() {
    http.stop();
    if (thread.joinable()) thread.join();
  }
};

Harness& Harness::get() {
  static Harness* h = new Harness();
  return *h;
}

Harness::Harness() : server_(std::make_unique<Server>()) {
  gtk_init(nullptr, nullptr);
  base::set_main_thread();
  auto* s = server_.get();
  s->http.Get(".*", [s](const httplib::Request& req, httplib::Response& res) {
    Response r;
    {
      std::lock_guard lock(s->mutex);
      auto it = s->routes.find(req.path);
      if (it == s->routes.end()) {
        res.status = 404;
        res.set_content("{\"error\":\"not found\",\"password\":\"hunter2\"}", "application/json");
        return;
      }
      r = it->second;
    }
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    for (auto& [k, v] : r.headers) res.set_header(k, v);
    res.set_content(r.body, r.type);
  });
  s->http.Post(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"echo\":" + std::to_string(req.body.size()) + "}", "application/json");
  });
  port_ = s->http.bind_to_any_port("127.0.0.1");
  s->thread = std::thread([s] { s->http.listen_after_bind(); });
}

void Harness::page(const std::string& path, const std::string& html) {
  serve(path, Response{html});
}

void Harness::serve(const std::string& path, Response r) {
  std::lock_guard lock(server_->mutex);
  server_->routes[path] = std::move(r);
}

std::string Harness::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

WebKitWebView* Harness::new_view(int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  spin_until(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) && gtk_widget_get_allocated_width(GTK_WIDGET(view)) > 1; },
      5s);
  return view;
}

void Harness::close(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_destroy(top);
  spin_for(50ms);
}

bool Harness::load(WebKitWebView* view, const std::string& path_or_url) {
  bool finished = false;
  gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                               }),
                               &finished);
  std::string target = path_or_url.rfind("/", 0) == 0 ? url(path_or_url) : path_or_url;
  webkit_web_view_load_uri(view, target.c_str());
  spin_until([&] { return finished; }, 20s);
  g_signal_handler_disconnect(view, id);
  return finished;
}

void Harness::spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Harness::spin_for(std::chrono::milliseconds t) {
  auto end = std::chrono::steady_clock::now() + t;
  spin_until([&] { return std::chrono::steady_clock::now() >= end; }, t + 1s);
}

std::string Harness::js(WebKitWebView* view, const std::string& body, engine::World world) {
  auto r = run(engine::call_js(engine::View::of(view), body, {}, world, 10s));
  if (!r) return "error: " + r.error();
  return r->value_or("none");
}

}  // namespace engine_test
