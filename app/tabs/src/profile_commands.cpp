// The profile commands: list and delete project profiles.
#include <fmt/format.h>

#include "commands_internal.h"
#include "contexts.h"
#include "gtk_call.h"
#include "tabs/profiles.h"

namespace orvane_desktop::tabs {
namespace {

using base::json::Json;
using ipc::Reply;
namespace bp = browser_profile;

constexpr const char* kMainOnly = "browser profile commands are only available to Orvane's main window";

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

asio::awaitable<Reply> profiles_list(ipc::Args a) {
  if (a.caller().webview != "main") co_return base::fail(kMainOnly);
  auto list = [] { return bp::list_profiles(bp::index_path()); };
  co_return co_await base::blocking(std::move(list));
}

asio::awaitable<Reply> profile_delete(ipc::Args a) {
  if (a.caller().webview != "main") co_return base::fail(kMainOnly);
  auto raw = a.text("id");
  if (!raw) co_return base::fail(raw.error());
  auto id = bp::validate_project_id(*raw);
  if (!id) co_return base::fail(id.error());
  if (auto tabs = bp::tabs_using(*id); !tabs.empty())
    co_return base::fail(fmt::format("profile {} is in use by {} — close those tabs first", *id, joined(tabs)));

  // Let go of the project's context first, so no live session keeps its storage.
  auto drop = [id = *id]() -> base::Result<void> {
    bp::drop_project_context(id);
    return {};
  };
  (void)co_await gtk::on_gtk(std::move(drop));

  auto remove = [id = *id] { return bp::remove_store(id); };
  auto removal = co_await base::blocking(std::move(remove));
  if (!removal) co_return base::fail(removal.error());
  auto settle = [id = *id, r = *removal] { return bp::settle_delete(bp::index_path(), id, r); };
  co_return co_await base::blocking(std::move(settle));
}

}  // namespace

void register_profiles(ipc::CommandTable& table) {
  table.bind_async("browser_profiles_list", profiles_list);
  table.bind_async("browser_profile_delete", profile_delete);
}

}  // namespace orvane_desktop::tabs
