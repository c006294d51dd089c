#pragma once
// The one MCP prompt, "create-test-for-ticket": a ready-made instruction to
// write, run, save and hand over a test for a ticket. Offered whatever the
// settings are.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace devtools::prompts {

inline constexpr std::string_view kName = "create-test-for-ticket";

// The "prompts/list" result: {"prompts":[{"name","description","arguments":[...]}]}.
base::json::Json list();

// The "prompts/get" result {"description","messages":[{"role":"user","content":
// {"type":"text","text"}}]}, or "unknown prompt {}" (the name cut to 60 and
// quoted) / "the ticket argument is required".
base::Result<base::json::Json> get(std::string_view name, const std::optional<base::json::Json>& arguments);

}  // namespace devtools::prompts
