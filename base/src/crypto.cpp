/*
 * Wraps OpenSSL and libuuid to give digests, Base64, random bytes and UUIDs as plain arrays and
 * strings, with hex helpers beside them. The functions share no changing state, and inputs carry
 * their length, so zero bytes count as data. HMAC keys, Base64 input and random sizes are passed
 * on as int, so their lengths must fit one.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <uuid/uuid.h>

#include <stdexcept>

namespace base::crypto {

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  std::array<uint8_t, 20> out{};
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::array<uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<uint8_t, 32> out{};
  // OpenSSL reports the digest length here. It is 32 for SHA-256, which the array already fixes,
  // so the value is not used.
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return out;
}

std::array<uint8_t, 20> hmac_sha1(std::string_view key, std::string_view data) {
  std::array<uint8_t, 20> out{};
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return out;
}

std::string to_hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The high half comes first, so byte 0xaf becomes "af".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string to_hex(std::string_view bytes) { return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 = 2 groups, so
  // 8 characters. The zero byte that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "=" may stand only at the end, and in the last place but one only if another follows: "QQ=="
    // passes, "QQ=Q" does not. This check also rejects whitespace, which EVP_DecodeBlock would
    // skip at the ends.
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
              (c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[text.size() - 1] == '='));
    if (!ok) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" gives 3 bytes, and taking off 2
  // leaves the single byte "A".
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // Throws instead of returning, so a caller cannot go on with bytes that were not filled.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("the system random source failed");
  return out;
}

std::string uuid_v4() {
  uuid_t u;
  uuid_generate_random(u);
  // 36 characters and the terminating zero.
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

// Tests the shape only: hyphens at the four fixed places and hex digits of either case elsewhere.
// The version digit is not looked at.
bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(t[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace base::crypto
