#pragma once
// The "What's new" notice: its state file "whats-new.json" in the data
// folder, the start-up outcome, and the pending and listed release notes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "updater/semver.h"
#include "whats_new/changelog.h"

namespace whats_new {

namespace stdfs = std::filesystem;

inline constexpr const char* kStateFile = "whats-new.json";
// Stands in for the last acknowledged version when none is known.
inline constexpr const char* kUntrackedBaseline = "0.1.10";
inline constexpr size_t kPendingLimit = 5;
inline constexpr size_t kListLimit = 100;

std::string_view program_version();

enum class Startup { Known, UpgradedFromUntracked, FreshInstall };
std::string_view name(Startup s);

struct State {
  std::optional<std::string> last_seen_version;
  bool whats_new_enabled = true;
};

struct WhatsNew {
  std::string current_version;
  std::optional<std::string> previous_version;
  std::vector<changelog::ReleaseEntry> entries;  // newest first
};
base::json::Json to_json(const WhatsNew& w);

// Start-up, before logging exists: records a fresh install or an untracked upgrade.
base::Result<Startup> prepare();
base::Result<Startup> prepare_in(const stdfs::path& dir);

// The data folder, not created; "no data directory" without one.
base::Result<stdfs::path> require_dir();

// Never fails: a missing or invalid file gives the defaults.
State load(const stdfs::path& dir);
base::Result<void> save(const stdfs::path& dir, const State& state);
// The file's exact text: two keys, two-space indent, no final newline.
std::string serialise(const State& state);

base::Result<void> dismiss_in(const stdfs::path& dir, std::string_view version);
base::Result<void> set_enabled_in(const stdfs::path& dir, bool enabled);

WhatsNew list(std::string_view version, const std::vector<changelog::ReleaseEntry>& entries, size_t limit);
std::optional<WhatsNew> pending(const State& state, std::string_view version,
                                const std::vector<changelog::ReleaseEntry>& entries);
// Entries above `lower` and at or below `upper`, newest first (stable).
std::vector<changelog::ReleaseEntry> between(const std::vector<changelog::ReleaseEntry>& entries,
                                             const updater::Version& lower, const updater::Version& upper);

}  // namespace whats_new
