/*
 * Builds complete PNG files in memory for tests. An `Image` holds raw pixels plus extra chunks to
 * place around the palette; `encode` filters and compresses the pixels, then frames each part
 * through `raw_chunk`. Nothing checks that the fields agree, so callers can make odd files too.
 */
#pragma once
// Small PNG files made in tests and benchmarks, encoded with zlib only.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace png_fixture {

// Most significant byte first, as PNG stores integers: 258 becomes 00 00 01 02.
inline void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

inline std::string raw_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put32(out, static_cast<uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  // The checksum covers type and data but not the length, and reads exactly 4 bytes of `type`.
  uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  put32(out, static_cast<uint32_t>(crc));
  return out;
}

inline std::string ihdr(uint32_t width, uint32_t height, int bit_depth, int colour_type) {
  std::string data;
  put32(data, width);
  put32(data, height);
  data.push_back(static_cast<char>(bit_depth));
  data.push_back(static_cast<char>(colour_type));
  // Compression, filter and interlace methods, all 0, bring the header to 13 bytes.
  data.append(std::string(3, '\0'));
  return data;
}

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

struct Image {
  uint32_t width = 4, height = 3;
  int colour_type = 2;  // 2 RGB, 3 palette
  std::string pixels;   // rows of width * channels bytes, no filter byte
  std::string plte;     // colour type 3 only
  std::vector<std::pair<std::string, std::string>> before_plte, after_plte;
  int idat_blocks = 1;  // the compressed data split into this many IDATs
  int level = 6;
};

// An RGB image whose colours depend on `seed`, so frames differ.
inline Image rgb(uint32_t width, uint32_t height, uint32_t seed) {
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      size_t at = (size_t{y} * width + x) * 3;
      // Channels wrap at 256, so seeds equal modulo 256 give identical images.
      img.pixels[at] = static_cast<char>(x * 7 + seed * 31);
      img.pixels[at + 1] = static_cast<char>(y * 5 + seed * 17);
      img.pixels[at + 2] = static_cast<char>((x ^ y) + seed);
    }
  return img;
}

inline std::string encode(const Image& img) {
  size_t row = img.colour_type == 3 ? img.width : size_t{img.width} * 3;
  std::string filtered;
  for (uint32_t y = 0; y < img.height; ++y) {
    // Filter type 0 leaves the row's bytes as they are.
    filtered.push_back('\0');
    filtered.append(img.pixels, y * row, row);
  }
  // `size` goes in as the worst-case capacity and comes back as the bytes written, which the
  // resize then keeps.
  uLongf size = compressBound(filtered.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(filtered.data()), filtered.size(),
            img.level);
  z.resize(size);

  std::string out = kSignature + raw_chunk("IHDR", ihdr(img.width, img.height, 8, img.colour_type));
  for (const auto& [type, data] : img.before_plte) out += raw_chunk(type, data);
  if (!img.plte.empty()) out += raw_chunk("PLTE", img.plte);
  for (const auto& [type, data] : img.after_plte) out += raw_chunk(type, data);
  // Rounded up so no bytes are left over: 10 bytes in 3 blocks give 4, 4 and 2. `idat_blocks` must
  // be at least 1.
  size_t piece = (z.size() + img.idat_blocks - 1) / img.idat_blocks;
  for (size_t at = 0; at < z.size(); at += piece) out += raw_chunk("IDAT", z.substr(at, piece));
  return out + raw_chunk("IEND", "");
}

}  // namespace png_fixture
