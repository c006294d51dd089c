#pragma once
// Digests, MACs, encodings and randomness (OpenSSL, libuuid).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::crypto {

std::array<uint8_t, 32> sha256(std::string_view data);
std::array<uint8_t, 20> sha1(std::string_view data);
std::array<uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data);
std::array<uint8_t, 20> hmac_sha1(std::string_view key, std::string_view data);

// Each byte as two lowercase hexadecimal digits, in order.
std::string to_hex(const uint8_t* data, size_t n);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& a) { return to_hex(a.data(), N); }
std::string to_hex(std::string_view bytes);

std::string base64_encode(std::string_view bytes);
template <size_t N>
std::string base64_encode(const std::array<uint8_t, N>& a) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}
// Standard alphabet with padding; none on malformed input.
std::optional<std::string> base64_decode(std::string_view text);

std::string random_bytes(size_t n);
// Lowercase 8-4-4-4-12 UUID version 4 text.
std::string uuid_v4();
bool is_uuid(std::string_view text);

}  // namespace base::crypto
