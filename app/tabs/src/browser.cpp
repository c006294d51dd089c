// The tab commands: create, place, navigate, hide, close, reload and inspect
// the child webviews "orvane-tab-{id}" inside the main window.
#include "tabs/browser.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/runtime.h"
#include "commands_internal.h"
#include "contexts.h"
#include "download_watch.h"
#include "linux_panels.h"
#include "page_events.h"
#include "tabs/hooks.h"
#include "tabs/profiles.h"
#include "tabs/registry.h"

namespace tabs {
namespace {

constexpr const char* kTarget = "orvane_desktop::browser";
constexpr std::chrono::seconds kGtkLimit{10};
constexpr std::chrono::seconds kHardReloadLimit{3};

using base::json::Json;
using ipc::Reply;
namespace bp = browser_profile;
namespace panels = orvane_desktop::linux_panels;

Reply ok() {
  return Json(nullptr);
}

// Emits the event 60 ms after the load finished, with the url taken at the finish. The wait's
// error code is caught and not looked at, so the event goes out even if the wait ends early.
void schedule_page_loaded(std::string tab_id, std::string url) {
  base::spawn([tab_id = std::move(tab_id), url = std::move(url)]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(60));
    asio::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    registry().emit("browser:page-loaded", Json{{"tab_id", tab_id}, {"url", url}});
  });
}

// The signal carries only the view, so the tab is found through the registry, and a view it does
// not know is ignored. WebKit reports a finish after a failed load as well, so take_failed_finish
// is asked first and a true answer keeps browser:page-loaded from being sent.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto tab = registry().id_of_view(view);
  if (!tab) return;
  if (event == WEBKIT_LOAD_STARTED) {
    hooks::page_load_started(*tab);
  } else if (event == WEBKIT_LOAD_FINISHED && !page_events::take_failed_finish(view)) {
    const char* uri = webkit_web_view_get_uri(view);
    schedule_page_loaded(*tab, uri ? uri : "");
  }
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer);
void on_destroy(GtkWidget* view, gpointer);

// Main thread: the signals every tab's view carries, pop-ups' included.
void wire_view(WebKitWebView* view, const std::string& tab_id) {
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), nullptr);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  page_events::watch(view, tab_id);
  downloads::watch(view);
}

// Main thread: stores the bounds and puts the view into the panel layer.
void adopt(WebKitWebView* view, const std::string& label, panels::Bounds b) {
  // Stored first, because apply_on_main gets only the label and no bounds. A failed adoption is
  // logged but not reported to the caller, so the tab stays registered and its page still loads.
  panels::store(label, b);
  if (auto adopted = panels::adopt_on_main(GTK_WIDGET(view)); adopted)
    panels::apply_on_main(GTK_WIDGET(view), label);
  else
    base::log::warn("orvane_desktop::linux_panels",
                    fmt::format("linux panels: could not adopt the panel: {}", adopted.error()), {{"label", label}});
}

