#pragma once
// Our webview-application framework over GTK 3 and WebKitGTK 4.1: windows,
// child webviews, the embedded-asset scheme, the IPC channel with trustworthy
// caller identity, the access check, events and the framework's own commands.
// Everything here runs on the GTK main thread unless a function says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "framework/acl.h"
#include "framework/invoke.h"
#include "framework/windows.h"

namespace framework {

inline constexpr const char* kAssetScheme = "orvane";
inline constexpr const char* kAssetOrigin = "orvane://localhost";
// The payload limit of a remote page's reduced channel.
inline constexpr size_t kRemoteChannelPayloadLimit = 1024 * 1024;

struct WindowSpec {
  std::string label;
  std::string content;  // asset path ("index.html") or an absolute URL
  std::string title;
  int width = 800, height = 600, min_width = 0, min_height = 0;
  bool resizable = true, decorations = true, visible = true;
  // Outer position in logical pixels; without one the window is centred when
  // `centred`, else the window system places it.
  std::optional<int> x = std::nullopt, y = std::nullopt;
  bool centred = false;
  bool always_on_top = false;   // kept above, never below, other windows
  bool all_workspaces = false;  // visible on every workspace
  bool skip_taskbar = false;    // not listed in the taskbar or pager
  bool file_drop = true;        // the webview's native file drag-and-drop handling
  bool focused = true;          // takes the focus when shown
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct AssetSource {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<std::string_view(std::string_view key)> media_type;
  std::function<std::vector<std::string>(std::string_view document_key)> script_hashes;
  std::string document_policy;  // content-security policy of served documents, before the hashes
};

enum class RunEvent { Ready, ExitRequested, Exit };

// How a child webview is built.
struct ChildWebviewOptions {
  WebKitWebContext* context = nullptr;  // none: the browsing context
  bool ephemeral = false;               // a private view: its web data stays in memory and dies with it
  std::string user_agent;               // empty: the engine's own
  WebKitWebView* related = nullptr;     // a pop-up's opener: same context and session, so window.opener works
};

// An 8-bit RGBA image without row padding, borrowed from storage that outlives the application.
struct BorrowedImage {
  const std::uint8_t* rgba = nullptr;
  int width = 0, height = 0;
};

class App;
// Routes an application command; returns false when the name is not handled.
using CommandHandler = std::function<bool(Call call, std::function<void(Reply)> reply)>;

struct AppConfig {
  std::string identifier;           // reverse-DNS application id
  std::string browser_name;         // the name reported to WebDriver sessions
  std::vector<WindowSpec> windows;  // created when the loop is ready
  AssetSource assets;
  AccessTable access;
  CommandHandler commands;
  std::function<void(App&)> setup;               // runs once, after the windows exist
  std::function<void(App&, RunEvent)> on_event;  // every run event
  bool automation = false;                       // allow WebDriver sessions
  bool sandbox = true;
  std::string web_extension_dir;
  BorrowedImage default_window_icon;  // the icon of every window; none when empty
};

class App {
 public:
  // Initialises GTK. Fails with "Failed to initialize gtk backend!" without a display.
  static base::Result<std::unique_ptr<App>> build(AppConfig config);
  static App* instance();
  ~App();

  // Runs the GLib main loop until exit; returns the exit code.
  int run();
  // Creates the configured windows and runs the set-up hook (run() does this
  // when the loop is ready; tests that drive the main context call it themselves).
  void launch();
  // Ends the loop (from any thread); the exit event runs first.
  void exit(int code = 0);
  // Ends the loop (the exit event runs) and starts `program` in place of this
  // process, with the same arguments; this program again when empty.
  void restart(std::string program = {});

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* webview(std::string_view label) const;
  std::optional<std::string> label_of(WebKitWebView* view) const;
  std::optional<std::string> window_of(std::string_view webview_label) const;
  // The content box (GtkBox) of a window, which holds its webviews.
  GtkBox* content_box(std::string_view window_label) const;

  base::Result<GtkWindow*> create_window(const WindowSpec& spec);
  // An app window: a top-level window whose one webview (labelled like the
  // window) shows a remote page on a browsing context, never the asset scheme
  // and without the IPC channel.
  base::Result<GtkWindow*> create_app_window(const WindowSpec& spec, const ChildWebviewOptions& options = {});

