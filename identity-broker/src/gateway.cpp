/*
 * Signs the current Unix time in milliseconds with HMAC-SHA256 under a key from the environment,
 * as "<ms>.<hex tag>"; an unset, empty or non-UTF-8 key gives no signature.
 */
#include "identity_broker/gateway.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/crypto.h"
#include "base/unicode.h"

namespace identity_broker::gateway {

std::string sign_at(std::string_view key, std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Times before the epoch sign as 0 instead of wrapping.
  std::string stamp = fmt::format("{}", ms > 0 ? static_cast<uint64_t>(ms) : 0);
  return fmt::format("{}.{}", stamp, base::crypto::to_hex(base::crypto::hmac_sha256(key, stamp)));
}

std::optional<std::string> sign() {
  const char* key = std::getenv(kKeyVariable);
  if (!key || !*key || !base::unicode::is_valid_utf8(key)) return std::nullopt;
  return sign_at(key, std::chrono::system_clock::now());
}

}  // namespace identity_broker::gateway
