/*
 * Tests the animated PNG writer from single chunks, through what parse keeps of a file, up to
 * complete animations from assemble. A written file is summarised as one line of chunk names and
 * numbers for comparison. Most animations are also given to pngcheck, ffprobe and apngdis, which
 * must be installed, and the extracted frames are compared with the inputs pixel by pixel. The
 * inputs are built in memory, and tests that write files use their own temporary directories.
 */
#include "devtools/apng/apng.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "apng/png_fixture.h"
#include "base/fs.h"
#include "test_util.h"

namespace devtools::apng {
namespace {

namespace fx = png_fixture;
namespace fs = std::filesystem;

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

uint32_t be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // PNG integers are big-endian: 00 00 03 e8 gives 1000. The cast keeps bytes from 0x80 up from
  // being sign-extended into the higher bits.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The chunks of a written file as one line: "IHDR acTL:2 fcTL:0:4x3:10/1000 IDAT fdAT:2 IEND";
// "BADCRC" marks a chunk whose CRC is wrong.
std::string layout(const std::string& file) {
  std::string out;
  // Skips the eight-byte signature, which callers check separately.
  size_t at = 8;
  // A chunk has 12 bytes besides its data: length, type and CRC, four each. An empty IEND is
  // exactly that long.
  while (at + 12 <= file.size()) {
    uint32_t len = be32(file, at);
    std::string type = file.substr(at + 4, 4);
    std::string data = file.substr(at + 8, len);
    uint32_t crc = be32(file, at + 8 + len);
    // The CRC covers type and data but not the length. Feeding the first result into the second
    // call gives the same value as one pass over both.
    uLong want = ::crc32(::crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                         reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    if (!out.empty()) out += ' ';
    out += type;
    if (type == "acTL") out += fmt::format(":{}:{}", be32(data, 0), be32(data, 4));
    // Shows sequence number, width, height and the delay fraction, read at offsets 0, 4, 8, 20 and
    // 22. The frame's x and y offsets at 12 and 16 are left out.
    if (type == "fcTL")
      out += fmt::format(":{}:{}x{}:{}/{}", be32(data, 0), be32(data, 4), be32(data, 8),
                         (unsigned char)data[20] << 8 | (unsigned char)data[21],
                         (unsigned char)data[22] << 8 | (unsigned char)data[23]);
    if (type == "fdAT") out += fmt::format(":{}", be32(data, 0));
    if (crc != want) out += "BADCRC";
    at += 12 + len;
  }
  // The walk has to land exactly on the end of the file.
  if (at != file.size()) out += " TRAILING";
  return out;
}

std::string slurp(const fs::path& p) {
  // A missing file gives a text that no PNG equals, so the comparison fails with a readable
  // message.
  return base::fs::read_file(p).value_or("<missing>");
}

void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(Fctl, FieldsAndDelayClamp) {
  // Delays are in milliseconds over a fixed denominator of 1000 (03e8). Values under 10 rise to 10
  // (000a) and values over 60000 drop to 60000 (ea60), which still fits the 16-bit numerator.
  struct Case {
    uint64_t delay;
    std::string delay_hex;  // delay_num, delay_den
  } cases[] = {{0, "000a03e8"},     {9, "000a03e8"},     {10, "000a03e8"},     {250, "00fa03e8"},
               {60000, "ea6003e8"}, {60001, "ea6003e8"}, {100000, "ea6003e8"}, {UINT64_MAX, "ea6003e8"}};
  for (const auto& c : cases) {
    std::string p = fctl(7, 1280, 800, c.delay);
    // In order: sequence number 7, width 1280 (0x500), height 800 (0x320), x and y offsets of
    // zero, the delay, and one zero byte each for the dispose and blend modes. That makes 26
    // bytes.
    EXPECT_EQ(hex(p),
              "00000007"
              "00000500"
              "00000320"
              "00000000"
              "00000000" +
                  c.delay_hex + "0000")
        << c.delay;
  }
}

TEST(Chunk, LayoutCrcAndTheLengthLimit) {
  orvane_test::TempDir dir;
  auto file = testrun::PrivateFile::create(dir.path / "c.png");
  ASSERT_TRUE(file);
  ASSERT_TRUE(chunk(*file, "IEND", ""));
  ASSERT_TRUE(chunk(*file, "tEXt", "a\0b"));
  // Only the size is looked at before the refusal; the data is never read.
  std::string_view huge("x", 1);
  huge = std::string_view(huge.data(), kMaxLength + 1);
  auto refused = chunk(*file, "IDAT", huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "chunk too large");
  ASSERT_TRUE(file->commit());
  // The refused IDAT must leave nothing behind, so the file holds just the two accepted chunks.
  // The first is an empty IEND: length zero, the type and its CRC.
  EXPECT_EQ(hex(slurp(dir.path / "c.png")), "0000000049454e44ae426082" + hex(fx::raw_chunk("tEXt", "a\0b")));
}

// One line per parse result: the header's length, the palette's, the IDAT blocks and the kept
// ancillary chunks with their side of PLTE ("<" before, ">" after).
std::string describe(const std::optional<PngParts>& p) {
  if (!p) return "none";
  std::string out = fmt::format("ihdr={}", p->ihdr.size());
  if (p->plte) out += fmt::format(" plte={}", p->plte->size());
  out += " idat=";
  for (const auto& b : p->idat) out += fmt::format("{},", b.size());
  for (const auto& e : p->extra) out += " " + e.type + (e.after_plte ? ">" : "<");
  return out;
}

TEST(Parse, WhatAFileContributes) {
  const std::string sig = fx::kSignature;
  const std::string head = sig + fx::raw_chunk("IHDR", fx::ihdr(4, 3, 8, 2));
  // Four letters are not a valid compressed stream. They do here because parse separates chunks
  // and does not decompress them.
  const std::string idat = fx::raw_chunk("IDAT", "zzzz");
  const std::string iend = fx::raw_chunk("IEND", "");
  const std::string actl = fx::raw_chunk("acTL", std::string("\0\0\0\2\0\0\0\0", 8));
  const std::string fctl_c = fx::raw_chunk("fcTL", fctl(0, 4, 3, 100));
  const std::string fdat = fx::raw_chunk("fdAT", std::string("\0\0\0\1yy", 6));
  const std::string plte = fx::raw_chunk("PLTE", "abcdef");
  // A file without IEND still counts once it has an IDAT, but one that ends inside a chunk is
  // refused as a whole. The PNG format wants tRNS, bKGD and hIST after the palette, so these are
  // expected to move behind PLTE, while other ancillary chunks keep their side. In the length case
  // the header claims 2147483647 bytes with eight following.
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"plain", head + idat + iend, "ihdr=13 idat=4,"},
      {"not a PNG", "GIF89a" + std::string(30, '\0'), "none"},
      {"signature only and a few bytes", sig + std::string(11, '\0'), "none"},
      {"IDAT split in blocks", head + idat + fx::raw_chunk("IDAT", "yy") + iend, "ihdr=13 idat=4,2,"},
      {"missing IEND", head + idat, "ihdr=13 idat=4,"},
      {"ends inside a chunk", head + idat.substr(0, idat.size() - 2), "none"},
      {"length past the end", head + std::string("\x7f\xff\xff\xff", 4) + "IDAT" + std::string(8, 'z'), "none"},
      {"no IDAT", head + iend, "none"},
      {"no IHDR", sig + idat + iend, "none"},
      {"IHDR of 12 bytes", sig + fx::raw_chunk("IHDR", std::string(12, '\1')) + idat + iend, "none"},
      {"a later IHDR replaces",
       sig + fx::raw_chunk("IHDR", std::string(13, '\1')) + fx::raw_chunk("IHDR", fx::ihdr(9, 9, 8, 2)) + idat + iend,
       "ihdr=13 idat=4,"},
      {"chunks after IEND are not read", head + iend + idat, "none"},
      {"an animation gives its default image", head + actl + fctl_c + idat + fdat + iend, "ihdr=13 idat=4,"},
      {"palette with chunks on both sides",
       head + fx::raw_chunk("gAMA", "\0\0\xb1\x8f") + fx::raw_chunk("sRGB", std::string(1, '\0')) + plte +
           fx::raw_chunk("tRNS", "\x10") + fx::raw_chunk("tEXt", "k\0v") + idat + iend,
       "ihdr=13 plte=6 idat=4, gAMA< sRGB< tRNS> tEXt>"},
      {"tRNS, bKGD and hIST before PLTE go after it",
       head + fx::raw_chunk("tRNS", "\x10") + fx::raw_chunk("bKGD", std::string(1, '\0')) +
           fx::raw_chunk("hIST", std::string(4, '\0')) + fx::raw_chunk("tEXt", "k\0v") + plte + idat + iend,
       "ihdr=13 plte=6 idat=4, tRNS> bKGD> hIST> tEXt<"},
      {"ancillary chunks after the first IDAT are dropped",
       head + idat + fx::raw_chunk("tEXt", "k\0v") + fx::raw_chunk("IDAT", "y") + iend, "ihdr=13 idat=4,1,"},
      {"unknown critical chunks are dropped", head + fx::raw_chunk("ZZZZ", "q") + idat + iend, "ihdr=13 idat=4,"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse(c.bytes)), c.want) << c.name;
}

// status is what pclose returns, so it is 0 after a normal exit with code 0. It stays -1 when the
// command could not be started.
struct Oracle {
  int status;
  std::string out;
};

Oracle run(const std::string& command) {
  Oracle o{-1, {}};
  // Error output is merged in so that a failing check can show it. In a chain joined by && the
  // redirection applies to the last command.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  o.status = ::pclose(p);
  return o;
}

// RGBA pixels of a PNG file, decoded by libpng.
std::string decode(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return "<undecodable>";
  // The format has to be set before PNG_IMAGE_SIZE is used, as the size depends on it. Converting
  // to RGBA makes palette and RGB images comparable.
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  // A row stride of 0 means tightly packed rows from the top, which matches the size of the
  // buffer.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "<undecodable>";
  return pixels;
}

// Checks a written animation with three independent decoders: pngcheck accepts
// it, ffprobe counts its frames and their delays, apngdis's frames decode to
// the pixels of the input files.
void expect_decoders_agree(const fs::path& file, const std::vector<std::string>& inputs,
                           const std::vector<uint64_t>& delays_ms) {
  SCOPED_TRACE(file.string());
  auto check = run("pngcheck " + file.string());
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("OK"), std::string::npos) << check.out;