  // Window requests by label; each fails with "no window labelled {}".
  // Sizes and positions read back are physical pixels; set ones are logical.
  base::Result<void> show_window(std::string_view label);
  base::Result<void> unminimize_window(std::string_view label);
  base::Result<void> focus_window(std::string_view label);
  // The same request as a click on the close button: close requested, then destroyed.
  base::Result<void> close_window(std::string_view label);
  base::Result<double> scale_factor(std::string_view label) const;
  base::Result<std::pair<double, double>> inner_size(std::string_view label) const;
  base::Result<std::pair<double, double>> outer_position(std::string_view label) const;
  base::Result<void> set_inner_size(std::string_view label, double width, double height);
  base::Result<void> set_position(std::string_view label, double x, double y);
  // Adds a handler of the window's events (resized, moved, close requested, destroyed).
  base::Result<void> on_window_event(std::string_view label, WindowEventHandler handler);
  // The connected monitors; empty when the display lists none.
  std::vector<Monitor> monitors() const;
  // Lets subframes of interface views load pages under `prefix` (an origin
  // followed by a path); the main frame stays on the asset origin.
  void allow_frame_source(std::string prefix);
  // A child webview inside a window's content box; `context` defaults to the
  // browsing context (never the interface's own, so tabs cannot reach the asset scheme).
  base::Result<WebKitWebView*> create_child_webview(std::string_view window_label, std::string_view label,
                                                    std::string_view url, WebKitWebContext* context = nullptr);
  base::Result<WebKitWebView*> create_child_webview(std::string_view window_label, std::string_view label,
                                                    std::string_view url, const ChildWebviewOptions& options);
  // A pop-up for the "create" signal of `opener`: a related view (same
  // context, website data, settings and content manager, so it stays on the
  // opener's profile) in a window of its own, shown when the engine is ready
  // and destroyed when the page closes it. Not registered under a label.
  WebKitWebView* create_popup(WebKitWebView* opener);
  // A browsing context over its own data and cache folders, built like the
  // default one (sandbox, cookies kept in the data folder).
  WebKitWebContext* new_browsing_context(const std::string& data_dir, const std::string& cache_dir) const;
  // The labels of every registered webview, in byte order.
  std::vector<std::string> webview_labels() const;
  void close_webview(std::string_view label);
  WebKitWebContext* interface_context() const { return ui_context_; }
  WebKitWebContext* browsing_context() const { return browse_context_; }

  // Gives a child or app-window webview of the browsing context a reduced IPC
  // channel: the invoke function in its top frame (never its subframes or
  // pop-ups), routing only `command` (after the access check) with payloads of
  // at most 1 MiB; any other name gets "Command {} not allowed by ACL". Call
  // before the view's first load.
  void open_remote_channel(WebKitWebView* view, std::string command);

  // Delivers an event to the listening webviews of a window ("*": every window). Any thread.
  void emit(std::string_view target, std::string_view event, const base::json::Json& payload);
  // Delivers an event to one webview by label, if it listens. Any thread;
  // `on_failure` gets "no webview labelled {}" (on the main thread) when there is none.
  void emit_to(std::string_view webview_label, std::string_view event, const base::json::Json& payload,
               std::function<void(const std::string&)> on_failure = {});
  const AccessTable& access() const { return config_.access; }

  // Internal: one IPC call as the channel delivered it.
  void handle_ipc(WebKitWebView* view, WebKitUserMessage* message);

 private:
  explicit App(AppConfig config);
  void register_webview(WebKitWebView* view, std::string label, std::string window);
  void serve_asset(WebKitURISchemeRequest* request);
  bool framework_command(const Call& call, const std::vector<const Grant*>& grants,
                         const std::function<void(Reply)>& reply);
  void dispatch_event(WebKitWebView* view, std::string_view event, const base::json::Json& payload);
  void finish();
  GVariant* remote_pages_variant() const;
  void wire_window(GtkWidget* win, GtkWidget* box, const WindowSpec& spec);
  bool interface_may_load(std::string_view uri) const;
  void window_event(GtkWidget* win, const WindowEvent& e);

  AppConfig config_;
  WebKitWebContext* ui_context_ = nullptr;
  WebKitWebContext* browse_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool exiting_ = false, restart_ = false;
  std::string restart_program_;
  struct ViewEntry {
    WebKitWebView* view;
    std::string window;
    std::set<std::string> listening;
  };
  std::map<std::string, ViewEntry, std::less<>> views_;
  std::map<std::string, GtkWindow*, std::less<>> windows_;
  std::map<std::string, GtkBox*, std::less<>> boxes_;
  struct WindowHooks {
    WindowTracker tracker;
    std::vector<WindowEventHandler> handlers;
  };
  std::map<std::string, WindowHooks, std::less<>> window_hooks_;
  std::vector<std::string> frame_sources_;
  uint64_t next_listener_ = 1;
  std::map<guint64, std::string> remote_pages_;  // page id -> the one command its channel routes
};

// Exposed for tests: the origin of a frame URL as the access check sees it.
Origin origin_of(std::string_view frame_url, bool main_frame);

}  // namespace framework
