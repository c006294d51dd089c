#pragma once
// The plugins' bearer tokens in the keychain, one entry per plugin.
#include <memory>
#include <optional>
#include <string_view>

#include "identity_broker/keystore.h"
#include "plugins/client.h"
#include "plugins/error.h"

namespace plugins::vault {

using client::Token;

inline constexpr std::string_view kNamespace = "plugin";

class TokenVault {
 public:
  virtual ~TokenVault() = default;
  // None when nothing usable is stored.
  virtual PResult<std::optional<Token>> get(std::string_view id) const = 0;
  virtual PResult<void> set(std::string_view id, const Token& token) const = 0;
  // A token that was never stored counts as deleted.
  virtual PResult<void> remove(std::string_view id) const = 0;
};

class KeychainVault : public TokenVault {
 public:
  explicit KeychainVault(std::shared_ptr<const identity_broker::keystore::SecretStore> store)
      : store_(std::move(store)) {}
  PResult<std::optional<Token>> get(std::string_view id) const override;
  PResult<void> set(std::string_view id, const Token& token) const override;
  PResult<void> remove(std::string_view id) const override;

 private:
  std::shared_ptr<const identity_broker::keystore::SecretStore> store_;
};

}  // namespace plugins::vault
