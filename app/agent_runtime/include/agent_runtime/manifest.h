#pragma once
// A service manifest ("/.well-known/vexa.json") read into a catalogue entry.
// The reader never fails: unusable parts take their defaults.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_runtime/entry.h"

namespace agent_runtime {

// Logs a refused endpoint or search endpoint at warning level, an unknown
// auth type at debug level; nothing else.
VexaServiceEntry parse_manifest(const std::string& id, const std::string& base_url, const Json& manifest,
                                ServiceSource source);

// "none", "oauth2", "api_key", "webauthn" or "national_eid" (trimmed, ASCII
// lower case); none for anything else.
std::optional<std::string> manifest_auth_kind(const Json& manifest);
// The mark path when it is 6 to 512 bytes, with its hints version (at most
// 64 characters, "0" without one).
std::optional<DeclaredMark> manifest_mark(const Json& manifest);
// Pieces between non-alphanumeric characters, 3 bytes or longer, lower case.
std::vector<std::string> category_to_keywords(std::string_view category);

}  // namespace agent_runtime
