#pragma once
// Runs of printable ASCII, measured eight bytes at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace devtools::ascii {

// How many bytes from `p` (up to `end`) lie in [Low, 0x7E].
template <unsigned char Low>
inline size_t run(const char* p, const char* end) {
  static_assert(Low >= 1 && Low <= 0x7F);
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const char* q = p;
  while (end - q >= 8) {
    uint64_t x;
    std::memcpy(&x, q, 8);
    // A byte below Low, a byte of 0x7F, or a byte with its high bit set.
    uint64_t below = (x - ones * Low) & ~x & highs;
    uint64_t above = (x | (x + ones)) & highs;
    if (below | above) break;
    q += 8;
  }
  while (q < end && static_cast<unsigned char>(*q) >= Low && static_cast<unsigned char>(*q) < 0x7F) ++q;
  return static_cast<size_t>(q - p);
}

// How many bytes from `p` (up to `end`) a JSON string holds as they are:
// printable ASCII other than the quote and the backslash.
inline size_t string_run(const char* p, const char* end) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zero_byte = [](uint64_t v) { return (v - ones) & ~v & highs; };
  auto plain = [](unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; };
  const char* q = p;
  // Runs between escapes are mostly short: their first bytes are looked at one by one.
  for (const char* first = end - q > 8 ? q + 8 : end; q < first; ++q)
    if (!plain(static_cast<unsigned char>(*q))) return static_cast<size_t>(q - p);
  while (end - q >= 8) {
    uint64_t x;
    std::memcpy(&x, q, 8);
    uint64_t stop = ((x - ones * 0x20) & ~x & highs) | ((x | (x + ones)) & highs) | zero_byte(x ^ (ones * '"')) |
                    zero_byte(x ^ (ones * '\\'));
    if (stop) break;
    q += 8;
  }
  while (q < end) {
    unsigned char b = static_cast<unsigned char>(*q);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
    ++q;
  }
  return static_cast<size_t>(q - p);
}

}  // namespace devtools::ascii
