/*
 * Runs the application on GTK and WebKitGTK: build() prepares the web contexts, run() turns the
 * main loop and creates the configured windows from inside it, and exit() tells the loop to stop.
 * Windows and registered webviews live in maps keyed by label, and their "destroy" signals take
 * them out again. A page's call comes in as a user message, passes the access check in handle_ipc
 * and is answered through a reply that counts once; events travel the other way as scripts run in
 * listening views. Signal callbacks hold a raw App pointer, so the App must outlive its widgets
 * and contexts.
 */
#include "framework/app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/fs.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"

namespace framework {
namespace {

constexpr const char* kTarget = "orvane_desktop::framework";
// The App built last, as instance() returns it; null before build() and once that App is
// destroyed.
App* g_app = nullptr;

using base::json::Json;

// Both outcomes become valid JSON: a failure's text is dumped as a JSON string. The text alone
// cannot tell success from failure, which is why the reply message carries a separate boolean.
std::string reply_text(const Reply& r) { return r ? base::json::dump(*r) : base::json::dump(Json(r.error())); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An empty `data` selects an in-memory data manager, and `cache` then plays no part. Otherwise
// website data goes under `data`, with the cookie database in the same folder.
WebKitWebContext* context_at(const std::string& data, const std::string& cache, bool sandbox, bool keep_cookies) {
  WebKitWebsiteDataManager* mgr =
      data.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
  // Without a persistent store the engine keeps cookies in memory only.
  if (keep_cookies && !data.empty())
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(mgr),
                                                 (std::filesystem::path(data) / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  // The context keeps its own reference to the manager, so the one from its creation is dropped
  // here.
  g_object_unref(mgr);
  // WebKit wants the sandbox chosen before the context starts its first web process, so it is set
  // while the context is still unused.
  if (sandbox) webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  return ctx;
}

// When no application data folder can be found, `data` stays empty and context_at falls back to a
// context that keeps its data in memory.
WebKitWebContext* make_context(const char* name, bool sandbox, bool keep_cookies) {
  std::string data, cache;
  if (auto d = base::paths::app_data_dir()) {
    data = (*d / "webview" / name).string();
    (void)base::fs::ensure_private_dir(data);  // cookies and storage: 0700
  }
  if (const char* c = g_get_user_cache_dir()) cache = (std::filesystem::path(c) / "orvane" / name).string();
  return context_at(data, cache, sandbox, keep_cookies);
}

// A "decide-policy" handler for views that show remote pages. It tests the scheme with its colon,
// so any host under that scheme is refused, and leaves other decisions to the engine's default by
// returning FALSE.
bool refuse_asset_scheme(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  if (uri && starts_with(uri, std::string(kAssetScheme) + ":")) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

// Sends the answer and drops the reference that handle_ipc took, so it must run no more than once
// for a message. The text is rendered first because `r` may be gone by the time a posted delivery
// runs; the sending and the unref happen on the main thread.
void reply_once(WebKitUserMessage* message, const Reply& r) {
  std::string text = reply_text(r);
  gboolean ok = r.has_value();
  auto deliver = [message, text, ok] {
    webkit_user_message_send_reply(message, webkit_user_message_new("orvane-ipc-reply", g_variant_new("(bs)", ok, text.c_str())));
    g_object_unref(message);
  };
  if (base::is_main_thread()) deliver();
  else base::post_main(deliver);
}

// The kernel ends each argument with a NUL byte, so "app", NUL, "--x", NUL yields two entries. If
// the file cannot be read the list is empty, and run() then skips the restart.
std::vector<std::string> argv_of_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace

// Turns the calling frame's URL into what AccessTable::check compares. A subframe gets an empty
// URL and is not local, which matches neither local nor remote grants.
Origin origin_of(std::string_view url, bool main_frame) {
  if (!main_frame) return Origin{false, ""};  // subframes may call nothing
  // The slash is part of the prefix so that a longer host name, such as localhostx, does not pass
  // for the asset origin. The bare origin without a slash is compared separately.
  std::string origin = std::string(kAssetOrigin) + "/";
  bool local = url == kAssetOrigin || starts_with(url, origin);
  return Origin{local, std::string(url)};
}

App* App::instance() { return g_app; }

App::App(AppConfig config) : config_(std::move(config)) {}

App::~App() {
  // A later build() may have put another App here, which must stay reachable.
  if (g_app == this) g_app = nullptr;
  if (loop_) g_main_loop_unref(loop_);
}

// Must be called on the thread that will run the loop, since it marks that thread as the main one.
// `self` stays valid after the unique_ptr is handed to the caller, because the object itself does
// not move; the callbacks connected below rely on that.
base::Result<std::unique_ptr<App>> App::build(AppConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("Failed to initialize gtk backend!");
  base::set_main_thread();
  std::unique_ptr<App> app(new App(std::move(config)));
  g_app = app.get();
  App* self = app.get();
  // The pixels are tightly packed at four bytes each, so an image 32 pixels wide has rows of 128
  // bytes. With no pixels the default icon is left unset.
  if (const auto& icon = self->config_.default_window_icon; icon.rgba) {
    // Every window's icon; the pixels stay in the caller's constant storage.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // The browsing context has to come first, since the interface context borrows its data manager.
  self->browse_context_ = make_context("browsing", self->config_.sandbox, true);
  // The interface keeps a web process of its own (the only one with the IPC
  // channel) but shares the browsing context's network process: it stores
  // nothing, and one network process less is ~20 MiB.
  self->ui_context_ =
      webkit_web_context_new_with_website_data_manager(webkit_web_context_get_website_data_manager(self->browse_context_));
  if (self->config_.sandbox) webkit_web_context_set_sandbox_enabled(self->ui_context_, TRUE);
  // Extension folder and sandbox paths are settled here, before a view exists, because a web
  // process takes them over when it starts.
  if (!self->config_.web_extension_dir.empty()) {
    webkit_web_context_set_web_extensions_directory(self->ui_context_, self->config_.web_extension_dir.c_str());
    if (self->config_.sandbox)
      webkit_web_context_add_path_to_sandbox(self->ui_context_, self->config_.web_extension_dir.c_str(), TRUE);
    // The browsing context loads it too, for the remote pages' reduced channel;
    // each new web process learns the pages named so far.
    webkit_web_context_set_web_extensions_directory(self->browse_context_, self->config_.web_extension_dir.c_str());
    // A sandboxed web process sees only the paths it was given. The extension folder is added
    // read-only; without it the module could not be loaded.
    if (self->config_.sandbox)
      webkit_web_context_add_path_to_sandbox(self->browse_context_, self->config_.web_extension_dir.c_str(), TRUE);
    // This covers pages named before a web process starts. Processes that are already running hear
    // of a new page through the message open_remote_channel sends.
    g_signal_connect(self->browse_context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
                       // The "@at" in the format takes the finished array as it is and consumes
                       // its floating reference, so nothing is left to free.
                       webkit_web_context_set_web_extensions_initialization_user_data(
                           ctx, g_variant_new("(s@at)", "browsing", static_cast<App*>(data)->remote_pages_variant()));
                     }),
                     self);
  }
  // The scheme is registered on the interface context alone, so views on the browsing context have
  // no handler for it. There is no destroy notify because the context does not own `self`.
  webkit_web_context_register_uri_scheme(
      self->ui_context_, kAssetScheme,
      [](WebKitURISchemeRequest* req, gpointer data) { static_cast<App*>(data)->serve_asset(req); }, self, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(self->ui_context_);
  // Marking the scheme secure lets its pages count as a secure context. Enabling CORS lets its
  // resources be requested across origins, for which serve_asset sends the allow-origin header.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAssetScheme);

  if (self->config_.automation) {
    webkit_web_context_set_automation_allowed(self->ui_context_, TRUE);
    g_signal_connect(self->ui_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* a = static_cast<App*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, a->config_.browser_name.c_str());
                       webkit_application_info_set_version(info, 0, 2, 1);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // A session asks for a view to drive and gets the existing one labelled
                       // "main", or null if there is none. WebKit expects that view to have been
                       // built as controlled by automation, which create_window does under the
                       // same setting.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          return static_cast<App*>(d)->webview("main");
                                        }),
                                        a);
                     }),
                     self);
  }
  self->loop_ = g_main_loop_new(nullptr, FALSE);
  return app;
}

