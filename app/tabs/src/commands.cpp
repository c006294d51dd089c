/*
 * Sets up the tab commands at start-up: the registry gets its event sink first, then the table
 * gets two argument checks and the command bodies of four areas.
 */
#include "tabs/commands.h"

#include "commands_internal.h"
#include "tabs/profiles.h"
#include "tabs/registry.h"
#include "tabs/site_data.h"

namespace tabs {

void register_commands(ipc::CommandTable& table, ipc::EventSink events) {
  registry().set_events(std::move(events));  // made at start-up, before any tab command runs
  // A check answers none for a good value and the decoder's message otherwise; the decoded value
  // itself is dropped.
  table.set_record_check("ProfileRequest", [](const base::json::Json& v) -> std::optional<std::string> {
    auto r = browser_profile::ProfileRequest::decode(v);
    if (!r) return r.error();
    return std::nullopt;
  });
  table.set_record_check("SiteDataKind", [](const base::json::Json& v) -> std::optional<std::string> {
    auto r = browser_site_data::decode_kind(v);
    if (!r) return r.error();
    return std::nullopt;
  });
  register_browser(table);
  register_profiles(table);
  register_site_data(table);
  register_monitor(table);
}

}  // namespace tabs
