#pragma once
// Browser profiles below the commands: the request record, project ids, the
// profiles of open tabs (kept by the tab registry), the index file
// "browser-profiles.json" and the project data folders. Nothing here touches GTK.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tabs::browser_profile {

namespace stdfs = std::filesystem;
using base::json::Json;

// The profile a tab runs on. `id` is set for Project only.
struct TabProfile {
  enum class Kind { Default, Ephemeral, Project };
  Kind kind = Kind::Default;
  std::string id;

  static TabProfile project(std::string id) { return {Kind::Project, std::move(id)}; }
  bool operator==(const TabProfile&) const = default;
  // "Default", "Ephemeral" or `Project { id: "x" }`.
  std::string debug() const;
  // {"kind": "default"}, {"kind": "ephemeral"}, {"kind": "project", "id": ...}.
  Json to_json() const;
};

// What the interface asks for when it opens a tab: {"kind": "Default" |
// "Ephemeral" | "Project", "id", "label"}.
struct ProfileRequest {
  TabProfile::Kind kind = TabProfile::Kind::Default;
  std::string id;
  std::optional<std::string> label;

  // A mismatch is a decoding error of the command's arguments.
  static base::Result<ProfileRequest> decode(const Json& value);
  struct Resolved {
    TabProfile profile;
    std::optional<std::string> label;  // project profiles only; for the index
  };
  base::Result<Resolved> resolve() const;
};

inline constexpr size_t kMaxIdBytes = 64;
inline constexpr size_t kMaxLabelChars = 80;
inline constexpr size_t kSizeBudget = 20000;
inline constexpr std::string_view kNamespace = "6f1e2a7c-934b-4f0d-a558-1c3e902d71b4";

// Trimmed, checked and with ASCII letters lowercased.
base::Result<std::string> validate_project_id(std::string_view text);
// Control characters dropped, the first 80 characters kept, trimmed; none when empty.
std::optional<std::string> clean_label(std::string_view text);

// Which open tab uses which profile, as the tab registry holds it.
void remember(std::string_view tab_id, TabProfile profile);
void forget(std::string_view tab_id);
TabProfile profile_of(std::string_view tab_id);                    // Default when the tab is unknown
std::vector<std::string> tabs_using(std::string_view project_id);  // sorted

// The index.
struct IndexEntry {
  std::string id;
  std::string label;
  int64_t created_at = 0;
  bool pending_removal = false;
  bool operator==(const IndexEntry&) const = default;
};
struct Index {
  std::vector<IndexEntry> profiles;
  bool operator==(const Index&) const = default;
};
// An index as read, with what could not be used: a file that could not be
// read or parsed, and entries that were skipped one by one.
struct LoadedIndex {
  Index index;
  bool file_unreadable = false;
  size_t skipped = 0;
  bool clean() const { return !file_unreadable && skipped == 0; }
};

std::optional<stdfs::path> index_path();
LoadedIndex read_index(const std::optional<stdfs::path>& path);
Index load_index(const std::optional<stdfs::path>& path);
// Two-space indented, keys in the record's order, no final newline.
std::string serialize_index(const Index& index);
base::Result<void> save_index(const std::optional<stdfs::path>& path, const Index& index);

// Writers hold the index lock across load, change and save. An index that was
// not read cleanly is renamed aside ("….unreadable-{ms}") before it is replaced.
void note_project_opened(const std::optional<stdfs::path>& path, std::string_view id,
                         const std::optional<std::string>& label);
base::Result<void> mark_pending_removal(const std::optional<stdfs::path>& path, std::string_view id);
base::Result<bool> remove_from_index(const std::optional<stdfs::path>& path, std::string_view id);

// Project data folders: <local data>/orvane/browser-profiles/<uuid v5 of the id>.
std::string format_uuid_of(std::string_view id);
base::Result<stdfs::path> project_dir(std::string_view id);
// Creates the project's folder (0700); the file half of applying a profile.
base::Result<stdfs::path> prepare_project_dir(std::string_view id);
std::optional<uint64_t> approx_size(std::string_view id);
uint64_t dir_size(const stdfs::path& dir, size_t& budget);

struct Removal {
  enum class Kind { NoStore, Removed, Deferred };
  Kind kind = Kind::NoStore;
  std::optional<std::string> wipe_failure;  // none: the data is proven gone
  bool wiped() const { return kind != Kind::NoStore && !wipe_failure; }
  std::string describe() const;
};
// Blocking; callers on the runtime run it on the blocking pool.
base::Result<Removal> remove_store(std::string_view id);

// The profile commands' answers. Listing: the index's entries not marked for
// removal, with their open tabs and sizes, sorted by id.
Json list_profiles(const std::optional<stdfs::path>& index);
// After `remove_store`: drops or marks the index entry, then builds the answer.
base::Result<Json> settle_delete(const std::optional<stdfs::path>& index, std::string_view id, const Removal& removal);

// Start-up: retries the deletes that were deferred, on the runtime.
void init();

// Milliseconds since the Unix epoch (0 before it).
int64_t now_ms();

}  // namespace tabs::browser_profile