// Blocks until exit() quits the loop. On a successful restart it does not return, because execv
// replaces the process.
int App::run() {
  // A terminating signal ends the loop through the exit event like a closed window.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          // The source removes itself after its first delivery. Signals of different kinds may
          // still arrive one after another; exit() ignores the later calls.
          static_cast<App*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        this);
  // Launching from inside the loop matters: a set-up hook may call exit(), and a quit issued
  // before g_main_loop_run would be lost and leave the loop running.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<App*>(data)->launch();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  // The restart waits until the loop has ended, so the exit events have already been handled.
  if (restart_) {
    auto args = argv_of_self();
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until execv. The
    // list needs the null entry that follows.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The /proc link leads to the running executable whatever the working directory or the first
    // argument says. A given program is used as a path, since execv does not search PATH.
    std::string program = restart_program_.empty() ? "/proc/self/exe" : restart_program_;
    if (!args.empty()) ::execv(program.c_str(), argv.data());
    base::log::error(kTarget, "could not restart");
  }
  return exit_code_;
}

// A window that cannot be created is logged and the rest still go ahead, so the set-up hook must
// not assume that every configured label exists.
void App::launch() {
  for (const auto& spec : config_.windows) {
    if (auto w = create_window(spec); !w) base::log::error(kTarget, "could not create a window", {{"label", spec.label}, {"error", w.error()}});
  }
  if (config_.setup) config_.setup(*this);
  if (config_.on_event) config_.on_event(*this, RunEvent::Ready);
}

