#pragma once
// The embedded interface assets: every file of the built interface,
// brotli-compressed in constant storage, with the content-security hashes of
// its scripts.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The decompressed bytes of an asset; "/" serves "/index.html". Nothing for
// an unknown key (or data that does not decompress).
std::optional<std::string> asset_get(std::string_view key);

struct AssetEntry {
  std::string_view key;
  std::string_view compressed;
};

// Every (key, compressed data) pair, sorted by key.
std::span<const AssetEntry> asset_list();

// The "'sha256-…'" sources of a served document: the hashes of every script
// asset, then the document's own inline hashes.
std::vector<std::string> script_hashes(std::string_view document_key);

// The media type of an asset by its extension ("application/octet-stream" when unknown).
std::string_view media_type(std::string_view key);

}  // namespace config
