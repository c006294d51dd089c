#pragma once
// Reading, backing up and replacing other programs' files; printable diffs.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "setup/context.h"

namespace bridge::setup::fsops {

// The file's text; none when it does not exist.
Result<std::optional<std::string>> read_existing(const fs::path& path);

// "YYYYMMDDTHHMMSSZ" in UTC; times before the epoch count as the epoch.
std::string timestamp(std::chrono::system_clock::time_point t);

// "{name}.orvane-backup-{stamp}", or with "-{n}" (1..9999) when taken.
fs::path backup_path(const fs::path& path, std::string_view stamp);

// Backs the old file up (same permission bits), then replaces it through an
// exclusively created temporary sibling carrying the old file's mode (0600
// for a new file). A symlinked path replaces the file it points to. With
// `confine`, a target that resolves outside that folder is refused.
Result<std::optional<fs::path>> write_with_backup(const fs::path& path, bool existed, std::string_view text,
                                                  std::string_view stamp,
                                                  const std::optional<fs::path>& confine = std::nullopt);

// A unified diff (three lines of context) with every line redacted.
std::string diff(const fs::path& path, std::optional<std::string_view> old_text, std::string_view new_text);

}  // namespace bridge::setup::fsops
