#pragma once
// Strict readers of a tool call's JSON arguments: by JSON type, no coercion,
// keys matched exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace devtools::server {

// A JSON string; everything else (absent, null, numbers, ...) is none.
std::optional<std::string> arg_str(const base::json::Json& args, std::string_view key);
// A non-negative integer as written (no fraction, no exponent); else none.
std::optional<uint64_t> arg_u64(const base::json::Json& args, std::string_view key);
// The string, or "missing string argument `{}`" with the key.
base::Result<std::string> require(const base::json::Json& args, std::string_view key);
// True only for the literal true.
bool arg_bool(const base::json::Json& args, std::string_view key);

}  // namespace devtools::server
