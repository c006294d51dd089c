/*
 * Keeps a list of tab records behind one mutex and hands out copies of them, so callers hold no
 * references into a list other threads may change. A record with an empty id holds just a
 * placement stored under its label; id lookups and listings skip it until an id is filled in. Tabs
 * enter through remember, open or set_profile and leave through forget, or through close, which
 * also runs the close hooks. Hooks and the event sink run with the mutex released, so they may
 * call back into the registry.
 */
#include "tabs/registry.h"

#include <algorithm>

#include "base/runtime.h"
#include "tabs/hooks.h"
#include "tabs/labels.h"

namespace tabs {

namespace bp = browser_profile;

void TabRegistry::on_close(CloseHook hook) {
  std::lock_guard lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void TabRegistry::set_events(ipc::EventSink events) {
  std::lock_guard lock(mutex_);
  events_ = std::move(events);
}

void TabRegistry::emit(std::string_view event, const base::json::Json& payload) const {
  ipc::EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = events_;
  }
  if (sink) sink("main", event, payload);
}

// Takes no lock: the caller must hold mutex_ for the call and for as long as it uses the pointer,
// which an insert or erase in records_ can invalidate. An empty id finds nothing, though
// placement-only records have one.
Tab* TabRegistry::by_id(std::string_view id) {
  auto it = std::find_if(records_.begin(), records_.end(), [&](const Tab& t) { return !t.id.empty() && t.id == id; });
  return it == records_.end() ? nullptr : &*it;
}

const Tab* TabRegistry::by_id(std::string_view id) const {
  return const_cast<TabRegistry*>(this)->by_id(id);
}

// Needs mutex_ held. Tries the id, then the label derived from it, so a placement stored earlier
// gains the id instead of a second record being made.
Tab& TabRegistry::ensure(std::string_view id) {
  if (Tab* t = by_id(id)) return *t;
  std::string label = labels::label_of_tab(id);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const Tab& t) { return t.label == label; });
  if (it == records_.end()) {
    records_.push_back(Tab{});
    it = std::prev(records_.end());
    it->label = std::move(label);
  }
  it->id = std::string(id);
  return *it;
}

// Leaves one record for the tab, whether it was known by id or by label. With {no id, label L,
// bounds B} stored, remembering id a under L yields {a, L, B}. If the id is already known, its own
// record wins and others under the label are dropped, bounds included.
void TabRegistry::remember(std::string_view id, std::string_view label) {
  std::lock_guard lock(mutex_);
  Tab tab;
  if (Tab* known = by_id(id)) {
    tab = *known;
  } else {
    // Facts stored under the label before the tab was known (its placement) stay.
    for (const auto& t : records_)
      if (t.label == label) tab = t;
  }
  std::erase_if(records_, [&](const Tab& t) { return (!t.id.empty() && t.id == id) || t.label == label; });
  tab.id = std::string(id);
  tab.label = std::string(label);
  records_.push_back(std::move(tab));
}

void TabRegistry::open(std::string_view id, std::string_view label, bp::TabProfile profile, WebKitWebView* view) {
  BASE_ASSERT_MAIN_THREAD();
  // remember takes mutex_ itself, so it has to finish before the lock below. Bounds and inspector
  // flags it carried over stay; profile and view are replaced.
  remember(id, label);
  std::lock_guard lock(mutex_);
  Tab* t = by_id(id);
  t->profile = std::move(profile);
  t->view = view;
}

void TabRegistry::forget(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(records_, [&](const Tab& t) { return !t.id.empty() && t.id == id; });
}

// The recorded label wins over the one derived from the id, which serves when the tab is unknown.
// Hooks run in either case and after the record is gone, so they are handed id and label.
void TabRegistry::close(std::string_view id) {
  std::string label = labels::label_of_tab(id);
  std::vector<CloseHook> hooks;
  {
    std::lock_guard lock(mutex_);
    if (const Tab* t = by_id(id)) label = t->label;
    std::erase_if(records_, [&](const Tab& t) { return (!t.id.empty() && t.id == id) || t.label == label; });
    hooks = hooks_;
  }
  for (const auto& hook : hooks) hook(id, label);
}

std::optional<Tab> TabRegistry::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Tab* t = by_id(id);
  return t ? std::optional<Tab>(*t) : std::nullopt;
}

