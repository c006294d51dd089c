// Clearing a tab's site data through its own website data manager, so it acts
// on the profile the tab runs on.
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "base/runtime.h"
#include "commands_internal.h"
#include "tabs/browser.h"
#include "tabs/registry.h"
#include "tabs/site_data.h"

namespace tabs {
namespace {

using base::json::Json;
using ipc::Reply;
using namespace browser_site_data;
using Names = std::vector<std::string>;

// The table in site_data.cpp spells these flags as plain numbers without the WebKit header. This
// stops the build if the two ever differ; 8199 is the cache row, 1 + 2 + 4 + 8192.
static_assert(WEBKIT_WEBSITE_DATA_COOKIES == 256 && WEBKIT_WEBSITE_DATA_LOCAL_STORAGE == 16 &&
              WEBKIT_WEBSITE_DATA_SESSION_STORAGE == 8 && WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES == 64 &&
              WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS == 4096 && WEBKIT_WEBSITE_DATA_ALL == 16383 &&
              (WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
               WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE) == 8199);

// Limit for the short main-thread steps, reading the URL and starting the reload; the clearing
// itself gets a longer one.
constexpr std::chrono::seconds kGtkLimit{10};
constexpr const char* kMainOnly = "this command is only available to Orvane's main window";

// State of one clearing, passed as user data through two WebKit callbacks. It owns a reference on
// the manager, so that outlives a tab closed midway, and one on each record in kept. Whichever
// callback ends the operation frees it, and the destructor drops those references.
struct Clearing {
  WebKitWebsiteDataManager* manager;
  std::string host;
  WebKitWebsiteDataTypes types;
  base::MainSlotPtr<Names> slot;
  GList* kept = nullptr;
  Names names;
  ~Clearing() {
    g_list_free_full(kept, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    g_object_unref(manager);
  }
};

// Last step. Takes ownership back from the raw pointer, so both the error and the success path
// free the operation. The names sent are those fetched picked out before the removal.
void removed(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Clearing> op(static_cast<Clearing*>(data));
  GError* err = nullptr;
  if (!webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err)) {
    op->slot->reply(
        base::fail(fmt::format("WebKit could not remove the site data: {}", err ? err->message : "unknown error")));
    if (err) g_error_free(err);
    return;
  }
  op->slot->reply(std::move(op->names));
}

// Second step: picks the host's records out of the listing, then either replies or hands the
// operation on to removed.
void fetched(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Clearing> op(static_cast<Clearing*>(data));
  GError* err = nullptr;
  GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err);
  // The error is tested, not the list, because a null GList is also how an empty result looks.
  if (err) {
    op->slot->reply(base::fail(fmt::format("WebKit could not list the site data: {}", err->message)));
    g_error_free(err);
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    return;
  }
  for (GList* it = records; it; it = it->next) {
    auto* record = static_cast<WebKitWebsiteData*>(it->data);
    const char* name = webkit_website_data_get_name(record);
    if (!name || !record_matches(op->host, name)) continue;
    // Needs its own reference, as the whole fetched list is released right after the loop.
    op->kept = g_list_append(op->kept, webkit_website_data_ref(record));
    op->names.emplace_back(name);
  }
  g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  // Nothing stored for this host counts as success with no names, and WebKit is not asked to
  // remove anything.
  if (!op->kept) return op->slot->reply(Names{});
  // Ownership passes to the callback before the call, or op would free the data on return while
  // WebKit still holds the pointer. From here op is empty, hence the reads through pending.
  Clearing* pending = op.release();
  webkit_website_data_manager_remove(pending->manager, pending->types, pending->kept, nullptr, removed, pending);
}

// The engine operation: the records of the chosen kinds that belong to the host, removed.
void clear_site_data(WebKitWebView* view, std::string host, uint32_t types, base::MainSlotPtr<Names> slot) {
  WebKitWebsiteDataManager* mgr = webkit_web_view_get_website_data_manager(view);
  if (!mgr) return slot->reply(base::fail("the tab has no website data manager"));
  // Freed by the callbacks, not here. The extra reference on the manager is the one the destructor
  // gives back.
  auto* op = new Clearing{WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(mgr)), std::move(host),
                          static_cast<WebKitWebsiteDataTypes>(types), std::move(slot)};
  webkit_website_data_manager_fetch(mgr, op->types, nullptr, fetched, op);
}

