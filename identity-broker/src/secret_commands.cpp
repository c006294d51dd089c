/*
 * Checks the scope, key and value of a request before the store is touched, and turns store errors
 * into their display text. The scope becomes the store's namespace. The first check that fails
 * decides the error.
 */
#include "identity_broker/secret_commands.h"

#include <algorithm>
#include <array>

namespace identity_broker::secret_commands {

base::Result<void> check_scope(std::string_view scope) {
  static constexpr std::array<std::string_view, 3> kScopes = {"session", "byok", "vexa"};
  if (std::find(kScopes.begin(), kScopes.end(), scope) == kScopes.end()) return base::fail("invalid scope");
  return {};
}

base::Result<void> check_key(std::string_view key) {
  // The index entry's own name is refused, or a caller could overwrite or delete the key list.
  if (key.empty() || key.size() > kMaxKeyBytes || key == keystore::kIndexKey) return base::fail("invalid key");
  // Unsigned, so bytes from 0x80 up compare as large values and fail. A line feed fails as well,
  // which keeps one key on one index line.
  for (unsigned char c : key) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return base::fail("invalid key");
  }
  return {};
}

base::Result<void> check_value(std::string_view value) {
  if (value.empty()) return base::fail("value must not be empty");
  if (value.size() > kMaxValueBytes) return base::fail("value is too long");
  return {};
}

base::Result<void> set(const keystore::SecretStore& store, std::string_view scope, std::string_view key,
                       std::string_view value) {
  TRY(check_scope(scope));
  TRY(check_key(key));
  TRY(check_value(value));
  auto done = store.set(scope, key, value);
  if (!done) return base::fail(done.error().display());
  return {};
}

base::Result<void> remove(const keystore::SecretStore& store, std::string_view scope, std::string_view key) {
  TRY(check_scope(scope));
  TRY(check_key(key));
  auto done = store.remove(scope, key);
  if (!done) return base::fail(done.error().display());
  return {};
}

}  // namespace identity_broker::secret_commands
