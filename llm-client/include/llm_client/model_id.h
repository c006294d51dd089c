#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace llm_client {

inline constexpr size_t kMaxModelIdBytes = 128;

// The id trimmed of white space, or "a model id is required", "model id is
// too long" or "model id contains invalid characters" (checked in that order).
base::Result<std::string> validate_model_id(std::string_view text);

}  // namespace llm_client
