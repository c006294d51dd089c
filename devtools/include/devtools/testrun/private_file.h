#pragma once
// A private file written in pieces: an exclusive temporary sibling, renamed
// over the target only when the whole file was written.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace devtools::testrun {

// One file being written, blocking, on one thread. The temporary is the
// target's name followed by "." and 16 random hex digits and ".tmp", created
// exclusively with mode 0600 in the target's folder (which must exist).
// Writes go through a buffer of 8192 bytes. Anything short of a successful
// `commit` removes the temporary and leaves the target untouched.
class PrivateFile {
 public:
  static base::Result<PrivateFile> create(const std::filesystem::path& target);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  ~PrivateFile();

  base::Result<void> write(std::string_view bytes);
  // Overwrites bytes already written, at `offset` from the start.
  base::Result<void> overwrite(size_t offset, std::string_view bytes);
  size_t size() const { return written_ + buffered_; }
  // Flushes the buffer, syncs the file to disk unless told not to, and
  // renames it over the target.
  enum class Sync { yes, no };
  base::Result<void> commit(Sync sync = Sync::yes);

  const std::filesystem::path& temporary() const { return tmp_; }

 private:
  PrivateFile(std::filesystem::path target, std::filesystem::path tmp, int fd);
  base::Result<void> drain();
  void abandon();
  base::Result<void> failed(const char* what);  // the system's reason, then abandon

  std::filesystem::path target_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  size_t written_ = 0;
  size_t buffered_ = 0;
  char buffer_[8192];
};

// Writes `bytes` as `path` through a PrivateFile. Failure texts name the
// file and the system's reason ("could not write /x/report.json: No space left on device").
base::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace devtools::testrun
