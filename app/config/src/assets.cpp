/*
 * Finds the interface files compiled into the program, decompresses them on request, and gives
 * their media types and script hashes. A key is first made canonical, then hashed to an index, and
 * that one index selects the entry, its full size and its inline hashes from parallel arrays.
 * Nothing here changes shared state, so calls may come in any order, and each request for an asset
 * decompresses it anew.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "assets_table.h"
#include "base/log.h"

namespace config {

namespace {

using detail::kAssetTable;

std::string_view canonical(std::string_view key) {
  return key == "/" ? std::string_view("/index.html") : key;
}

// The perfect hash sends every string to some slot, including strings that are not keys. The
// stored key must therefore be compared, or an unknown path would return another file. Empty
// tables are turned away before their sizes reach the slot calculation.
std::optional<size_t> find(std::string_view key) {
  const auto& t = kAssetTable;
  if (t.slots.empty() || t.displacements.empty()) return std::nullopt;
  size_t slot = assetgen::phf_slot(assetgen::phf_hash(key, t.phf_key), t.displacements, t.slots.size());
  size_t index = t.slots[slot];
  if (index >= t.entries.size() || t.entries[index].key != key) return std::nullopt;
  return index;
}

}  // namespace

std::optional<std::string> asset_get(std::string_view key) {
  key = canonical(key);
  auto index = find(key);
  if (!index) return std::nullopt;
  const AssetEntry& entry = kAssetTable.entries[*index];
  // The full size is recorded in the table, so one allocation is enough. `size` goes in as the
  // room available and comes back as the number of bytes written.
  std::string out(kAssetTable.sizes[*index], '\0');
  size_t size = out.size();
  auto result =
      BrotliDecoderDecompress(entry.compressed.size(), reinterpret_cast<const uint8_t*>(entry.compressed.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data()));
  // A result shorter than recorded counts as a failure too; otherwise the rest of the string would
  // be served as zero bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != out.size()) {
    base::log::warn("orvane_desktop::assets", "embedded asset does not decompress", {{"key", std::string(key)}});
    return std::nullopt;
  }
  return out;
}

std::span<const AssetEntry> asset_list() {
  return kAssetTable.entries;
}

std::vector<std::string> script_hashes(std::string_view document_key) {
  std::vector<std::string> out(kAssetTable.script_hashes.begin(), kAssetTable.script_hashes.end());
  // An unknown document is no error: it just gets the hashes of the script assets.
  if (auto index = find(canonical(document_key))) {
    for (std::string_view h : kAssetTable.document_hashes[*index]) out.emplace_back(h);
  }
  return out;
}

std::string_view media_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},
      {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"txt", "text/plain"},
      {"xml", "application/xml"},   {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
      {"ogg", "audio/ogg"},
  }};
  // "/" has no extension of its own, so it is mapped first and comes out as "text/html".
  key = canonical(key);
  size_t slash = key.rfind('/');
  // Only the last path segment is searched, so a dot in a directory name is not taken for an
  // extension. "/a.b/file" has none, and "/app.js.map" has "map".
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lowercased because the table is, so "LOGO.PNG" matches "png". The `unsigned char` parameter
  // matters: `tolower` is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace config
