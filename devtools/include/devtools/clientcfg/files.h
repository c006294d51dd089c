#pragma once
// Paths as text, shell words, and replacing another program's file in place.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace devtools::clientcfg {

namespace fs = std::filesystem;

// A path as text (invalid UTF-8 replaced).
std::string display(const fs::path& p);

// After following links; false on any error.
bool is_dir(const fs::path& p);
bool is_file(const fs::path& p);

// The absolute folders of a PATH value, in order; relative and empty entries
// (the current folder) are skipped.
std::vector<fs::path> absolute_path_dirs(std::string_view path_value);

// One POSIX shell word: the text itself when only safe characters, else single-quoted.
std::string shell_quote(std::string_view text);

// The backup left beside a replaced file: "{file}{suffix}", either overwritten
// (`Fixed`) or, when taken, with "-{n}" (1..9999) appended (`Unique`).
struct Backup {
  enum class Name { Fixed, Unique } name = Name::Fixed;
  std::string suffix;
};

struct WriteError {
  enum class Stage { Resolve, Folder, Backup, Write } stage;
  fs::path path;  // the file or folder the failure is about
  std::string message;
};

// Replaces the file through an exclusively created, unpredictably named
// temporary sibling that carries the old file's permission bits (`new_mode`
// before the umask for a new file), flushed before the rename. A symlinked path replaces the
// file it points to. With `backup`, an existing file is first copied (same
// permission bits, through a temporary of its own) to the backup, whose path
// is answered.
tl::expected<std::optional<fs::path>, WriteError> write_replacing(const fs::path& path, std::string_view text,
                                                                  const std::optional<Backup>& backup,
                                                                  mode_t new_mode = 0600);

}  // namespace devtools::clientcfg
