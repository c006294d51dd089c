// Streaming surfaces and the media commands: the webview side of the
// streaming library (mounted surfaces, app windows, the mini player, the
// probe's reports and controls). Webview work runs on the GTK main thread.
#include <fmt/format.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "commands/registry.h"
#include "config/streaming_services.h"
#include "framework/app.h"
#include "ipc/table.h"
#include "linux_panels.h"
#include "streaming/host_policy.h"
#include "streaming/hub.h"
#include "streaming/media_commands.h"
#include "streaming/mini.h"
#include "streaming/os_media.h"
#include "streaming/probe.h"
#include "tabs/browser.h"
#include "tabs/hooks.h"
#include "tabs/registry.h"

namespace {

using base::json::Json;
using ipc::Reply;
namespace panels = orvane_desktop::linux_panels;

// Limit handed over with work that a caller waits for on the GTK thread, so a stuck main loop does
// not hold a command for good.
constexpr std::chrono::seconds kGtkLimit{10};
// Must stay equal to the name bound in register_streaming, since wire_surface opens the page's
// channel for this one command.
constexpr std::string_view kReportCommand = "streaming_media_report";

framework::App* app() {
  return framework::App::instance();
}

// Main thread.
WebKitWebView* view_of(std::string_view label) {
  framework::App* a = app();
  return a ? a->webview(label) : nullptr;
}

// Success means only that the script was handed to WebKit: no callback is given, so an error
// thrown inside the page is not seen here. The length -1 tells WebKit that the text ends at its
// null byte.
base::Result<void> eval_now(std::string_view label, const std::string& script) {
  WebKitWebView* v = view_of(label);
  if (!v) return base::fail(fmt::format("no webview labelled {}", label));
  webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// The application's webviews for the streaming library; any thread.
streaming::Surfaces app_surfaces() {
  streaming::Surfaces s;
  // Waits for the main thread, because webviews may be looked up only there. A timeout or a main
  // thread that is not running counts as "does not exist". The label is copied so the task does
  // not lean on the caller's view of it.
  s.exists = [](std::string_view label) {
    auto r = base::on_main([l = std::string(label)] { return view_of(l) != nullptr; }, kGtkLimit);
    return r && *r;
  };
  s.eval = [](std::string_view label, const std::string& script) -> base::Result<void> {
    // On the main thread the script runs at once and a missing webview is reported to the caller.
    // From another thread the call is posted with copies of its arguments, so success then means
    // only that it was queued.
    if (base::is_main_thread()) return eval_now(label, script);
    // Not awaited: the page's answer never matters.
    if (!base::post_main([l = std::string(label), script] { (void)eval_now(l, script); }))
      return base::fail(std::string("the main thread is not running"));
    return {};
  };
  s.emit = [](std::string_view target, std::string_view event, const Json& payload) {
    if (framework::App* a = app()) a->emit_to(target, event, payload);
  };
  s.publish = [](const std::optional<streaming::OsInfo>& info) { streaming::os_media::publish(info); };
  return s;
}

// State for the signal handlers of one webview. wire_surface puts it on the heap and gives the
// same object to both the load and the policy handler, which is how an address noted by one
// reaches the other.
struct SurfaceRef {
  std::string label;
  // Borrowed, not owned: the service row has to outlive the webview.
  const config::StreamingApp* service;
  // True for a surface inside the main window, false for a separate app window; only a mounted one
  // gets the mini look applied again after a load.
  bool mounted;
  std::string last_decided = {};  // the last address the policy check saw
};

// The message is copied out before the GError is freed, because the text belongs to the error.
base::Result<void> open_external(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return base::fail(text);
}

// Judges a main-frame page. `stop` ends its provisional load; the way back is sent
// from an idle (and only when it is another page) so the signal's handling finishes first.
void judge(WebKitWebView* view, const SurfaceRef& ref, const char* uri, std::function<void()> stop) {
  auto url = base::url::Url::parse(uri ? uri : "");
  if (!url) return;
  streaming::Navigator nav;
  nav.stop = std::move(stop);
  nav.go = [view](const std::string& target) -> base::Result<void> {
    // The extra reference keeps the webview alive until the posted task has run; that task gives
    // it back as its last step.
    g_object_ref(view);
    base::post_main([view, target] {
      const char* now = webkit_web_view_get_uri(view);
      // An equal address is not enough to skip the load: while the view is still loading, the page
      // it names may not be the one shown, so the target is loaded anyway.
      if (!now || target != now || webkit_web_view_is_loading(view)) webkit_web_view_load_uri(view, target.c_str());
      g_object_unref(view);
    });
    return {};
  };
  nav.open_external = open_external;
  streaming::apply_host_policy(ref.label, *ref.service, *url, nav, streaming::monotonic_ms(), false);
}

// The policy check sees subframe navigations too and cannot tell them from the main
// frame's; load-changed reports only the main frame's, but for a page-initiated
// cross-site load it still shows the old address. So the check notes each address,
// and the main frame's load start (or redirect) judges the last one noted.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  static_cast<SurfaceRef*>(data)->last_decided = uri ? uri : "";
  return FALSE;
}

// Hands out the noted address once. The clear is needed because a moved-from string has no
// promised content, and a leftover address would be judged again at the next load. With nothing
// noted, as for a load that skipped the policy check, the view's current address is used.
std::string take_decided(WebKitWebView* view, SurfaceRef& ref) {
  std::string uri = std::move(ref.last_decided);
  ref.last_decided.clear();
  if (uri.empty() && webkit_web_view_get_uri(view)) uri = webkit_web_view_get_uri(view);
  return uri;
}

// Follows one main-frame load through its stages: the start and every redirect are judged, the
// committed page becomes the one to return to, and the finished page may get the mini look.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* ref = static_cast<SurfaceRef*>(data);
  auto stop = [view] { webkit_web_view_stop_loading(view); };
  if (event == WEBKIT_LOAD_STARTED) {
    // Comes before the judgement, so what the library held for the previous page under this label
    // is dropped whatever the policy then decides.
    streaming::forget(app_surfaces(), ref->label, streaming::monotonic_ms());
    judge(view, *ref, take_decided(view, *ref).c_str(), stop);
  } else if (event == WEBKIT_LOAD_REDIRECTED) {
    // A redirect can lead to another host than the one judged at the start, so the new address is
    // judged as well.
    judge(view, *ref, take_decided(view, *ref).c_str(), stop);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // The page the surface shows is the way back.
    if (auto url = base::url::Url::parse(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : ""))
      streaming::remember_allowed(ref->label, *url);
  } else if (event == WEBKIT_LOAD_FINISHED && ref->mounted && streaming::is_mini(ref->label)) {
    (void)eval_now(ref->label, streaming::kMiniOn);
  }
}