// The first call decides the exit code. From another thread the work is posted, so the call
// returns before the loop has been told to stop.
void App::exit(int code) {
  if (!base::is_main_thread()) {
    base::post_main([this, code] { exit(code); });
    return;
  }
  // The flag is raised before the handlers run, because one of them may close the last window,
  // whose "destroy" handler calls exit(0) again. That nested call then returns at once and the
  // first code stands.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // Both events run one after the other while the loop still exists; a handler has no return value
  // with which to hold the exit back.
  if (config_.on_event) {
    config_.on_event(*this, RunEvent::ExitRequested);
    config_.on_event(*this, RunEvent::Exit);
  }
  g_main_loop_quit(loop_);
}

void App::restart(std::string program) {
  if (!base::is_main_thread()) {
    base::post_main([this, program] { restart(program); });
    return;
  }
  // Recorded before exit(), for run() to read after the loop ends. If an exit is already under
  // way, the call below does nothing, yet the restart still takes place.
  restart_ = true;
  restart_program_ = std::move(program);
  exit(0);
}

GtkWindow* App::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

WebKitWebView* App::webview(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.view;
}

// Searches by pointer, as the map is keyed by label. Pop-ups are not registered and give no label,
// which is what makes handle_ipc refuse their calls.
std::optional<std::string> App::label_of(WebKitWebView* view) const {
  for (const auto& [label, e] : views_)
    if (e.view == view) return label;
  return std::nullopt;
}

std::optional<std::string> App::window_of(std::string_view label) const {
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  return it->second.window;
}

GtkBox* App::content_box(std::string_view label) const {
  auto it = boxes_.find(label);
  return it == boxes_.end() ? nullptr : it->second;
}

// An entry already stored under this label is replaced, and the new one starts out listening to no
// events. Callers that must not displace a view check for the label first.
void App::register_webview(WebKitWebView* view, std::string label, std::string window) {
  views_[label] = ViewEntry{view, std::move(window), {}};
  // A copy of the label travels with the widget and is freed with it, so a callback that receives
  // just the widget can find its entry.
  g_object_set_data_full(G_OBJECT(view), "orvane-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* a = static_cast<App*>(data);
                     const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "orvane-label"));
                     if (!l) return;
                     auto it = a->views_.find(std::string_view(l));
                     // The pointer is compared too, because the label may meanwhile belong to
                     // another view, whose entry must survive this one's end.
                     if (it != a->views_.end() && GTK_WIDGET(it->second.view) == w) a->views_.erase(it);
                   }),
                   this);
}

