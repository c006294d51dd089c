#include "plugins/vault.h"

#include "plugins/registry.h"

namespace plugins::vault {

namespace {

PluginError storage(const identity_broker::keystore::KeyStoreError& e) {
  return PluginError::storage(e.display());
}

PResult<void> guard(std::string_view id) {
  if (!valid_plugin_id(id)) return base::unexpected(PluginError::storage("invalid plugin id"));
  return {};
}

}  // namespace

PResult<std::optional<Token>> KeychainVault::get(std::string_view id) const {
  TRY(guard(id));
  auto stored = TRY(store_->get(kNamespace, id), storage);
  if (!stored) return std::optional<Token>{};
  return Token::parse(*stored);
}

PResult<void> KeychainVault::set(std::string_view id, const Token& token) const {
  TRY(guard(id));
  TRY(store_->set(kNamespace, id, token.text()), storage);
  return {};
}

PResult<void> KeychainVault::remove(std::string_view id) const {
  TRY(guard(id));
  TRY(store_->remove(kNamespace, id), storage);
  return {};
}

}  // namespace plugins::vault
