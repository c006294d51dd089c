// The page scripts as user scripts, and the registry of the ones we added to
// each content manager, so a re-installation replaces exactly ours.
#include <map>
#include <vector>

#include "base/log.h"
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/scripts.h"

namespace engine::gtk {
namespace {

// The map key is a bare address, which a new manager may reuse after the old one is freed; the
// weak reference tells the two apart. A GWeakRef must not move once initialised, which holds here
// because std::map keeps its nodes in place.
struct Entry {
  GWeakRef manager;
  std::vector<WebKitUserScript*> scripts;
};

// Touched only on the GTK main thread.
std::map<const void*, Entry>& ours() {
  static std::map<const void*, Entry> table;
  return table;
}

// Drops our references but leaves the manager's script list alone. The weak reference is unusable
// afterwards, so the entry must be erased next.
void release(Entry& e) {
  for (auto* s : e.scripts) webkit_user_script_unref(s);
  e.scripts.clear();
  g_weak_ref_clear(&e.manager);
}

// Entries of dead managers go first. Otherwise a new manager at a reused address would match an
// old entry and be asked to remove scripts it never had.
void strip_ours(WebKitUserContentManager* manager) {
  auto& table = ours();
  for (auto it = table.begin(); it != table.end();) {
    gpointer alive = g_weak_ref_get(&it->second.manager);
    if (alive) {
      g_object_unref(alive);
      ++it;
      continue;
    }
    release(it->second);
    it = table.erase(it);
  }
  auto it = table.find(manager);
  if (it == table.end()) return;
  for (auto* s : it->second.scripts) webkit_user_content_manager_remove_script(manager, s);
  release(it->second);
  table.erase(it);
}

void install_now(WebKitWebView* view, const std::string& page, const std::string& isolated) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (!manager) {
    base::log::debug("orvane_desktop::devmcp", "devmcp: the tab has no user content manager; scripts not installed");
    return;
  }
  // Holds the manager until the unref at the end.
  g_object_ref_sink(manager);
  strip_ours(manager);
  WebKitUserScript* a = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* b = webkit_user_script_new_for_world(isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                         engine::scripts::kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, a);
  webkit_user_content_manager_add_script(manager, b);
  // strip_ours has erased any entry under this key, so the weak reference is initialised exactly
  // once in a new node.
  auto& e = ours()[manager];
  g_weak_ref_init(&e.manager, manager);
  // The references returned by the two constructors pass to the entry, and release() gives them
  // back.
  e.scripts = {a, b};
  g_object_unref(manager);
}

void uninstall_now(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (!manager) return;
  g_object_ref_sink(manager);
  strip_ours(manager);
  g_object_unref(manager);
}

}  // namespace

base::Result<void> Gtk::install(View view, std::string page_script, std::string isolated_script) {
  return fire_and_forget(std::move(view), [page = std::move(page_script), iso = std::move(isolated_script)](
                                              WebKitWebView* v) { install_now(v, page, iso); });
}

base::Result<void> Gtk::uninstall(View view) {
  return fire_and_forget(std::move(view), uninstall_now);
}

// Gives 2 after an install, and 0 after an uninstall or for an unknown manager. It reads the
// shared table, so it belongs on the GTK main thread too.
size_t ours_count(WebKitUserContentManager* manager) {
  auto it = ours().find(manager);
  return it == ours().end() ? 0 : it->second.scripts.size();
}

}  // namespace engine::gtk