  auto probe = run("ffprobe -v error -show_entries frame=pkt_duration_time -of csv=p=0 " + file.string());
  // A failed ASSERT leaves just this helper; the calling test carries on.
  ASSERT_EQ(probe.status, 0) << probe.out;
  std::string want;
  // Applies the same limits as the writer, so 0 ms is expected as 0.010000 and 100000 ms as
  // 60.000000. The output is compared as a whole, which checks the number of frames as well.
  for (auto d : delays_ms) want += fmt::format("{:.6f}\n", std::clamp<uint64_t>(d, 10, 60000) / 1000.0);
  EXPECT_EQ(probe.out, want);

  orvane_test::TempDir out;
  // The tool runs on a copy in a separate directory, so the extracted frames do not mix with the
  // test's own files.
  fs::copy_file(file, out.path / "a.png");
  auto dis = run("cd " + out.path.string() + " && apngdis a.png f");
  ASSERT_EQ(dis.status, 0) << dis.out;
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto frame = out.path / fmt::format("f{}.png", i + 1);
    // The frame number may come with a leading zero or without, so both names are tried.
    if (!fs::exists(frame)) frame = out.path / fmt::format("f{:02}.png", i + 1);
    EXPECT_EQ(decode(slurp(frame)), decode(inputs[i])) << "frame " << i + 1 << "\n" << dis.out;
  }
  EXPECT_FALSE(fs::exists(out.path / fmt::format("f{:02}.png", inputs.size() + 1)));
}

