#pragma once
// The file side of the registry cache: reading it once, restoring what is
// still fresh, and writing a snapshot. Blocking: run on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agent_runtime/registry_file.h"

namespace agent_runtime {

inline constexpr uint64_t kFreshFor = 604800;  // seconds a reference entry stays usable

// The file's record, or none: missing (silent), unreadable or not UTF-8
// ("[mind] failed to load registry: {}"), or not a registry ("[mind] registry
// on disk did not parse — starting from nothing"). A file that does not parse
// is moved to "{name}.bad" (warning) so that no later save overwrites it.
std::optional<PersistedRegistry> read_cache(const std::filesystem::path& path);

struct RestoreCounts {
  size_t reference = 0;
  size_t external = 0;
  size_t stale = 0;
  std::optional<uint64_t> age;
};

// Puts the file's external entries, and its reference entries when the file
// is at most a week old, into the registry; logs the counts.
RestoreCounts restore(ServiceRegistry& registry, const PersistedRegistry& file, uint64_t now);

// Writes the snapshot atomically with `cached_at` = now; failures are logged.
void write_cache(const std::filesystem::path& path, const std::vector<std::pair<std::string, EntryPtr>>& snapshot,
                 uint64_t now);

// "{data dir}/orvane/vexa_registry.json"; none without a data directory.
std::optional<std::filesystem::path> default_registry_path();

}  // namespace agent_runtime
