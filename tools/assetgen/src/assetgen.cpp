#include "assetgen.h"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <system_error>

#include "base/crypto.h"
#include "base/fs.h"

namespace assetgen {

namespace stdfs = std::filesystem;

namespace {

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Position of `needle` (lowercase) in `s` from `from`, ignoring ASCII case.
size_t find_ci(std::string_view s, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= s.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < needle.size() && match; ++j) match = lower(s[i + j]) == needle[j];
    if (match) return i;
  }
  return std::string_view::npos;
}

struct Tag {
  std::vector<std::string> attributes;  // lowercase names
  size_t end = 0;                       // index just past '>'
};

// Reads the attribute names of a start tag whose name ends at `pos`.
Tag read_tag(std::string_view html, size_t pos) {
  Tag tag;
  size_t i = pos;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size() || html[i] == '>') break;
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
      name += lower(html[i++]);
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i++];
        while (i < html.size() && html[i] != quote) ++i;
        if (i < html.size()) ++i;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
    if (!name.empty()) tag.attributes.push_back(std::move(name));
  }
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

void append_literal(std::string& out, std::string_view bytes) {
  constexpr size_t kLine = 100;
  out += '"';
  size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= kLine) {
      out += "\"\n    \"";
      column = 0;
    }
    // Octal escapes are always three digits, so a following digit stays a character;
    // '?' is escaped so that no trigraph can form.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      out += fmt::format("\\{:03o}", c);
      column += 4;
    }
  }
  out += '"';
}

std::string literal(std::string_view bytes) {
  std::string out;
  append_literal(out, bytes);
  return out;
}

}  // namespace

bool is_document(std::string_view key) {
  return ends_with_ci(key, ".html") || ends_with_ci(key, ".htm");
}

bool is_script(std::string_view key) {
  return ends_with_ci(key, ".js");
}

base::Result<std::vector<SourceFile>> collect(const stdfs::path& dir) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return base::fail(fmt::format("{} is not a folder", dir.string()));
  std::vector<SourceFile> files;
  stdfs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string relative = stdfs::relative(it->path(), dir, ec).generic_string();
    if (ec) break;
    auto bytes = base::fs::read_file(it->path());
    if (!bytes) return base::fail(fmt::format("cannot read {}: {}", it->path().string(), bytes.error()));
    files.push_back({"/" + relative, std::move(*bytes)});
  }
  if (ec) return base::fail(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  if (!std::any_of(files.begin(), files.end(), [](const SourceFile& f) { return f.key == "/index.html"; }))
    return base::fail(fmt::format("{} has no index.html", dir.string()));
  return files;
}

std::string csp_hash(std::string_view bytes) {
  return "'sha256-" + base::crypto::base64_encode(base::crypto::sha256(bytes)) + "'";
}

std::vector<std::string> inline_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    std::string_view name;
    for (std::string_view candidate : {"script", "style"}) {
      size_t after = i + 1 + candidate.size();
      if (after < html.size() && find_ci(html.substr(0, after), candidate, i + 1) == i + 1 &&
          (is_space(html[after]) || html[after] == '>' || html[after] == '/'))
        name = candidate;
    }
    if (name.empty()) {
      ++i;
      continue;
    }
    Tag tag = read_tag(html, i + 1 + name.size());
    std::string closing = "</" + std::string(name);
    size_t close = find_ci(html, closing, tag.end);
    if (close == std::string_view::npos) break;
    bool external =
        name == "script" && std::find(tag.attributes.begin(), tag.attributes.end(), "src") != tag.attributes.end();
    if (!external) hashes.push_back(csp_hash(html.substr(tag.end, close - tag.end)));
    i = close + closing.size();
  }
  return hashes;
}

