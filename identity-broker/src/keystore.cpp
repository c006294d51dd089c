/*
 * Maps a namespace and key to a backend entry under the service "<app id>.<namespace>", and keeps
 * the keys of a namespace in one more entry, a list with one key per line. Writes and removals go
 * to the backend first and then rewrite that list; listing parses it back. Reads of a secret go
 * straight to the backend and ignore the list.
 */
#include "identity_broker/keystore.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace identity_broker::keystore {
namespace {

// Serialises the read-modify-write of every namespace index in the process.
std::mutex& index_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string KeyStoreError::display() const {
  switch (kind) {
    case Kind::Serialize:
      return fmt::format("failed to serialize data: {}", message);
    case Kind::Storage:
      return fmt::format("storage error: {}", message);
    case Kind::CredentialStore:
      break;
  }
  return fmt::format("keyring error: {}", message);
}

std::string join_index(const std::vector<std::string>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += '\n';
    out += keys[i];
  }
  return out;
}

// Blank lines are dropped and repeated keys kept; "a\r\n\r\nb\n" gives a and b.
std::vector<std::string> parse_index(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Only a CR that a line feed follows is part of the line end, so a last line "a\r" keeps it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) keys.emplace_back(line);
  }
  return keys;
}

SecretStore::SecretStore(std::shared_ptr<const Backend> backend, std::string app_id)
    : backend_(std::move(backend)), app_id_(std::move(app_id)) {}

std::shared_ptr<const SecretStore> SecretStore::system() {
  static auto store = std::make_shared<const SecretStore>(real::secret_service());
  return store;
}

std::string SecretStore::service_name(std::string_view ns) const {
  return fmt::format("{}.{}", app_id_, ns);
}

Result<std::optional<std::string>> SecretStore::get(std::string_view ns, std::string_view key) const {
  return backend_->read(service_name(ns), std::string(key));
}

Result<void> SecretStore::set(std::string_view ns, std::string_view key, std::string_view value) const {
  // The value goes first: if the index update then fails, the value is stored but unlisted, and
  // repeating the call lists it.
  TRY(backend_->write(service_name(ns), std::string(key), std::string(value)));
  return update_index(ns, key, true);
}

Result<void> SecretStore::remove(std::string_view ns, std::string_view key) const {
  TRY(backend_->remove(service_name(ns), std::string(key)));
  return update_index(ns, key, false);
}

Result<std::vector<std::string>> SecretStore::list(std::string_view ns) const {
  auto text = TRY(get(ns, kIndexKey));
  return text ? parse_index(*text) : std::vector<std::string>{};
}

Result<void> SecretStore::update_index(std::string_view ns, std::string_view key, bool add) const {
  // The index does not list itself; setting it through set() replaces the list as given.
  if (key == kIndexKey) return {};
  // Held from the read to the write, or two concurrent sets could each write a list without the
  // other's key.
  std::lock_guard lock(index_mutex());
  auto keys = TRY(list(ns));
  if (add) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  } else {
    std::erase(keys, key);
  }
  return backend_->write(service_name(ns), std::string(kIndexKey), join_index(keys));
}

}  // namespace identity_broker::keystore
