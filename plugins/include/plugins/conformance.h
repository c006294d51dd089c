#pragma once
// Where a manifest falls short of its type's contract, and the type the
// plugin is treated as.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "plugins/manifest.h"

namespace plugins::conformance {

enum class GapKind {
  missing_required,
  missing_optional,
  missing_required_verb,
  missing_optional_verb,
  action_without_endpoint,
  no_stream,
  missing_state_event,
  unknown_type,
  category_mismatch,
};
std::string_view to_string(GapKind kind);

struct Gap {
  GapKind kind;
  std::optional<std::string> action;
  bool required = false;
  std::string message;
  bool operator==(const Gap&) const = default;
};
// {"kind", "action" (when present), "required", "message"}.
base::json::Json to_json(const Gap& gap);

std::vector<Gap> conformance(const manifest::PluginManifest& manifest);
PluginType effective_type(const manifest::PluginManifest& manifest, const std::vector<Gap>& gaps);

}  // namespace plugins::conformance
