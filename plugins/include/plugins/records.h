#pragma once
// What the interface receives about a plugin: its summary with the callable
// endpoints, and the start of a pairing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "plugins/conformance.h"
#include "plugins/error.h"
#include "plugins/manifest.h"
#include "plugins/paired.h"
#include "plugins/registry.h"

namespace plugins::records {

struct PluginEndpointInfo {
  std::string action;
  std::string path;
  std::string method;
  std::optional<std::string> scope;
  std::vector<std::string> scopes;
  bool granted = false;
  bool confirm = false;
  bool deprecated = false;
  std::optional<std::string> description;
  std::optional<base::json::Json> body_params;
};
base::json::Json to_json(const PluginEndpointInfo& info);

// The callable actions of the manifest in its order, deprecated ones left out.
std::vector<PluginEndpointInfo> endpoint_list(const manifest::PluginManifest& manifest,
                                              const paired::PairedRecord* record);

// The broker's live entry of a plugin, as far as the summary reads it.
struct EntryView {
  std::optional<registry::RegistryEntry> registry;
  std::shared_ptr<const manifest::PluginManifest> manifest;
  PluginStatus status = PluginStatus::discovered;
  PluginType effective_type = PluginType::generic;
  std::optional<std::string> message;
  std::vector<conformance::Gap> gaps;
};

struct PluginSummary {
  std::string id;
  std::string name;
  PluginType type = PluginType::generic;
  std::string declared_type;
  std::string version;
  PluginStatus status = PluginStatus::absent;
  bool paired = false;
  std::vector<std::string> scopes;
  std::vector<std::string> offered_scopes;
  std::vector<std::string> default_scopes;
  std::vector<std::string> actions;
  std::vector<PluginEndpointInfo> endpoints;
  std::vector<conformance::Gap> gaps;
  std::optional<int64_t> paired_at;  // milliseconds
  std::optional<std::string> message;
  std::optional<std::string> accent;
  bool can_launch = false;
  base::json::SortedJson options = base::json::SortedJson::object();
};
base::json::Json to_json(const PluginSummary& summary);

PluginSummary summarize(const std::string& id, const EntryView* entry, const paired::PairedRecord* record);

// The "rendering"."accent" hint when it is "#" and six hex digits.
std::optional<std::string> accent(const manifest::PluginManifest& manifest);
// Seconds to milliseconds, saturating.
int64_t millis(int64_t seconds);
// The action named by its endpoint path, when exactly one action is there;
// else the text unchanged.
std::string canonical_action(const manifest::PluginManifest* manifest, const std::string& text);

struct PairingStarted {
  std::string pairing_id;
  uint64_t expires_in = 0;  // seconds, at most 600
};
base::json::Json to_json(const PairingStarted& started);

}  // namespace plugins::records
