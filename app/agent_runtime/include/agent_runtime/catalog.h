#pragma once
// The catalogue rows the interface shows ("vexa_services") and the plain
// listing ("vexa_list_services").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_runtime/entry.h"

namespace agent_runtime {

struct ConnectorEndpoint {
  std::string path;
  std::string method;
  std::string description;
  bool supports_search = false;
  bool auth_required = false;
};

struct ConnectorService {
  std::string id;
  std::string name;
  std::string base_url;
  std::string category;
  std::optional<Json> publisher;
  ServiceSource source = ServiceSource::External;
  bool needs_auth = false;
  std::optional<std::string> auth_kind;
  bool demo_only = false;
  std::vector<ConnectorEndpoint> endpoints;
};

struct ConnectorCatalog {
  std::vector<ConnectorService> services;
  std::optional<uint64_t> discovered_at;
  bool reached = false;
};

ConnectorService as_connector(const VexaServiceEntry& entry);
// By name in Unicode lower case (byte order), then by id.
void sort_rows(std::vector<ConnectorService>& rows);
// {"services", "discoveredAt", "reached"} with camelCase rows, nulls kept.
Json to_json(const ConnectorCatalog& catalog);
// One "vexa_list_services" record, keys in byte order.
Json list_service_record(const VexaServiceEntry& entry);

}  // namespace agent_runtime
