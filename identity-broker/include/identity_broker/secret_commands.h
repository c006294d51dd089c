#pragma once
// The checks and operations behind the interface's secret commands
// (secret_set, secret_delete): three scopes, bounded keys and values, and
// never the namespace's own index.
#include <string_view>

#include "base/result.h"
#include "identity_broker/keystore.h"

namespace identity_broker::secret_commands {

inline constexpr size_t kMaxKeyBytes = 128;
inline constexpr size_t kMaxValueBytes = 8192;

// "session", "byok" or "vexa"; otherwise "invalid scope".
base::Result<void> check_scope(std::string_view scope);
// 1-128 of A-Z a-z 0-9 . _ - and not the index key; otherwise "invalid key".
base::Result<void> check_key(std::string_view key);
// "value must not be empty"; "value is too long".
base::Result<void> check_value(std::string_view value);

// Checks in order, then stores; a store failure answers "keyring error: {}".
base::Result<void> set(const keystore::SecretStore& store, std::string_view scope, std::string_view key,
                       std::string_view value);
// Checks scope and key, then deletes; an absent key counts as deleted.
base::Result<void> remove(const keystore::SecretStore& store, std::string_view scope, std::string_view key);

}  // namespace identity_broker::secret_commands
