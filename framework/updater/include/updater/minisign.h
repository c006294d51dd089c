#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519).
// Both signature forms are accepted: the legacy "Ed" form signs the message
// itself, the prehashed "ED" form signs its BLAKE2b-512 digest. The trusted
// comment is covered by the second (global) signature, which must verify too.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace updater::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};

  // The text of a public-key file ("untrusted comment: ..." then the key line),
  // or the key line alone.
  static base::Result<PublicKey> parse(std::string_view text);
  // The Base64 text of a public-key file, as the configuration holds it.
  static base::Result<PublicKey> from_base64(std::string_view text);
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};

  // The text of a ".minisig" file.
  static base::Result<Signature> parse(std::string_view text);
  static base::Result<Signature> from_base64(std::string_view text);
};

// The key id as minisign prints it (16 uppercase hex digits).
std::string key_id_text(const std::array<uint8_t, 8>& id);

base::Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message);
// Verifies a file without holding it in the heap: streamed through BLAKE2b for
// the prehashed form, mapped read-only for the legacy form.
base::Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path);

}  // namespace updater::minisign
