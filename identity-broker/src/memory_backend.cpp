/*
 * Keeps entries in a map keyed by service and account, in place of a real keychain, and lets a
 * caller inject failures. Reads, writes and removals first ask the failure list, under the same
 * lock, whether to fail, so an injected failure leaves the entries as they were. Direct access
 * with peek and put skips both the failures and the call counts.
 */
#include "identity_broker/memory_backend.h"

namespace identity_broker::keystore {

// Callers must hold mu_. The call is counted even when it is made to fail, and the first rule that
// matches wins.
std::optional<std::string> MemoryBackend::take_failure(Op op, const std::string& account) const {
  ++calls_[static_cast<int>(op)];
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    // An empty account in a rule matches every account.
    if (it->op != op || (!it->account.empty() && it->account != account)) continue;
    // Copied out before the erase below destroys the rule.
    std::string message = it->message;
    // A positive count runs down and removes the rule at 0, so 1 fails once; 0 or less lasts until
    // cleared.
    if (it->times > 0 && --it->times == 0) failures_.erase(it);
    return message;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> MemoryBackend::read(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mu_);
  if (auto f = take_failure(Op::Read, account)) return tl::unexpected(KeyStoreError::credential_store(*f));
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void> MemoryBackend::write(const std::string& service, const std::string& account,
                                  const std::string& value) const {
  std::lock_guard lock(mu_);
  if (auto f = take_failure(Op::Write, account)) return tl::unexpected(KeyStoreError::credential_store(*f));
  entries_[{service, account}] = value;
  return {};
}

Result<void> MemoryBackend::remove(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mu_);
  if (auto f = take_failure(Op::Remove, account)) return tl::unexpected(KeyStoreError::credential_store(*f));
  entries_.erase({service, account});
  return {};
}

void MemoryBackend::fail(Op op, std::string account, std::string message, int times) {
  std::lock_guard lock(mu_);
  failures_.push_back({op, std::move(account), std::move(message), times});
}

void MemoryBackend::clear_failures() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

std::optional<std::string> MemoryBackend::peek(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryBackend::put(const std::string& service, const std::string& account, std::string value) {
  std::lock_guard lock(mu_);
  entries_[{service, account}] = std::move(value);
}

size_t MemoryBackend::calls(Op op) const {
  std::lock_guard lock(mu_);
  return calls_[static_cast<int>(op)];
}

size_t MemoryBackend::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace identity_broker::keystore