// Returning null tells WebKit to open no window. That happens when decide_new_window says no and
// when there is no running application; otherwise the application makes the popup from the opener.
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!tabs::browser::decide_new_window(uri ? uri : "")) return nullptr;
  framework::App* a = app();
  return a ? GTK_WIDGET(a->create_popup(opener)) : nullptr;
}

// Main thread, before the first load: the probe, the report channel and the handlers.
void wire_surface(WebKitWebView* view, SurfaceRef ref) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  std::string probe(streaming::probe_text());
  WebKitUserScript* script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  // The content manager holds its own reference to the script, so the one from the constructor is
  // given up here.
  webkit_user_script_unref(script);
  // Both callers have already found a running application, which is why app() is used without a
  // check.
  app()->open_remote_channel(view, std::string(kReportCommand));
  // Owned by the "load-changed" connection, whose destroy notifier deletes it. The "decide-policy"
  // handler only borrows the same pointer, so the load handler must not be disconnected on its own
  // while the other stays.
  auto* owned = new SurfaceRef(std::move(ref));
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), owned,
      [](gpointer p, GClosure*) { delete static_cast<SurfaceRef*>(p); }, GConnectFlags(0));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), owned);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

struct Place {
  double x, y, w, h;
};

// Main thread: the main window's resizes scale the mounted surfaces' bounds in
// proportion, until the interface places them again (the panel layer has no
// auto-resize of its own). Installed with the first mount.
void follow_main_resizes() {
  // Set only after the window's size is known, so a mount that comes too early leaves it false and
  // the next mount tries again. Once set, no second listener is added, which would scale each
  // resize twice.
  static bool installed = false;
  framework::App* a = app();
  if (installed || !a) return;
  auto size = a->inner_size("main");
  if (!size) return;
  installed = true;
  // Shared with the listener, which outlives this call and needs the size before each resize to
  // work out the next factor.
  auto last = std::make_shared<std::pair<double, double>>(*size);
  (void)a->on_window_event("main", [last](const framework::WindowEvent& e) {
    if (e.kind != framework::WindowEventKind::Resized || e.width <= 0 || e.height <= 0) return;
    // Without a usable earlier size there is nothing to scale from, and dividing by it would give
    // no sensible factor; the new size just becomes the base for the next event.
    if (last->first <= 0 || last->second <= 0) {
      *last = {e.width, e.height};
      return;
    }
    // Factors are taken from the last event, not from the first size. Going from 1000x800 to
    // 1500x800 gives sx 1.5 and sy 1, so a surface at x 100 with width 400 moves to x 150 with
    // width 600.
    const double sx = e.width / last->first, sy = e.height / last->second;
    *last = {e.width, e.height};
    if (sx == 1 && sy == 1) return;
    for (const auto& service : config::streaming_apps()) {
      const std::string label = streaming::mounted_label(service.id);
      WebKitWebView* view = view_of(label);
      auto b = panels::bounds(label);
      // A surface in the mini look is not stretched with the window, and one without a webview or
      // stored bounds has nothing to scale.
      if (!view || !b || streaming::is_mini(label)) continue;
      panels::store(label, {b->x * sx, b->y * sy, b->w * sx, b->h * sy});
      panels::apply_on_main(GTK_WIDGET(view), label);
    }
  });
}

