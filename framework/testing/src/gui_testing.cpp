/*
 * Drives GTK and WebKit from a test's own thread by running the main loop until a condition holds.
 * spin_until is the base: page_eval, new_view, close_view and load start something and then spin
 * until its callback or state change arrives. FixtureServer works apart from that loop, with an
 * accept thread and a pool of workers, so it can answer while the test spins. Its route table is
 * shared between the test and those workers under a mutex.
 */
#include "gui_testing/gui_testing.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace gui_testing {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the deadline, so it is evaluated at least once and wins when
    // both are met.
    if (std::chrono::steady_clock::now() >= end) return false;
    // The iteration does not block, because a blocking one could sleep past the deadline with no
    // event to wake it. The short sleep keeps an idle loop from using a whole core.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void spin_for(std::chrono::milliseconds t) {
  auto end = std::chrono::steady_clock::now() + t;
  // The extra second puts the limit behind the condition: for 50 ms the limit is 1050 ms, so the
  // condition normally ends the wait.
  spin_until([&] { return std::chrono::steady_clock::now() >= end; }, t + 1s);
}

std::string page_eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit) {
  // Shared with the callback, which may come after a time-out.
  struct State {
    bool done = false;
    std::string out;
  };
  // The callback gets its own heap-held reference through the C pointer, and `mine` keeps another
  // here. Whichever side finishes last frees the state.
  auto* st = new std::shared_ptr<State>(std::make_shared<State>());
  std::shared_ptr<State> mine = *st;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // Takes the heap pointer back so that this reference is released however the callback
        // goes.
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
        State& s = **held;
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          char* t = jsc_value_to_string(v);
          s.out = t ? t : "";
          g_free(t);
          g_object_unref(v);
        } else {
          s.out = std::string("error: ") + (err && err->message ? err->message : "?");
        }
        if (err) g_error_free(err);
        s.done = true;
      },
      st);
  // After a time-out the script is not cancelled; a late answer is written to the shared state and
  // dropped.
  if (!spin_until([&] { return mine->done; }, limit)) return "error: no answer";
  return mine->out;
}

WebKitWebView* new_view(int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the manager, so the one from its creation is given up
  // here.
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Waits for a mapped view with a real width, since an unallocated widget reports a width of 1.
  // After 5 s the view is returned regardless.
  spin_until(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) && gtk_widget_get_allocated_width(GTK_WIDGET(view)) > 1; },
      5s);
  return view;
}

void close_view(WebKitWebView* view) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  // Gives GTK and WebKit time to handle the events that the destruction queued.
  spin_for(50ms);
}

bool load(WebKitWebView* view, const std::string& url, std::chrono::milliseconds limit) {
  bool finished = false;
  // Connected before the load starts so the finish cannot be missed. WebKit also signals finished
  // after a failed load, so true does not prove that the page arrived.
  gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                               }),
                               &finished);
  webkit_web_view_load_uri(view, url.c_str());
  spin_until([&] { return finished; }, limit);
  // The handler writes to a local variable, so it has to be gone before this function returns,
  // above all after a time-out.
  g_signal_handler_disconnect(view, id);
  return finished;
}

struct FixtureServer::State {
  httplib::Server http;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Handler> routes;
  Handler fallback;
  // Runs on a pool thread. The handler is copied under the lock and called outside it, so a slow
  // one does not hold up other requests and a handler may itself change routes.
  void answer(const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      auto it = routes.find(req.path);
      h = it != routes.end() ? it->second : fallback;
    }
    if (h) return h(req, res);
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
};

FixtureServer::FixtureServer() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  auto answer = [s](const httplib::Request& req, httplib::Response& res) { s->answer(req, res); };
  s->http.Get(".*", answer);
  s->http.Post(".*", answer);
  s->http.Put(".*", answer);
  s->http.Delete(".*", answer);
  // Enough threads that requests held open by a test (slow bodies) never
  // starve the others.
  s->http.new_task_queue = [] { return new httplib::ThreadPool(24); };
  // Binding comes before the thread starts, so the port is known and set once the constructor
  // returns.
  port_ = s->http.bind_to_any_port("127.0.0.1");
  s->thread = std::thread([s] { s->http.listen_after_bind(); });
  // stop() before the loop runs would be lost and the join would wait forever.
  while (!s->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureServer::~FixtureServer() {
  stop();
}

// Can be called again, as the destructor does after an explicit stop: the join is skipped once the
// thread has been joined. Joining before State is freed matters because the thread uses it.
void FixtureServer::stop() {
  state_->http.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

void FixtureServer::page(const std::string& path, const std::string& html) {
  serve(path, Response{html});
}

void FixtureServer::serve(const std::string& path, Response r) {
  // The response is stored by value and reused for each request. Its delay sleeps on the pool
  // thread serving that request, not on the test's main loop.
  handle(path, [r = std::move(r)](const httplib::Request&, httplib::Response& res) {
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    res.set_content(r.body, r.type);
  });
}

void FixtureServer::handle(const std::string& path, Handler h) {
  // Requests read the same map from pool threads. A route set twice keeps the later handler, while
  // a request already being answered finishes with its own copy.
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(h);
}

void FixtureServer::fallback(Handler h) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(h);
}

std::string FixtureServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace gui_testing
