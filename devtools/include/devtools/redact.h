#pragma once
// Secret redaction for captured text, reports and printed configuration.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace devtools::redact {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kRedactedQuoted = "\"[redacted]\"";
inline constexpr std::string_view kRedactedJwt = "[redacted-jwt]";

// The ASCII letters and digits of a key name, letters lowercased.
std::string normalize(std::string_view key);

// 0 not sensitive, 1 sensitive by exact name, 2 contains a sensitive word,
// 3 weakly sensitive ("key", "sig", "code": only secret-looking values go).
uint8_t body_key_rule(std::string_view key);

// Replaces JWTs, credentials after bearer/basic/token and vendor token shapes.
std::string redact_secret_values(std::string_view text);

// Query parameter names (already percent-decoded) whose values go.
bool is_sensitive_query_param(std::string_view name);

// Redacts a parsed JSON body in place, by member names; nothing below depth 64.
void redact_json_at(base::json::SortedJson& value, unsigned depth);

// True for values shaped like keys, digests or tokens.
bool looks_secret(std::string_view value);

// Free text: scheme credentials, sensitive key=value / "key": value pairs and
// every shape of redact_secret_values. Adds or removes no line breaks.
std::string redact_text(std::string_view text);

// A line of a user's configuration as printed: redact_text, then passwords in
// URLs ("postgres://admin:[redacted]@db/app") and every value whose key ends
// in pass, password, secret or token ("DB_PASS=[redacted]").
std::string redact_config_text(std::string_view text);

}  // namespace devtools::redact
