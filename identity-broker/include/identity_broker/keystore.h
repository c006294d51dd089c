#pragma once
// The secret store: namespaces of keys over the desktop's credential store,
// with an index entry "__index" per namespace listing its keys.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace identity_broker::keystore {

// The application identifier; service names are "<id>.<namespace>".
inline constexpr std::string_view kAppId = "dev.orvane.desktop";
inline constexpr std::string_view kIndexKey = "__index";

struct KeyStoreError {
  enum class Kind { Serialize, Storage, CredentialStore };
  Kind kind = Kind::CredentialStore;
  std::string message;

  // "failed to serialize data: {}", "storage error: {}", "keyring error: {}".
  std::string display() const;
  static KeyStoreError credential_store(std::string message) { return {Kind::CredentialStore, std::move(message)}; }
};

template <class T>
using Result = base::Result<T, KeyStoreError>;

// One text per (service name, account). The credential store client's view.
class Backend {
 public:
  virtual ~Backend() = default;
  // None when no entry matches.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) const = 0;
  // Creates or replaces the entry.
  virtual Result<void> write(const std::string& service, const std::string& account,
                             const std::string& value) const = 0;
  // Succeeds when no entry matches.
  virtual Result<void> remove(const std::string& service, const std::string& account) const = 0;
};

namespace real {
// The desktop's Secret Service through libsecret (items of the default collection).
std::shared_ptr<const Backend> secret_service();
}  // namespace real

// Written form of an index: keys joined by "\n", no trailing line feed.
std::string join_index(const std::vector<std::string>& keys);
// Read form: split at "\n", a "\r" before it dropped, empty lines skipped.
std::vector<std::string> parse_index(std::string_view text);

class SecretStore {
 public:
  explicit SecretStore(std::shared_ptr<const Backend> backend, std::string app_id = std::string(kAppId));
  // The store over the real Secret Service.
  static std::shared_ptr<const SecretStore> system();

  std::string service_name(std::string_view ns) const;

  Result<std::optional<std::string>> get(std::string_view ns, std::string_view key) const;
  Result<void> set(std::string_view ns, std::string_view key, std::string_view value) const;
  // Deleting a key that has no entry succeeds.
  Result<void> remove(std::string_view ns, std::string_view key) const;
  // The keys listed in the namespace's index.
  Result<std::vector<std::string>> list(std::string_view ns) const;

 private:
  Result<void> update_index(std::string_view ns, std::string_view key, bool add) const;
  std::shared_ptr<const Backend> backend_;
  std::string app_id_;
};

}  // namespace identity_broker::keystore