// An absent argument is a success holding no list, which normalize_kinds later turns into All. The
// first bad element fails the whole call, so a misspelt kind is not silently skipped.
base::Result<std::optional<std::vector<SiteDataKind>>> read_kinds(const ipc::Args& a) {
  auto raw = TRY(a.opt_json("kinds"));
  if (!raw) return std::optional<std::vector<SiteDataKind>>{};
  if (!raw->is_array())
    return base::fail(
        a.invalid("kinds", fmt::format("invalid type: {}, expected a sequence", base::json::describe(*raw))));
  std::vector<SiteDataKind> out;
  for (const auto& v : *raw) {
    auto k = decode_kind(v);
    if (!k) return base::fail(a.invalid("kinds", k.error()));
    out.push_back(*k);
  }
  return std::optional(std::move(out));
}

// Checks the caller and the arguments before touching WebKit, so a bad request clears nothing.
// Then it hops to the main thread up to three times: read the URL, clear, reload. Each hop looks
// the view up again by label, because the tab may close between them and a kept pointer would
// dangle.
asio::awaitable<Reply> clear_site_data_command(ipc::Args a) {
  if (a.caller().webview != "main") co_return base::fail(kMainOnly);
  auto tab = CO_TRY(a.text("tabId"));
  auto kinds_arg = CO_TRY(read_kinds(a));
  auto reload = CO_TRY(a.opt_flag("reload"));
  CO_TRY_VOID(browser::check_tab_id(tab));
  std::string label = browser::label_of_tab(tab);

  auto read_url = [label, tab]() -> base::Result<std::string> {
    WebKitWebView* view = registry().view(label);
    if (!view) return base::fail(fmt::format("Tab {} not found", tab));
    const char* uri = webkit_web_view_get_uri(view);
    // The URI can be null, and a std::string must not be built from a null pointer.
    return std::string(uri ? uri : "");
  };
  auto read_done = co_await base::on_main_call(std::move(read_url), kGtkLimit);
  auto url = CO_TRY(read_done);
  auto host = CO_TRY(host_of(url));
  auto kinds = normalize_kinds(kinds_arg);

  // Takes a slot instead of returning a value, since the answer arrives later from fetched or
  // removed. The host was fixed by the earlier read, so a page that navigates meanwhile does not
  // change whose data goes.
  auto clear = [label, host, types = flags_of(kinds)](base::MainSlotPtr<Names> slot) {
    WebKitWebView* view = registry().view(label);
    if (!view) return slot->reply(base::fail(base::kTabWentAway));
    clear_site_data(view, host, types, std::move(slot));
  };
  // The limit spans both round trips, listing and removal.
  auto clearing = co_await base::on_main_thread<Names>(std::chrono::seconds(20), std::move(clear));
  auto cleared = CO_TRY(clearing);

  Json kind_names = Json::array();
  // Lists the normalized kinds, so a request that named none reports "all".
  for (auto k : kinds) kind_names.push_back(kind_name(k));
  base::log::info("orvane_desktop::browser_site_data", "browser: cleared site data",
                  {{"tab", tab},
                   {"host", host},
                   {"kinds", base::json::dump(kind_names)},
                   {"records", std::to_string(cleared.size())}});

  bool reloaded = reload.value_or(false);
  if (reloaded) {
    auto again = [label]() -> base::Result<void> {
      WebKitWebView* view = registry().view(label);
      if (!view) return base::fail(base::kTabWentAway);
      webkit_web_view_reload(view);
      return {};
    };
    // By now the data is gone, so the error text says that the clearing worked and only the reload
    // did not.
    if (auto r = co_await base::on_main_call(std::move(again), kGtkLimit); !r)
      co_return base::fail(fmt::format("cleared, but the reload failed: {}", r.error()));
  }
  co_return Json{{"host", host}, {"cleared", cleared}, {"kinds", kind_names}, {"reloaded", reloaded}};
}

}  // namespace

void register_site_data(ipc::CommandTable& table) {
  table.bind_async("browser_tab_clear_site_data", clear_site_data_command);
}

}  // namespace tabs
