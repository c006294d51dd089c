#pragma once
// The gateway request signature: "{ms}.{hex HMAC-SHA256 of the ms digits}"
// keyed by GATEWAY_API_KEY.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace identity_broker::gateway {

inline constexpr const char* kKeyVariable = "GATEWAY_API_KEY";

// The signature for `key` at `now`; a time before the epoch signs "0".
std::string sign_at(std::string_view key, std::chrono::system_clock::time_point now);

// A fresh signature with the key from the environment; none when the key is
// unset, empty or not UTF-8.
std::optional<std::string> sign();

}  // namespace identity_broker::gateway
