/*
 * Reports a tab's address changes and load failures to the interface, and puts an error page in
 * place of a page that failed. The handlers share two marks stored on the view itself: one says a
 * load has started but not committed, the other that the next "finished" belongs to a failed load.
 * on_load keeps the first for on_uri; show_failure sets the second and take_failed_finish clears
 * it.
 */
#include "page_events.h"

#include "base/json.h"
#include "base/log.h"
#include "tabs/error_page.h"
#include "tabs/registry.h"

namespace tabs::page_events {
namespace {

using base::json::Json;
constexpr const char* kTarget = "orvane_desktop::browser";
constexpr const char* kFailedKey = "orvane-load-failed";
constexpr const char* kProvisionalKey = "orvane-load-provisional";

const char* tab_of(gpointer data) {
  return static_cast<const char*>(data);
}

// A load that has started and not committed: a URI change now is that load's (or its
// failure putting back the shown page's address), not the page's own.
void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A redirect changes neither branch's mark, so the load still counts as uncommitted.
  if (event == WEBKIT_LOAD_STARTED)
    g_object_set_data(G_OBJECT(view), kProvisionalKey, GINT_TO_POINTER(1));
  else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
    g_object_set_data(G_OBJECT(view), kProvisionalKey, nullptr);
}

void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* uri = webkit_web_view_get_uri(view);
  // Both tests are needed: the view may already have stopped loading while a failed load puts the
  // old address back, and only the mark tells that apart from pushState.
  bool in_page = !webkit_web_view_is_loading(view) && !g_object_get_data(G_OBJECT(view), kProvisionalKey);
  registry().emit("browser:uri-changed", Json{{"tab_id", tab_of(data)}, {"url", uri ? uri : ""}, {"in_page", in_page}});
}

// A load the user or the engine stopped on purpose (a download, a refused navigation) is no failure.
bool deliberate(const GError* error) {
  // g_error_matches is false for a null error, so a failure without details counts as a real one
  // and gets the fallback text in on_failed.
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

void show_failure(WebKitWebView* view, const char* tab, const char* uri, const std::string& reason, bool tls) {
  std::string url = uri ? uri : "";
  base::log::info(kTarget, "browser: load failed", {{"tab", tab}, {"reason", reason}});
  std::string page = error_page::render(url, reason, tls);
  // Set before the error page is loaded, so the mark is in place when the failed load's own
  // "finished" arrives.
  g_object_set_data(G_OBJECT(view), kFailedKey, GINT_TO_POINTER(1));
  // The failed address is passed as the content URI, which keeps it as the view's address while
  // the error page is shown.
  webkit_web_view_load_alternate_html(view, page.c_str(), url.c_str(), nullptr);
  registry().emit("browser:load-failed", Json{{"tab_id", tab}, {"url", url}, {"reason", reason}, {"tls", tls}});
}

// TRUE keeps WebKit from showing its own error page; FALSE leaves a deliberate stop to the engine.
gboolean on_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  if (deliberate(error)) return FALSE;
  show_failure(view, tab_of(data), uri, error && error->message ? error->message : "the load failed", false);
  return TRUE;
}

gboolean on_tls_failed(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags faults, gpointer data) {
  show_failure(view, tab_of(data), uri, error_page::describe_tls_faults(faults), true);
  return TRUE;
}

}  // namespace

// Reading the mark also clears it, so call this once for each "finished" event; a second call
// would answer false.
bool take_failed_finish(WebKitWebView* view) {
  if (!g_object_get_data(G_OBJECT(view), kFailedKey)) return false;
  g_object_set_data(G_OBJECT(view), kFailedKey, nullptr);
  return true;
}

void watch(WebKitWebView* view, const std::string& tab_id) {
  // Each handler gets its own copy of the tab id, freed when the handler is disconnected, so
  // tab_id need not outlive this call.
  auto connect = [&](const char* signal, GCallback cb) {
    g_signal_connect_data(view, signal, cb, g_strdup(tab_id.c_str()),
                          reinterpret_cast<GClosureNotify>(+[](gpointer p, GClosure*) { g_free(p); }),
                          GConnectFlags(0));
  };
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  connect("notify::uri", G_CALLBACK(on_uri));
  connect("load-failed", G_CALLBACK(on_failed));
  connect("load-failed-with-tls-errors", G_CALLBACK(on_tls_failed));
}

}  // namespace tabs::page_events
