// The profile commands: list and delete project profiles.
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "base/runtime.h"
#include "commands_internal.h"
#include "contexts.h"
#include "tabs/profiles.h"

namespace tabs {
namespace {

using base::json::Json;
using ipc::Reply;
namespace bp = browser_profile;

constexpr std::chrono::seconds kGtkLimit{10};
constexpr const char* kMainOnly = "browser profile commands are only available to Orvane's main window";

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Listing reads the index and walks the profile folders to measure them, so it runs on the
// blocking pool.
asio::awaitable<Reply> profiles_list(ipc::Args a) {
  if (a.caller().webview != "main") co_return base::fail(kMainOnly);
  auto list = [] { return bp::list_profiles(bp::index_path()); };
  co_return co_await base::blocking(std::move(list));
}

// Deletes a profile in a fixed order: refuse if tabs use it, let the engine clear its data, drop
// the context, remove the folder, then update the index. The index comes last because what is
// written there depends on how the removal went.
asio::awaitable<Reply> profile_delete(ipc::Args a) {
  if (a.caller().webview != "main") co_return base::fail(kMainOnly);
  auto raw = CO_TRY(a.text("id"));
  // From here on the canonical id is used, so "My-App" finds what was stored under "my-app".
  auto id = CO_TRY(bp::validate_project_id(raw));
  if (auto tabs = bp::tabs_using(id); !tabs.empty())
    co_return base::fail(fmt::format("profile {} is in use by {} — close those tabs first", id, joined(tabs)));

  // The engine clears what it holds for the project first: it finishes its
  // own writes into the folder (cache entries, cookies) before it answers, so
  // none lands after the folder is removed.
  auto clear = [id](base::MainSlotPtr<bool> slot) {
    WebKitWebContext* ctx = bp::project_context(id);
    // Without a live context the engine holds nothing to clear, which counts as success.
    if (!ctx) return slot->reply(true);
    // Keeps the reply slot and a reference to the manager alive until the clear has finished,
    // which is after this lambda has returned.
    struct Clearing {
      base::MainSlotPtr<bool> slot;
      WebKitWebsiteDataManager* manager;
    };
    auto* op = new Clearing{
        std::move(slot), WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(webkit_web_context_get_website_data_manager(ctx)))};
    auto cleared = [](GObject* src, GAsyncResult* res, gpointer data) {
      // Takes ownership back, so the operation is freed on both the success and the error path;
      // the manager's reference is released by hand below.
      std::unique_ptr<Clearing> done(static_cast<Clearing*>(data));
      GError* err = nullptr;
      bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err);
      g_object_unref(done->manager);
      if (ok) return done->slot->reply(true);
      std::string why = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      done->slot->reply(base::fail(why));
    };
    // A timespan of 0 clears data of any age, not just recent entries.
    webkit_website_data_manager_clear(op->manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, cleared, op);
  };
  auto cleared = co_await base::on_main_thread<bool>(std::chrono::seconds(20), std::move(clear));
  // A failed or late clear does not stop the delete, since removing the folder takes the stored
  // data with it.
  if (!cleared)
    base::log::debug("orvane_desktop::browser_profile", "browser profiles: the engine did not clear the profile",
                     {{"profile", id}, {"error", cleared.error()}});

  // Let go of the project's context, so no live session keeps its storage.
  auto drop = [id]() -> base::Result<void> {
    bp::drop_project_context(id);
    return {};
  };
  (void)co_await base::on_main_call(std::move(drop), kGtkLimit);

  auto remove = [id] { return bp::remove_store(id); };
  auto removing = co_await base::blocking(std::move(remove));
  // An error here ends the command before the index is touched, so the profile stays listed.
  auto removal = CO_TRY(removing);
  auto settle = [id, r = removal] { return bp::settle_delete(bp::index_path(), id, r); };
  co_return co_await base::blocking(std::move(settle));
}

}  // namespace

void register_profiles(ipc::CommandTable& table) {
  table.bind_async("browser_profiles_list", profiles_list);
  table.bind_async("browser_profile_delete", profile_delete);
}

}  // namespace tabs