namespace {

// Blank "about:" pages count as part of the interface. The slash after the origin marks the end of
// the host name.
bool on_asset_origin(std::string_view uri) {
  return starts_with(uri, std::string(kAssetOrigin) + "/") || starts_with(uri, "about:");
}

// Applies the spec to a window that is not yet shown, so the window manager finds size, position
// and hints in place when it appears. The caller adds the content and decides on showing it.
GtkWidget* new_toplevel(const WindowSpec& spec) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* w = GTK_WINDOW(win);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_default_size(w, spec.width, spec.height);
  gtk_window_set_resizable(w, spec.resizable);
  gtk_window_set_decorated(w, spec.decorations);
  // One positive minimum is enough to set the hint; a side left at 0 gains no real limit.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry g{};
    g.min_width = spec.min_width;
    g.min_height = spec.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  // A position counts only when both coordinates are present. With x alone, the window is centred
  // if `centred` is set and otherwise placed by the window system.
  if (spec.x && spec.y)
    gtk_window_move(w, *spec.x, *spec.y);
  else if (spec.centred)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (spec.always_on_top) {
    gtk_window_set_keep_below(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
  }
  if (spec.all_workspaces) gtk_window_stick(w);
  if (spec.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
  }
  if (!spec.focused) gtk_window_set_focus_on_map(w, FALSE);
  return win;
}

// Destroying the window directly skips "delete-event", so its handlers see Destroyed without a
// CloseRequested. The type check is needed because GTK returns the topmost widget even when that
// is not a window.
void close_toplevel_of(WebKitWebView* v, gpointer) {
  if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

}  // namespace

// The prefixes are compared as plain text, so each one has to reach past the slash that ends its
// host.
bool App::interface_may_load(std::string_view uri) const {
  if (on_asset_origin(uri)) return true;
  for (const auto& prefix : frame_sources_)
    if (starts_with(uri, prefix)) return true;
  return false;
}

// The list is read by the policy callback without a lock, hence the main-thread rule. A prefix
// given twice is stored once.
void App::allow_frame_source(std::string prefix) {
  BASE_ASSERT_MAIN_THREAD();
  if (std::find(frame_sources_.begin(), frame_sources_.end(), prefix) == frame_sources_.end())
    frame_sources_.push_back(std::move(prefix));
}

// Calls the window's handlers in the order they were added. Without a label or hooks, as after the
// window's "destroy" handler has run, the event is dropped silently.
void App::window_event(GtkWidget* win, const WindowEvent& e) {
  const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(win), "orvane-label"));
  auto it = l ? window_hooks_.find(std::string_view(l)) : window_hooks_.end();
  if (it == window_hooks_.end()) return;
  auto handlers = it->second.handlers;  // a handler may add hooks or close windows
  for (const auto& h : handlers) h(e);
}

// Enters the window under its label in three maps and connects the signals that report its events.
// The "destroy" handler below removes the three entries together, so a label is free again once
// its window is gone.
void App::wire_window(GtkWidget* win, GtkWidget* box, const WindowSpec& spec) {
  windows_[spec.label] = GTK_WINDOW(win);
  boxes_[spec.label] = GTK_BOX(box);
  window_hooks_[spec.label] = WindowHooks{};
  g_object_set_data_full(G_OBJECT(win), "orvane-label", g_strdup(spec.label.c_str()), g_free);
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<App*>(data)->window_event(w, WindowEvent{WindowEventKind::CloseRequested});
                     // FALSE lets GTK go on to destroy the window. CloseRequested is thus a notice
                     // and its handlers cannot keep the window open.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(
      win, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* ev, gpointer data) -> gboolean {
        auto* a = static_cast<App*>(data);
        const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "orvane-label"));
        auto it = l ? a->window_hooks_.find(std::string_view(l)) : a->window_hooks_.end();
        if (it == a->window_hooks_.end()) return FALSE;
        int x = 0;
        int y = 0;
        // GTK's own query allows for the window frame, giving the outer position, while width and
        // height come from the notice and describe the content.
        gtk_window_get_position(GTK_WINDOW(w), &x, &y);
        auto events = it->second.tracker.configure(x, y, ev->width, ev->height, gtk_widget_get_scale_factor(w));
        // `it` is not touched from here on: a handler may destroy the window and erase its hooks,
        // so window_event looks them up afresh for each event.
        for (const auto& e : events) a->window_event(w, e);
        return FALSE;
      }),
      this);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* a = static_cast<App*>(data);
                     const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "orvane-label"));
                     if (l) {
                       std::string label(l);
                       a->windows_.erase(label);
                       a->boxes_.erase(label);
                       auto it = a->window_hooks_.find(label);
                       if (it != a->window_hooks_.end()) {
                         // The handlers are moved out and the entry erased before they run, so a
                         // handler finds the label unknown and may even create a new window under
                         // it.
                         auto handlers = std::move(it->second.handlers);
                         a->window_hooks_.erase(it);
                         for (const auto& h : handlers) h(WindowEvent{WindowEventKind::Destroyed});
                       }
                     }
                     // Comes after the Destroyed handlers, so one that opens another window keeps
                     // the application going. Pop-ups are not in this map and do not count as open
                     // windows.
                     if (a->windows_.empty()) a->exit(0);
                   }),
                   this);
}

