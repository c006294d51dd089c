#pragma once
// Firefox: profiles.ini and the bookmarks of a profile's places.sqlite,
// read from a private copy.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/model.h"

namespace bookmarks::firefox {

// Folders nest at most this deep below a root; deeper ones dissolve.
inline constexpr size_t kMaxDepth = 64;

struct Profile {
  std::string name;
  std::filesystem::path path;
};
std::vector<Profile> profiles(std::string_view ini, const std::filesystem::path& root);

// Owns a private temporary folder; removes it with its contents when dropped.
class TempCopy {
 public:
  explicit TempCopy(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TempCopy(TempCopy&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  ~TempCopy();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

struct Copied {
  TempCopy copy;
  std::filesystem::path db;
};
// Copies places.sqlite and its -wal (when there is one) into a fresh
// "orvane-bookmarks-{uuid}" folder (0700) of the temporary directory.
Result<Copied> copy_places(const std::filesystem::path& places);

// Blocking: copies, reads the copy read-only with one query, removes the copy.
Result<std::vector<ImportNode>> read(const std::filesystem::path& places);
// Reads an already private database in place.
Result<std::vector<ImportNode>> read_database(const std::filesystem::path& db);

std::filesystem::path temp_root();

}  // namespace bookmarks::firefox