// A pop-up becomes a tab of the strip: a related view of its opener (same profile and
// session, so window.opener works), out of sight until the interface shows it after
// "browser:tab-opened". window.close() in it asks the interface to close the tab.
WebKitWebView* open_popup_tab(WebKitWebView* opener, const std::string& uri) {
  auto opener_id = registry().id_of_view(opener);
  framework::App* app = framework::App::instance();
  if (!opener_id || !app) return nullptr;
  const std::string& opener_tab = *opener_id;
  // A plain counter will do on the main thread. It never goes back, so popup-1, popup-2 and so on
  // are not handed out twice here in one process, even after those tabs are closed.
  static unsigned next = 0;
  std::string tab_id = fmt::format("popup-{}", ++next);
  std::string label = browser::label_of_tab(tab_id);
  framework::ChildWebviewOptions options;
  options.related = opener;
  options.user_agent = browser::browser_ua::UA();
  // The address is left empty and no load is started here: WebKit itself loads the requested page
  // into the view that the create handler returns.
  auto made = app->create_child_webview("main", label, "", options);
  if (!made) {
    base::log::warn(kTarget, "browser: could not open the pop-up as a tab", {{"error", made.error()}});
    return nullptr;
  }
  WebKitWebView* view = *made;
  // Registered before the signals are connected, since on_load_changed finds its tab through the
  // registry. The pop-up is recorded under its opener's profile.
  registry().open(tab_id, label, registry().profile_of(opener_tab), view);
  wire_view(view, tab_id);
  // The handler gets its own copy of the id, because tab_id ends with this function; GLib calls
  // the notifier to free the copy when the handler goes away.
  g_signal_connect_data(
      view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer id) {
        registry().emit("browser:tab-close-requested", Json{{"tab_id", static_cast<const char*>(id)}});
      }),
      g_strdup(tab_id.c_str()), reinterpret_cast<GClosureNotify>(+[](gpointer p, GClosure*) { g_free(p); }),
      GConnectFlags(0));
  // The hidden pop-up takes the opener's width and height, so its page is laid out at a usable
  // size from the start; without stored bounds it gets 1 by 1.
  auto size = panels::bounds(browser::label_of_tab(opener_tab));
  adopt(view, label, {browser::kHiddenPosition, browser::kHiddenPosition, size ? size->w : 1, size ? size->h : 1});
  hooks::tab_created(tab_id);
  // Sent last, so that commands the interface answers with find a registered tab.
  registry().emit("browser:tab-opened", Json{{"tab_id", tab_id}, {"opener_tab_id", opener_tab}, {"url", uri}});
  return view;
}

// Returning null tells WebKit to open nothing. A missing address is judged as an empty one, which
// decide_new_window refuses, so uri is not null when open_popup_tab builds a string from it.
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!browser::decide_new_window(uri ? uri : "")) return nullptr;
  WebKitWebView* popup = open_popup_tab(opener, uri);
  return popup ? GTK_WIDGET(popup) : nullptr;
}

// Main thread: stores the bounds and places the view in the panel layer.
void place(WebKitWebView* view, const std::string& label, panels::Bounds b) {
  panels::store(label, b);
  panels::apply_on_main(GTK_WIDGET(view), label);
}

// Called afresh inside each main-thread step; the pointer is not kept across a co_await, since the
// view may be destroyed in between.
WebKitWebView* find_view(const std::string& label) {
  return registry().view(label);
}

void on_destroy(GtkWidget* view, gpointer) {
  registry().view_gone(WEBKIT_WEB_VIEW(view));
}

base::Result<void> checked_id(const std::string& tab_id) {
  return browser::check_tab_id(tab_id);
}

// The decoded arguments of browser_tab_open. Absence has a meaning: without url an existing tab
// keeps its page and a new one loads the search home; without profile an existing tab's profile is
// not compared.
struct OpenArgs {
  std::string tab_id;
  std::optional<std::string> url;
  panels::Bounds bounds;
  std::optional<bp::ProfileRequest> profile;
};

// Width and height are raised to at least 1, so 0 by 300 turns into 1 by 300. x and y pass
// unchanged, so a position off screen is accepted.
base::Result<panels::Bounds> read_bounds(const ipc::Args& a) {
  panels::Bounds b;
  b.x = TRY(a.f64("x"));
  b.y = TRY(a.f64("y"));
  b.w = browser::floor_size(TRY(a.f64("w")));
  b.h = browser::floor_size(TRY(a.f64("h")));
  return b;
}

base::Result<OpenArgs> read_open(const ipc::Args& a) {
  OpenArgs o;
  o.tab_id = TRY(a.text("tabId"));
  o.url = TRY(a.opt_text("url"));
  o.bounds = TRY(read_bounds(a));
  if (auto raw = TRY(a.opt_json("profile"))) {
    auto req = bp::ProfileRequest::decode(*raw);
    if (!req) return base::fail(a.invalid("profile", req.error()));
    o.profile = std::move(*req);
  }
  return o;
}