// Builds an interface window: one webview on the interface context, filling the window and sharing
// its label. A taken window label is refused before anything is built.
base::Result<GtkWindow*> App::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return base::fail(fmt::format("a window labelled {} already exists", spec.label));
  GtkWidget* win = new_toplevel(spec);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(win), box);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ui_context_, "user-content-manager", ucm,
                                   "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // The interface is a flat document: drawn without the GPU compositor its
  // web process holds about half the memory, and it paints no slower.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The variable's presence is what counts; even an empty value turns both settings on.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("ORVANE_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("ORVANE_DEVTOOLS") != nullptr);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  // Removing the view as a drop target keeps dragged files from reaching the engine.
  if (!spec.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));

  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* m, gpointer data) -> gboolean {
                     // Messages under other names are left unhandled. handle_ipc takes its own
                     // reference to a message it accepts, so the answer may come after this
                     // callback has returned.
                     if (g_strcmp0(webkit_user_message_get_name(m), "orvane-ipc") != 0) return FALSE;
                     static_cast<App*>(data)->handle_ipc(v, m);
                     return TRUE;
                   }),
                   this);
  // The interface stays on the asset origin; subframes may also load the
  // allowed frame sources, and anything else opens nowhere. A navigation
  // cannot tell its frame, so the main frame is held at its response.
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        // The interface opens no new windows: the request is dropped here and TRUE keeps the
        // default handling from running.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(d);
          return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
          auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
          // Subframe responses pass, as their navigation was already checked below. A main frame
          // sent to an allowed frame source also passes that check, but arrives here with a URI
          // off the asset origin and is refused.
          if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
          const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
          if (uri && on_asset_origin(uri)) return FALSE;
          base::log::warn(kTarget, "interface view: refused a page off the asset origin", {{"uri", uri ? uri : ""}});
          webkit_policy_decision_ignore(d);
          return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        if (uri && static_cast<App*>(data)->interface_may_load(uri)) return FALSE;
        webkit_policy_decision_ignore(d);
        return TRUE;
      }),
      this);
  g_signal_connect(view, "close", G_CALLBACK(close_toplevel_of), nullptr);

  // Window and view are registered before the load is requested, so a call from the page finds its
  // label and window.
  wire_window(win, box, spec);
  register_webview(view, spec.label, spec.label);

  // A content of "index.html" is joined to the asset origin with a slash, while text containing
  // "://" is used unchanged.
  std::string url =
      spec.content.find("://") != std::string::npos ? spec.content : fmt::format("{}/{}", kAssetOrigin, spec.content);
  webkit_web_view_load_uri(view, url.c_str());
  // With `visible` off, the page loads all the same, and show_window can bring it up later.
  if (spec.visible) gtk_widget_show_all(win);
  return GTK_WINDOW(win);
}

// Builds a window for a remote page. The view is registered under the window's label, so that
// label must be free among the webviews too, or an existing child view's entry would be replaced.
base::Result<GtkWindow*> App::create_app_window(const WindowSpec& spec, const ChildWebviewOptions& options) {
  if (windows_.count(spec.label)) return base::fail(fmt::format("a window labelled {} already exists", spec.label));
  if (views_.count(spec.label)) return base::fail(fmt::format("a webview labelled {} already exists", spec.label));
  GtkWidget* win = new_toplevel(spec);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            options.context ? options.context : browse_context_, "user-content-manager",
                                            ucm, "is-ephemeral", options.ephemeral ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  // An empty agent leaves the view's settings as the engine made them.
  if (!options.user_agent.empty())
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), options.user_agent.c_str());
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_asset_scheme), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(close_toplevel_of), nullptr);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  if (!spec.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
  wire_window(win, box, spec);
  register_webview(view, spec.label, spec.label);
  // Empty content leaves the view unloaded, which gives the caller time to open a remote channel
  // before the first load.
  if (!spec.content.empty()) webkit_web_view_load_uri(view, spec.content.c_str());
  if (spec.visible) gtk_widget_show_all(win);
  return GTK_WINDOW(win);
}

namespace {
std::string no_window(std::string_view label) {
  return fmt::format("no window labelled {}", label);
}
}  // namespace

base::Result<void> App::show_window(std::string_view label) {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  // Shows the children as well: in a window created hidden, neither the box nor the webview has
  // been shown yet.
  gtk_widget_show_all(GTK_WIDGET(w));
  return {};
}

base::Result<void> App::unminimize_window(std::string_view label) {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  gtk_window_deiconify(w);
  return {};
}

base::Result<void> App::focus_window(std::string_view label) {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  gtk_window_present(w);
  return {};
}

base::Result<void> App::close_window(std::string_view label) {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  // Goes through the "delete-event" handler, unlike gtk_widget_destroy, so CloseRequested is
  // reported before Destroyed.
  gtk_window_close(w);
  return {};
}

