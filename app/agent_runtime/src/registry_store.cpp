/*
 * Carries a service registry across runs as a file. A load parses that file into a
 * PersistedRegistry, restore copies its entries into a live ServiceRegistry according to source
 * and age, and a save writes a snapshot stamped with the time from which the next restore computes
 * that age. Load and save failures end in a log line and an early return, so the caller gets no
 * error to handle.
 */
#include "agent_runtime/registry_store.h"

#include <fmt/format.h>

#include <system_error>

#include "base/fs.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace agent_runtime {

namespace stdfs = std::filesystem;

std::optional<PersistedRegistry> read_cache(const stdfs::path& path) {
  std::error_code ec;
  auto status = stdfs::status(path, ec);
  // A missing file is the normal first start, so it returns nothing and logs nothing.
  if (ec || !stdfs::exists(status)) return std::nullopt;
  auto text = base::fs::read_file(path);
  if (!text) {
    base::log::debug(kMindTarget, fmt::format("[mind] failed to load registry: {}", text.error()));
    return std::nullopt;
  }
  if (!base::utf8::is_valid(*text)) {
    base::log::debug(kMindTarget, "[mind] failed to load registry: stream did not contain valid UTF-8");
    return std::nullopt;
  }
  auto file = read_registry(*text);
  if (file) return std::move(*file);
  base::log::debug(kMindTarget, "[mind] registry on disk did not parse — starting from nothing");
  // Keep what the user registered: the next save would replace the file.
  auto bad = path;
  bad += ".bad";
  // Renaming replaces an existing .bad file, so just the latest unparsable registry is kept.
  stdfs::rename(path, bad, ec);
  if (ec)
    base::log::warn(kMindTarget, fmt::format("[mind] could not set the unreadable registry aside as {}: {}",
                                             bad.string(), ec.message()));
  else
    base::log::warn(kMindTarget, fmt::format("[mind] registry on disk did not parse — kept as {}", bad.string()));
  return std::nullopt;
}

RestoreCounts restore(ServiceRegistry& registry, const PersistedRegistry& file, uint64_t now) {
  RestoreCounts counts;
  // A clock that went backwards must not wrap the unsigned subtraction: cached_at 130 with now 100
  // gives age 0, which counts as fresh. Without cached_at the age stays unset, fresh is false, and
  // only External entries are restored.
  if (file.cached_at) counts.age = now > *file.cached_at ? now - *file.cached_at : 0;
  bool fresh = counts.age && *counts.age <= kFreshFor;
  for (const auto& [id, entry] : file.services) {
    // External entries come back at any age; the others need a cache no older than kFreshFor.
    if (entry->source == ServiceSource::External) {
      registry.insert(id, entry);
      ++counts.external;
    } else if (fresh) {
      registry.insert(id, entry);
      ++counts.reference;
    } else {
      ++counts.stale;
    }
  }
  base::log::debug(kMindTarget,
                   fmt::format("[mind] registry cache: {} reference + {} external restored, {} reference dropped as "
                               "stale (age {}s)",
                               counts.reference, counts.external, counts.stale,
                               counts.age ? fmt::format("Some({})", *counts.age) : std::string("None")));
  return counts;
}

void write_cache(const stdfs::path& path, const std::vector<std::pair<std::string, EntryPtr>>& snapshot, uint64_t now) {
  std::error_code ec;
  // The error code is not checked here; a directory that could not be made is left to surface as a
  // failed write below.
  if (path.has_parent_path()) stdfs::create_directories(path.parent_path(), ec);
  PersistedRegistry file{snapshot, now};
  auto text = write_registry(file);
  if (!text) {
    base::log::debug(kMindTarget, fmt::format("[mind] failed to serialize registry: {}", text.error()));
    return;
  }
  base::fs::WriteOptions options;
  options.private_file = false;
  if (auto written = base::fs::write_atomic(path, *text, options); !written)
    base::log::debug(kMindTarget, fmt::format("[mind] failed to save registry: {}", written.error()));
}

std::optional<stdfs::path> default_registry_path() {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "vexa_registry.json";
}

}  // namespace agent_runtime
