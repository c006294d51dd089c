#pragma once
// The manifest a plugin serves at "/.well-known/vexa.json": its reader, the
// checks against the registry entry, and the resolution of actions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "plugins/contracts.h"
#include "plugins/error.h"
#include "vexa_client/endpoint.h"
#include "vexa_client/manifest.h"

namespace plugins::manifest {

using base::json::Json;
using contracts::Method;
using vexa_client::endpoint::EndpointPath;
using vexa_client::manifest::AiHints;

inline constexpr size_t kMaxManifestBytes = 262144;
inline constexpr size_t kMaxDepth = 127;

struct AuthBlock {
  std::string type;
  std::optional<std::string> pair_endpoint;
  std::vector<std::string> scopes;
};

struct EndpointDef {
  EndpointPath path = EndpointPath::parse("/").value();
  std::string method;
  std::optional<std::string> scope;
  std::optional<std::string> action;
  std::optional<std::string> description;
  std::optional<Json> body_params;
  std::optional<Json> query_params;
  bool deprecated = false;
};

struct RealtimeDef {
  std::string transport;
  EndpointPath endpoint = EndpointPath::parse("/").value();
  std::vector<std::string> event_types;
  std::optional<std::string> trigger;
};

struct Pagination {
  std::optional<std::string> strategy;
  std::optional<uint32_t> default_page_size;
  std::optional<uint32_t> max_page_size;
};

struct Versioning {
  std::optional<std::string> hints_version;
  std::optional<int64_t> last_updated;
};

struct PluginBlock {
  std::string protocol;
  std::string type;
  std::optional<std::string> min_orvane_version;
  std::optional<std::string> instance_id;
};

struct ResolvedAction {
  std::string action;
  std::string path;
  Method method = Method::GET;
  std::vector<std::string> scopes;
  bool write = false;
  bool deprecated = false;
  std::optional<std::string> description;
  std::optional<Json> body_params;
};

struct PluginManifest {
  std::string service_id;
  std::string service_name;
  std::string vexa_version;
  std::string category;
  EndpointPath base_url = EndpointPath::parse("/").value();
  std::vector<std::string> schema_types;
  std::vector<std::string> actions;
  std::vector<EndpointDef> endpoints;
  AuthBlock auth;
  std::vector<RealtimeDef> realtime;
  std::optional<Pagination> pagination;
  std::optional<Json> search;
  PluginBlock plugin;
  AiHints ai_hints;
  std::optional<std::string> security_tier;
  std::optional<Versioning> versioning;

  // Reads the body and checks it against the registry's id and type.
  static PResult<PluginManifest> parse(std::string_view body, std::string_view id, std::string_view registry_type);
  PResult<void> validate(std::string_view id, std::string_view registry_type) const;
  PluginType declared_type() const;
  std::optional<ResolvedAction> resolve(std::string_view action) const;
  // The verbs the "action" body parameter of "playback.control" names.
  std::optional<std::vector<std::string>> control_verbs() const;
  // The first realtime entry whose transport is "sse".
  const RealtimeDef* sse_stream() const;
};

// The document reader alone: the record or the reader's message with its position.
base::Result<PluginManifest> read_manifest(std::string_view body);

bool valid_scope(std::string_view scope);
bool valid_action_name(std::string_view name);

}  // namespace plugins::manifest