base::Result<double> App::scale_factor(std::string_view label) const {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  return double(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

// GTK reports logical pixels, so 800 by 600 at a scale factor of 2 is returned as 1600 by 1200.
// set_inner_size takes logical values, so a size read here must be divided by the scale before it
// is set again.
base::Result<std::pair<double, double>> App::inner_size(std::string_view label) const {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  double s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return std::pair{width * s, height * s};
}

base::Result<std::pair<double, double>> App::outer_position(std::string_view label) const {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  double s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return std::pair{x * s, y * s};
}

base::Result<void> App::set_inner_size(std::string_view label, double width, double height) {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  // Rounds to whole pixels and keeps both sides at 1 or more, since GTK accepts no smaller size:
  // 799.6 becomes 800, and 0.3 rounds to 0 and is raised to 1.
  gtk_window_resize(w, std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))));
  return {};
}

base::Result<void> App::set_position(std::string_view label, double x, double y) {
  GtkWindow* w = window(label);
  if (!w) return base::fail(no_window(label));
  // Not clamped, because a monitor left of or above the origin has negative coordinates.
  gtk_window_move(w, int(std::lround(x)), int(std::lround(y)));
  return {};
}

// The handler lasts as long as the window. If added while an event is being delivered, it first
// runs at the next one, because window_event works on a copy of the list.
base::Result<void> App::on_window_event(std::string_view label, WindowEventHandler handler) {
  auto it = window_hooks_.find(label);
  if (it == window_hooks_.end()) return base::fail(no_window(label));
  it->second.handlers.push_back(std::move(handler));
  return {};
}

std::vector<Monitor> App::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    double s = gdk_monitor_get_scale_factor(m);
    // GDK gives logical geometry, which is scaled up here: a monitor at x 1920 with scale 2 is
    // listed at 3840. logical_rect divides by the same factor and gets 1920 back.
    out.push_back(Monitor{g.x * s, g.y * s, g.width * s, g.height * s, s});
  }
  return out;
}

base::Result<WebKitWebView*> App::create_child_webview(std::string_view window_label, std::string_view label,
                                                       std::string_view url, WebKitWebContext* context) {
  ChildWebviewOptions options;
  options.context = context;
  return create_child_webview(window_label, label, url, options);
}

// Adds a webview to an existing window. The window must be known and the label unused, both
// checked before a widget is made, so a failure leaves nothing behind.
base::Result<WebKitWebView*> App::create_child_webview(std::string_view window_label, std::string_view label,
                                                       std::string_view url, const ChildWebviewOptions& options) {
  GtkBox* box = content_box(window_label);
  if (!box) return base::fail(fmt::format("no window labelled {}", window_label));
  if (views_.count(label)) return base::fail(fmt::format("a webview labelled {} already exists", label));
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // A related view takes its context and session from the opener, so `options.context` and
  // `options.ephemeral` have no effect in that case.
  auto* view = options.related
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related,
                                                  "user-content-manager", ucm, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(
                         WEBKIT_TYPE_WEB_VIEW, "web-context", options.context ? options.context : browse_context_,
                         "user-content-manager", ucm, "is-ephemeral", options.ephemeral ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  if (!options.user_agent.empty())
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), options.user_agent.c_str());
  // Child webviews never show the interface's own scheme.
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_asset_scheme), nullptr);
  // Packed without expanding, so the view gets the size it requests instead of a share of the free
  // space, which stays with the interface view.
  gtk_box_pack_start(box, GTK_WIDGET(view), FALSE, FALSE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  register_webview(view, std::string(label), std::string(window_label));
  if (!url.empty()) webkit_web_view_load_uri(view, std::string(url).c_str());
  return view;
}

// Lists the page ids without their commands; the commands stay in this process, where handle_ipc
// enforces them. The explicit array type keeps the value well-formed when the map is empty. The
// result is floating, for the caller's message to consume.
GVariant* App::remote_pages_variant() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("at"));
  for (const auto& [id, command] : remote_pages_) g_variant_builder_add(&b, "t", id);
  return g_variant_builder_end(&b);
}

