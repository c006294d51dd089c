#pragma once
// What the page engine knows of the application's tabs. The engine declares
// it; the application implements it over its tab registry.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

typedef struct _WebKitWebView WebKitWebView;

namespace engine {

class TabDirectory {
 public:
  struct Entry {
    std::string id;
    std::string label;
    bool streaming = false;
  };
  virtual ~TabDirectory() = default;

  // Any thread, without the GTK main thread: every tab and streaming window.
  virtual std::vector<Entry> tabs() const = 0;
  // The webview label of a tab id.
  virtual std::string label_of(std::string_view tab_id) const = 0;
  // The profile record a tab was opened on ({"kind": "default"} when unknown).
  virtual base::json::Json profile_of(std::string_view tab_id) const = 0;
  // The stored panel position (x, y) of a label, none when nothing is stored.
  virtual std::optional<std::pair<double, double>> stored_position(std::string_view label) const = 0;
  // GTK main thread: the live view under a label, or null.
  virtual WebKitWebView* find(std::string_view label) const = 0;
};

}  // namespace engine