// Main thread: a first mount or a move of the existing surface.
base::Result<void> mount_on_main(const config::StreamingApp& service, const Place& p) {
  const std::string tab_id = streaming::mounted_tab_id(service.id);
  const std::string label = streaming::mounted_label(service.id);
  panels::Bounds b{p.x, p.y, p.w, p.h};
  if (WebKitWebView* view = view_of(label)) {
    // When the library takes the new bounds for later, the panel is not touched and the mini
    // player stays where it is. The tab is still remembered, as on the other successful paths.
    if (streaming::defer_if_mini(label, {p.x, p.y, p.w, p.h})) {
      tabs::browser::remember_tab(tab_id, label);
      return {};
    }
    panels::store(label, b);
    panels::apply_on_main(GTK_WIDGET(view), label);
    tabs::browser::remember_tab(tab_id, label);
    base::log::debug(streaming::kAppTarget, "re-mounted an already-open streaming surface",
                     {{"service", std::string(service.id)}});
    return {};
  }
  auto home = base::url::Url::parse(service.home);
  if (!home) return base::fail(fmt::format("{}'s home URL is not a URL: {}", service.name, home.error()));
  framework::App* a = app();
  if (!a || !a->window("main"))
    return base::fail(std::string("the main window was not found, so there is nothing to mount into"));
  framework::ChildWebviewOptions options;
  options.user_agent = tabs::browser::browser_ua::UA();
  // Created with an empty address on purpose, since the handlers must be in place before the real
  // page is loaded further down.
  auto made = a->create_child_webview("main", label, "", options);
  if (!made) return base::fail(fmt::format("could not mount the {} surface: {}", service.name, made.error()));
  WebKitWebView* view = *made;
  // Drawn without the GPU compositor: composited, a video taken out of the flow
  // for the mini look and put back shows no picture though it plays on.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  wire_surface(view, {label, &service, true});
  tabs::registry().open(tab_id, label, {}, view);
  panels::store(label, b);
  // Stored bounds are applied only once the panel layer has taken in the widget. A failure here is
  // logged and does not end the mount: the page is still loaded and the tab still announced.
  if (auto adopted = panels::adopt_on_main(GTK_WIDGET(view)); adopted)
    panels::apply_on_main(GTK_WIDGET(view), label);
  else
    base::log::warn("orvane_desktop::linux_panels",
                    fmt::format("linux panels: could not reach the new panel: {}", adopted.error()));
  webkit_web_view_load_uri(view, home->href().c_str());
  // Called here because the main window is known to exist by now; after the first success the call
  // does nothing.
  follow_main_resizes();
  tabs::browser::remember_tab(tab_id, label);
  tabs::hooks::tab_created(tab_id);
  base::log::info(streaming::kAppTarget, "mounted a streaming service inside the main window",
                  {{"service", std::string(service.id)},
                   {"label", label},
                   {"tab_id", tab_id},
                   {"home", std::string(service.home)},
                   {"hosts", std::to_string(service.hosts.size())}});
  return {};
}