void App::open_remote_channel(WebKitWebView* view, std::string command) {
  BASE_ASSERT_MAIN_THREAD();
  // The extension and its page list are set up for this context, so a view on another context is
  // left without a channel, and no error is reported.
  if (webkit_web_view_get_context(view) != browse_context_) return;
  const guint64 id = webkit_web_view_get_page_id(view);
  // A page that already has a channel keeps its first command. Returning here also prevents a
  // second signal connection, which would hand the same message to handle_ipc twice.
  if (!remote_pages_.emplace(id, std::move(command)).second) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("at"));
  g_variant_builder_add(&b, "t", id);
  // Sent before the view's first load, on the same connection as that load.
  webkit_web_context_send_message_to_all_extensions(
      browse_context_, webkit_user_message_new("orvane-remote-pages", g_variant_builder_end(&b)));
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* m, gpointer data) -> gboolean {
                     if (g_strcmp0(webkit_user_message_get_name(m), "orvane-ipc") != 0) return FALSE;
                     static_cast<App*>(data)->handle_ipc(v, m);
                     return TRUE;
                   }),
                   this);
}

// The window stays hidden until the engine has worked out the properties the page asked for. Since
// the view has no label, IPC calls and events by label do not reach it.
WebKitWebView* App::create_popup(WebKitWebView* opener) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_asset_scheme), nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     WebKitWindowProperties* props = webkit_web_view_get_window_properties(v);
                     GdkRectangle g{};
                     webkit_window_properties_get_geometry(props, &g);
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     // A page that asked for no usable size keeps the 800 by 600 default.
                     if (g.width > 0 && g.height > 0) gtk_window_resize(GTK_WINDOW(top), g.width, g.height);
                     gtk_widget_show_all(top);
                   }),
                   nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                   }),
                   nullptr);
  return view;
}

// An empty data folder gives a context that keeps everything in memory, cookies included, although
// cookie storage is requested here.
WebKitWebContext* App::new_browsing_context(const std::string& data_dir, const std::string& cache_dir) const {
  return context_at(data_dir, cache_dir, config_.sandbox, true);
}

std::vector<std::string> App::webview_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, e] : views_) out.push_back(label);
  return out;
}

void App::close_webview(std::string_view label) {
  // The view's "destroy" handler removes its entry. An unknown label is ignored, and the window
  // that held the view stays open.
  if (WebKitWebView* v = webview(label)) gtk_widget_destroy(GTK_WIDGET(v));
}

