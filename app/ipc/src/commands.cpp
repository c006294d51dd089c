/*
 * Holds the table that says which commands the interface may call and what each takes, and answers
 * two questions about it: which entry has a given name, and whether an argument is filled in by
 * the application or read from the caller's JSON. The table is built on the first call of
 * command_list, is constant from then on and is shared by its callers. find_command scans that
 * same table and hands out pointers into it, so nothing here is copied or needs setting up first,
 * and lookups may run on several threads at once.
 */
#include "ipc/commands.h"

#include <algorithm>

namespace ipc {

// A static local is built the first time control reaches it, and C++ makes other threads wait
// until that is done. Code that runs while globals are still being constructed can therefore call
// this too, which a namespace-level vector in this file would not guarantee. The vector is const
// and never grows, so references and pointers to its entries hold until the program's statics are
// destroyed. Names, keys, record names and owners are string views of literals; an entry made from
// a temporary string would be left pointing at freed memory.
const std::vector<CommandSpec>& command_list() {
  // Arguments are checked in the order written, and the first that fails is the reply, so moving
  // one changes which error a caller sees. bookmarks_export_html has MainWebview ahead of path: a
  // call from another window is turned down before its path matters. Fields are positional: key,
  // type, optional, record, list. {"delta", Record, false, "ComponentConfigDelta"} must spell out
  // false to reach the record name, while {"kinds", Record, true, "SiteDataKind", true} is a list
  // that may be left out. The mode decides how a body is bound: tests_open_report is Sync and
  // takes bind, tests_list is Async and takes bind_async.
  static const std::vector<CommandSpec> list = {
      {"agent_send_text", {{"content", ArgType::Text}, {"mode", ArgType::Text}, {"agentId", ArgType::Text}, {"language", ArgType::Text, true}, {"refreshManifests", ArgType::Flag, true}, {"demoMode", ArgType::Flag, true}, {"", ArgType::AgentState}, {"", ArgType::App}}, Mode::Async, "assistant"},
      {"agent_send_design_delta", {{"componentType", ArgType::Text}, {"delta", ArgType::Record, false, "ComponentConfigDelta"}, {"language", ArgType::Text, true}, {"demoMode", ArgType::Flag, true}, {"", ArgType::AgentState}, {"", ArgType::App}}, Mode::Async, "assistant"},
      {"agent_get_models", {}, Mode::Async, "assistant"},
      {"agent_set_model", {{"agentId", ArgType::Text}, {"model", ArgType::Text}, {"", ArgType::AgentState}}, Mode::Async, "assistant"},
      {"vexa_register_domain", {{"domain", ArgType::Text}, {"", ArgType::AgentState}}, Mode::Async, "vexa"},
      {"vexa_list_services", {{"", ArgType::AgentState}}, Mode::Async, "vexa"},
      {"vexa_services", {{"", ArgType::AgentState}}, Mode::Async, "vexa"},
      {"bookmarks_export_html", {{"", ArgType::MainWebview}, {"path", ArgType::Text}}, Mode::Async, "bookmarks"},
      {"bookmarks_import", {{"", ArgType::MainWebview}, {"source", ArgType::Text, true}, {"htmlPath", ArgType::Text, true}}, Mode::Async, "bookmarks"},
      {"bookmarks_import_sources", {{"", ArgType::MainWebview}}, Mode::Async, "bookmarks"},
      {"bookmarks_delete", {{"", ArgType::MainWebview}, {"id", ArgType::Text}}, Mode::Async, "bookmarks"},
      {"bookmarks_move", {{"", ArgType::MainWebview}, {"id", ArgType::Text}, {"parentId", ArgType::Text}, {"index", ArgType::U64, true}}, Mode::Async, "bookmarks"},
      {"bookmarks_update", {{"", ArgType::MainWebview}, {"id", ArgType::Text}, {"patch", ArgType::Record, false, "BookmarkPatch"}}, Mode::Async, "bookmarks"},
      {"bookmarks_add", {{"", ArgType::MainWebview}, {"input", ArgType::Record, false, "NewBookmark"}}, Mode::Async, "bookmarks"},
      {"bookmarks_by_url", {{"", ArgType::MainWebview}, {"url", ArgType::Text}}, Mode::Async, "bookmarks"},
      {"bookmarks_is_bookmarked", {{"", ArgType::MainWebview}, {"url", ArgType::Text}}, Mode::Async, "bookmarks"},
      {"bookmarks_search", {{"", ArgType::MainWebview}, {"query", ArgType::Text}, {"limit", ArgType::U64, true}}, Mode::Async, "bookmarks"},
      {"bookmarks_list", {{"", ArgType::MainWebview}, {"sinceUpdatedAt", ArgType::I64, true}}, Mode::Async, "bookmarks"},
      {"bookmarks_tree", {{"", ArgType::MainWebview}}, Mode::Async, "bookmarks"},
      {"plugin_set_option", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}, {"key", ArgType::Text}, {"value", ArgType::Json}}, Mode::Async, "plugins"},
      {"plugin_audit", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}, {"limit", ArgType::U32, true}}, Mode::Async, "plugins"},
      {"plugin_launch", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}}, Mode::Async, "plugins"},
      {"plugin_action", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}, {"action", ArgType::Text}, {"params", ArgType::Json, true}}, Mode::Async, "plugins"},
      {"plugin_state", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}}, Mode::Async, "plugins"},
      {"plugin_revoke", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}}, Mode::Async, "plugins"},
      {"plugin_pair_complete", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}, {"pairingId", ArgType::Text}, {"code", ArgType::Text}, {"scopes", ArgType::TextList}}, Mode::Async, "plugins"},
      {"plugin_pair_begin", {{"", ArgType::MainWebview}, {"pluginId", ArgType::Text}, {"scopes", ArgType::TextList, true}}, Mode::Async, "plugins"},
      {"plugins_list", {{"", ArgType::MainWebview}}, Mode::Async, "plugins"},
      {"resources_unwatch", {{"", ArgType::MainWebview}}, Mode::Sync, "tabs"},
      {"resources_watch", {{"", ArgType::MainWebview}, {"", ArgType::App}, {"intervalMs", ArgType::U64}}, Mode::Sync, "tabs"},
      {"resources_snapshot", {{"", ArgType::MainWebview}, {"", ArgType::App}}, Mode::Async, "tabs"},
      {"tests_history_recent", {{"", ArgType::MainWebview}, {"env", ArgType::Text, true}, {"projectRoot", ArgType::Text, true}, {"perTest", ArgType::U64, true}}, Mode::Async, "devmode"},
      {"tests_history", {{"", ArgType::MainWebview}, {"id", ArgType::Text}, {"env", ArgType::Text, true}, {"projectRoot", ArgType::Text, true}, {"limit", ArgType::U64, true}}, Mode::Async, "devmode"},
      {"tests_open_collection_report", {{"", ArgType::MainWebview}, {"reportId", ArgType::Text}, {"reveal", ArgType::Flag, true}}, Mode::Sync, "devmode"},
      {"tests_collection_stop", {{"", ArgType::MainWebview}, {"collectionRunId", ArgType::Text}}, Mode::Sync, "devmode"},
      {"tests_collection_run", {{"", ArgType::MainWebview}, {"projectRoot", ArgType::Text}, {"collectionId", ArgType::Text}, {"env", ArgType::Text, true}, {"record", ArgType::Text, true}, {"slowMoMs", ArgType::U64, true}}, Mode::Async, "devmode"},
      {"orvane_envs_save", {{"", ArgType::MainWebview}, {"projectRoot", ArgType::Text}, {"envs", ArgType::Record, false, "EnvEdit", true}, {"defaultEnv", ArgType::Text, true}}, Mode::Async, "devmode"},
      {"orvane_secret_clear", {{"", ArgType::MainWebview}, {"projectRoot", ArgType::Text}, {"credential", ArgType::Text}, {"field", ArgType::Text}}, Mode::Async, "devmode"},
      {"orvane_secret_set", {{"", ArgType::MainWebview}, {"projectRoot", ArgType::Text}, {"credential", ArgType::Text}, {"field", ArgType::Text}, {"value", ArgType::Text}}, Mode::Async, "devmode"},
      {"orvane_config_get", {{"", ArgType::MainWebview}, {"projectRoot", ArgType::Text}}, Mode::Async, "devmode"},
      {"orvane_projects_remove", {{"", ArgType::MainWebview}, {"root", ArgType::Text}}, Mode::Sync, "devmode"},
      {"orvane_projects_add", {{"", ArgType::MainWebview}, {"root", ArgType::Text}}, Mode::Sync, "devmode"},
      {"orvane_projects_list", {{"", ArgType::MainWebview}}, Mode::Async, "devmode"},
      {"tests_open_report", {{"", ArgType::MainWebview}, {"runId", ArgType::Text}, {"reveal", ArgType::Flag, true}, {"video", ArgType::Flag, true}}, Mode::Sync, "devmode"},
      {"tests_stop", {{"", ArgType::MainWebview}, {"runId", ArgType::Text}}, Mode::Async, "devmode"},
      {"tests_step", {{"", ArgType::MainWebview}, {"runId", ArgType::Text}}, Mode::Async, "devmode"},
      {"tests_resume", {{"", ArgType::MainWebview}, {"runId", ArgType::Text}}, Mode::Async, "devmode"},
      {"tests_pause", {{"", ArgType::MainWebview}, {"runId", ArgType::Text}}, Mode::Async, "devmode"},
      {"tests_run", {{"", ArgType::MainWebview}, {"id", ArgType::Text}, {"env", ArgType::Text, true}, {"record", ArgType::Text, true}, {"slowMoMs", ArgType::U64, true}, {"stepMode", ArgType::Flag, true}, {"projectRoot", ArgType::Text, true}, {"tabId", ArgType::Text, true}}, Mode::Async, "devmode"},
      {"tests_get", {{"", ArgType::MainWebview}, {"id", ArgType::Text}, {"projectRoot", ArgType::Text, true}}, Mode::Async, "devmode"},
      {"tests_list", {{"", ArgType::MainWebview}, {"projectRoot", ArgType::Text, true}, {"ticket", ArgType::Text, true}}, Mode::Async, "devmode"},
      {"devtools_test_run_open", {{"", ArgType::MainWebview}, {"id", ArgType::Text}, {"reveal", ArgType::Flag, true}}, Mode::Sync, "devmode"},
      {"devtools_test_runs_list", {{"", ArgType::MainWebview}, {"limit", ArgType::U64, true}}, Mode::Async, "devmode"},
      {"devtools_perf_history", {{"", ArgType::MainWebview}, {"url", ArgType::Text}, {"limit", ArgType::U64, true}}, Mode::Sync, "devmode"},
      {"devtools_perf_list", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"sinceSeq", ArgType::U64, true}}, Mode::Sync, "devmode"},
      {"devtools_activity_clear", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"what", ArgType::Text}}, Mode::Sync, "devmode"},
      {"devtools_navigations_list", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"sinceSeq", ArgType::U64, true}}, Mode::Sync, "devmode"},
      {"devtools_console_list", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"sinceSeq", ArgType::U64, true}, {"limit", ArgType::U64, true}}, Mode::Sync, "devmode"},
      {"devtools_network_list", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"sinceSeq", ArgType::U64, true}, {"limit", ArgType::U64, true}}, Mode::Sync, "devmode"},
      {"devtools_watch", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"on", ArgType::Flag}}, Mode::Sync, "devmode"},
      {"devtools_errors_mark_seen", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}}, Mode::Sync, "devmode"},
      {"devtools_errors_summary", {{"", ArgType::MainWebview}}, Mode::Sync, "devmode"},
      {"devtools_errors_clear", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}}, Mode::Sync, "devmode"},
      {"devtools_errors_list", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"sinceSeq", ArgType::U64, true}}, Mode::Sync, "devmode"},
      {"devmcp_client_uninstall", {{"", ArgType::MainWebview}, {"target", ArgType::Record, false, "ClientId"}}, Mode::Async, "devmode"},
      {"devmcp_client_install", {{"", ArgType::MainWebview}, {"target", ArgType::Record, false, "ClientId"}}, Mode::Async, "devmode"},
      {"devmcp_client_targets", {{"", ArgType::MainWebview}}, Mode::Async, "devmode"},
      {"devmcp_status", {{"", ArgType::MainWebview}}, Mode::Async, "devmode"},
      {"devmcp_disconnect", {{"", ArgType::MainWebview}}, Mode::Async, "devmode"},
      {"devmcp_set_tab_shared", {{"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"shared", ArgType::Flag}}, Mode::Sync, "devmode"},
      {"devmcp_set_settings", {{"", ArgType::MainWebview}, {"settings", ArgType::Record, false, "Settings"}}, Mode::Async, "devmode"},
      {"devmcp_get_settings", {{"", ArgType::MainWebview}}, Mode::Sync, "devmode"},
      {"agent_browser_reset", {{"", ArgType::MainWebview}, {"chatId", ArgType::Text}}, Mode::Sync, "assistant"},
      {"agent_browser_stop", {{"", ArgType::MainWebview}, {"chatId", ArgType::Text}}, Mode::Sync, "assistant"},
      {"agent_browser_turn", {{"", ArgType::MainWebview}, {"", ArgType::App}, {"", ArgType::AgentState}, {"chatId", ArgType::Text}, {"tabId", ArgType::Text, true}, {"text", ArgType::Text}, {"model", ArgType::Text, true}}, Mode::Async, "assistant"},
      {"playback_owner", {{"", ArgType::PipState}}, Mode::Sync, "streaming"},
      {"playback_release", {{"", ArgType::PipState}, {"surface", ArgType::Record, false, "Surface"}}, Mode::Async, "streaming"},
      {"playback_yielded", {{"", ArgType::App}, {"", ArgType::PipState}, {"surface", ArgType::Record, false, "Surface"}, {"generation", ArgType::U64}}, Mode::Async, "streaming"},
      {"playback_claim", {{"", ArgType::App}, {"", ArgType::PipState}, {"surface", ArgType::Record, false, "Surface"}}, Mode::Async, "streaming"},
      {"pip_set_aspect", {{"", ArgType::App}, {"", ArgType::PipState}, {"ratio", ArgType::F64}}, Mode::Async, "streaming"},
      {"pip_handoff_put", {{"", ArgType::PipState}, {"snapshot", ArgType::Json}}, Mode::Sync, "streaming"},
      {"pip_handoff_take", {{"", ArgType::PipState}}, Mode::Sync, "streaming"},
      {"pip_is_open", {{"", ArgType::App}}, Mode::Sync, "streaming"},
      {"pip_close", {{"", ArgType::App}}, Mode::Async, "streaming"},
      {"pip_open", {{"", ArgType::App}, {"", ArgType::PipState}, {"snapshot", ArgType::Json, true}}, Mode::Async, "streaming"},
      {"video_embed_providers", {}, Mode::Sync, "vitrin"},
      {"video_embed_base", {}, Mode::Async, "streaming"},
      {"whats_new_set_enabled", {{"enabled", ArgType::Flag}}, Mode::Async, "whats_new"},
      {"whats_new_get_enabled", {}, Mode::Async, "whats_new"},
      {"whats_new_dismiss", {}, Mode::Async, "whats_new"},
      {"whats_new_list", {{"limit", ArgType::U32}}, Mode::Async, "whats_new"},
      {"whats_new_pending", {}, Mode::Async, "whats_new"},
      {"update_install", {{"", ArgType::App}, {"expectedVersion", ArgType::Text}}, Mode::Async, "update"},
      {"update_check", {{"", ArgType::App}}, Mode::Async, "update"},
      {"byok_llm_has_key", {{"provider", ArgType::Text}}, Mode::Async, "credentials"},
      {"byok_llm_complete", {{"provider", ArgType::Text}, {"body", ArgType::Json}}, Mode::Async, "credentials"},
      {"secret_delete", {{"scope", ArgType::Text}, {"key", ArgType::Text}}, Mode::Async, "credentials"},
      {"secret_set", {{"scope", ArgType::Text}, {"key", ArgType::Text}, {"value", ArgType::Text}}, Mode::Async, "credentials"},
      {"gateway_sign", {}, Mode::Async, "credentials"},
      {"media_local_state", {{"", ArgType::App}, {"state", ArgType::Record, false, "LocalMediaState"}}, Mode::Sync, "streaming"},
      {"streaming_media_mini_exit", {{"", ArgType::App}, {"serviceId", ArgType::Text}}, Mode::Async, "streaming"},
      {"streaming_media_mini_enter", {{"", ArgType::App}, {"serviceId", ArgType::Text}, {"x", ArgType::F64}, {"y", ArgType::F64}, {"w", ArgType::F64}, {"h", ArgType::F64}}, Mode::Async, "streaming"},
      {"streaming_media_control", {{"", ArgType::App}, {"serviceId", ArgType::Text}, {"action", ArgType::Record, false, "MediaAction"}, {"value", ArgType::F64, true}}, Mode::Sync, "streaming"},
      {"streaming_media_current", {}, Mode::Sync, "streaming"},
      {"streaming_media_report", {{"", ArgType::App}, {"", ArgType::Webview}, {"report", ArgType::Json}}, Mode::Sync, "streaming"},
      {"streaming_app_open", {{"", ArgType::App}, {"serviceId", ArgType::Text}}, Mode::Sync, "streaming"},
      {"streaming_app_mount", {{"", ArgType::App}, {"serviceId", ArgType::Text}, {"x", ArgType::F64}, {"y", ArgType::F64}, {"w", ArgType::F64}, {"h", ArgType::F64}}, Mode::Async, "streaming"},
      {"browser_session_probe", {{"", ArgType::App}, {"domains", ArgType::TextList}}, Mode::Async, "tabs"},
      {"browser_tab_hard_reload", {{"", ArgType::App}, {"tabId", ArgType::Text}}, Mode::Async, "tabs"},
      {"browser_tab_clear_site_data", {{"", ArgType::App}, {"", ArgType::MainWebview}, {"tabId", ArgType::Text}, {"kinds", ArgType::Record, true, "SiteDataKind", true}, {"reload", ArgType::Flag, true}}, Mode::Async, "tabs"},
      {"browser_profile_delete", {{"", ArgType::App}, {"", ArgType::MainWebview}, {"id", ArgType::Text}}, Mode::Async, "tabs"},
      {"browser_profiles_list", {{"", ArgType::App}, {"", ArgType::MainWebview}}, Mode::Async, "tabs"},
      {"browser_tab_toggle_devtools", {{"", ArgType::App}, {"tabId", ArgType::Text}}, Mode::Async, "tabs"},
      {"browser_tab_close", {{"", ArgType::App}, {"tabId", ArgType::Text}}, Mode::Async, "tabs"},
      {"browser_tab_navigate", {{"", ArgType::App}, {"tabId", ArgType::Text}, {"url", ArgType::Text}}, Mode::Async, "tabs"},
      {"browser_tab_set_bounds", {{"", ArgType::App}, {"tabId", ArgType::Text}, {"x", ArgType::F64}, {"y", ArgType::F64}, {"w", ArgType::F64}, {"h", ArgType::F64}}, Mode::Async, "tabs"},
      {"browser_tabs_hide_all", {{"", ArgType::App}}, Mode::Async, "tabs"},
      {"browser_tab_hide", {{"", ArgType::App}, {"tabId", ArgType::Text}}, Mode::Async, "tabs"},
      {"browser_tab_open", {{"", ArgType::App}, {"tabId", ArgType::Text}, {"url", ArgType::Text, true}, {"x", ArgType::F64}, {"y", ArgType::F64}, {"w", ArgType::F64}, {"h", ArgType::F64}, {"profile", ArgType::Record, true, "ProfileRequest"}}, Mode::Async, "tabs"},
      {"vitrin_shareable", {{"url", ArgType::Text}}, Mode::Sync, "vitrin"},
      {"vitrin_refract", {{"url", ArgType::Text}, {"html", ArgType::Text}}, Mode::Async, "vitrin"},
      {"fetch_url", {{"url", ArgType::Text}, {"language", ArgType::Text, true}}, Mode::Async, "fetch"},
      {"ping", {}, Mode::Sync, "core"},
  };
  // Handed out by reference. A caller that stores it with plain auto gets a copy of the whole
  // table with its argument vectors, and pointers into that copy end with it.
  return list;
}

// Gives the entry whose name is exactly this one, case included, or null when the list has none;
// an empty name is not listed and gives null as well. The caller must test for null before reading
// the arguments or the mode. The entry belongs to the table: it is not to be freed, and it can be
// kept without copying. Should a name ever be listed twice, the earlier entry would be found and
// the later one never, so a new command needs a name of its own.
const CommandSpec* find_command(std::string_view name) {
  // The reference matters. With plain auto this would be a local copy, and the pointer returned at
  // the end would refer to an entry destroyed on return.
  const auto& list = command_list();
  // Walks from the front, so the cost grows with the position: "ping" is the last entry and is
  // compared after the rest. Order has no meaning for the search, and entries may stand in any
  // order. Both sides are string views, compared by length and content, so a shared beginning is
  // no match. That counts for "tests_history": tests_history_recent stands earlier in the list,
  // and a search by prefix would stop there and return a command with other arguments.
  auto it = std::find_if(list.begin(), list.end(), [&](const CommandSpec& c) { return c.name == name; });
  // The end iterator refers to no entry, so it is tested before it is dereferenced. &*it then
  // turns the iterator into the address of the table's own element. For "ping" that is an entry
  // with no arguments, mode Sync and owner "core"; for "Ping" the scan reaches the end and the
  // result is null.
  return it == list.end() ? nullptr : &*it;
}

// Tells arguments the application fills in from those the caller has to send. In the list the five
// types named here go with an empty key and the other types with a JSON key, and the two must stay
// in step, since a supplied value has no key to be looked up by. Take browser_tab_clear_site_data:
// App and MainWebview give true, while tabId, kinds and reload give false, so three of its five
// arguments come from the caller's object.
bool is_supplied(ArgType t) {
  // Because of the default label, compilers' usual warning about an unhandled enumerator stays
  // silent here. A new supplied type must be added to the cases by hand; otherwise it counts as a
  // JSON argument, though its entry has no key.
  switch (t) {
    // The five labels share one return. Webview and MainWebview are separate types but alike in
    // this respect: streaming_media_report takes the first, the bookmarks commands take the
    // second, and neither is read from the arguments.
    case ArgType::App:
    case ArgType::Webview:
    case ArgType::MainWebview:
    case ArgType::AgentState:
    case ArgType::PipState: return true;
    // Covers plain values such as Text and F64 and also Json, TextList and Record: however complex
    // its shape, such a value comes from the caller and has to be checked. A number outside the
    // enumeration ends up here too and gives false.
    default: return false;
  }
}

}  // namespace ipc
