#pragma once
// An in-memory credential store with failure injection, for tests of the
// logic above the secret store.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "identity_broker/keystore.h"

namespace identity_broker::keystore {

class MemoryBackend : public Backend {
 public:
  enum class Op { Read, Write, Remove };

  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) const override;
  Result<void> write(const std::string& service, const std::string& account, const std::string& value) const override;
  Result<void> remove(const std::string& service, const std::string& account) const override;

  // Makes `op` fail with `message` for `account` (empty: any account), the
  // next `times` calls (negative: until cleared).
  void fail(Op op, std::string account = {}, std::string message = "injected failure", int times = -1);
  void clear_failures();

  std::optional<std::string> peek(const std::string& service, const std::string& account) const;
  void put(const std::string& service, const std::string& account, std::string value);
  size_t calls(Op op) const;
  size_t size() const;

 private:
  struct Failure {
    Op op;
    std::string account;
    std::string message;
    int times;
  };
  std::optional<std::string> take_failure(Op op, const std::string& account) const;

  mutable std::mutex mu_;
  mutable std::map<std::pair<std::string, std::string>, std::string> entries_;
  mutable std::vector<Failure> failures_;
  mutable size_t calls_[3] = {0, 0, 0};
};

}  // namespace identity_broker::keystore