// Answers a request from the asset source. An empty path and "/" both mean "/index.html"; other
// keys keep their leading slash, as in "/app.js".
void App::serve_asset(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string key = p && *p ? p : "/";
  if (key == "/") key = "/index.html";
  std::optional<std::string> data;
  // A request for another host under the scheme fails the prefix test and ends in the same
  // not-found error as a missing asset.
  if (starts_with(uri, std::string(kAssetOrigin) + "/") && config_.assets.get) data = config_.assets.get(key);
  if (!data) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string_view type = config_.assets.media_type ? config_.assets.media_type(key) : "application/octet-stream";
  // Copies the data, because WebKit may go on reading the stream after `data` has gone out of
  // scope.
  GBytes* bytes = g_bytes_new(data->data(), data->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(data->size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAssetOrigin);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // A prefix test, so a type with a charset behind it still counts as a document. Other assets are
  // sent without a policy header.
  if (starts_with(type, "text/html")) {
    std::string policy = config_.assets.document_policy;
    if (config_.assets.script_hashes) {
      auto hashes = config_.assets.script_hashes(key);
      std::string extra;
      for (const auto& h : hashes) extra += " " + h;
      // The hashes go at the end of the script-src directive. With hash H, "script-src 'self';
      // img-src *" becomes "script-src 'self' H; img-src *". If no semicolon follows they go at
      // the end of the policy, and without such a directive they are left out.
      if (auto pos = policy.find("script-src "); pos != std::string::npos) {
        auto end = policy.find(';', pos);
        policy.insert(end == std::string::npos ? policy.size() : end, extra);
      }
    }
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  // After the headers: WebKit takes the media type from here, not from the header list.
  webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, resp);
  // The request and the response hold what they still need, so the local references are released
  // here.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Takes one call through its checks in a fixed order: message shape, remote-channel limits,
// access, payload syntax, then routing. The extra reference keeps the message alive for a reply
// that may come much later; reply_once releases it.
void App::handle_ipc(WebKitWebView* view, WebKitUserMessage* message) {
  g_object_ref(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sssb)"))) {
    reply_once(message, base::fail(std::string("malformed IPC message")));
    return;
  }
  const char *cmd = nullptr, *payload = nullptr, *uri = nullptr;
  gboolean main_frame = FALSE;
  // The strings are borrowed from the message's parameters and not copied. Name and URL are copied
  // into `call`, which may outlive this function.
  g_variant_get(params, "(&s&s&sb)", &cmd, &payload, &uri, &main_frame);
  auto label = label_of(view);
  Call call;
  call.name = cmd;
  // Label and window are looked up from the receiving view, since the message has no field for
  // them. A view without a label leaves both empty and is refused below.
  call.caller.webview = label.value_or("");
  call.caller.window = label ? window_of(*label).value_or("") : "";
  call.caller.url = uri;
  // A remote page's reduced channel: one command, small payloads, nothing else routed.
  if (auto remote = remote_pages_.find(webkit_web_view_get_page_id(view));
      remote != remote_pages_.end() && webkit_web_view_get_context(view) != ui_context_) {
    // Tested before the access table, so a remote page cannot reach a second command even if a
    // grant would allow it.
    if (call.name != remote->second) {
      reply_once(message, base::fail(refused_text(call.name)));
      return;
    }
    // Counts bytes: a payload of 1048576 still passes, one byte more is refused.
    if (std::strlen(payload) > kRemoteChannelPayloadLimit) {
      reply_once(message, base::fail(fmt::format("IPC payload for command {} is larger than 1 MiB", call.name)));
      return;
    }
  }
  Origin origin = origin_of(uri, main_frame);
  auto grants = config_.access.check(call.name, call.caller.window, call.caller.webview, origin);
  // The access check precedes parsing, so the payload of a refused call is not parsed at all. An
  // unlabelled view gets the same text as a missing grant.
  if (!label || !grants) {
    reply_once(message, base::fail(refused_text(call.name)));
    return;
  }
  auto parsed = base::json::parse(payload);
  if (!parsed) {
    reply_once(message, base::fail(fmt::format("malformed IPC payload for command {}: {}", call.name, parsed.error())));
    return;
  }
  call.args = std::move(*parsed);
  // Copies of this callback share one flag, so the first reply wins and later ones are dropped; a
  // second reply_once would release the message again. The flag is atomic because a reply may come
  // from another thread.
  auto reply = [message, done = std::make_shared<std::atomic<bool>>(false)](Reply r) {
    if (done->exchange(true)) return;
    reply_once(message, r);
  };
  // Names with this prefix belong to the framework. One it does not handle is reported as not
  // found and is not offered to the application.
  if (starts_with(call.name, "plugin:")) {
    if (!framework_command(call, *grants, reply)) reply(base::fail(fmt::format("Command {} not found", call.name)));
    return;
  }
  // Copied because `call` is moved into the handler before the failure text is built. If the
  // handler returns false after replying, the flag in `reply` discards the extra answer.
  std::string name = call.name;
  if (!config_.commands || !config_.commands(std::move(call), reply)) reply(base::fail(fmt::format("Command {} not found", name)));
}

// The payload is dumped twice, so the script receives a string literal holding JSON: an object
// with a set to 1 arrives as "{\"a\":1}". The guard in front makes a page without the dispatch
// function ignore the event.
void App::dispatch_event(WebKitWebView* view, std::string_view event, const Json& payload) {
  std::string script = fmt::format("window.__orvaneDispatch && window.__orvaneDispatch({}, {});",
                                   base::json::dump(Json(std::string(event))), base::json::dump(Json(base::json::dump(payload))));
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload,
                  std::function<void(const std::string&)> on_failure) {
  if (!base::is_main_thread()) {
    // The views are copied into strings because the caller's buffers may be gone when the posted
    // call runs.
    base::post_main([this, l = std::string(label), e = std::string(event), payload, f = std::move(on_failure)] {
      emit_to(l, e, payload, f);
    });
    return;
  }
  auto it = views_.find(label);
  if (it == views_.end()) {
    if (on_failure) on_failure(fmt::format("no webview labelled {}", label));
    return;
  }
  // A view that exists but does not listen for the event is skipped silently; `on_failure` reports
  // an unknown label and nothing else.
  if (it->second.listening.count(std::string(event))) dispatch_event(it->second.view, event, payload);
}

// Selects by hosting window: if "main" holds the views "main" and "tab-1", both receive the event
// when they listen for it. A target that matches no window delivers nothing and reports no error.
void App::emit(std::string_view target, std::string_view event, const Json& payload) {
  if (!base::is_main_thread()) {
    base::post_main([this, t = std::string(target), e = std::string(event), payload] { emit(t, e, payload); });
    return;
  }
  for (auto& [label, entry] : views_) {
    if (target != "*" && entry.window != target) continue;
    if (entry.listening.count(std::string(event))) dispatch_event(entry.view, event, payload);
  }
}

}  // namespace framework