// The tab exists: check the profile, then show, move and optionally navigate it.
// Answers false when there is no such tab.
base::Result<bool> show_existing(const OpenArgs& o, const std::string& label,
                                 const std::optional<bp::TabProfile>& wanted, const std::string& url) {
  WebKitWebView* view = find_view(label);
  if (!view) return false;
  if (wanted) {
    // Compared before anything is moved or loaded, so a refused open leaves the tab as it was.
    bp::TabProfile current = bp::profile_of(o.tab_id);
    if (current != *wanted)
      return base::fail(fmt::format(
          "tab {} is open on profile {}; a profile only applies when a tab is created, so close it and open it "
          "again to use {}",
          o.tab_id, current.debug(), wanted->debug()));
  }
  place(view, label, o.bounds);
  // The test is on o.url, not on url: for a request without an address url holds the search home,
  // and loading that would replace the page the tab shows.
  if (o.url) webkit_web_view_load_uri(view, url.c_str());
  return true;
}

base::Result<void> create_tab(const OpenArgs& o, const std::string& label, const bp::TabProfile& profile,
                              const std::optional<std::filesystem::path>& dir, const std::string& url) {
  framework::App* app = framework::App::instance();
  if (!app || !app->window("main")) return base::fail("Main window not found");
  auto options = TRY(bp::apply(*app, profile, dir));
  options.user_agent = browser::browser_ua::UA();
  auto made = app->create_child_webview("main", label, "", options);
  if (!made) return base::fail(fmt::format("Failed to add child webview: {}", made.error()));
  WebKitWebView* view = *made;
  // Recorded while still on the main thread, so no delete can miss the new tab.
  registry().open(o.tab_id, label, profile, view);
  // Connected before the load at the end, so that this load's start and finish reach
  // on_load_changed.
  wire_view(view, o.tab_id);
  adopt(view, label, o.bounds);
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

// Works in two main-thread steps. The arguments are checked first, then show_existing tries the
// tab; only when it answers false is one created, and a project's directory is prepared between
// the steps through base::blocking. A profile mismatch is an error and ends the command before any
// creation.
asio::awaitable<Reply> tab_open(ipc::Args a) {
  OpenArgs o = CO_TRY(read_open(a));
  CO_TRY_VOID(checked_id(o.tab_id));
  CO_TRY_VOID(browser::refuse_if_mounted_service(o.tab_id, "browser_tab_open"));
  auto url = CO_TRY(browser::normalize_url(o.url.value_or("")));
  std::string label = browser::label_of_tab(o.tab_id);
  std::optional<bp::ProfileRequest::Resolved> resolved;
  if (o.profile) resolved = CO_TRY(o.profile->resolve());
  std::optional<bp::TabProfile> wanted;
  if (resolved) wanted = resolved->profile;
  std::string href = url.href();

  auto show = [o, label, wanted, href] { return show_existing(o, label, wanted, href); };
  auto shown = co_await base::on_main_call(std::move(show), kGtkLimit);
  if (CO_TRY(shown)) co_return ok();

  bp::TabProfile profile = wanted.value_or(bp::TabProfile{});
  std::optional<std::filesystem::path> dir;
  if (profile.kind == bp::TabProfile::Kind::Project) {
    auto prepare = [id = profile.id] { return bp::prepare_project_dir(id); };
    auto made = co_await base::blocking(std::move(prepare));
    dir = CO_TRY(made);
  }
  auto create = [o, label, profile, dir, href] { return create_tab(o, label, profile, dir, href); };
  auto created = co_await base::on_main_call(std::move(create), kGtkLimit);
  CO_TRY_VOID(created);

  if (profile.kind != bp::TabProfile::Kind::Default)
    base::log::info(kTarget, "browser: profile applied (not verifiable on this platform)",
                    {{"tab", o.tab_id}, {"profile", profile.debug()}});
  // Noted only after the tab was made, so a failed open does not count as an opening of the
  // project.
  if (profile.kind == bp::TabProfile::Kind::Project) {
    auto note = [id = profile.id, label = resolved->label] { bp::note_project_opened(bp::index_path(), id, label); };
    co_await base::blocking(std::move(note));
  }
  hooks::tab_created(o.tab_id);
  co_return ok();
}

// Blank text is not an error: normalize_url turns it into the search home. A missing tab is one,
// unlike in the commands that set bounds, hide or close.
asio::awaitable<Reply> tab_navigate(ipc::Args a) {
  auto tab = CO_TRY(a.text("tabId"));
  auto text = CO_TRY(a.text("url"));
  CO_TRY_VOID(checked_id(tab));
  CO_TRY_VOID(browser::refuse_if_mounted_service(tab, "browser_tab_navigate"));
  auto url = CO_TRY(browser::normalize_url(text));
  auto go = [tab, href = url.href()]() -> base::Result<void> {
    WebKitWebView* view = find_view(browser::label_of_tab(tab));
    if (!view) return base::fail(fmt::format("Tab {} not found", tab));
    webkit_web_view_load_uri(view, href.c_str());
    return {};
  };
  auto r = co_await base::on_main_call(std::move(go), kGtkLimit);
  CO_TRY_VOID(r);
  co_return ok();
}

asio::awaitable<Reply> tab_set_bounds(ipc::Args a) {
  auto tab = CO_TRY(a.text("tabId"));
  auto b = CO_TRY(read_bounds(a));
  CO_TRY_VOID(checked_id(tab));
  std::string label = browser::label_of_tab(tab);
  // Decided on the main thread, where the mini player is entered and left: a
  // move decided here could land after it was entered and take it off screen.
  auto move = [label, b]() -> base::Result<void> {
    // A true answer means the move was deferred, so the view must not be touched now.
    if (hooks::defer_if_mini(label, {b.x, b.y, b.w, b.h})) return {};
    if (WebKitWebView* view = find_view(label)) place(view, label, b);
    return {};
  };
  auto r = co_await base::on_main_call(std::move(move), kGtkLimit);
  CO_TRY_VOID(r);
  co_return ok();
}

// Moves one label off screen, keeping its size. Missing views and deferred moves are fine.
asio::awaitable<base::Result<void>> hide_label(std::string label) {
  using browser::kHiddenPosition;
  auto hide = [label]() -> base::Result<void> {
    // On the main thread, like the mini player's own changes (see tab_set_bounds).
    if (hooks::defer_if_mini(label, {kHiddenPosition, kHiddenPosition, std::nullopt, std::nullopt})) return {};
    WebKitWebView* view = find_view(label);
    if (!view) return {};
    // place overwrites the stored bounds, so the old size is read here and written back: a tab of
    // 800 by 600 keeps that size however often it is hidden.
    auto stored = panels::bounds(label);
    panels::Bounds b{kHiddenPosition, kHiddenPosition, stored ? stored->w : 1, stored ? stored->h : 1};
    place(view, label, b);
    return {};
  };
  co_return co_await base::on_main_call(std::move(hide), kGtkLimit);
}

asio::awaitable<Reply> tab_hide(ipc::Args a) {
  auto tab = CO_TRY(a.text("tabId"));
  CO_TRY_VOID(checked_id(tab));
  auto r = co_await hide_label(browser::label_of_tab(tab));
  if (!r) co_return base::fail(fmt::format("set_position: {}", r.error()));
  co_return ok();
}

asio::awaitable<Reply> tabs_hide_all(ipc::Args) {
  // registered_labels gives a copy, so the registry may change while a hide is awaited; a label
  // whose view has gone is passed over. The first error ends the loop before the remaining labels.
  for (const auto& label : browser::registered_labels()) {
    auto r = co_await hide_label(label);
    if (!r) co_return base::fail(fmt::format("set_position: {}", r.error()));
  }
  co_return ok();
}

// A tab without a view counts as closed, and a failed main-thread step is only logged. The
// registry entry is closed in both cases, but after the step, because find_view looks the label up
// there.
asio::awaitable<Reply> tab_close(ipc::Args a) {
  auto tab = CO_TRY(a.text("tabId"));
  CO_TRY_VOID(checked_id(tab));
  std::string label = browser::label_of_tab(tab);
  auto close = [label]() -> base::Result<void> {
    if (framework::App* app = framework::App::instance(); app && find_view(label)) app->close_webview(label);
    return {};
  };
  auto closed = co_await base::on_main_call(std::move(close), kGtkLimit);
  if (!closed) base::log::warn(kTarget, "browser: could not close the tab", {{"tab", tab}, {"error", closed.error()}});
  registry().close(tab);
  co_return ok();
}

asio::awaitable<Reply> tab_toggle_devtools(ipc::Args a) {
  auto tab = CO_TRY(a.text("tabId"));
  CO_TRY_VOID(checked_id(tab));
  auto toggle = [id = tab, label = browser::label_of_tab(tab)]() -> base::Result<void> {
    WebKitWebView* view = find_view(label);
    if (!view) return {};
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector can also be closed by its own controls. The handler then clears the flag that
    // the next toggle reads; without it that toggle would try to close an inspector already gone.
    // It is connected only when watch_inspector answers true.
    if (registry().watch_inspector(id))
      g_signal_connect_data(
          inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer tab_id) {
            registry().set_inspector_open(static_cast<const char*>(tab_id), false);
          }),
          g_strdup(id.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
    if (registry().inspector_open(id)) {
      webkit_web_inspector_close(inspector);
      registry().set_inspector_open(id, false);
    } else {
      webkit_web_inspector_show(inspector);
      registry().set_inspector_open(id, true);
    }
    return {};
  };
  auto r = co_await base::on_main_call(std::move(toggle), kGtkLimit);
  CO_TRY_VOID(r);
  co_return ok();
}

asio::awaitable<Reply> tab_hard_reload(ipc::Args a) {
  auto tab = CO_TRY(a.text("tabId"));
  CO_TRY_VOID(checked_id(tab));
  auto reload = [id = tab, label = browser::label_of_tab(tab)]() -> base::Result<void> {
    WebKitWebView* view = find_view(label);
    if (!view) return base::fail(fmt::format("Tab {} not found", id));
    const char* uri = webkit_web_view_get_uri(view);
    // A view that has loaded nothing has a null or empty address, which is reported as an error
    // instead of answering success for a reload of nothing.
    if (!uri || !*uri) return base::fail("there is no page to reload");
    webkit_web_view_reload_bypass_cache(view);
    return {};
  };
  auto r = co_await base::on_main_call(std::move(reload), kHardReloadLimit);
  CO_TRY_VOID(r);
  co_return ok();
}

}  // namespace

// These names are also written out elsewhere: tab_open and tab_navigate pass their own to
// refuse_if_mounted_service, and its message lists five others. A renamed command must be changed
// there too.
void register_browser(ipc::CommandTable& table) {
  table.bind_async("browser_tab_open", tab_open);
  table.bind_async("browser_tab_navigate", tab_navigate);
  table.bind_async("browser_tab_set_bounds", tab_set_bounds);
  table.bind_async("browser_tab_hide", tab_hide);
  table.bind_async("browser_tabs_hide_all", tabs_hide_all);
  table.bind_async("browser_tab_close", tab_close);
  table.bind_async("browser_tab_toggle_devtools", tab_toggle_devtools);
  table.bind_async("browser_tab_hard_reload", tab_hard_reload);
}

}  // namespace tabs
