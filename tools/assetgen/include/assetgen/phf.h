#pragma once
// The perfect hash shared by the asset generator and the asset table:
// hash-and-displace over a seeded 64-bit string hash. A lookup is one hash,
// one displacement read and one key comparison.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace assetgen {

struct PhfHashes {
  uint32_t g, f1, f2;
};

struct PhfDisplacement {
  uint32_t d1, d2;
};

constexpr uint64_t phf_mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr PhfHashes phf_hash(std::string_view s, uint64_t key) {
  uint64_t h = 0xcbf29ce484222325ULL ^ phf_mix(key);
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  uint64_t a = phf_mix(h);
  uint64_t b = phf_mix(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(b >> 32)};
}

// The slot of a key; `slots` is the table length (the number of keys).
constexpr size_t phf_slot(const PhfHashes& h, std::span<const PhfDisplacement> disps, size_t slots) {
  const PhfDisplacement& d = disps[h.g % disps.size()];
  return static_cast<size_t>((uint64_t{d.d2} + uint64_t{h.f1} * d.d1 + h.f2) % slots);
}

}  // namespace assetgen
