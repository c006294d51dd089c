#include "identity_broker/device.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "base/crypto.h"
#include "base/log.h"
#include "base/unicode.h"
#include "identity_broker/keystore.h"

namespace identity_broker::device {
namespace {

constexpr std::string_view kTarget = "identity_broker";
constexpr std::chrono::seconds kKeychainLimit{10};
constexpr std::string_view kNamespace = "session";
constexpr std::string_view kKey = "device_id";

// The id travels in an HTTP header: printable ASCII only.
bool header_safe(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

KeychainStore::KeychainStore(std::shared_ptr<const keystore::SecretStore> store) : store_(std::move(store)) {}

base::Result<std::optional<std::string>> KeychainStore::load() {
  auto value = store_->get(kNamespace, kKey);
  if (!value) {
    auto text = value.error().display();
    base::log::warn(kTarget, fmt::format("[device] could not read device id from keychain: {}", text));
    return base::fail(std::move(text));
  }
  return *value;
}

void KeychainStore::save(const std::string& id) {
  auto done = store_->set(kNamespace, kKey, id);
  if (!done) base::log::warn(kTarget, fmt::format("[device] could not persist device id: {}", done.error().display()));
}

bool os_random(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

std::array<uint8_t, 16> random_bytes(const RandomSource& source) {
  std::array<uint8_t, 16> bytes{};
  if (source(bytes.data(), bytes.size())) return bytes;
  base::log::warn(kTarget, "[device] OS RNG unavailable, falling back to a time-seeded device id");
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  unsigned __int128 v = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return bytes;
}

std::string generate_uuid_v4(const RandomSource& source) {
  auto b = random_bytes(source);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = base::crypto::to_hex(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string resolve(DeviceIdStore& store, const RandomSource& source) {
  auto loaded = store.load();
  if (loaded && *loaded) {
    auto trimmed = base::unicode::trim(**loaded);
    if (base::crypto::is_uuid(trimmed)) return std::string(trimmed);
    if (!trimmed.empty()) base::log::warn(kTarget, "[device] stored device id is not a UUID, replacing it");
  }
  std::string id = generate_uuid_v4(source);
  if (loaded)
    store.save(id);
  else
    base::log::warn(kTarget, "[device] keychain unreadable, using a device id for this process only");
  return id;
}

std::string compute(const char* override_value, DeviceIdStore& store) {
  if (override_value && base::unicode::is_valid_utf8(override_value)) {
    auto trimmed = base::unicode::trim(override_value);
    if (!trimmed.empty()) {
      if (header_safe(trimmed)) return std::string(trimmed);
      base::log::warn(kTarget,
                      fmt::format("[device] ignoring {}: it holds characters that cannot be sent", kOverrideVariable));
    }
  }
  return resolve(store, os_random);
}

std::string device_id() {
  // A keychain that never answers (a prompt nobody can see, a bus that hangs)
  // must not hold start-up for ever: past the limit this process uses an id of
  // its own and the stored one is left as it is.
  static const std::string id = [] {
    auto result = std::make_shared<std::promise<std::string>>();
    auto done = result->get_future();
    std::thread([result] {
      KeychainStore store(keystore::SecretStore::system());
      result->set_value(compute(std::getenv(kOverrideVariable), store));
    }).detach();
    if (done.wait_for(kKeychainLimit) == std::future_status::ready) return done.get();
    base::log::warn(kTarget, fmt::format("[device] keychain did not answer within {} s, using a device id for this process only",
                                         kKeychainLimit.count()));
    return generate_uuid_v4();
  }();
  return id;
}

GorlenClient::GorlenClient(std::string_view base_url, std::string device_id) : device_id_(std::move(device_id)) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

}  // namespace identity_broker::device