// Main thread.
base::Result<void> open_window(const config::StreamingApp& service) {
  framework::App* a = app();
  if (!a) return base::fail(std::string("the application is not running"));
  const std::string label = streaming::window_label(service.id);
  if (a->window(label)) {
    (void)a->show_window(label);
    (void)a->unminimize_window(label);
    if (auto f = a->focus_window(label); !f)
      return base::fail(fmt::format("could not focus the {} window: {}", service.name, f.error()));
    base::log::info(streaming::kAppTarget, "focused the existing app window", {{"service", std::string(service.id)}});
    return {};
  }
  auto home = base::url::Url::parse(service.home);
  if (!home) return base::fail(fmt::format("{}'s home URL is not a URL: {}", service.name, home.error()));
  framework::WindowSpec spec;
  spec.label = label;
  spec.title = fmt::format("{} — Orvane", service.name);
  spec.width = 1280;
  spec.height = 800;
  spec.min_width = 640;
  spec.min_height = 400;
  spec.centred = true;
  framework::ChildWebviewOptions options;
  options.user_agent = tabs::browser::browser_ua::UA();
  auto win = a->create_app_window(spec, options);
  if (!win) return base::fail(fmt::format("could not open the {} window: {}", service.name, win.error()));
  WebKitWebView* view = a->webview(label);
  // Marked as not mounted, so the mini look is not applied when a page finishes in this window.
  wire_surface(view, {label, &service, false});
  webkit_web_view_load_uri(view, home->href().c_str());
  gtk_window_fullscreen(*win);
  // An app window uses its label as its tab id, so the closing hook below has to pass the same
  // label.
  tabs::hooks::tab_created(label);
  (void)a->on_window_event(label, [label, id = std::string(service.id)](const framework::WindowEvent& e) {
    // The listener sees other window events too, but the cleanup belongs to destruction alone. It
    // works with its own copies of the label and id, because the window is gone by then.
    if (e.kind != framework::WindowEventKind::Destroyed) return;
    streaming::forget_surface(label);
    streaming::forget(app_surfaces(), label, streaming::monotonic_ms());
    tabs::hooks::tab_closed(label);
    base::log::info(streaming::kAppTarget, "app window closed", {{"service", id}});
  });
  base::log::info(streaming::kAppTarget, "opened a streaming app window",
                  {{"service", std::string(service.id)},
                   {"label", label},
                   {"home", std::string(service.home)},
                   {"hosts", std::to_string(service.hosts.size())}});
  return {};
}

