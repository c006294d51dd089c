#pragma once
// The tab records agents see and how their fields are filled. No GTK.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "devtools/server/records.h"

namespace engine::server {

// Where a tab is and whether it is loading.
using PageState = devtools::server::PageState;

// One tab as agents see it.
struct TabInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string kind;  // "browser" or "streaming"
  bool shared = false;
  bool active = false;
  base::json::Json profile = {{"kind", "default"}};
  // {"id","title","url","kind","shared","active","profile"}, in this order.
  base::json::Json to_json() const;
};

}  // namespace engine::server

namespace engine {

// Placed in view: streaming windows always, tabs without stored bounds, and
// tabs whose stored position is short of the hiding place.
bool is_active(std::string_view tab_id, std::optional<std::pair<double, double>> stored_position);

// A page title as listed: control and invisible characters out, at most 200 characters.
std::string listed_title(std::string_view raw);

// By id, byte order.
void sort_tabs(std::vector<engine::server::TabInfo>& tabs);

}  // namespace engine
