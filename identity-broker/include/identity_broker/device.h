#pragma once
// The installation's device id and the error-reporting client built from it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace identity_broker::keystore {
class SecretStore;
}

namespace identity_broker::device {

inline constexpr const char* kOverrideVariable = "ORVANE_DEVICE_ID";

// Where `resolve` keeps the id. `load` tells an absent entry (none) from a
// read failure (an error), so a keyring that cannot be read is never taken
// for a fresh installation.
class DeviceIdStore {
 public:
  virtual ~DeviceIdStore() = default;
  virtual base::Result<std::optional<std::string>> load() = 0;
  virtual void save(const std::string& id) = 0;  // logs its own failure
};

// The entry ("session", "device_id") of the secret store.
class KeychainStore : public DeviceIdStore {
 public:
  explicit KeychainStore(std::shared_ptr<const keystore::SecretStore> store);
  base::Result<std::optional<std::string>> load() override;
  void save(const std::string& id) override;

 private:
  std::shared_ptr<const keystore::SecretStore> store_;
};

// Fills the buffer from a random source; false when the source fails.
using RandomSource = std::function<bool(uint8_t* out, size_t n)>;
bool os_random(uint8_t* out, size_t n);

// 16 bytes from `source`, or from the clock when it fails (logged).
std::array<uint8_t, 16> random_bytes(const RandomSource& source = os_random);
// Lowercase 8-4-4-4-12 UUID version 4 text.
std::string generate_uuid_v4(const RandomSource& source = os_random);

// The one id a process settles on when a keychain worker and the caller that
// stopped waiting for it race: the first claim wins and every later claim gets
// that id back. Thread-safe.
class IdClaim {
 public:
  std::string claim(std::string id);

 private:
  std::mutex mu_;
  std::optional<std::string> id_;
};

// The stored id when it is UUID text; otherwise a new one. A new id is saved
// only when the entry is absent, blank or malformed; after a read failure it
// serves this process only. With a `claim`, the id returned and saved is the
// claim's winner, so a caller that claimed first is never contradicted.
std::string resolve(DeviceIdStore& store, const RandomSource& source = os_random, IdClaim* claim = nullptr);

// The id for an override value (ORVANE_DEVICE_ID) and a store, uncached: the
// trimmed override when it is non-blank visible text, else `resolve`.
std::string compute(const char* override_value, DeviceIdStore& store);

// `compute` with the store read on a worker thread, waited for at most `limit`. Past the limit
// the caller gets an id of its own (WARN "[device] keychain did not answer
// within {} s, ..."), and the late worker saves that same id or nothing.
std::string compute_within(const char* override_value, std::shared_ptr<DeviceIdStore> store,
                           std::chrono::milliseconds limit);

// The device id of this process: worked out once on first use and cached;
// the keychain is waited for at most 10 s.
std::string device_id();

// The error-reporting client. Nothing is sent to the service.
class GorlenClient {
 public:
  GorlenClient(std::string_view base_url, std::string device_id);
  const std::string& base_url() const { return base_url_; }
  const std::string& device_id() const { return device_id_; }

 private:
  std::string base_url_;
  std::string device_id_;
};

}  // namespace identity_broker::device
