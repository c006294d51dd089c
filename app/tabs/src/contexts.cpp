/*
 * Turns a resolved profile into the options for a new tab's webview and keeps one web context per
 * project id. The first tab of a project creates the context, and later tabs reuse it until it is
 * dropped.
 */
#include "contexts.h"

#include <map>
#include <string>

namespace tabs::browser_profile {
namespace {

// Main thread only.
std::map<std::string, WebKitWebContext*, std::less<>>& contexts() {
  static std::map<std::string, WebKitWebContext*, std::less<>> c;
  return c;
}

}  // namespace

base::Result<framework::ChildWebviewOptions> apply(framework::App& app, const TabProfile& profile,
                                                   const std::optional<std::filesystem::path>& dir) {
  framework::ChildWebviewOptions options;
  switch (profile.kind) {
    case TabProfile::Kind::Default:
      break;
    case TabProfile::Kind::Ephemeral:
      options.ephemeral = true;
      break;
    case TabProfile::Kind::Project: {
      auto& map = contexts();
      auto it = map.find(profile.id);
      if (it == map.end()) {
        // The directory is needed only for a project's first tab; once the context is in the map,
        // `dir` is not looked at.
        if (!dir) return base::fail("could not create the profile directory: none was prepared");
        it = map.emplace(profile.id, app.new_browsing_context(dir->string(), (*dir / "cache").string())).first;
      }
      options.context = it->second;
      break;
    }
  }
  return options;
}

WebKitWebContext* project_context(std::string_view id) {
  auto& map = contexts();
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

void drop_project_context(std::string_view id) {
  auto& map = contexts();
  if (auto it = map.find(id); it != map.end()) {
    // Gives up the map's reference before the entry is erased, as erasing a raw pointer would not
    // release it.
    g_object_unref(it->second);
    map.erase(it);
  }
}

}  // namespace tabs::browser_profile