// Main thread.
base::Result<void> mini_enter(const config::StreamingApp& service, const Place& p) {
  const std::string label = streaming::mounted_label(service.id);
  WebKitWebView* view = view_of(label);
  if (!view) return base::fail(fmt::format("{} is not mounted, so it cannot be shown as a popover", service.name));
  // Bounds are saved only on the way in. A surface of 800x600 shrunk to 320x180 keeps 800x600 as
  // its way back; saving again on a second call would overwrite that with 320x180.
  if (!streaming::is_mini(label))
    if (auto b = panels::bounds(label)) streaming::enter_mini(label, {b->x, b->y, b->w, b->h});
  panels::store(label, {p.x, p.y, p.w, p.h});
  panels::apply_on_main(GTK_WIDGET(view), label);
  // The small panel overlaps the rest of the interface, so it has to be raised above it; mini_exit
  // takes this back.
  panels::keep_on_top(GTK_WIDGET(view), true);
  webkit_web_view_evaluate_javascript(view, streaming::kMiniOn, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// Main thread.
base::Result<void> mini_exit(const config::StreamingApp& service) {
  const std::string label = streaming::mounted_label(service.id);
  auto restore = streaming::drop_mini(label);
  if (!restore) return {};
  WebKitWebView* view = view_of(label);
  if (!view) return {};
  webkit_web_view_evaluate_javascript(view, streaming::kMiniOff, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  panels::keep_on_top(GTK_WIDGET(view), false);
  panels::store(label, {restore->x, restore->y, restore->w, restore->h});
  panels::apply_on_main(GTK_WIDGET(view), label);
  return {};
}

// Fails at the first argument that is absent or not a number. The position is taken as sent, while
// width and height pass through at_least_one before they can reach a panel.
base::Result<Place> place_args(const ipc::Args& a) {
  auto x = TRY(a.f64("x"));
  auto y = TRY(a.f64("y"));
  auto w = TRY(a.f64("w"));
  auto h = TRY(a.f64("h"));
  return Place{x, y, streaming::at_least_one(w), streaming::at_least_one(h)};
}

}  // namespace

// Installs the webview callbacks before binding any command, since the handlers below call into
// the streaming library, which works through them. Handlers that touch GTK hand that part to the
// main thread.
void register_streaming(ipc::CommandTable& table) {
  streaming::install_surfaces(app_surfaces());
  // A record check answers with nothing when the value is fine and with the error text when it is
  // not. It runs the same parser as the command handler, so the two cannot disagree about what is
  // valid.
  table.set_record_check("MediaAction", [](const Json& v) -> std::optional<std::string> {
    auto r = streaming::parse_action(v);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  });
  table.set_record_check("LocalMediaState", [](const Json& v) -> std::optional<std::string> {
    auto r = streaming::parse_local_state(v);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  });

  table.bind_async("streaming_app_mount", [](ipc::Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("serviceId"));
    auto p = CO_TRY(place_args(a));
    const auto* service = config::app_for(id);
    if (!service) co_return base::fail(streaming::unknown_service(id, "mount"));
    auto work = [service, p] { return mount_on_main(*service, p); };
    // Arguments and service are checked before this point, so a bad request costs the main thread
    // nothing. The coroutine waits without blocking its thread, unlike the on_main call in
    // streaming_app_open.
    auto r = co_await base::on_main_call(std::move(work), kGtkLimit);
    CO_TRY_VOID(r);
    co_return Json(streaming::mounted_tab_id(service->id));
  });

  table.bind("streaming_app_open", [](const ipc::Args& a) -> Reply {
    auto id = TRY(a.text("serviceId"));
    const auto* service = config::app_for(id);
    if (!service) return base::fail(streaming::unknown_service(id, "app window"));
    auto r = base::on_main([service] { return open_window(*service); }, kGtkLimit);
    // Two results are nested here: the outer one tells whether the main thread ran the task in
    // time, the inner one is open_window's own answer.
    if (!r) return base::fail(r.error());
    TRY(*r);
    return Json(nullptr);
  });

  table.bind_async("streaming_media_mini_enter", [](ipc::Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("serviceId"));
    auto p = CO_TRY(place_args(a));
    const auto* service = config::app_for(id);
    if (!service) co_return base::fail(fmt::format("unknown streaming service: {}", id));
    auto work = [service, p] { return mini_enter(*service, p); };
    auto r = co_await base::on_main_call(std::move(work), kGtkLimit);
    CO_TRY_VOID(r);
    co_return Json(streaming::mounted_tab_id(service->id));
  });

  table.bind_async("streaming_media_mini_exit", [](ipc::Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("serviceId"));
    const auto* service = config::app_for(id);
    if (!service) co_return base::fail(fmt::format("unknown streaming service: {}", id));
    auto work = [service] { return mini_exit(*service); };
    auto r = co_await base::on_main_call(std::move(work), kGtkLimit);
    CO_TRY_VOID(r);
    co_return Json(nullptr);
  });

  table.bind("streaming_media_report", [](const ipc::Args& a) -> Reply {
    auto report = TRY(a.json("report"));
    const auto& caller = a.caller();
    // The label and address come from the channel's caller record and not from the report's JSON,
    // so a page does not get to name itself. A missing address is passed on as an error value,
    // leaving the choice of what to do with it to handle_report.
    base::Result<std::string> url = caller.url.empty()
                                        ? base::Result<std::string>(base::fail(std::string("the page has no address")))
                                        : base::Result<std::string>(caller.url);
    TRY(streaming::handle_report(app_surfaces(), caller.webview, url, report, streaming::monotonic_ms()));
    return Json(nullptr);
  });

  table.bind("streaming_media_control", [](const ipc::Args& a) -> Reply {
    auto id = TRY(a.text("serviceId"));
    auto raw = TRY(a.json("action"));
    auto action = streaming::parse_action(raw);
    if (!action) return base::fail(a.invalid("action", action.error()));
    std::optional<double> value;
    // A value that is absent or not a number leaves this empty and is not an error here: 0.5 is
    // passed on, the text "0.5" is not.
    if (auto v = TRY(a.opt_json("value")); v && v->is_number()) value = v->get<double>();
    TRY(streaming::control(app_surfaces(), id, *action, value));
    return Json(nullptr);
  });

  table.bind("streaming_media_current", [](const ipc::Args&) -> Reply { return streaming::current(); });

  table.bind("media_local_state", [](const ipc::Args& a) -> Reply {
    auto raw = TRY(a.json("state"));
    auto state = streaming::parse_local_state(raw);
    if (!state) return base::fail(a.invalid("state", state.error()));
    streaming::local_state(app_surfaces(), std::move(*state));
    return Json(nullptr);
  });
}

