/*
 * Builds the compiled-in settings of the application: window, content-security policies, updater
 * data, permission manifests, and the table saying which window or page may call which command.
 * The last of these draws the others together: it expands the default sets of the manifests, which
 * are themselves made from the command lists, and adds the streaming domains. The larger constant
 * tables are made on first use and handed out by reference; the manifests, policies and access
 * table are built anew on each call.
 */
#include "config/context.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "config/streaming_services.h"
#include "ipc/commands.h"

namespace config {
namespace {

using base::json::Json;

// In a content-security policy this wildcard matches subdomains only, not the bare domain.
constexpr const char* kMakerSources = "https://*.orvane.dev";
constexpr const char* kOpenRouter = "https://openrouter.ai";

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Both policies come from this one list, and development only adds localhost sources, so a
// directive changed here changes in both.
std::string policy(bool dev) {
  // Takes the list by value and returns it, with the extra sources at the end in development and
  // unchanged in production.
  auto add = [&](std::vector<std::string> v, std::vector<std::string> extra) {
    if (dev) v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  std::vector<std::string> connect = {"'self'", "ipc:", "http://ipc.localhost"};
  // Inserted between the local and the remote sources, which is why this list does not use `add`.
  if (dev) connect.insert(connect.end(), {"http://localhost:*", "ws://localhost:*"});
  connect.insert(connect.end(), {kMakerSources, kOpenRouter});
  // A vector of pairs rather than a map, so the directives appear in the order written here.
  std::vector<std::pair<std::string, std::vector<std::string>>> d = {
      {"default-src", {"'self'"}},
      {"connect-src", connect},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", add({"'self'"}, {"http://localhost:*"})},
      {"img-src", add({"'self'", "data:", "blob:", "https:"}, {"http://localhost:*"})},
      {"font-src", {"'self'", "data:"}},
      {"frame-src", add({"http://127.0.0.1:*", "https://www.youtube-nocookie.com", "https://w.soundcloud.com",
                         "https://www.openstreetmap.org"},
                        {"http://localhost:*"})},
      {"frame-ancestors", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
  // Gives text such as "default-src 'self'; connect-src 'self' ipc: …", with no semicolon after
  // the last directive.
  std::vector<std::string> parts;
  for (auto& [name, sources] : d) parts.push_back(name + " " + join(sources, " "));
  return join(parts, "; ");
}

// One "allow-"/"deny-" pair per command, named with hyphens for underscores.
void add_pairs(Manifest& m, const std::vector<std::string>& commands) {
  // For "pip_close" this adds "allow-pip-close" and "deny-pip-close". Only the permission id is
  // hyphenated; the command inside keeps its underscores, because it is the name a call is matched
  // by.
  for (const auto& c : commands) {
    std::string id = c;
    std::replace(id.begin(), id.end(), '_', '-');
    m.permissions["allow-" + id] = Permission{{c}, {}, {}, std::nullopt};
    m.permissions["deny-" + id] = Permission{{}, {c}, {}, std::nullopt};
  }
  // Replaces the list instead of extending it, so one manifest must get all its commands in a
  // single call.
  m.commands = commands;
}

}  // namespace

const WindowConfig& main_window() {
  // The initializer stops after the minimum size of 800 x 500; the remaining members keep the
  // defaults from their declaration.
  static const WindowConfig w{"main", "index.html", "Orvane", 1200, 800, 800, 500};
  return w;
}

std::string production_csp() { return policy(false); }
std::string development_csp() { return policy(true); }

// Puts the hashes at the end of the existing script-src directive. With one hash H, "script-src
// 'self'; img-src data:" becomes "script-src 'self' H; img-src data:".
std::string csp_with_hashes(const std::string& p, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return p;
  std::string extra = " " + join(hashes, " ");
  // The trailing space keeps longer directive names such as "script-src-elem" from matching.
  auto pos = p.find("script-src ");
  // An added script-src replaces the default-src fallback for scripts, so it has to name 'self'
  // again or the application's own scripts would be blocked.
  if (pos == std::string::npos) return p + "; script-src 'self'" + extra;
  auto end = p.find(';', pos);
  // When script-src is the last directive there is no semicolon to find, and the hashes go at the
  // end of the text.
  if (end == std::string::npos) end = p.size();
  std::string out = p;
  out.insert(end, extra);
  return out;
}

const UpdaterSettings& updater_settings() {
  // The production release key; the secret half never leaves the release machine.
  static const UpdaterSettings s{
      {"https://downloads.orvane.dev/orvane-releases/latest.json"},
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDI2NkM5QjA3Q0ZCMjY4RApSV1NOSnZ0OHNNbG1Rc3l4d1BkRHI4cV"
      "RsamhZVTlWUzJhVUUyQUFuZzJ6d2FyMDNoa2VMeVJIdgo=",
      "passive"};
  return s;
}

// Names such as "new", "close" and "set_icon" occur in several modules, so a command is identified
// only together with its module. The module name later forms both the manifest key "core:<module>"
// and the access key "plugin:<module>|<command>".
const std::vector<std::pair<std::string, std::vector<std::string>>>& framework_modules() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> m = {
      {"app",
       {"version", "name", "framework_version", "identifier", "bundle_type", "app_show", "app_hide",
        "default_window_icon", "set_app_theme", "set_dock_visibility", "fetch_data_store_identifiers",
        "remove_data_store", "register_listener", "remove_listener", "supports_multiple_windows", "set_dock_badge"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
        "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
      {"webview",
       {"get_all_webviews", "create_webview", "create_webview_window", "webview_position", "webview_size", "print",
        "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_auto_resize",
        "set_webview_zoom", "set_webview_background_color", "reparent", "clear_all_browsing_data", "webview_hide",
        "webview_show", "internal_toggle_devtools"}},
      {"window",
       {"create", "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize", "center",
        "request_user_attention", "set_enabled", "set_resizable", "set_maximizable", "set_minimizable",
        "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close",
        "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
        "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints",
        "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable",
        "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
        "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar",
        "set_badge_count", "set_overlay_icon", "set_badge_label", "set_icon", "set_visible_on_all_workspaces",
        "set_title_bar_style", "set_theme", "toggle_maximize", "set_background_color", "internal_on_mousemove"}},
  };
  return m;
}

std::vector<std::string> app_command_names() {
  std::vector<std::string> out;
  for (const auto& c : ipc::command_list()) out.emplace_back(c.name);
  // Sorted here, so callers do not depend on the order of the command list.
  std::sort(out.begin(), out.end());
  return out;
}

ManifestTable build_manifests() {
  ManifestTable t;
  // This manifest gets no default set; the access table grants application commands by name
  // instead.
  add_pairs(t["__app-acl__"], app_command_names());
  // These entries name the default sets of other manifests, not permissions. The access table
  // expands them and dereferences each set, so every module listed here must receive one in the
  // loop below.
  t["core"].default_set = std::vector<std::string>{"core:path:default",    "core:event:default",
                                                   "core:window:default",  "core:webview:default",
                                                   "core:app:default",     "core:image:default",
                                                   "core:resources:default", "core:menu:default",
                                                   "core:tray:default"};
  // Each name here must also be in the module's list in `framework_modules`. Otherwise its
  // "allow-" id has no permission behind it, and the map lookup in the access table would create
  // an empty one and silently grant nothing.
  const std::map<std::string, std::vector<std::string>> defaults = {
      {"app", {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
               "remove_listener", "supports_multiple_windows"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                  "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                  "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                  "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                  "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                  "internal_toggle_maximize"}},
  };
  for (const auto& [module, commands] : framework_modules()) {
    Manifest& m = t["core:" + module];
    add_pairs(m, commands);
    // menu and tray: every command is in the default set.
    std::vector<std::string> set = defaults.count(module) ? defaults.at(module) : commands;
    std::vector<std::string> ids;
    // Uses the same hyphenation as `add_pairs`, since these ids are looked up among the
    // permissions made there.
    for (auto c : set) {
      std::replace(c.begin(), c.end(), '_', '-');
      ids.push_back("allow-" + c);
    }
    m.default_set = ids;
  }
  Manifest& dialog = t["dialog"];
  add_pairs(dialog, {"message", "open", "save"});
  // Aliases: both act on the command "message" and are not commands themselves, so they are added
  // as permissions only and stay out of the manifest's command list.
  for (const char* alias : {"ask", "confirm"}) {
    dialog.permissions[std::string("allow-") + alias] = Permission{{"message"}, {}, {}, std::nullopt};
    dialog.permissions[std::string("deny-") + alias] = Permission{{}, {"message"}, {}, std::nullopt};
  }
  dialog.default_set = std::vector<std::string>{"allow-message", "allow-save", "allow-open"};
  Manifest& opener = t["opener"];
  add_pairs(opener, {"open_url", "reveal_item_in_dir", "open_path"});
  // Holds URL patterns and no command. The access table takes them from here as the global scope
  // of "opener", so the patterns are kept in one place.
  opener.permissions["allow-default-urls"] =
      Permission{{}, {}, {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}},
                 std::nullopt};
  opener.default_set = std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  Manifest& updater = t["updater"];
  add_pairs(updater, {"check", "download", "install", "download_and_install"});
  updater.default_set = std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"};
  return t;
}

std::vector<std::string> streaming_domains() {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const auto& app : streaming_apps()) {
    // The shared sign-in hosts close every built-in list; a row without them has only its own.
    static constexpr std::array<std::string_view, 3> kSignIn = {"accounts.google.com", "appleid.apple.com",
                                                                "facebook.com"};
    size_t own = app.hosts.size();
    // The shared hosts are cut off only when the row ends with exactly these three in this order.
    // A row of five hosts that does so keeps its first two; any other row keeps all of its hosts.
    if (own >= kSignIn.size() && std::equal(kSignIn.begin(), kSignIn.end(), app.hosts.end() - kSignIn.size()))
      own -= kSignIn.size();
    for (size_t i = 0; i < own; ++i) {
      std::string_view h = app.hosts[i];
      if (h == "google.com") continue;  // the search engine's own domain is held back
      // "apple.com" is narrowed before it is granted, so a streaming row does not open the whole
      // company domain and its other subdomains.
      std::string granted = h == "apple.com" ? "tv.apple.com" : std::string(h);  // only the TV storefront
      // Duplicates are recognised by the host as listed in the row, and the first occurrence sets
      // the position, so the result follows the order of the services.
      if (!seen.insert(h).second) continue;
      out.push_back(granted);
    }
  }
  return out;
}

framework::AccessTable build_access_table(const std::function<bool(std::string_view)>& available) {
  framework::AccessTable t;
  t.set_has_app_manifest(true);
  // A grant without a URL pattern, with both label lists holding just the given label.
  auto local = [](const char* label) {
    return framework::Grant{std::nullopt, {label}, {label}, std::nullopt};
  };
  // An empty function counts every command as available. Only application commands are asked
  // about; the framework keys below are added unconditionally.
  auto has = [&](std::string_view name) { return !available || available(name); };

  // The framework commands that "pip" holds too: the nine module default sets and window dragging.
  std::vector<std::string> shared;
  ManifestTable manifests = build_manifests();
  for (const auto& entry : *manifests["core"].default_set) {
    // Cutting at the last colon turns "core:path:default" into "core:path", the manifest key;
    // dropping its first five characters leaves "path". The permission "allow-resolve-directory"
    // then yields the key "plugin:path|resolve_directory". The command name is read from the
    // permission, so hyphens never need turning back into underscores.
    auto module = entry.substr(0, entry.rfind(':'));  // "core:path"
    for (const auto& perm : *manifests[module].default_set)
      for (const auto& c : manifests[module].permissions[perm].allow)
        shared.push_back(fmt::format("plugin:{}|{}", module.substr(5), c));
  }
  // Added by hand because the default set of the window module does not include it.
  shared.push_back("plugin:window|start_dragging");

  // Main: every application command but streaming_media_report.
  for (const auto& name : app_command_names()) {
    // A command without a body is left out as well, so calling it is refused like an unknown name.
    if (name == "streaming_media_report" || !has(name)) continue;
    t.add(name, local("main"));
  }
  for (const auto& key : shared) t.add(key, local("main"));
  // Held by "main" alone and listed one by one, not taken from the default sets: "message" of the
  // dialog module, for instance, is in its default set but gets no grant here.
  for (const char* key : {"plugin:webview|create_webview", "plugin:webview|create_webview_window",
                          "plugin:webview|set_webview_focus", "plugin:webview|set_webview_position",
                          "plugin:webview|set_webview_size", "plugin:webview|webview_close", "plugin:dialog|open",
                          "plugin:dialog|save", "plugin:opener|reveal_item_in_dir", "plugin:opener|open_url"})
    t.add(key, local("main"));
  auto second = local("main");
  // The id ties this second grant for `open_url` to the command scope set just below, so the two
  // numbers must stay equal. It adds the system-settings scheme to the mail, telephone and web
  // patterns of the global scope.
  second.scope_id = 1;
  t.add("plugin:opener|open_url", second);
  t.set_command_scope(1, framework::Scope{{Json{{"url", "x-apple.systempreferences:*"}}}, {}});
  t.set_global_scope("opener", framework::Scope{manifests["opener"].permissions["allow-default-urls"].scope_allow, {}});

  // Picture-in-picture.
  for (const char* name : {"pip_close", "pip_handoff_put", "pip_handoff_take", "pip_set_aspect", "playback_claim",
                           "playback_owner", "playback_release", "playback_yielded", "video_embed_base"})
    if (has(name)) t.add(name, local("pip"));
  for (const auto& key : shared) t.add(key, local("pip"));

  // Streaming pages: streaming_media_report only, local or on the services' domains over https.
  if (has("streaming_media_report")) {
    // The labels are patterns, because each streaming page has its own suffix; the second list
    // also admits the streaming tabs.
    auto grant = [](std::optional<framework::UrlPattern> p) {
      return framework::Grant{std::move(p), {"orvane-app-*"}, {"orvane-app-*", "orvane-tab-streaming-app-*"}, std::nullopt};
    };
    // The grant without a pattern is for local pages; those served from a streaming domain need
    // one of the grants below.
    t.add("streaming_media_report", grant(std::nullopt));
    for (const auto& d : streaming_domains()) {
      t.add("streaming_media_report", grant(framework::UrlPattern::compile("https://" + d)));
      t.add("streaming_media_report", grant(framework::UrlPattern::compile("https://*." + d)));
    }
  }
  return t;
}

}  // namespace config
