/*
 * Parses minisign keys and signatures into fixed-size arrays and checks them with libsodium.
 * Parsing splits the text into lines, decodes the Base64 ones and tests their exact length before
 * copying bytes out. Both verify functions then follow the same order: initialise the library,
 * compare key ids, check the signature over the message or its digest, and last check the global
 * signature. The first failing step returns its error, so success means that all of them passed.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/crypto.h"

namespace updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // A function-local static runs the initialisation once, even with several threads. sodium_init
  // returns 1 when the library was already initialised, which counts as success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The views point into text, so it must outlive them. A final newline adds no empty line, and a
// carriage return before a newline is dropped, so files with Windows line ends parse too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

base::Result<std::string> decode_b64(std::string_view text, std::string_view what) {
  auto raw = base::crypto::base64_decode(text);
  if (!raw) return base::fail(fmt::format("the {} is not valid Base64", what));
  return *raw;
}

// Copies N bytes without checking src, so callers must have tested the decoded length first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& dst, std::string_view src) {
  std::memcpy(dst.data(), src.data(), N);
}

std::string sys_error(std::string_view what, const std::filesystem::path& p) {
  return fmt::format("could not {} {}: {}", what, p.string(), std::strerror(errno));
}

// Comparing ids first gives an error naming both keys, where a wrong key would otherwise show up
// as a plain signature mismatch.
base::Result<void> check_key_id(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id)
    return base::fail(fmt::format("the signature was made with key {}, but the configured key is {}",
                                  key_id_text(sig.key_id), key_id_text(key.key_id)));
  return {};
}

base::Result<void> check_global(const PublicKey& key, const Signature& sig) {
  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // without its "trusted comment: " prefix. Changing either one makes the check fail.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const uint8_t*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return base::fail("the signature's trusted comment does not verify against the configured public key");
  return {};
}

base::Result<void> check_detached(const PublicKey& key, const Signature& sig, const uint8_t* data, size_t n) {
  if (crypto_sign_verify_detached(sig.signature.data(), data, n, key.key.data()) != 0)
    return base::fail("the signature does not verify against the configured public key");
  return {};
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  // minisign reads the id as a little-endian number and prints it unpadded.
  uint64_t n = 0;
  // Starts from the last byte, the most significant one: bytes 34 12 followed by six zeros print
  // as "1234".
  for (size_t i = id.size(); i-- > 0;) n = (n << 8) | id[i];
  return fmt::format("{:X}", n);
}

base::Result<PublicKey> PublicKey::parse(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return base::fail("the public key is empty");
  // One line must be the key itself; with two, the first must be the untrusted comment. Either way
  // the key is the last line.
  if (lines.size() > 2 || (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) != kUntrusted))
    return base::fail("the public key is not a minisign public key");
  auto raw = TRY(decode_b64(lines.back(), "public key"));
  // 42 bytes are the 2-byte algorithm tag, the 8-byte key id and the 32-byte key, which gives the
  // offsets 2 and 10 below.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
    return base::fail("the public key is not a minisign Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(raw).substr(2, 8));
  copy_into(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

// The input is Base64 twice over: the outer layer yields the file text, whose key line parse
// decodes again. The result holds copies, so file may go away on return.
base::Result<PublicKey> PublicKey::from_base64(std::string_view text) {
  auto file = TRY(decode_b64(text, "public key"));
  return parse(file);
}

base::Result<Signature> Signature::parse(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Four lines in fixed order: untrusted comment, signature, trusted comment, global signature.
  // The count is tested first because the later tests index into the list.
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return base::fail("the signature is not a minisign signature");
  auto raw = TRY(decode_b64(lines[1], "signature"));
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (raw.size() != 74) return base::fail("the signature is not a minisign signature");
  Signature sig;
  // The tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (raw.compare(0, 2, "Ed") == 0)
    sig.algorithm = Algorithm::Legacy;
  else if (raw.compare(0, 2, "ED") == 0)
    sig.algorithm = Algorithm::Prehashed;
  else
    return base::fail("the signature uses an unknown algorithm");
  copy_into(sig.key_id, std::string_view(raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(raw).substr(10, 64));
  // Kept exactly as written after the prefix, inner or trailing spaces included, since
  // check_global hashes these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = TRY(decode_b64(lines[3], "signature"));
  if (global.size() != 64) return base::fail("the signature is not a minisign signature");
  copy_into(sig.global_signature, global);
  return sig;
}

base::Result<Signature> Signature::from_base64(std::string_view text) {
  auto file = TRY(decode_b64(text, "signature"));
  return parse(file);
}

base::Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!sodium_ready()) return base::fail("libsodium could not be initialised");
  TRY(check_key_id(key, sig));
  const auto* data = reinterpret_cast<const uint8_t*>(message.data());
  if (sig.algorithm == Algorithm::Prehashed) {
    // The maximum digest size is 64 bytes, which makes this the BLAKE2b-512 that the prehashed
    // form signs. No key is used.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data, message.size(), nullptr, 0);
    TRY(check_detached(key, sig, digest.data(), digest.size()));
  } else {
    TRY(check_detached(key, sig, data, message.size()));
  }
  return check_global(key, sig);
}

base::Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path) {
  if (!sodium_ready()) return base::fail("libsodium could not be initialised");
  TRY(check_key_id(key, sig));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(sys_error("open", path));
  // Closes the descriptor on every return below, including the early ones inside TRY.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (sig.algorithm == Algorithm::Prehashed) {
    crypto_generichash_state state;
    // The digest length is itself an input to BLAKE2b, so it must match the one given to the final
    // call and the one used in verify.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      // A read interrupted by a signal has consumed nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail(sys_error("read", path));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
    }
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    TRY(check_detached(key, sig, digest.data(), digest.size()));
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::fail(sys_error("read", path));
    size_t size = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message instead.
    if (size == 0) {
      TRY(check_detached(key, sig, reinterpret_cast<const uint8_t*>(""), 0));
    } else {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) return base::fail(sys_error("map", path));
      // The result is held back until the mapping is released; TRY here would return early and
      // leak it.
      auto r = check_detached(key, sig, static_cast<const uint8_t*>(map), size);
      ::munmap(map, size);
      TRY(r);
    }
  }
  return check_global(key, sig);
}

}  // namespace updater::minisign
