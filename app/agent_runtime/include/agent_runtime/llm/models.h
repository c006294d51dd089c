#pragma once
// The models offered for the chat.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace agent_runtime {

struct ModelInfo {
  std::string id;
  std::string name;
  std::string provider;
  bool requires_api_key = true;
  bool is_local = false;
  uint64_t context_window = 0;
};

inline constexpr const char* kDefaultModel = "openai/gpt-4o-mini";

std::vector<ModelInfo> supported_models();
// Keys in field order.
base::json::Json to_json(const ModelInfo& model);

}  // namespace agent_runtime