base::Result<Phf> build_phf(std::span<const std::string> keys) {
  constexpr size_t kBucketLoad = 4;
  constexpr int kKeyTries = 64;
  const size_t n = keys.size();
  if (n == 0) return Phf{};
  const size_t bucket_count = (n + kBucketLoad - 1) / kBucketLoad;

  uint64_t key = 0x6f7276616e650001ULL;
  for (int attempt = 0; attempt < kKeyTries; ++attempt, key = phf_mix(key + attempt)) {
    std::vector<PhfHashes> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(phf_hash(k, key));

    std::vector<std::vector<uint32_t>> buckets(bucket_count);
    for (uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    Phf phf{key, std::vector<PhfDisplacement>(bucket_count, {0, 0}), std::vector<uint32_t>(n, UINT32_MAX)};
    std::vector<uint64_t> taken_in(n, 0);  // generation marks for the bucket being placed
    uint64_t generation = 0;
    bool placed_all = true;
    for (uint32_t b : order) {
      if (buckets[b].empty()) continue;
      bool placed = false;
      for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          ++generation;
          PhfDisplacement d{d1, d2};
          bool fits = true;
          for (uint32_t i : buckets[b]) {
            size_t slot = phf_slot(hashes[i], std::span(&d, 1), n);
            if (phf.slots[slot] != UINT32_MAX || taken_in[slot] == generation) {
              fits = false;
              break;
            }
            taken_in[slot] = generation;
          }
          if (!fits) continue;
          for (uint32_t i : buckets[b]) phf.slots[phf_slot(hashes[i], std::span(&d, 1), n)] = i;
          phf.displacements[b] = d;
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return phf;
  }
  return base::fail(fmt::format("no perfect hash found for {} keys (duplicate keys?)", n));
}

base::Result<std::string> compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return base::fail("brotli compression failed");
  out.resize(size);
  return out;
}

base::Result<std::string> generate(std::span<const SourceFile> files) {
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  Phf phf = TRY(build_phf(keys));
  if (files.empty()) return base::fail("no files to embed");

  std::string out =
      "// Generated by orvane_assetgen from the built interface folder; do not edit.\n"
      "#include \"assets_table.h\"\n\n"
      "namespace config::detail {\n"
      "namespace {\n\n";

  std::vector<std::string> script_hashes;
  std::vector<std::vector<std::string>> document_hashes(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    if (f.bytes.size() > UINT32_MAX) return base::fail(fmt::format("{} is too large", f.key));
    std::string compressed = TRY(compress(f.bytes));
    out += fmt::format("// {} ({} bytes)\nconstexpr char kData{}[] =\n    ", f.key, f.bytes.size(), i);
    append_literal(out, compressed);
    out += ";\n\n";
    if (is_script(f.key)) script_hashes.push_back(csp_hash(f.bytes));
    if (is_document(f.key)) document_hashes[i] = inline_hashes(f.bytes);
  }

  out += "constexpr AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    out += fmt::format("    {{{}, {{kData{}, sizeof(kData{}) - 1}}}},\n", literal(files[i].key), i, i);
  out += "};\n\nconstexpr uint32_t kSizes[] = {\n";
  for (const auto& f : files) out += fmt::format("    {},\n", f.bytes.size());
  out += "};\n\n";

  for (size_t i = 0; i < files.size(); ++i) {
    if (document_hashes[i].empty()) continue;
    out += fmt::format("constexpr std::string_view kDocumentHashes{}[] = {{\n", i);
    for (const auto& h : document_hashes[i]) out += fmt::format("    {},\n", literal(h));
    out += "};\n";
  }
  out += "constexpr std::span<const std::string_view> kDocumentHashes[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    out += document_hashes[i].empty() ? std::string("    {},\n") : fmt::format("    kDocumentHashes{},\n", i);
  out += "};\n\n";

  std::string script_span = "{}";
  if (!script_hashes.empty()) {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) out += fmt::format("    {},\n", literal(h));
    out += "};\n\n";
    script_span = "kScriptHashes";
  }

  out += "constexpr assetgen::PhfDisplacement kDisplacements[] = {\n";
  for (const auto& d : phf.displacements) out += fmt::format("    {{{}, {}}},\n", d.d1, d.d2);
  out += "};\n\nconstexpr uint32_t kSlots[] = {\n";
  for (uint32_t s : phf.slots) out += fmt::format("    {},\n", s);
  out += "};\n\n}  // namespace\n\n";
  out += fmt::format(
      "constinit const AssetTable kAssetTable{{kEntries, kSizes, kDocumentHashes, {}, 0x{:016x}ULL, kDisplacements, "
      "kSlots}};\n\n}}  // namespace config::detail\n",
      script_span, phf.key);
  return out;
}

}  // namespace assetgen
