/*
 * Keeps the notice's small state file and decides which release notes to show. prepare_in creates
 * the file at the first start; dismiss_in and set_enabled_in load it, change one field and save it
 * again, holding g_state_lock throughout. load and save take no lock themselves, so new code that
 * changes the state must hold it too. pending compares the recorded version with the running one
 * and, like list, draws its entries from sorted.
 */
#include "whats_new/whats_new.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "base/fs.h"
#include "base/paths.h"
#include "config/context.h"

namespace whats_new {
namespace {

using base::json::Json;
using updater::Version;

// Serialises every read-modify-write of the state file.
std::mutex g_state_lock;

// A failing stat of whatever kind counts as absent, and so does a link whose target is gone.
bool path_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Entries with a valid version, sorted highest first (stable).
std::vector<std::pair<Version, const changelog::ReleaseEntry*>> sorted(
    const std::vector<changelog::ReleaseEntry>& entries) {
  // The pointers refer to the caller's entries, so the result must not outlive that vector.
  std::vector<std::pair<Version, const changelog::ReleaseEntry*>> out;
  for (const auto& e : entries)
    if (auto v = Version::parse(e.version)) out.emplace_back(std::move(*v), &e);
  // Entries with equal versions keep the order they had in the notes.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

}  // namespace

std::string_view program_version() {
  return config::kVersion;
}

std::string_view name(Startup s) {
  switch (s) {
    case Startup::Known:
      return "Known";
    case Startup::UpgradedFromUntracked:
      return "UpgradedFromUntracked";
    case Startup::FreshInstall:
      return "FreshInstall";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

Json to_json(const WhatsNew& w) {
  auto entries = Json::array();
  for (const auto& e : w.entries) entries.push_back(changelog::to_json(e));
  return {{"currentVersion", w.current_version},
          {"previousVersion", w.previous_version ? Json(*w.previous_version) : Json(nullptr)},
          {"entries", std::move(entries)}};
}

base::Result<stdfs::path> require_dir() {
  auto dir = base::paths::app_data_dir();
  if (!dir) return base::fail("no data directory");
  return *dir;
}

base::Result<Startup> prepare() {
  auto dir = TRY(require_dir());
  return prepare_in(dir);
}

base::Result<Startup> prepare_in(const stdfs::path& dir) {
  // The lock spans the check and the write, so a dismissal in between cannot be overwritten.
  std::lock_guard lock(g_state_lock);
  if (path_exists(dir / kStateFile)) return Startup::Known;
  // Files that only an earlier version can have left here.
  static constexpr const char* kSigns[] = {"orvane.log",      "orvane.log.1",         "vexa_registry.json",
                                           "pip-window.json", "devmcp-settings.json", "browser-profiles.json"};
  // orvane.log is one of the signs, so this must run before the log file is created, or a fresh
  // install would pass for an upgrade.
  bool upgraded =
      std::any_of(std::begin(kSigns), std::end(kSigns), [&](const char* f) { return path_exists(dir / f); });
  State state;
  // A fresh install records the running version and sees no notes until the next upgrade. An
  // untracked upgrade leaves it empty, so pending falls back to kUntrackedBaseline and can show
  // notes at once.
  if (!upgraded) state.last_seen_version = std::string(program_version());
  TRY(save(dir, state));
  return upgraded ? Startup::UpgradedFromUntracked : Startup::FreshInstall;
}

std::string serialise(const State& state) {
  base::json::Json j;
  j["last_seen_version"] = state.last_seen_version ? base::json::Json(*state.last_seen_version) : nullptr;
  j["whats_new_enabled"] = state.whats_new_enabled;
  // The replace handler substitutes invalid UTF-8 in the version, where the default handler would
  // throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

State load(const stdfs::path& dir) {
  auto text = base::fs::read_file(dir / kStateFile, 1u << 20);
  if (!text) return {};
  auto doc = base::json::parse(*text);  // strict: valid UTF-8, no duplicate key, nothing after the value
  if (!doc || !doc->is_object()) return {};
  State s;
  // A missing key keeps its default, and a null version means none. A value of the wrong type
  // discards the whole file: with a number as the version, a stored "whats_new_enabled": false is
  // lost as well and the notice is on again.
  if (auto it = doc->find("last_seen_version"); it != doc->end()) {
    if (it->is_string())
      s.last_seen_version = it->get<std::string>();
    else if (!it->is_null())
      return {};
  }
  if (auto it = doc->find("whats_new_enabled"); it != doc->end()) {
    if (!it->is_boolean()) return {};
    s.whats_new_enabled = it->get<bool>();
  }
  return s;
}

base::Result<void> save(const stdfs::path& dir, const State& state) {
  // Flushed before the rename, so a crash cannot leave an empty file behind.
  auto r = base::fs::write_atomic(dir / kStateFile, serialise(state));
  if (!r) return base::fail("could not save What's new settings: " + r.error());
  return {};
}

base::Result<void> dismiss_in(const stdfs::path& dir, std::string_view version) {
  std::lock_guard lock(g_state_lock);
  State s = load(dir);
  auto recorded = s.last_seen_version ? Version::parse_loose(*s.last_seen_version) : std::nullopt;
  auto given = Version::parse_loose(version);
  // The recorded version does not go down: with 0.3.0 stored, dismissing 0.2.0 keeps 0.3.0. If
  // either one cannot be read they cannot be compared, and the given version is stored.
  if (!(recorded && given && *given <= *recorded)) s.last_seen_version = std::string(version);
  return save(dir, s);
}

base::Result<void> set_enabled_in(const stdfs::path& dir, bool enabled) {
  std::lock_guard lock(g_state_lock);
  // Loading first preserves the acknowledged version, which save would otherwise write as null.
  State s = load(dir);
  s.whats_new_enabled = enabled;
  return save(dir, s);
}

WhatsNew list(std::string_view version, const std::vector<changelog::ReleaseEntry>& entries, size_t limit) {
  WhatsNew w{std::string(version), std::nullopt, {}};
  for (const auto& [v, e] : sorted(entries)) {
    // Tested before adding, so a limit of 0 gives no entries, and 500 is cut to kListLimit, which
    // is 100.
    if (w.entries.size() >= std::min(limit, kListLimit)) break;
    w.entries.push_back(*e);
  }
  return w;
}

std::vector<changelog::ReleaseEntry> between(const std::vector<changelog::ReleaseEntry>& entries, const Version& lower,
                                             const Version& upper) {
  std::vector<changelog::ReleaseEntry> out;
  // The lower bound is excluded because its notes were already seen. From 0.2.0 to 0.4.0 this
  // gives 0.4.0, then 0.3.0.
  for (const auto& [v, e] : sorted(entries))
    if (v > lower && v <= upper) out.push_back(*e);
  return out;
}

std::optional<WhatsNew> pending(const State& state, std::string_view version,
                                const std::vector<changelog::ReleaseEntry>& entries) {
  if (!state.whats_new_enabled) return std::nullopt;
  auto current = Version::parse_loose(version);
  if (!current) return std::nullopt;
  auto recorded = state.last_seen_version ? Version::parse_loose(*state.last_seen_version) : std::nullopt;
  // A recorded version that cannot be read counts as unknown. The constant's parse result is used
  // unchecked, so it must stay a valid version.
  Version baseline = recorded ? *recorded : *Version::parse(kUntrackedBaseline);
  // Covers both an acknowledged version and a downgrade to an older program.
  if (*current <= baseline) return std::nullopt;
  auto shown = between(entries, baseline, *current);
  // The entries are sorted highest first, so cutting the tail keeps the newest: of seven releases
  // the top five remain.
  if (shown.size() > kPendingLimit) shown.resize(kPendingLimit);
  if (shown.empty()) return std::nullopt;
  // The previous version stays empty when the baseline stood in for it, so the interface is not
  // told of a version nobody recorded.
  return WhatsNew{std::string(version), recorded ? std::optional(recorded->to_string()) : std::nullopt,
                  std::move(shown)};
}

}  // namespace whats_new