// Builds a 5x4 image that cycles through the four palette entries. seed shifts the cycle, so
// frames differ: seed 1 starts with 1, 2, 3, 0.
fx::Image palette_image(uint32_t seed) {
  fx::Image img;
  img.width = 5;
  img.height = 4;
  img.colour_type = 3;
  // The length is given because the literal contains zero bytes and would otherwise end at the
  // first of them.
  img.plte = std::string(
      "\xff\x00\x00"
      "\x00\xff\x00"
      "\x00\x00\xff"
      "\xff\xff\xff",
      12);
  // Three alpha values for four colours: the PNG format treats the entry without one as opaque.
  img.after_plte = {{"tRNS", std::string("\x00\x80\xff", 3)}};
  img.before_plte = {{"gAMA", std::string("\0\0\xb1\x8f", 4)}};
  for (uint32_t i = 0; i < img.width * img.height; ++i) img.pixels.push_back(static_cast<char>((i + seed) % 4));
  return img;
}

struct Input {
  std::string bytes;  // empty: no such file
  uint64_t delay;
};

TEST(Assemble, Animations) {
  auto rgb = [](uint32_t w, uint32_t h, uint32_t seed, int blocks = 1) {
    auto img = fx::rgb(w, h, seed);
    img.idat_blocks = blocks;
    return fx::encode(img);
  };
  auto with_text = fx::rgb(4, 3, 9);
  with_text.before_plte = {{"gAMA", std::string("\0\0\xb1\x8f", 4)}, {"tEXt", "Title\0one"}};
  auto other_text = fx::rgb(4, 3, 10);
  other_text.before_plte = {{"tEXt", "Title\0two"}};
  auto animated = [&] {
    std::string a = rgb(4, 3, 5);
    std::string inner =
        fx::raw_chunk("acTL", std::string("\0\0\0\2\0\0\0\0", 8)) + fx::raw_chunk("fcTL", fctl(0, 4, 3, 100));
    // The signature takes 8 bytes and the IHDR chunk 25 (13 of data and 12 around it), so this
    // lands right after IHDR and before the image data.
    a.insert(8 + 25, inner);
    // The last 12 bytes are IEND, so the chunk goes in just before it. Its contents are not image
    // data, and a result that used them would not match the input's pixels.
    a.insert(a.size() - 12, fx::raw_chunk("fdAT", std::string("\0\0\0\1", 4) + "garbage"));
    return a;
  }();
  std::string truncated = rgb(4, 3, 6);
  // Takes off the 12 bytes of IEND and the last 8 of the IDAT chunk, so the file ends inside a
  // chunk.
  truncated.resize(truncated.size() - 20);

  // The layouts show one sequence counter shared by fcTL and fdAT: the first frame has fcTL 0 and
  // a plain IDAT without a number, the second fcTL 1 and fdAT 2, the third fcTL 3 and fdAT 4. The
  // 0 after the frame count in acTL means endless repetition. skipped counts inputs that are
  // missing, unreadable or of another size than the reference.
  struct Case {
    const char* name;
    std::vector<Input> inputs;
    std::string layout;
    uint64_t frames, skipped;
  } cases[] = {
      {"one frame", {{rgb(4, 3, 1), 100}}, "IHDR acTL:1:0 fcTL:0:4x3:100/1000 IDAT IEND", 1, 0},
      {"a frame of another size is skipped",
       {{rgb(4, 3, 1), 100}, {rgb(5, 3, 2), 100}, {rgb(4, 3, 3), 200}},
       "IHDR acTL:2:0 fcTL:0:4x3:100/1000 IDAT fcTL:1:4x3:200/1000 fdAT:2 IEND",
       2,
       1},
      {"delays are clamped",
       {{rgb(4, 3, 1), 0}, {rgb(4, 3, 2), 100000}},
       "IHDR acTL:2:0 fcTL:0:4x3:10/1000 IDAT fcTL:1:4x3:60000/1000 fdAT:2 IEND",
       2,
       0},
      {"blocks of IDAT become as many fdAT",
       {{rgb(4, 3, 1, 3), 50}, {rgb(4, 3, 2, 2), 50}},
       "IHDR acTL:2:0 fcTL:0:4x3:50/1000 IDAT IDAT IDAT fcTL:1:4x3:50/1000 fdAT:2 fdAT:3 IEND",
       2,
       0},
      {"only the reference's ancillary chunks are copied",
       {{fx::encode(with_text), 40}, {fx::encode(other_text), 40}},
       "IHDR acTL:2:0 gAMA tEXt fcTL:0:4x3:40/1000 IDAT fcTL:1:4x3:40/1000 fdAT:2 IEND",
       2,
       0},
      {"a missing first file makes the next the reference",
       {{"", 10}, {rgb(6, 2, 1), 30}, {rgb(4, 3, 1), 30}},
       "IHDR acTL:1:0 fcTL:0:6x2:30/1000 IDAT IEND",
       1,
       2},
      {"an animated input gives its default image",
       {{animated, 70}, {rgb(4, 3, 2), 70}},
       "IHDR acTL:2:0 fcTL:0:4x3:70/1000 IDAT fcTL:1:4x3:70/1000 fdAT:2 IEND",
       2,
       0},
      {"a file cut inside a chunk is skipped",
       {{rgb(4, 3, 1), 20}, {truncated, 20}, {"not a png at all", 20}},
       "IHDR acTL:1:0 fcTL:0:4x3:20/1000 IDAT IEND",
       1,
       2},
      {"palette frames keep tRNS after PLTE",
       {{fx::encode(palette_image(0)), 100}, {fx::encode(palette_image(1)), 100}, {fx::encode(palette_image(2)), 100}},
       "IHDR acTL:3:0 gAMA PLTE tRNS fcTL:0:5x4:100/1000 IDAT fcTL:1:5x4:100/1000 fdAT:2 fcTL:3:5x4:100/1000 "
       "fdAT:4 IEND",
       3,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane_test::TempDir dir;
    std::vector<Frame> frames;
    std::vector<std::string> kept;
    std::vector<uint64_t> delays;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      auto path = dir.path / fmt::format("{:06}.png", i + 1);
      // An input without bytes gets no file, but its path is still passed on, so assemble meets a
      // missing frame.
      if (!c.inputs[i].bytes.empty()) spit(path, c.inputs[i].bytes);
      frames.push_back({path, c.inputs[i].delay});
    }
    auto out = dir.path / "recording.png";
    auto done = assemble(frames, out);
    ASSERT_TRUE(done) << done.error();
    std::string file = slurp(out);
    EXPECT_EQ(*done, (Assembled{c.frames, c.skipped, file.size()}));
    EXPECT_EQ(file.substr(0, 8), fx::kSignature);
    EXPECT_EQ(layout(file), c.layout);
    // Which inputs made it in, for the decoders: those the layout's fcTL delays name, in order.
    for (size_t i = 0; i < c.inputs.size() && kept.size() < c.frames; ++i) {
      auto parts = parse(c.inputs[i].bytes);
      // The first input that parses is the reference, and later ones need an identical header.
      // This repeats the selection expected of assemble, so the decoders are given the same
      // frames.
      auto ref = kept.empty() ? parts : parse(kept.front());
      if (parts && ref && parts->ihdr == ref->ihdr) {
        kept.push_back(c.inputs[i].bytes);
        delays.push_back(c.inputs[i].delay);
      }
    }
    expect_decoders_agree(out, kept, delays);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The finished file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(Assemble, NothingReadableWritesNothing) {
  orvane_test::TempDir dir;
  spit(dir.path / "bad.png", "nope");
  std::vector<Frame> frames{{dir.path / "gone.png", 10}, {dir.path / "bad.png", 10}};
  auto done = assemble(frames, dir.path / "recording.png");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no readable frame");
  // bad.png is the one entry left, so neither an output nor a temporary file was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Frames that change between the check and the copy: the reader removes a
// file right after its first read.
TEST(Assemble, FramesThatVanishBeforeTheCopy) {
  // Three frames go in and one disappears, so two are written and one is skipped. Losing the first
  // is the harder case, because the file has already been laid out around it; the expected layout
  // therefore begins with the second frame's delay of 200.
  struct Case {
    const char* name;
    size_t vanishing;  // index of the frame whose file goes away
    std::string layout;
    uint64_t frames;
  } cases[] = {
      {"a later frame: acTL counts what was written", 1,
       "IHDR acTL:2:0 fcTL:0:4x3:100/1000 IDAT fcTL:1:4x3:300/1000 fdAT:2 IEND", 2},
      {"the first frame: started over with the next as the reference", 0,
       "IHDR acTL:2:0 fcTL:0:4x3:200/1000 IDAT fcTL:1:4x3:300/1000 fdAT:2 IEND", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane_test::TempDir dir;
    std::vector<Frame> frames;
    std::vector<std::string> bytes;
    for (uint32_t i = 0; i < 3; ++i) {
      bytes.push_back(fx::encode(fx::rgb(4, 3, i)));
      // The delays 100, 200 and 300 tell in the layout which frames were written.
      frames.push_back({dir.path / fmt::format("{}.png", i), 100u * (i + 1)});
      spit(frames.back().path, bytes.back());
    }
    std::map<fs::path, int> reads;
    auto reader = [&](const fs::path& p) {
      auto got = base::fs::read_file(p);
      // Reads are counted per path, so the first one succeeds and a later one finds the file gone.
      if (++reads[p] == 1 && p == frames[c.vanishing].path) fs::remove(p);
      return got;
    };
    auto out = dir.path / "recording.png";
    auto done = assemble(frames, out, reader);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->frames, c.frames);
    EXPECT_EQ(done->skipped, 1u);
    EXPECT_EQ(layout(slurp(out)), c.layout);
    std::vector<std::string> kept;
    std::vector<uint64_t> delays;
    for (size_t i = 0; i < 3; ++i)
      if (i != c.vanishing) {
        kept.push_back(bytes[i]);
        delays.push_back(frames[i].delay_ms);
      }
    expect_decoders_agree(out, kept, delays);
  }
}

TEST(Assemble, TheTemporaryIsPrivateAndNeverAKnownName) {
  orvane_test::TempDir dir;
  auto frame = dir.path / "1.png";
  spit(frame, fx::encode(fx::rgb(4, 3, 1)));
  // A planted file or link at the old fixed temporary name is neither followed nor truncated.
  spit(dir.path / "victim", "keep me");
  fs::create_symlink(dir.path / "victim", dir.path / "recording.tmp");
  ASSERT_TRUE(assemble({{frame, 10}}, dir.path / "recording.png"));
  EXPECT_EQ(slurp(dir.path / "victim"), "keep me");

  // A failed rename (the output is a folder) leaves no temporary behind.
  fs::create_directories(dir.path / "busy" / "inside");
  // A file cannot be renamed over a directory, so the failure comes at the last step, when the
  // temporary already exists.
  auto failed = assemble({{frame, 10}}, dir.path / "busy");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("could not replace"), std::string::npos) << failed.error();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before the comparison. A leftover
  // temporary would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.png", "busy", "recording.png", "recording.tmp", "victim"}));
}

}  // namespace
}  // namespace devtools::apng
