#pragma once
// Brand marks: the gateway's resolve answer and the mark URL it gives.
#include <optional>
#include <string>
#include <string_view>

#include "agent_runtime/entry.h"
#include "base/result.h"

namespace agent_runtime {

struct MarkResolveResponse {
  std::optional<std::string> mark_url;
  std::optional<std::string> refused;
};

// An object with optional text members "mark_url" and "refused" (null is
// none, other members ignored) or a two-item array [mark_url, refused].
// A member twice, another type or any other body fails.
base::Result<MarkResolveResponse> read_mark_answer(std::string_view body);

// The request body: {"base_url", "hints_version", "mark_path", "service_id"}.
Json mark_request(const VexaServiceEntry& entry, const DeclaredMark& mark);

// "http://" / "https://" kept (trimmed); "/path" joined onto the gateway base
// without its trailing "/"; anything else none.
std::optional<std::string> absolute_mark_url(std::string_view gateway_base, std::string_view candidate);

// What the mind remembers of one service's mark.
struct ResolvedMark {
  std::string hints_version;
  std::optional<std::string> url;
};

}  // namespace agent_runtime