std::optional<Tab> TabRegistry::find_by_label(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : records_)
    if (!t.id.empty() && t.label == label) return t;
  return std::nullopt;
}

std::vector<Tab> TabRegistry::tabs() const {
  std::vector<Tab> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : records_)
      if (!t.id.empty()) out.push_back(t);
  }
  std::sort(out.begin(), out.end(), [](const Tab& a, const Tab& b) { return a.id < b.id; });
  return out;
}

void TabRegistry::set_profile(std::string_view id, bp::TabProfile profile) {
  std::lock_guard lock(mutex_);
  ensure(id).profile = std::move(profile);
}

bp::TabProfile TabRegistry::profile_of(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Tab* t = by_id(id);
  return t ? t->profile : bp::TabProfile{};
}

std::vector<std::string> TabRegistry::tabs_using(std::string_view project_id) const {
  std::vector<std::string> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : records_)
      if (!t.id.empty() && t.profile.kind == bp::TabProfile::Kind::Project && t.profile.id == project_id)
        out.push_back(t.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void TabRegistry::store_bounds(std::string_view label, Bounds b) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const Tab& t) { return t.label == label; });
  if (it == records_.end()) {
    records_.push_back(Tab{});
    it = std::prev(records_.end());
    it->label = std::string(label);
  }
  it->bounds = b;
}

std::optional<Bounds> TabRegistry::bounds(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : records_)
    if (t.label == label) return t.bounds;
  return std::nullopt;
}

void TabRegistry::forget_bounds(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& t : records_)
    if (t.label == label) t.bounds.reset();
  // A record that only held a placement goes with it.
  std::erase_if(records_, [&](const Tab& t) { return t.label == label && t.id.empty(); });
}

bool TabRegistry::inspector_open(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Tab* t = by_id(id);
  return t && t->inspector_open;
}

void TabRegistry::set_inspector_open(std::string_view id, bool open) {
  std::lock_guard lock(mutex_);
  if (Tab* t = by_id(id)) t->inspector_open = open;
}

// Test and set share one lock, so of two callers just one gets true. view_gone clears the flag,
// which lets the next view be watched.
bool TabRegistry::watch_inspector(std::string_view id) {
  std::lock_guard lock(mutex_);
  Tab* t = by_id(id);
  if (!t || t->inspector_watched) return false;
  t->inspector_watched = true;
  return true;
}

WebKitWebView* TabRegistry::view(std::string_view label) const {
  BASE_ASSERT_MAIN_THREAD();
  std::lock_guard lock(mutex_);
  for (const auto& t : records_)
    if (t.label == label) return t.view;
  return nullptr;
}

std::optional<std::string> TabRegistry::id_of_view(WebKitWebView* view) const {
  BASE_ASSERT_MAIN_THREAD();
  std::lock_guard lock(mutex_);
  // Records without a view hold a null pointer, so a null argument would match them but for this
  // test.
  for (const auto& t : records_)
    if (view && t.view == view && !t.id.empty()) return t.id;
  return std::nullopt;
}

// Clears what belonged to the view but keeps id, label, profile and bounds, so the tab stays known
// and open can give it a new view.
void TabRegistry::view_gone(WebKitWebView* view) {
  BASE_ASSERT_MAIN_THREAD();
  std::lock_guard lock(mutex_);
  for (auto& t : records_)
    if (t.view == view) {
      t.view = nullptr;
      t.inspector_open = false;
      t.inspector_watched = false;
    }
}

// Built on the first call, with the close hooks in place before a caller sees the object. They run
// in the order added: three keyed by label, then tab_closed with the id.
TabRegistry& registry() {
  // Never destroyed: command bodies on other threads may still ask at exit.
  static TabRegistry* made = [] {
    auto* r = new TabRegistry();
    r->on_close([](std::string_view, std::string_view label) { hooks::forget_surface(label); });
    r->on_close([](std::string_view, std::string_view label) { hooks::drop_mini(label); });
    r->on_close([](std::string_view, std::string_view label) { hooks::forget_media(label); });
    r->on_close([](std::string_view id, std::string_view) { hooks::tab_closed(id); });
    return r;
  }();
  return *made;
}

}  // namespace tabs