namespace {

constexpr const char* kE2eTarget = "orvane_desktop::streaming";

struct E2eService {
  std::string id, name, home, certificate;
  std::vector<std::string> hosts;
};

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and empty text gives one empty piece, so the
// result is never an empty list. A row that ends in its separator therefore still has its last
// field, only blank.
std::vector<std::string> split_on(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The row of ORVANE_E2E_STREAMING, read once; none when unset or malformed.
const std::optional<E2eService>& e2e_service() {
  static const std::optional<E2eService> service = []() -> std::optional<E2eService> {
    const char* raw = std::getenv("ORVANE_E2E_STREAMING");
    if (!raw || !*raw) return std::nullopt;
    auto fields = split_on(raw, ';');
    // The certificate, the fifth field, may be blank, but its separator must be there for the
    // count to be five.
    if (fields.size() != 5 || fields[0].empty() || fields[1].empty() || !fields[2].starts_with("https://") ||
        fields[3].empty()) {
      base::log::warn(kE2eTarget, "ORVANE_E2E_STREAMING is not \"id;name;home;host,host;certificate.pem\"; ignored");
      return std::nullopt;
    }
    // Like every row, its own hosts and then the three shared sign-in hosts.
    auto hosts = split_on(fields[3], ',');
    // These must stay last and stay three, because trust_e2e_streaming_certificate leaves out the
    // last three hosts by count.
    for (const char* shared : {"accounts.google.com", "appleid.apple.com", "facebook.com"}) hosts.emplace_back(shared);
    return E2eService{fields[0], fields[1], fields[2], fields[4], std::move(hosts)};
  }();
  return service;
}

// Set by add_e2e_streaming_service and read by trust_e2e_streaming_certificate, so adding has to
// come first or no certificate is accepted.
bool e2e_added = false;

}  // namespace

void add_e2e_streaming_service() {
  const auto& s = e2e_service();
  if (!s) return;
  // Views into the strings of the static row, which lives until the program ends, so the
  // configuration may go on using them.
  std::vector<std::string_view> hosts(s->hosts.begin(), s->hosts.end());
  e2e_added = config::add_harness_app({s->id, s->name, s->home, std::move(hosts)});
  if (!e2e_added)
    base::log::warn(kE2eTarget, "the end-to-end streaming service could not be added", {{"id", s->id}});
  else
    base::log::info(kE2eTarget, "end-to-end streaming service added", {{"id", s->id}});
}

void trust_e2e_streaming_certificate(framework::App& app) {
  const auto& s = e2e_service();
  if (!e2e_added || s->certificate.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* tls = g_tls_certificate_new_from_file(s->certificate.c_str(), &error);
  if (!tls) {
    base::log::warn(kE2eTarget, "the end-to-end certificate did not load",
                    {{"path", s->certificate}, {"error", error ? error->message : "unknown"}});
    if (error) g_error_free(error);
    return;
  }
  // Only the row's own hosts accept the test certificate. With two of them the list has five
  // entries and the first two are used, so the shared sign-in hosts keep normal certificate
  // checks.
  for (const auto& host : std::span(s->hosts).first(s->hosts.size() - 3))
    webkit_web_context_allow_tls_certificate_for_host(app.browsing_context(), tls, host.c_str());
  g_object_unref(tls);
}
