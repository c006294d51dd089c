/*
 * Keeps one browser profile per project: a canonical id, a storage folder named by a UUID derived
 * from it, and an entry in a JSON index. Opening a project goes through note_project_opened, which
 * adds or revives the entry. Deleting goes through remove_store and then settle_delete, which
 * drops the entry or marks it pending, and init() retries the pending ones at the next launch.
 * Functions that edit the index hold g_index_mu from read to save. Which tab uses which profile is
 * held by the tab registry.
 */
#include "tabs/profiles.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "tabs/registry.h"

namespace tabs::browser_profile {
namespace {

constexpr const char* kTarget = "orvane_desktop::browser_profile";
constexpr const char* kIndexFile = "browser-profiles.json";

// One code point of UTF-8 text at `i` (advancing `i`); a byte that does not
// start a valid sequence counts as one character of its own.
char32_t next_char(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The first byte gives the length. Bytes 0x80 to 0xC1 cannot start a sequence and give 0.
  size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
  // A sequence cut off by the end of the text also advances by one byte only, so i never passes
  // the end.
  if (len == 0 || len == 1 || i + len > s.size()) {
    ++i;
    return len == 1 ? b0 : 0xFFFD;
  }
  // The shift leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C3 A9 that is 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    // Only the first byte is given up; the byte that broke the sequence is read afresh on the next
    // call, as it may start a character.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}
bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A character as a quoted literal with escapes: ' ', '\t', '\'', '\u{1b}'.
std::string char_literal(std::string_view raw, char32_t c) {
  switch (c) {
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\0':
      return "'\\0'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  // 0xFFFD is written as an escape because raw may then be a stray byte that would make the
  // message invalid UTF-8.
  if (is_control(c) || c == 0xFFFD) return fmt::format("'\\u{{{:x}}}'", static_cast<uint32_t>(c));
  return fmt::format("'{}'", raw);
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Not recursive: a function that holds it must not call another that locks it. read_index and
// save_index take no lock themselves.
std::mutex g_index_mu;  // serialises every read-modify-write of the index file

// Turns one JSON entry into an IndexEntry or says why it cannot. pendingRemoval may be missing,
// which means false, as serialize_index writes it only when true.
base::Result<IndexEntry> read_entry(const Json& e) {
  if (!e.is_object()) return base::fail("not an object");
  auto id = e.find("id");
  auto label = e.find("label");
  auto created = e.find("createdAt");
  auto pending = e.find("pendingRemoval");
  if (id == e.end() || !id->is_string()) return base::fail("no id");
  if (label == e.end() || !label->is_string()) return base::fail("no label");
  if (created == e.end() || !created->is_number_integer()) return base::fail("no createdAt");
  if (pending != e.end() && !pending->is_boolean()) return base::fail("pendingRemoval is not a boolean");
  IndexEntry out{id->get<std::string>(), label->get<std::string>(), created->get<int64_t>(),
                 pending != e.end() && pending->get<bool>()};
  // Every stored id is canonical; anything else cannot name a profile.
  auto canonical = validate_project_id(out.id);
  // An entry stored as "Foo" is refused, since its canonical form is "foo" and lookups by that id
  // would never match it.
  if (!canonical || *canonical != out.id) return base::fail("the id is not a canonical project id");
  return out;
}

// Keeps an index that was not read cleanly beside the new one.
base::Result<void> keep_aside(const stdfs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as something to keep.
  if (!stdfs::exists(stdfs::symlink_status(path, ec))) return {};
  stdfs::path aside = path;
  aside += fmt::format(".unreadable-{}", now_ms());
  // If the rename fails, the error stops save_update before it writes, so the old index is not
  // overwritten.
  stdfs::rename(path, aside, ec);
  if (ec)
    return base::fail(fmt::format("could not save the profile index: the unreadable index could not be kept aside: {}",
                                  ec.message()));
  base::log::warn(kTarget, "browser profiles: kept an unreadable profile index aside", {{"path", aside.string()}});
  return {};
}

// Entries that read_index skipped are missing from next, so the old file is moved aside first;
// otherwise saving would lose them for good.
base::Result<void> save_update(const std::optional<stdfs::path>& path, const LoadedIndex& loaded, const Index& next) {
  if (path && !loaded.clean()) TRY(keep_aside(*path));
  return save_index(path, next);
}

// The pointer leads into index.profiles and is invalid once an entry is added or removed.
IndexEntry* find_entry(Index& index, std::string_view id) {
  for (auto& e : index.profiles)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

std::string TabProfile::debug() const {
  switch (kind) {
    case Kind::Default:
      return "Default";
    case Kind::Ephemeral:
      return "Ephemeral";
    case Kind::Project:
      return fmt::format("Project {{ id: {} }}", debug_quoted(id));
  }
  return "Default";
}

Json TabProfile::to_json() const {
  switch (kind) {
    case Kind::Default:
      return Json{{"kind", "default"}};
    case Kind::Ephemeral:
      return Json{{"kind", "ephemeral"}};
    case Kind::Project:
      return Json{{"kind", "project"}, {"id", id}};
  }
  return Json{{"kind", "default"}};
}

// Requests name the kinds "Default", "Ephemeral" and "Project", while to_json writes them in lower
// case, so its output cannot be decoded here. The id is only checked to be a string; resolve()
// validates it.
base::Result<ProfileRequest> ProfileRequest::decode(const Json& v) {
  if (!v.is_object())
    return base::fail(
        fmt::format("invalid type: {}, expected internally tagged enum ProfileRequest", base::json::describe(v)));
  auto kind = v.find("kind");
  if (kind == v.end()) return base::fail("missing field `kind`");
  if (!kind->is_string())
    return base::fail(fmt::format("invalid type: {}, expected variant identifier", base::json::describe(*kind)));
  ProfileRequest out;
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "Default") return out;
  if (name == "Ephemeral") {
    out.kind = TabProfile::Kind::Ephemeral;
    return out;
  }
  if (name != "Project")
    return base::fail(fmt::format("unknown variant `{}`, expected one of `Default`, `Ephemeral`, `Project`", name));
  out.kind = TabProfile::Kind::Project;
  auto id = v.find("id");
  if (id == v.end()) return base::fail("missing field `id`");
  if (!id->is_string())
    return base::fail(fmt::format("invalid type: {}, expected a string", base::json::describe(*id)));
  out.id = id->get<std::string>();
  // A null label is treated like a missing one.
  if (auto label = v.find("label"); label != v.end() && !label->is_null()) {
    if (!label->is_string())
      return base::fail(fmt::format("invalid type: {}, expected a string", base::json::describe(*label)));
    out.label = label->get<std::string>();
  }
  return out;
}

// Only project profiles can fail here. A label with nothing left after cleaning becomes nullopt,
// the same as none given.
base::Result<ProfileRequest::Resolved> ProfileRequest::resolve() const {
  if (kind != TabProfile::Kind::Project) return Resolved{TabProfile{kind, {}}, std::nullopt};
  auto canonical = TRY(validate_project_id(id));
  return Resolved{TabProfile::project(std::move(canonical)), label ? clean_label(*label) : std::nullopt};
}

// Returns the canonical id: trimmed and in lower case, so " My-App.1 " becomes "my-app.1". Running
// it on its own result changes nothing, which read_entry relies on to recognise canonical ids.
base::Result<std::string> validate_project_id(std::string_view text) {
  std::string_view t = base::unicode::trim(text);
  if (t.empty()) return base::fail("a project profile needs an id");
  // The limit counts bytes. For an id that passes, that equals characters, since only ASCII is
  // accepted below.
  if (t.size() > kMaxIdBytes)
    return base::fail(fmt::format("project profile id is longer than {} characters", kMaxIdBytes));
  size_t i = 0;
  // This also rules out ids such as "..", ".hidden" and "-x", whose characters the loop below
  // would accept.
  if (!ascii_alnum(next_char(t, i))) return base::fail("a project profile id must start with a letter or a digit");
  for (i = 0; i < t.size();) {
    size_t start = i;
    char32_t c = next_char(t, i);
    // "My Repo" fails here with "(found ' ')"; start marks where the character began so that its
    // raw bytes can be quoted.
    if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-')
      return base::fail(
          fmt::format("a project profile id may only contain letters, digits, '.', '_' and '-' (found {})",
                      char_literal(t.substr(start, i - start), c)));
  }
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Drops control characters without putting a space in their place, so "My\nApp" becomes "MyApp".
// They do not count towards kMaxLabelChars, which counts characters, not bytes. Trimming comes
// after the cut, so the result can be shorter than the limit.
std::optional<std::string> clean_label(std::string_view text) {
  std::string kept;
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < kMaxLabelChars;) {
    size_t start = i;
    char32_t c = next_char(text, i);
    if (is_control(c)) continue;
    kept.append(text.substr(start, i - start));
    ++count;
  }
  std::string out(base::unicode::trim(kept));
  if (out.empty()) return std::nullopt;
  return out;
}

void remember(std::string_view tab_id, TabProfile profile) {
  registry().set_profile(tab_id, std::move(profile));
}

void forget(std::string_view tab_id) {
  registry().forget(tab_id);
}

TabProfile profile_of(std::string_view tab_id) {
  return registry().profile_of(tab_id);
}

std::vector<std::string> tabs_using(std::string_view project_id) {
  return registry().tabs_using(project_id);
}

// Empty when there is no data directory; reading then gives an empty index and saving fails with
// an error.
std::optional<stdfs::path> index_path() {
  if (auto d = base::paths::app_data_dir()) return *d / kIndexFile;
  return std::nullopt;
}

// A missing file is a normal empty index. A file that cannot be read or parsed sets
// file_unreadable, and a bad entry only adds to skipped. save_update needs this difference to
// decide whether to keep the old file.
LoadedIndex read_index(const std::optional<stdfs::path>& path) {
  LoadedIndex out;
  if (!path) return out;
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(*path, ec))) return out;
  // The limit passed is 16 << 20 bytes, which is 16 MiB.
  auto text = base::fs::read_file(*path, 16u << 20);
  auto doc = text ? base::json::parse(*text) : base::Result<Json>(base::fail(text.error()));
  if (!doc || !doc->is_object()) {
    out.file_unreadable = true;
    return out;
  }
  auto profiles = doc->find("profiles");
  // An object without "profiles", or with null there, is taken as empty, not as damaged.
  if (profiles == doc->end() || profiles->is_null()) return out;
  if (!profiles->is_array()) {
    out.file_unreadable = true;
    return out;
  }
  for (const auto& e : *profiles) {
    if (auto entry = read_entry(e))
      out.index.profiles.push_back(std::move(*entry));
    else
      ++out.skipped;
  }
  return out;
}

Index load_index(const std::optional<stdfs::path>& path) {
  return read_index(path).index;
}

std::string serialize_index(const Index& index) {
  base::json::Json list = base::json::Json::array();
  for (const auto& e : index.profiles) {
    base::json::Json j;
    j["id"] = e.id;
    j["label"] = e.label;
    j["createdAt"] = e.created_at;
    if (e.pending_removal) j["pendingRemoval"] = true;
    list.push_back(std::move(j));
  }
  base::json::Json doc;
  doc["profiles"] = std::move(list);
  // The replace handler swaps invalid UTF-8 for U+FFFD where dump() would otherwise throw;
  // clean_label keeps stray bytes, so a label can contain them.
  return doc.dump(2, ' ', false, base::json::Json::error_handler_t::replace);
}

base::Result<void> save_index(const std::optional<stdfs::path>& path, const Index& index) {
  if (!path) return base::fail("no data directory for the profile index");
  auto written = base::fs::write_atomic(*path, serialize_index(index));
  if (!written) return base::fail(fmt::format("could not save the profile index: {}", written.error()));
  return {};
}

// Adds the project, or updates its label if a different one is given. Without a label a known
// entry keeps its own and a new one uses the id. A failed save is only logged, so it does not keep
// the project from opening.
void note_project_opened(const std::optional<stdfs::path>& path, std::string_view id,
                         const std::optional<std::string>& label) {
  std::lock_guard lock(g_index_mu);
  LoadedIndex loaded = read_index(path);
  Index next = loaded.index;
  if (IndexEntry* e = find_entry(next, id)) {
    if (e->pending_removal) {
      // Opening a project again calls off its deferred delete; with the flag left on, init() would
      // remove the folder at the next launch.
      e->pending_removal = false;
      if (label) e->label = *label;
    } else if (!label || *label == e->label) {
      // Nothing changed, so the file is not rewritten each time a known project opens.
      return;
    } else {
      e->label = *label;
    }
  } else {
    next.profiles.push_back({std::string(id), label.value_or(std::string(id)), now_ms(), false});
  }
  if (auto saved = save_update(path, loaded, next); !saved)
    base::log::warn(kTarget, "browser profiles: could not record the project",
                    {{"profile", std::string(id)}, {"error", saved.error()}});
}

base::Result<void> mark_pending_removal(const std::optional<stdfs::path>& path, std::string_view id) {
  std::lock_guard lock(g_index_mu);
  LoadedIndex loaded = read_index(path);
  Index next = loaded.index;
  if (IndexEntry* e = find_entry(next, id)) {
    // An index that was not read cleanly is written again even if the flag is already set, which
    // puts a readable file in place.
    if (e->pending_removal && loaded.clean()) return {};
    e->pending_removal = true;
  } else {
    // An id without an entry still gets one, because init() finds the folders left to remove only
    // through the index.
    next.profiles.push_back({std::string(id), std::string(id), now_ms(), true});
  }
  return save_update(path, loaded, next);
}

// Returns whether an entry was removed. When there was none, nothing is written.
base::Result<bool> remove_from_index(const std::optional<stdfs::path>& path, std::string_view id) {
  std::lock_guard lock(g_index_mu);
  LoadedIndex loaded = read_index(path);
  Index next = loaded.index;
  auto before = next.profiles.size();
  std::erase_if(next.profiles, [&](const IndexEntry& e) { return e.id == id; });
  if (next.profiles.size() == before) return false;
  TRY(save_update(path, loaded, next));
  return true;
}

// Makes a version 5 UUID: SHA-1 over the namespace bytes followed by the id, cut to 16 bytes. The
// same id gives the same UUID each time, and project_dir names the folder by it, so a change here
// would separate existing profiles from their data.
std::string format_uuid_of(std::string_view id) {
  static const std::string ns = [] {
    std::string bytes;
    std::string hex;
    for (char c : kNamespace)
      if (c != '-') hex += c;
    // Reads the namespace two hex digits at a time, so "6b" becomes the single byte 0x6B.
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }();
  auto digest = base::crypto::sha1(ns + std::string(id));
  // The high four bits become the version, 5: 0xAB turns into 0x5B. The next line sets the top two
  // bits to the variant 10, so 0xFF turns into 0xBF.
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
  std::string hex = base::crypto::to_hex(digest.data(), 16);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

// Only works out the path; the folder may not exist. prepare_project_dir is the one that creates
// it.
base::Result<stdfs::path> project_dir(std::string_view id) {
  auto local = base::paths::data_local_dir();
  if (!local) return base::fail("no local data directory for browser profiles");
  return *local / "orvane" / "browser-profiles" / format_uuid_of(id);
}

base::Result<stdfs::path> prepare_project_dir(std::string_view id) {
  auto dir = TRY(project_dir(id));
  // It holds cookies and storage: private like every folder we own.
  auto made = base::fs::make_private(dir);
  if (!made) return base::fail(fmt::format("could not create the profile directory: {}", made.error()));
  return dir;
}

// Adds up file sizes below dir. The budget is shared through the recursion and each entry costs
// one, so a huge tree yields a partial total instead of a long wait. A folder that cannot be
// opened counts as 0.
uint64_t dir_size(const stdfs::path& dir, size_t& budget) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return 0;
  uint64_t total = 0;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (budget == 0) return total;
    --budget;
    struct stat st {};
    // lstat counts a symbolic link by its own size and does not follow it, so links cannot lead
    // out of the profile or into a loop.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      total += dir_size(it->path(), budget);
    else
      total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

// Empty when the folder does not exist, which list_profiles shows by leaving out sizeBytes; an
// existing empty folder gives 0.
std::optional<uint64_t> approx_size(std::string_view id) {
  auto dir = project_dir(id);
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (!stdfs::is_directory(*dir, ec)) return std::nullopt;
  size_t budget = kSizeBudget;
  return dir_size(*dir, budget);
}

std::string Removal::describe() const {
  switch (kind) {
    case Kind::NoStore:
      return "NoStore";
    case Kind::Removed:
      return wipe_failure ? fmt::format("Removed {{ wiped: Err({}) }}", *wipe_failure) : "Removed { wiped: Ok }";
    case Kind::Deferred:
      return wipe_failure ? fmt::format("Deferred {{ wiped: Err({}) }}", *wipe_failure) : "Deferred { wiped: Ok }";
  }
  return "NoStore";
}

base::Result<Removal> remove_store(std::string_view id) {
  auto dir = TRY(project_dir(id));
  std::error_code ec;
  auto st = stdfs::symlink_status(dir, ec);
  if (ec || !stdfs::exists(st)) return Removal{};
  // May delete part of the tree before it fails. The Deferred result below then has settle_delete
  // mark the id, and init() tries the rest at the next launch.
  stdfs::remove_all(dir, ec);
  if (!ec) return Removal{Removal::Kind::Removed, std::nullopt};
  base::log::info(kTarget, "browser profiles: directory busy; removing it at next launch",
                  {{"profile", std::string(id)}, {"error", ec.message()}});
  return Removal{Removal::Kind::Deferred, fmt::format("the profile directory is busy ({})", ec.message())};
}

// Profiles waiting for removal are left out, so to the user they are already gone. Each row walks
// the profile's folder for its size, so this belongs off the main thread.
Json list_profiles(const std::optional<stdfs::path>& index) {
  std::vector<IndexEntry> entries;
  for (auto& e : load_index(index).profiles)
    if (!e.pending_removal) entries.push_back(std::move(e));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IndexEntry& a, const IndexEntry& b) { return a.id < b.id; });
  Json rows = Json::array();
  for (const auto& e : entries) {
    auto tabs = tabs_using(e.id);
    Json row{{"id", e.id},
             {"label", e.label},
             {"createdAt", e.created_at},
             {"uuid", format_uuid_of(e.id)},
             {"inUse", !tabs.empty()},
             {"openTabs", tabs}};
    if (auto size = approx_size(e.id)) row["sizeBytes"] = *size;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Writes the outcome of remove_store into the index: the entry goes when there was no folder or it
// was wiped, and otherwise stays as pending. Call it after the removal, never before, or a folder
// left behind would have no entry to find it by.
base::Result<Json> settle_delete(const std::optional<stdfs::path>& index, std::string_view id, const Removal& removal) {
  bool pending = false;
  if (removal.kind == Removal::Kind::NoStore || removal.wiped()) {
    // If the index cannot be saved, that error is the answer, although the folder itself may
    // already be removed.
    TRY(remove_from_index(index, id));
  } else {
    TRY(mark_pending_removal(index, id));
    pending = true;
  }
  Json answer{{"id", std::string(id)},
              {"removedStore", removal.kind == Removal::Kind::Removed},
              {"removalPendingRestart", pending},
              {"wiped", removal.wiped()}};
  if (removal.wipe_failure)
    answer["warning"] =
        fmt::format("the profile's data could not be proven deleted until Orvane restarts: {}", *removal.wipe_failure);
  base::log::info(kTarget, "browser profiles: deleted",
                  {{"profile", std::string(id)}, {"removal", removal.describe()}});
  return answer;
}

// Finishes deletes that an earlier run had to put off. The work is spawned, so startup does not
// wait for it, and the folders are removed one after another on the blocking pool.
void init() {
  auto path = index_path();
  std::vector<std::string> pending;
  for (const auto& e : load_index(path).profiles)
    if (e.pending_removal) pending.push_back(e.id);
  if (pending.empty()) return;
  base::spawn([pending = std::move(pending), path]() -> asio::awaitable<void> {
    for (const auto& id : pending) {
      auto work = [id, path] {
        auto removal = remove_store(id);
        // If dropping the entry fails, it stays pending. The next launch then finds no folder,
        // gets NoStore and tries again to drop it.
        if (removal && (removal->kind == Removal::Kind::NoStore || removal->wiped())) {
          (void)remove_from_index(path, id);
          base::log::info(kTarget, "browser profiles: finished a deferred delete", {{"profile", id}});
        } else {
          base::log::warn(kTarget, "browser profiles: deferred delete still refused; will retry next launch",
                          {{"profile", id}});
        }
      };
      co_await base::blocking(std::move(work));
    }
  });
}

int64_t now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, so createdAt is never negative.
  if (since.count() < 0) return 0;
  auto ms = duration_cast<milliseconds>(since).count();
  return std::min<int64_t>(ms, std::numeric_limits<int64_t>::max());
}

}  // namespace tabs::browser_profile
