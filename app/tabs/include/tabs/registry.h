#pragma once
// The one owner of every tab's facts: id, label, profile, placement,
// inspector flag and view. Its state is under one lock; any thread may ask,
// views are read on the GTK main thread only. No GTK calls here.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "ipc/events.h"
#include "tabs/profiles.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tabs {

// A child webview's placement in logical pixels.
struct Bounds {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bounds&) const = default;
};

struct Tab {
  std::string id;  // empty for a placed webview that is not a tab
  std::string label;
  browser_profile::TabProfile profile;
  std::optional<Bounds> bounds;
  bool inspector_open = false;
  bool inspector_watched = false;
  WebKitWebView* view = nullptr;  // borrowed; dereferenced on the GTK main thread only
};

class TabRegistry {
 public:
  // Runs after a tab's record is gone, with its id and label.
  using CloseHook = std::function<void(std::string_view tab_id, std::string_view label)>;

  void on_close(CloseHook hook);

  // The sink the tab events go through, set once when the commands are bound;
  // without one, events are dropped. `emit` delivers to the window "main".
  void set_events(ipc::EventSink events);
  void emit(std::string_view event, const base::json::Json& payload) const;

  // Records the tab `id` under `label`; a tab keeps its other facts when relabelled.
  void remember(std::string_view id, std::string_view label);
  // GTK main thread: a new tab with its view.
  void open(std::string_view id, std::string_view label, browser_profile::TabProfile profile, WebKitWebView* view);
  // Drops the tab's record; no hooks run.
  void forget(std::string_view id);
  // Closing: drops the record, then runs each close hook once (known tab or not).
  void close(std::string_view id);

  std::optional<Tab> find(std::string_view id) const;
  std::optional<Tab> find_by_label(std::string_view label) const;
  // Every tab, by id.
  std::vector<Tab> tabs() const;

  // The profile table: Default for a tab it does not know.
  void set_profile(std::string_view id, browser_profile::TabProfile profile);
  browser_profile::TabProfile profile_of(std::string_view id) const;
  std::vector<std::string> tabs_using(std::string_view project_id) const;  // sorted

  // Placement by webview label; a label that is no tab's keeps a record of its own.
  void store_bounds(std::string_view label, Bounds b);
  std::optional<Bounds> bounds(std::string_view label) const;
  void forget_bounds(std::string_view label);

  // The inspector flag; false for an unknown tab. `watch_inspector` answers
  // true once per tab, for the caller to connect to the inspector.
  bool inspector_open(std::string_view id) const;
  void set_inspector_open(std::string_view id, bool open);
  bool watch_inspector(std::string_view id);

  // GTK main thread: the live view of a label (null when none), the tab of a
  // view, and forgetting a view that is being destroyed.
  WebKitWebView* view(std::string_view label) const;
  std::optional<std::string> id_of_view(WebKitWebView* view) const;
  void view_gone(WebKitWebView* view);

 private:
  Tab* by_id(std::string_view id);
  const Tab* by_id(std::string_view id) const;
  Tab& ensure(std::string_view id);

  mutable std::mutex mutex_;
  std::vector<Tab> records_;
  std::vector<CloseHook> hooks_;
  ipc::EventSink events_;
};

// The process's registry, made at start-up with the close hooks of developer
// mode and the streaming surfaces.
TabRegistry& registry();

}  // namespace tabs
