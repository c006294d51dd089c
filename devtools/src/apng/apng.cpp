/*
 * Builds one animated PNG from a list of PNG frame files without decoding a pixel. A first pass
 * reads the frames and keeps those whose header and palette match the first readable one; a second
 * pass reads the kept frames again and copies their compressed blocks into the output, wrapped in
 * animation chunks. Parsed frames are views into one shared buffer that the next read overwrites,
 * so whatever must last longer is copied out first. The frame count is written early, then patched
 * if frames drop out during the second pass.
 */
#include "devtools/apng/apng.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <system_error>

namespace devtools::apng {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Signature, then IHDR's frame of 25 bytes, then acTL's length and type.
constexpr size_t kActlData = 8 + 25 + 8;

// PNG stores integers most significant byte first, whatever the host order: 258 goes out as 00 00
// 01 02.
void put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Bytes go through unsigned char, or one of 0x80 and above would sign-extend and spoil the others.
// The caller must know that four bytes exist at `at`.
uint32_t get32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The PNG CRC-32, continued over `bytes` (libdeflate's is several times zlib's speed).
uint32_t crc_of(uint32_t crc, std::string_view bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

// One chunk whose data is the concatenation of `parts`.
base::Result<void> chunk_of(testrun::PrivateFile& out, std::string_view type,
                            std::initializer_list<std::string_view> parts) {
  // Summed in 64 bits, so the total cannot wrap past the limit check, which comes before any byte
  // is written.
  uint64_t length = 0;
  for (auto part : parts) length += part.size();
  if (length > kMaxLength) return base::fail("chunk too large");
  std::string head;
  put32(head, static_cast<uint32_t>(length));
  head.append(type);
  TRY(out.write(head));
  // The checksum covers the type and the data but not the length field; the length counts the data
  // alone.
  uint32_t crc = crc_of(0, type);
  for (auto part : parts) {
    TRY(out.write(part));
    crc = crc_of(crc, part);
  }
  std::string tail;
  put32(tail, crc);
  return out.write(tail);
}

// `type` and `data` point into the parsed bytes and die with them, as do the views in Parts.
struct Extra {
  std::string_view type, data;
  bool after_plte;
};

// The parts of a PNG file as views into its bytes.
struct Parts {
  std::string_view ihdr;
  std::optional<std::string_view> plte;
  std::vector<std::string_view> idat;
  std::vector<Extra> extra;

  // A file has a single IHDR and a single PLTE for all its frames, so both must match byte for
  // byte. The has_value comparison comes first and guards the dereference of ref.plte.
  bool same_header(const PngParts& ref) const {
    return ihdr == ref.ihdr && plte.has_value() == ref.plte.has_value() && (!plte || *plte == *ref.plte);
  }
};

// PNG orders these after PLTE; the other ancillary chunks keep the side they were found on.
bool after_palette(std::string_view type) {
  return type == "tRNS" || type == "bKGD" || type == "hIST";
}

// Chunk checksums are not verified, and a file that ends without IEND is accepted as long as it
// has a 13-byte IHDR and at least one IDAT.
std::optional<Parts> parse_view(std::string_view bytes) {
  if (bytes.size() < 20 || bytes.substr(0, 8) != kSignature) return std::nullopt;
  Parts parts;
  bool have_ihdr = false;
  bool seen_plte = false;
  size_t at = 8;
  // `at` never passes the end, because the length check below leaves room for the 12 bytes of
  // framing; the unsigned subtraction therefore cannot wrap.
  while (bytes.size() - at >= 12) {
    uint32_t length = get32(bytes, at);
    if (length > kMaxLength || length > bytes.size() - at - 12) return std::nullopt;
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view data = bytes.substr(at + 8, length);
    at += 12 + static_cast<size_t>(length);
    if (type == "IHDR") {
      if (length == 13) {
        parts.ihdr = data;
        have_ihdr = true;
      }
    } else if (type == "IDAT") {
      parts.idat.push_back(data);
    } else if (type == "IEND") {
      break;
    } else if (type == "PLTE") {
      parts.plte = data;
      seen_plte = true;
    } else if (type == "acTL" || type == "fcTL" || type == "fdAT") {
      // Animation chunks of an input that is itself animated are dropped; the output gets its own.
      continue;
    } else if (type[0] >= 'a' && type[0] <= 'z' && parts.idat.empty()) {
      // A lower-case first letter marks an ancillary chunk. Only those ahead of the first IDAT are
      // kept, since write_head puts them all before the image data.
      parts.extra.push_back({type, data, seen_plte || after_palette(type)});
    }
  }
  if (!have_ihdr || parts.idat.empty()) return std::nullopt;
  return parts;
}

// Deep copy, so that the reference frame outlives the buffer it was parsed from.
PngParts owned(const Parts& view) {
  PngParts out;
  out.ihdr = std::string(view.ihdr);
  if (view.plte) out.plte = std::string(*view.plte);
  for (auto block : view.idat) out.idat.emplace_back(block);
  for (const auto& e : view.extra) out.extra.push_back({std::string(e.type), std::string(e.data), e.after_plte});
  return out;
}

// The second number is the play count, where 0 means to loop forever.
std::string actl(uint64_t frames) {
  std::string data;
  put32(data, static_cast<uint32_t>(frames));
  put32(data, 0);
  return data;
}

// acTL must directly follow IHDR: kActlData (8 + 25 + 8 = 41) is the offset at which assemble
// patches the frame count.
base::Result<void> write_head(testrun::PrivateFile& out, const PngParts& ref, uint64_t frames) {
  TRY(out.write(kSignature));
  TRY(chunk(out, "IHDR", ref.ihdr));
  TRY(chunk(out, "acTL", actl(frames)));
  for (const auto& e : ref.extra)
    if (!e.after_plte) TRY(chunk(out, e.type, e.data));
  if (ref.plte) TRY(chunk(out, "PLTE", *ref.plte));
  for (const auto& e : ref.extra)
    if (e.after_plte) TRY(chunk(out, e.type, e.data));
  return {};
}

// Reads a whole frame file into `into`, reusing its capacity; false when it cannot be read.
bool read_into(const std::filesystem::path& path, std::string& into) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    into.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < into.size()) {
      ssize_t n = ::read(fd, into.data() + done, into.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero here means the file is now shorter than fstat reported, so the frame counts as
      // unreadable.
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

base::Result<void> chunk(testrun::PrivateFile& out, std::string_view type, std::string_view data) {
  return chunk_of(out, type, {data});
}

// The delay is a fraction of a second over 1000, so its numerator is in milliseconds; the upper
// clamp of 60000 keeps it within 16 bits. A delay of 250 gives 00 FA over 03 E8.
std::string fctl(uint32_t sequence, uint32_t width, uint32_t height, uint64_t delay_ms) {
  uint64_t delay = std::clamp<uint64_t>(delay_ms, 10, 60000);
  std::string out;
  put32(out, sequence);
  put32(out, width);
  put32(out, height);
  put32(out, 0);
  put32(out, 0);
  out.push_back(static_cast<char>(delay >> 8));
  out.push_back(static_cast<char>(delay));
  out.push_back(static_cast<char>(1000 >> 8));
  out.push_back(static_cast<char>(1000 & 0xff));
  out.push_back(0);  // dispose_op none
  out.push_back(0);  // blend_op source
  return out;
}

std::optional<PngParts> parse(std::string_view bytes) {
  auto view = parse_view(bytes);
  if (!view) return std::nullopt;
  return owned(*view);
}

base::Result<Assembled> assemble(const std::vector<Frame>& frames, const std::filesystem::path& out,
                                 const ReadFrame& read_frame) {
  // One buffer holds the frame being looked at.
  std::string buffer;
  // The returned view is valid only until the next call, which refills `buffer`.
  auto read = [&](const std::filesystem::path& p) -> std::optional<std::string_view> {
    if (!read_frame) {
      if (!read_into(p, buffer)) return std::nullopt;
    } else {
      auto got = read_frame(p);
      if (!got) return std::nullopt;
      buffer = std::move(*got);
    }
    return std::string_view(buffer);
  };
  // A first kept frame that vanishes before it is copied would leave the
  // animation without a default image: such a frame is excluded and the
  // whole file started over, so this loop runs at most once per frame.
  std::vector<bool> excluded(frames.size(), false);
  for (;;) {
    // Chosen anew each round: once a frame is excluded, the next readable one sets the header the
    // others must match.
    std::optional<PngParts> ref;
    std::vector<size_t> kept;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (excluded[i]) continue;
      auto bytes = read(frames[i].path);
      if (!bytes) continue;
      auto parts = parse_view(*bytes);
      if (!parts) continue;
      if (!ref) {
        ref = owned(*parts);
        kept.push_back(i);
      } else if (parts->same_header(*ref)) {
        kept.push_back(i);
      }
    }
    if (!ref) return base::fail("no readable frame");
    if (kept.size() > kMaxLength) return base::fail("too many frames");

    auto file = TRY(testrun::PrivateFile::create(out));
    TRY(write_head(file, *ref, kept.size()));
    uint32_t width = get32(ref->ihdr, 0);
    uint32_t height = get32(ref->ihdr, 4);
    uint64_t sequence = 0;
    uint64_t written = 0;
    bool start_over = false;
    for (size_t index : kept) {
      // Read again rather than kept from the first pass, so one frame is in memory at a time. The
      // file may have changed since, hence the repeated checks.
      auto bytes = read(frames[index].path);
      auto parts = bytes ? parse_view(*bytes) : std::nullopt;
      if (!parts || !parts->same_header(*ref)) {
        if (written == 0) {
          excluded[index] = true;
          start_over = true;
          break;
        }
        // A later frame can be left out without a gap, as no sequence number has been used for it
        // yet.
        continue;
      }
      // The fcTL takes `sequence`, each fdAT the numbers after it.
      if (sequence + (written == 0 ? 0 : parts->idat.size()) > kMaxLength) return base::fail("too many frames");
      // fcTL and fdAT share one counter. If the second frame has two blocks, the first frame's
      // fcTL is 0, the second's is 1 and its fdATs are 2 and 3; the first frame's IDATs take no
      // number.
      TRY(chunk(file, "fcTL", fctl(static_cast<uint32_t>(sequence++), width, height, frames[index].delay_ms)));
      for (auto block : parts->idat) {
        if (written == 0) {
          TRY(chunk(file, "IDAT", block));
        } else {
          std::string seq;
          put32(seq, static_cast<uint32_t>(sequence++));
          TRY(chunk_of(file, "fdAT", {seq, block}));
        }
      }
      ++written;
    }
    if (start_over) continue;
    TRY(chunk(file, "IEND", ""));
    if (written != kept.size()) {
      std::string patch = actl(written);
      // The checksum is computed before put32 appends it, so it covers the type and the eight data
      // bytes. The patch is 12 bytes and replaces data and CRC together.
      put32(patch, crc_of(crc_of(0, "acTL"), patch));
      TRY(file.overwrite(kActlData, patch));
    }
    TRY(file.commit(testrun::PrivateFile::Sync::no));
    std::error_code ec;
    auto size = std::filesystem::file_size(out, ec);
    // The second number counts every input frame not written, whether unreadable, mismatched or
    // lost between the passes.
    return Assembled{written, frames.size() - written, ec ? 0 : static_cast<uint64_t>(size)};
  }
}

}  // namespace devtools::apng
