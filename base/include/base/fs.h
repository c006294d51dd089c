#pragma once
// Files the programs own: atomic writes, private folders, whole-file reads.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::fs {

namespace stdfs = std::filesystem;

struct WriteOptions {
  bool private_file = true;  // 0600 file (and the folder made 0700 when created)
  bool flush = true;         // fsync the file before the rename
};

// Writes a temporary sibling, optionally flushes it, renames it over `path`.
// Missing parent folders are created (0700 when private). On failure the
// target is untouched and the temporary removed.
Result<void> write_atomic(const stdfs::path& path, std::string_view bytes, WriteOptions options = {});

// Creates the folder and its missing parents; a folder this call creates gets 0700.
Result<void> ensure_private_dir(const stdfs::path& dir);

// `ensure_private_dir`, then makes a folder that already existed private too:
// the folder 0700, and the files and folders directly in it lose every group
// and other permission (0644 becomes 0600, 0755 becomes 0700). Symbolic links
// and what is deeper are left alone. Fails only when the folder cannot be
// made or made 0700; an entry that cannot be changed is passed over.
Result<void> make_private(const stdfs::path& dir);

Result<std::string> read_file(const stdfs::path& path, size_t max_bytes = 256u << 20);

}  // namespace base::fs
