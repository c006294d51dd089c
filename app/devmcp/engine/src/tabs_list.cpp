/*
 * Builds the rows of a tab list: one part turns a tab record into JSON, the others decide whether
 * a tab counts as active, clean its title and order the rows by id.
 */
#include "engine/tabs_list.h"

#include <algorithm>

#include "devtools/capture/text.h"

namespace engine::server {

base::json::Json TabInfo::to_json() const {
  base::json::Json j;
  j["id"] = id;
  j["title"] = title;
  j["url"] = url;
  j["kind"] = kind;
  j["shared"] = shared;
  j["active"] = active;
  // {"kind": ..., "id": ...}: the kind first.
  base::json::Json p = base::json::Json::object();
  // A profile that is not an object comes out as an empty object, so `profile` is an object in
  // each answer.
  if (profile.is_object() && profile.contains("kind")) p["kind"] = profile["kind"];
  if (profile.is_object()) {
    for (auto it = profile.begin(); it != profile.end(); ++it)
      if (it.key() != "kind") p[it.key()] = it.value();
  }
  j["profile"] = std::move(p);
  return j;
}

}  // namespace engine::server

namespace engine {

namespace {
// Streaming windows are named by their label.
constexpr std::string_view kAppWindowPrefix = "orvane-app-";
}  // namespace

bool is_active(std::string_view tab_id, std::optional<std::pair<double, double>> stored) {
  // The prefix decides first: a streaming window is active whatever pair is stored for it.
  if (tab_id.starts_with(kAppWindowPrefix) || !stored) return true;
  return stored->first > -50000 && stored->second > -50000;
}

std::string listed_title(std::string_view raw) {
  return devtools::capture::clean_text(raw, 200, false);
}

void sort_tabs(std::vector<engine::server::TabInfo>& tabs) {
  // Stable, so tabs with equal ids keep their incoming order.
  std::stable_sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

}  // namespace engine
