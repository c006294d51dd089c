/*
 * Watches the downloads that tabs start, gives each a file name and reports its progress and end
 * to the interface. watch() connects a view's policy signal and, once per web context, the signal
 * for new downloads. on_started then attaches a Record to the download object, and the later
 * handlers find it again through record_of. The gate hears of clicks from on_policy, is asked for
 * admission by on_started and is told of the end by on_finished. The shared state has no lock, so
 * the code must stay on the GTK main thread.
 */
#include "download_watch.h"

#include <fmt/format.h>

#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "tabs/downloads.h"
#include "tabs/registry.h"

namespace tabs::downloads {
namespace {

using base::json::Json;
namespace stdfs = std::filesystem;
constexpr const char* kTarget = "orvane_desktop::downloads";
constexpr const char* kRecordKey = "orvane-download";
constexpr const char* kWatchedKey = "orvane-downloads-watched";
// In microseconds, the unit of g_get_monotonic_time: 200 * 1000 is 200 ms, so a download sends at
// most about five progress events a second.
constexpr gint64 kProgressEveryUs = 200 * 1000;

struct Record {
  std::string id, tab, url;
  stdfs::path path;
  gint64 last_progress = 0;
  // Once set, on_data and on_failed do nothing more and on_finished reports no success.
  bool failed = false;
};

// Main thread only, like every signal below.
Gate& gate() {
  static Gate g;
  return g;
}
// Names promised to running downloads. free_path gets this set because a promised file may not be
// on disk yet when the next download asks for a name.
std::set<stdfs::path>& reserved() {
  static std::set<stdfs::path> paths;
  return paths;
}

Record* record_of(WebKitDownload* d) {
  return static_cast<Record*>(g_object_get_data(G_OBJECT(d), kRecordKey));
}

// Null stands for an unknown size: no response yet, or a content length of 0.
Json total_of(WebKitDownload* d) {
  WebKitURIResponse* r = webkit_download_get_response(d);
  guint64 n = r ? webkit_uri_response_get_content_length(r) : 0;
  return n ? Json(n) : Json(nullptr);
}

// The flag goes up before the cancel, because cancelling makes WebKit emit "failed" on the same
// download and on_failed would otherwise report it a second time.
void fail(WebKitDownload* d, Record& r, const std::string& reason) {
  r.failed = true;
  base::log::warn(kTarget, "download failed", {{"id", r.id}, {"reason", reason}});
  registry().emit("download:failed", Json{{"id", r.id}, {"tab_id", r.tab}, {"reason", reason}});
  webkit_download_cancel(d);
}

// TRUE tells WebKit the destination is settled here, also after a failure; FALSE leaves the choice
// to its default handling.
gboolean on_decide(WebKitDownload* d, gchar* suggested, gpointer) {
  Record* r = record_of(d);
  if (!r) return FALSE;
  stdfs::path dir = folder();
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) {
    fail(d, *r, fmt::format("cannot create the download folder {}: {}", dir.string(), ec.message()));
    return TRUE;
  }
  r->path = free_path(dir, safe_name(suggested ? suggested : ""), reserved());
  reserved().insert(r->path);
  // A file that turns up under this name in the meantime makes the download fail instead of being
  // replaced.
  webkit_download_set_allow_overwrite(d, FALSE);
  webkit_download_set_destination(d, r->path.c_str());
  registry().emit("download:started", Json{{"id", r->id},
                                           {"tab_id", r->tab},
                                           {"url", r->url},
                                           {"name", r->path.filename().string()},
                                           {"path", r->path.string()}});
  return TRUE;
}

void on_data(WebKitDownload* d, guint64, gpointer) {
  Record* r = record_of(d);
  if (!r || r->failed) return;
  gint64 now = g_get_monotonic_time();
  // After a report at 1.00 s, data at 1.15 s is passed over and data at 1.20 s is reported. The
  // last bytes may go unreported here; on_finished sends the final count.
  if (now - r->last_progress < kProgressEveryUs) return;
  r->last_progress = now;
  registry().emit(
      "download:progress",
      Json{{"id", r->id}, {"received", webkit_download_get_received_data_length(d)}, {"total", total_of(d)}});
}

void on_failed(WebKitDownload* d, GError* error, gpointer) {
  Record* r = record_of(d);
  if (!r || r->failed) return;
  fail(d, *r, error && error->message ? error->message : "the download failed");
}

// WebKit emits "finished" after "failed" too, so the reserved name and the tab's place at the gate
// are given back here for both outcomes, before the check for failure.
void on_finished(WebKitDownload* d, gpointer) {
  Record* r = record_of(d);
  if (!r) return;
  reserved().erase(r->path);
  gate().done(r->tab);
  if (r->failed) return;
  registry().emit(
      "download:finished",
      Json{{"id", r->id}, {"path", r->path.string()}, {"received", webkit_download_get_received_data_length(d)}});
}

void on_started(WebKitWebContext*, WebKitDownload* d, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(d);
  auto tab = view ? registry().id_of_view(view) : std::nullopt;
  if (!tab) return;  // not a tab's: the engine's own handling stands
  static unsigned next = 0;
  auto* r = new Record{fmt::format("d{}", ++next), *tab, "", {}, 0, false};
  WebKitURIRequest* req = webkit_download_get_request(d);
  if (const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr) r->url = uri;
  // The download object owns the record from here on and deletes it when it is destroyed, so a
  // Record pointer must not be kept beyond the download.
  g_object_set_data_full(G_OBJECT(d), kRecordKey, r, [](gpointer p) { delete static_cast<Record*>(p); });
  // A refused download returns before the handlers below are connected, so on_finished never calls
  // done() for an admission that was not given.
  if (!gate().admit(*tab)) {
    r->failed = true;
    base::log::warn(kTarget, "refused a download the page started without a click", {{"tab", r->tab}});
    registry().emit(
        "download:failed",
        Json{{"id", r->id},
             {"tab_id", r->tab},
             {"reason", fmt::format("the page tried to start more than {} downloads at once without a click",
                                    kUnpromptedLimit)}});
    webkit_download_cancel(d);
    return;
  }
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide), nullptr);
  g_signal_connect(d, "received-data", G_CALLBACK(on_data), nullptr);
  g_signal_connect(d, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(d, "finished", G_CALLBACK(on_finished), nullptr);
}

// Only listens for clicks: every path returns FALSE, which leaves the decision itself to other
// handlers.
gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Only a click on a link or a form counts: frames a page's script makes while
  // it loads can carry the gesture flag of the load that brought the page.
  auto tab = registry().id_of_view(view);
  if (!tab || !action || !webkit_navigation_action_is_user_gesture(action)) return FALSE;
  auto kind = webkit_navigation_action_get_navigation_type(action);
  if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED)
    gate().gesture(*tab);
  return FALSE;
}

}  // namespace

void watch(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  WebKitWebContext* ctx = webkit_web_view_get_context(view);
  // Views can share a context. Without this mark a second view would connect on_started again, and
  // each download would get two records and two sets of events.
  if (!ctx || g_object_get_data(G_OBJECT(ctx), kWatchedKey)) return;
  g_object_set_data(G_OBJECT(ctx), kWatchedKey, GINT_TO_POINTER(1));
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_started), nullptr);
}

}  // namespace tabs::downloads
