#pragma once
// The input of one chat turn: typed text unchanged, or a design-panel change
// told as one sentence about the user.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace agent_runtime {

struct FieldChange {
  std::string field;
  std::optional<bool> visible;
  std::optional<std::string> position;
  std::optional<std::string> style;
};

struct ComponentConfigDelta {
  std::vector<FieldChange> field_changes;
  std::optional<std::string> layout_change;
  std::optional<base::json::Json> theme_change;  // any value but null
};

// The JSON reader: "missing field `{}`", "duplicate field `{}`",
// "invalid type: ... for `{}`"; null counts as absent, other names are ignored.
base::Result<ComponentConfigDelta> read_delta(const base::json::Json& value);

struct LayerMeta {
  std::string component_type;
  ComponentConfigDelta delta;
};

enum class InputKind { Text, Design };

struct UnifiedInput {
  std::string text;
  std::optional<LayerMeta> layer;
  uint64_t timestamp = 0;  // ms since the Unix epoch
  InputKind kind = InputKind::Text;
};

struct InputNormalizer {
  static UnifiedInput normalize_text(std::string text);
  static UnifiedInput normalize_design(std::string component_type, ComponentConfigDelta delta);
};

}  // namespace agent_runtime
