/*
 * Converts service entries into connector rows, puts rows in display order and writes them as
 * JSON. as_connector produces the rows that sort_rows orders and to_json writes with camelCase
 * keys, while list_service_record goes straight from an entry to a smaller record. The functions
 * share no state.
 */
#include "agent_runtime/catalog.h"

#include <algorithm>

namespace agent_runtime {

// needs_auth starts false and turns true as soon as one endpoint requires it, so a service without
// endpoints needs none.
ConnectorService as_connector(const VexaServiceEntry& e) {
  ConnectorService row{
      e.id, e.name, e.base_url, e.category, e.publisher, e.source, false, e.auth_kind, e.carries_demonstration_data(),
      {}};
  row.endpoints.reserve(e.endpoints.size());
  for (const auto& ep : e.endpoints) {
    row.needs_auth = row.needs_auth || ep.auth_required;
    row.endpoints.push_back({ep.path.text(), ep.method, ep.description, ep.supports_search, ep.auth_required});
  }
  return row;
}

// Sorts by lowered name and settles equal names by id. Each name is lowered once, not at every
// comparison.
void sort_rows(std::vector<ConnectorService>& rows) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(lower(rows[i].name), i);
  // The comparison reads ids from `rows`, so no row may be moved before the sort is done.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return rows[a.second].id < rows[b.second].id;
  });
  std::vector<ConnectorService> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

Json to_json(const ConnectorCatalog& catalog) {
  Json services = Json::array();
  // Reserving goes through the underlying container because the JSON type has no reserve of its
  // own. The sizes 5 and 10 below match the number of keys written.
  services.get_ref<Json::array_t&>().reserve(catalog.services.size());
  for (const auto& row : catalog.services) {
    Json endpoints = Json::array();
    endpoints.get_ref<Json::array_t&>().reserve(row.endpoints.size());
    for (const auto& ep : row.endpoints) {
      Json e = Json::object();
      e.get_ref<Json::object_t&>().reserve(5);
      e["path"] = ep.path;
      e["method"] = ep.method;
      e["description"] = ep.description;
      e["supportsSearch"] = ep.supports_search;
      e["authRequired"] = ep.auth_required;
      endpoints.push_back(std::move(e));
    }
    Json o = Json::object();
    o.get_ref<Json::object_t&>().reserve(10);
    o["id"] = row.id;
    o["name"] = row.name;
    o["baseUrl"] = row.base_url;
    o["category"] = row.category;
    o["publisher"] = row.publisher ? *row.publisher : Json(nullptr);
    o["source"] = row.source == ServiceSource::Brisa ? "brisa" : "external";
    o["needsAuth"] = row.needs_auth;
    o["authKind"] = row.auth_kind ? Json(*row.auth_kind) : Json(nullptr);
    o["demoOnly"] = row.demo_only;
    o["endpoints"] = std::move(endpoints);
    services.push_back(std::move(o));
  }
  Json out = Json::object();
  out["services"] = std::move(services);
  out["discoveredAt"] = catalog.discovered_at ? Json(*catalog.discovered_at) : Json(nullptr);
  out["reached"] = catalog.reached;
  return out;
}

// Unlike to_json, this gives the number of endpoints, such as 3, and writes the source
// capitalised.
Json list_service_record(const VexaServiceEntry& e) {
  Json o = Json::object();
  o["base_url"] = e.base_url;
  o["category"] = e.category;
  o["demo_only"] = e.carries_demonstration_data();
  o["endpoints"] = e.endpoints.size();
  o["id"] = e.id;
  o["keywords"] = e.keywords;
  o["name"] = e.name;
  o["source"] = e.source == ServiceSource::Brisa ? "Brisa" : "External";
  return o;
}

}  // namespace agent_runtime
