#pragma once
// Turns a built interface folder into the C++ source of the embedded asset
// table (app/config/src/assets_table.h describes what the source defines).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assetgen/phf.h"
#include "base/result.h"

namespace assetgen {

struct SourceFile {
  std::string key;  // "/" + path inside the folder, '/' separated
  std::string bytes;
};

// Every regular file below `dir`, sorted by key. The folder must hold "index.html".
base::Result<std::vector<SourceFile>> collect(const std::filesystem::path& dir);

// "'sha256-<Base64>'" of the bytes, as a content-security-policy source.
std::string csp_hash(std::string_view bytes);

// The hashes of the inline scripts and styles of an HTML document, in document order.
std::vector<std::string> inline_hashes(std::string_view html);

bool is_document(std::string_view key);
bool is_script(std::string_view key);

struct Phf {
  uint64_t key = 0;
  std::vector<PhfDisplacement> displacements;
  std::vector<uint32_t> slots;  // slot -> index into the key list
};

// A perfect hash over distinct keys. Deterministic for the same key list.
base::Result<Phf> build_phf(std::span<const std::string> keys);

// Brotli at quality 11.
base::Result<std::string> compress(std::string_view bytes);

// The C++ source of the table for the files (as returned by collect()).
base::Result<std::string> generate(std::span<const SourceFile> files);

}  // namespace assetgen
