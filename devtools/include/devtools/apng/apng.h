#pragma once
// The animated PNG of a recorded run: frame files joined without re-encoding.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devtools/testrun/private_file.h"

namespace devtools::apng {

// The largest chunk length, frame count and sequence number PNG allows.
inline constexpr uint64_t kMaxLength = 0x7fffffff;

// The parts of one PNG file that an animation needs.
struct PngParts {
  std::string ihdr;                 // the 13 data bytes of IHDR
  std::optional<std::string> plte;  // the data of PLTE
  std::vector<std::string> idat;    // every IDAT's data, in file order
  // Ancillary chunks before the first IDAT, in file order, as (type, data);
  // `after_plte` says on which side of PLTE they go.
  struct Extra {
    std::string type;
    std::string data;
    bool after_plte = false;
    bool operator==(const Extra&) const = default;
  };
  std::vector<Extra> extra;
  bool operator==(const PngParts&) const = default;
};

struct Frame {
  std::filesystem::path path;
  uint64_t delay_ms = 0;
};

struct Assembled {
  uint64_t frames = 0;   // frames in the written animation
  uint64_t skipped = 0;  // input frames left out
  uint64_t bytes = 0;    // size of the written file, 0 when it cannot be read back
  bool operator==(const Assembled&) const = default;
};

// Writes one chunk: length, type, data, CRC-32 over type and data. Data longer
// than kMaxLength fails with "chunk too large" and writes nothing.
base::Result<void> chunk(testrun::PrivateFile& out, std::string_view type, std::string_view data);

// The 26-byte fcTL payload; the delay is clamped to 10…60000 ms.
std::string fctl(uint32_t sequence, uint32_t width, uint32_t height, uint64_t delay_ms);

// The parts of one PNG file, or none when the bytes are not a usable PNG:
// no signature, shorter than 20 bytes, a chunk running past the end or longer
// than kMaxLength, no 13-byte IHDR or no IDAT. CRCs are not checked. acTL,
// fcTL and fdAT are dropped; ancillary chunks after the first IDAT too.
std::optional<PngParts> parse(std::string_view bytes);

// How assemble reads a frame file; tests hand in their own.
using ReadFrame = std::function<base::Result<std::string>(const std::filesystem::path&)>;

// Joins the frames into one animated PNG at `out`, blocking. The first frame
// that parses is the reference; a frame whose IHDR or PLTE differs from it,
// or that cannot be read or parsed, is skipped. Each frame file is read twice
// (check, then copy) and only one frame's data is held at a time besides the
// reference's header chunks. The file is written as a PrivateFile; acTL counts
// the frames actually written. Errors: "no readable frame", "too many frames",
// "chunk too large", or the file's own write failure (the output untouched).
base::Result<Assembled> assemble(const std::vector<Frame>& frames, const std::filesystem::path& out,
                                 const ReadFrame& read = {});

}  // namespace devtools::apng
