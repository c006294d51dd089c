/*
 * Settles the id of this installation, trying the environment override first, then the stored
 * entry, then a new version 4 UUID. The process-wide path reads the store on a detached worker
 * thread and waits only up to a limit. Caller and worker share a claim object whose first entry
 * decides for both, so an id saved late cannot differ from the one already returned. Store and
 * random source failures are logged here, and the caller still gets an id.
 */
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
  // An empty string passes, so callers must rule out blank text first. Line breaks and bytes above
  // 0x7E are refused.
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The trimmed override when it is non-blank text that can be sent in a header.
std::optional<std::string> override_id(const char* value) {
  if (!value || !base::unicode::is_valid_utf8(value)) return std::nullopt;
  auto trimmed = base::unicode::trim(value);
  // A blank override counts as unset and is passed over without a warning, unlike one with
  // unsendable characters.
  if (trimmed.empty()) return std::nullopt;
  if (header_safe(trimmed)) return std::string(trimmed);
  base::log::warn(kTarget,
                  fmt::format("[device] ignoring {}: it holds characters that cannot be sent", kOverrideVariable));
  return std::nullopt;
}

}  // namespace

KeychainStore::KeychainStore(std::shared_ptr<const keystore::SecretStore> store) : store_(std::move(store)) {}

base::Result<std::optional<std::string>> KeychainStore::load() {
  auto value = store_->get(kNamespace, kKey);
  if (!value) {
    auto text = value.error().display();
    base::log::warn(kTarget, fmt::format("[device] could not read device id from keychain: {}", text));
    // The failure is passed on instead of being turned into an empty result, because resolve saves
    // a new id after an empty result and would replace an entry it merely failed to read.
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
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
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
  // The 128-bit type lets the loop below shift through all 16 bytes. The lowest byte comes first:
  // a count of 0x0102 gives 02, 01 and then zeros. A clock before the epoch counts as 0.
  unsigned __int128 v = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return bytes;
}

std::string generate_uuid_v4(const RandomSource& source) {
  auto b = random_bytes(source);
  // The high four bits of byte 6 hold the version and the top two bits of byte 8 the variant: 0xFF
  // becomes 0x4F and 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = base::crypto::to_hex(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string IdClaim::claim(std::string id) {
  std::lock_guard lock(mu_);
  if (!id_) id_ = std::move(id);
  return *id_;
}

std::string resolve(DeviceIdStore& store, const RandomSource& source, IdClaim* claim) {
  auto loaded = store.load();
  if (loaded && *loaded) {
    auto trimmed = base::unicode::trim(**loaded);
    // A stored id must pass through the claim too: if the caller has already given up and claimed
    // its own, that one is returned and the stored entry stays untouched.
    if (base::crypto::is_uuid(trimmed)) return claim ? claim->claim(std::string(trimmed)) : std::string(trimmed);
    if (!trimmed.empty()) base::log::warn(kTarget, "[device] stored device id is not a UUID, replacing it");
  }
  std::string id = generate_uuid_v4(source);
  // Claiming comes before saving, so the store receives the winning id and not a generated one
  // that lost.
  if (claim) id = claim->claim(std::move(id));
  if (loaded)
    store.save(id);
  else
    base::log::warn(kTarget, "[device] keychain unreadable, using a device id for this process only");
  return id;
}

std::string compute(const char* override_value, DeviceIdStore& store) {
  if (auto id = override_id(override_value)) return *id;
  return resolve(store);
}

std::string compute_within(const char* override_value, std::shared_ptr<DeviceIdStore> store,
                           std::chrono::milliseconds limit) {
  if (auto id = override_id(override_value)) return *id;
  auto claim = std::make_shared<IdClaim>();
  // The promise and the claim are shared with the worker because it is detached and may still use
  // them after this function has returned.
  auto result = std::make_shared<std::promise<std::string>>();
  auto done = result->get_future();
  std::thread([result, claim, store = std::move(store)] {
    result->set_value(resolve(*store, os_random, claim.get()));
  }).detach();
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  // Should the worker have claimed an id just now, that one is used; either
  // way the late worker saves the claimed id or nothing.
  auto id = claim->claim(generate_uuid_v4());
  base::log::warn(kTarget,
                  fmt::format("[device] keychain did not answer within {} s, using a device id for this process only",
                              std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  return id;
}

std::string device_id() {
  // A keychain that never answers (a prompt nobody can see, a bus that hangs)
  // must not hold start-up for ever.
  static const std::string id = [] {
    // The static initialiser runs once even when several threads call at the same time, so later
    // changes to the variable have no effect.
    return compute_within(std::getenv(kOverrideVariable),
                          std::make_shared<KeychainStore>(keystore::SecretStore::system()), kKeychainLimit);
  }();
  return id;
}

// Trailing slashes are all dropped, so "a//" is kept as "a" and a text of slashes alone becomes
// empty.
GorlenClient::GorlenClient(std::string_view base_url, std::string device_id) : device_id_(std::move(device_id)) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

}  // namespace identity_broker::device
