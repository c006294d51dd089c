/*
 * Keeps each saved test as one JavaScript file whose leading comment holds its metadata as JSON.
 * Saving goes from write through the folder checks to render; loading goes from read through
 * parse_file to Meta::from_json_text. The listing functions first gather file names and then load
 * each file through read, so they share its limits and its cache. That cache is process-wide,
 * guarded by one mutex, and trusted only while the file's identity, size and time are unchanged.
 * The file name, not the header, settles a test's id.
 */
#include "devtools/saved/saved.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/fs.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::saved {
namespace fs = std::filesystem;
using base::fail;
using base::json::Json;

namespace {

// The trailing space belongs to the marker: parse_file compares the whole prefix exactly, so
// changing it makes existing files unreadable.
constexpr std::string_view kPrefix = "/* orvane-test ";
constexpr std::string_view kSuffix = ".orvane.js";
const char* const kRecordModes[] = {"off", "steps", "actions", "video"};

// Unlike field_opt, a null is not treated as absent here but goes to decode like any other value.
template <class T>
base::Result<T> field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(fmt::format("missing field `{}`", key));
  return base::json::decode<T>(*it);
}

// A missing key and an explicit null both give an empty optional, while a value that does not
// decode is still an error.
template <class T>
base::Result<std::optional<T>> field_opt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  return std::optional<T>{TRY(base::json::decode<T>(*it))};
}

// The fallback stands in for a missing or null value only; it does not hide one that fails to
// decode.
template <class T>
base::Result<T> field_or(const Json& obj, const char* key, T fallback) {
  auto got = TRY(field_opt<T>(obj, key));
  return got ? std::move(*got) : std::move(fallback);
}

std::string file_name(std::string_view id) {
  return std::string(id) + std::string(kSuffix);
}

std::string display(const fs::path& p) {
  return base::utf8::sanitize(p.string());
}

// lstat inspects the link itself instead of its target. A path that does not exist gives false,
// which lets write go on to create a new folder.
bool link_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A tests folder, or the ".orvane" folder it lies in, that is a symbolic link.
base::Result<void> guard_folder(const fs::path& folder) {
  if (link_at(folder)) return fail(fmt::format("{} is a symlink: Orvane does not write there", display(folder)));
  fs::path parent = folder.parent_path();
  // The parent is checked only for the ".orvane/tests" layout; for another folder, such as a
  // temporary one, only the folder itself is checked.
  if (folder.filename() == "tests" && parent.filename() == ".orvane" && link_at(parent))
    return fail(fmt::format("{} is a symlink: Orvane does not write there", display(parent)));
  return {};
}

// Steps back one whole code point at a time, so Unicode white space goes too and no character is
// cut in half. An invalid byte ends the trimming and is kept.
std::string_view trim_end_white(std::string_view s) {
  while (!s.empty()) {
    size_t start = base::utf8::back(s, s.size());
    auto step = base::utf8::decode(s, start);
    if (!step.valid || !base::unicode::is_white_space(step.c)) break;
    s = s.substr(0, start);
  }
  return s;
}

// Holds just enough to choose the newest files before any of them is opened.
struct Candidate {
  std::string id;
  int64_t mtime_ns;
};

// Test files of a folder by name, with their modification times (inspected
// beside the open folder, which spares a path walk per file).
std::vector<Candidate> candidates(const fs::path& folder) {
  std::vector<Candidate> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    // Some file systems do not report an entry's type, so DT_UNKNOWN passes here and the fstatat
    // below decides.
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    std::string_view name = e->d_name;
    // The <= also turns away a file named only with the suffix, which would leave an empty id.
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
    std::string id(name.substr(0, name.size() - kSuffix.size()));
    if (!valid_id(id)) continue;
    struct stat st {};
    // Not following links keeps this in step with read, which accepts regular files only.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({std::move(id), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  ::closedir(d);
  return out;
}

// Orders by the header's updatedAt, not the file time. Equal times fall back to the id, so the
// order does not depend on how the directory was read.
void sort_newest(std::vector<SavedTest>& tests) {
  std::sort(tests.begin(), tests.end(), [](const SavedTest& a, const SavedTest& b) {
    if (a.meta.updated_at != b.meta.updated_at) return a.meta.updated_at > b.meta.updated_at;
    return a.meta.id < b.meta.id;
  });
}

// All four fields must match for a cache hit. A file swapped in under the same path normally shows
// in the inode, one edited in place in its size or time.
struct FileKey {
  dev_t dev;
  ino_t ino;
  uint64_t size;
  int64_t mtime_ns;
  bool operator==(const FileKey&) const = default;
};

struct CacheSlot {
  FileKey key;
  SavedTest test;
};

// This lock must be held for every use of cache(). Both are function-local statics, created on
// first use, so they do not depend on initialization order between source files.
std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::string, CacheSlot>& cache() {
  static std::unordered_map<std::string, CacheSlot> c;
  return c;
}

// Returns a copy made under the lock, so the caller can change or move it without touching the
// cached entry.
std::optional<SavedTest> cached(const fs::path& path, const FileKey& key) {
  std::lock_guard lock(cache_mutex());
  auto it = cache().find(path.string());
  if (it == cache().end() || !(it->second.key == key)) return std::nullopt;
  return it->second.test;
}

void remember(const fs::path& path, const FileKey& key, const SavedTest& test) {
  std::lock_guard lock(cache_mutex());
  // Bounds memory by dropping everything at once instead of tracking age; the cost is that files
  // are parsed again on their next read.
  if (cache().size() >= 20000) cache().clear();
  cache()[path.string()] = CacheSlot{key, test};
}

}  // namespace

// Unset optional fields are left out instead of written as null. The keys must stay the same as
// those in from_json_text, or a saved file loses data when read back.
Json Meta::to_json() const {
  Json out = Json::object();
  out["version"] = version;
  out["id"] = id;
  out["name"] = name;
  if (ticket) out["ticket"] = *ticket;
  if (env) out["env"] = *env;
  if (base_url) out["baseUrl"] = *base_url;
  out["credentials"] = credentials;
  out["record"] = record;
  out["author"] = author == Author::Agent ? "agent" : "human";
  if (client) out["client"] = *client;
  out["createdAt"] = created_at;
  out["updatedAt"] = updated_at;
  out["temporary"] = temporary;
  if (expires_at) out["expiresAt"] = *expires_at;
  if (project_root) out["projectRoot"] = *project_root;
  out["readOnly"] = read_only;
  return out;
}

// Only version, id, name and createdAt are required. The rest have defaults or stay unset, keys
// not asked for are ignored, and the first field that fails ends the parse.
base::Result<Meta> Meta::from_json_text(std::string_view text) {
  auto doc = TRY(base::json::parse(text));
  if (!doc.is_object()) return fail(fmt::format("invalid type: {}, expected struct Meta", base::json::describe(doc)));
  Meta m;
  m.version = TRY(field<uint32_t>(doc, "version"));
  m.id = TRY(field<std::string>(doc, "id"));
  m.name = TRY(field<std::string>(doc, "name"));
  m.ticket = TRY(field_opt<std::string>(doc, "ticket"));
  m.env = TRY(field_opt<std::string>(doc, "env"));
  m.base_url = TRY(field_opt<std::string>(doc, "baseUrl"));
  m.credentials = TRY(field_or<std::vector<std::string>>(doc, "credentials", {}));
  m.record = TRY(field_or<std::string>(doc, "record", "steps"));
  // The message spells out the accepted modes by hand, so a change to kRecordModes has to be
  // repeated there.
  if (std::find(std::begin(kRecordModes), std::end(kRecordModes), m.record) == std::end(kRecordModes))
    return fail(fmt::format("unknown variant `{}`, expected one of `off`, `steps`, `actions`, `video`", m.record));
  auto author = TRY(field_or<std::string>(doc, "author", "agent"));
  if (author != "agent" && author != "human")
    return fail(fmt::format("unknown variant `{}`, expected `agent` or `human`", author));
  m.author = author == "agent" ? Author::Agent : Author::Human;
  m.client = TRY(field_opt<std::string>(doc, "client"));
  m.created_at = TRY(field<int64_t>(doc, "createdAt"));
  m.updated_at = TRY(field_or<int64_t>(doc, "updatedAt", 0));
  m.temporary = TRY(field_or<bool>(doc, "temporary", false));
  m.expires_at = TRY(field_opt<int64_t>(doc, "expiresAt"));
  m.project_root = TRY(field_opt<std::string>(doc, "projectRoot"));
  m.read_only = TRY(field_or<bool>(doc, "readOnly", false));
  return m;
}

// Made for showing a test, not for storing it: version, baseUrl and client are left out, slug
// repeats the id, and lastRun appears only when a run was attached.
Json TestBrief::to_json() const {
  Json out = Json::object();
  out["id"] = meta.id;
  out["slug"] = meta.id;
  out["name"] = meta.name;
  if (meta.ticket) out["ticket"] = *meta.ticket;
  out["temporary"] = meta.temporary;
  if (meta.expires_at) out["expiresAt"] = *meta.expires_at;
  if (meta.project_root) out["projectRoot"] = *meta.project_root;
  if (meta.env) out["env"] = *meta.env;
  out["credentials"] = meta.credentials;
  out["record"] = meta.record;
  out["author"] = meta.author == Author::Agent ? "agent" : "human";
  out["readOnly"] = meta.read_only;
  out["createdAt"] = meta.created_at;
  out["updatedAt"] = meta.updated_at;
  out["path"] = path;
  if (last_run) {
    Json run = Json::object();
    run["runId"] = last_run->run_id;
    run["status"] = last_run->status;
    run["at"] = last_run->at;
    run["durationMs"] = last_run->duration_ms;
    out["lastRun"] = std::move(run);
  }
  return out;
}

// A full line looks like "login-2 [temporary] Login · T-1 · env dev · credentials a, b"; parts
// that are unset leave no separator behind.
std::string TestBrief::line() const {
  std::string out = meta.id;
  if (meta.temporary) out += " [temporary]";
  if (meta.read_only) out += " [readOnly]";
  out += " " + meta.name;
  if (meta.ticket) out += " · " + *meta.ticket;
  if (meta.env) out += " · env " + *meta.env;
  if (!meta.credentials.empty()) {
    out += " · credentials ";
    for (size_t i = 0; i < meta.credentials.size(); ++i) out += (i ? ", " : "") + meta.credentials[i];
  }
  return out;
}

// The last run starts empty because the file does not record it; list_tests fills it in.
TestBrief SavedTest::brief() const {
  return TestBrief{meta, display(path), std::nullopt};
}

fs::path project_tests_dir(const fs::path& root) {
  return root / ".orvane" / "tests";
}

// The id becomes part of a file name, so this check must come before any path is built: it admits
// no slash or dot. "a-1" passes; "-a", "A1" and anything over 48 bytes do not.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 48 || id[0] == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string render(const Meta& meta, std::string_view script) {
  std::string header = base::json::dump(meta.to_json());
  for (size_t at = header.find("*/"); at != std::string::npos; at = header.find("*/", at + 3))
    header.replace(at, 2, "*\\/");
  // Trailing white space is cut and one newline added, so saving a script again and again does not
  // make it grow.
  return fmt::format("{}{} */\n{}\n", kPrefix, header, trim_end_white(script));
}

// Byte order marks and white space before the header are tolerated. Of the script, only leading
// line breaks are dropped; indentation and the final newline stay.
base::Result<std::pair<Meta, std::string>> parse_file(std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    auto step = base::utf8::decode(text, 0);
    if (!step.valid || !base::unicode::is_white_space(step.c)) break;
    text.remove_prefix(step.len);
  }
  if (text.substr(0, kPrefix.size()) != kPrefix)
    return fail("not a saved Orvane test: it must start with /* orvane-test {…} */");
  text.remove_prefix(kPrefix.size());
  size_t close = text.find("*/");
  if (close == std::string_view::npos) return fail("the /* orvane-test … */ header is not closed");
  auto meta = Meta::from_json_text(base::unicode::trim(text.substr(0, close)));
  if (!meta) return fail("the orvane-test header is not valid: " + meta.error());
  std::string_view script = text.substr(close + 2);
  while (!script.empty() && (script.front() == '\r' || script.front() == '\n')) script.remove_prefix(1);
  return std::make_pair(std::move(*meta), std::string(script));
}

base::Result<SavedTest> read(const fs::path& folder, std::string_view id) {
  if (!valid_id(id))
    return fail("not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  const fs::path path = folder / file_name(id);
  struct stat st {};
  // Links, folders and other non-regular entries are reported just like a missing test.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(fmt::format("no saved test {}", id));
  // Refuses a large file before opening it; the second check after reading catches one that grew
  // in between.
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return fail(fmt::format("could not read {}: the file is larger than {} bytes", display(path), kMaxFileBytes));
  // A file read before is not parsed again while it stays the same file.
  const FileKey key{st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  if (auto hit = cached(path, key)) {
    hit->meta.id = std::string(id);
    return std::move(*hit);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("could not read {}: {}", display(path), std::strerror(errno)));
  std::string text;
  // Asks for one byte more than allowed: getting it proves the file is too large, without reading
  // the rest.
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // Reaching the end early is the normal case and sets only the eof and fail bits; bad() singles
  // out a real read error.
  if (in.bad()) return fail(fmt::format("could not read {}: {}", display(path), std::strerror(EIO)));
  if (text.size() > kMaxFileBytes)
    return fail(fmt::format("could not read {}: the file is larger than {} bytes", display(path), kMaxFileBytes));
  if (!base::utf8::is_valid(text))
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", display(path)));
  auto [meta, script] = TRY(parse_file(text));
  // A file copied to a new name therefore takes the new id, even though its header still holds the
  // old one.
  meta.id = std::string(id);
  SavedTest test{std::move(meta), std::move(script), path};
  // Only a test that parsed gets here, so a broken file is read afresh each time. The key was
  // taken before reading, so a file changed meanwhile will normally miss on the next call.
  remember(path, key, test);
  return test;
}

// The replace flag lifts only the check for an existing file; the id and folder checks apply
// either way.
base::Result<fs::path> write(const fs::path& folder, const Meta& meta, std::string_view script, bool replace) {
  if (!valid_id(meta.id)) return fail("not a saved test id");
  // Has to run before create_directories, which would follow a link already in place and create
  // folders beyond it.
  TRY(guard_folder(folder));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", display(folder), ec.message()));
  // Made just now: a link put in its place meanwhile is refused as well.
  TRY(guard_folder(folder));
  const fs::path path = folder / file_name(meta.id);
  if (!replace && fs::exists(path, ec))
    return fail(fmt::format(
        "a saved test {} already exists: pass replace: true to overwrite it, or choose another name", meta.id));
  auto written = base::fs::write_atomic(path, render(meta, script));
  if (!written) return fail(fmt::format("could not save {}: {}", display(path), written.error()));
  return path;
}

// A missing file is an error here, not a silent success. The cache entry may stay behind, but read
// looks at the disk first and so does not serve it.
base::Result<fs::path> remove(const fs::path& folder, std::string_view id) {
  if (!valid_id(id))
    return fail("not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  TRY(guard_folder(folder));
  const fs::path path = folder / file_name(id);
  if (::unlink(path.c_str()) != 0) return fail(fmt::format("could not delete: {}", std::strerror(errno)));
  return path;
}

// Wider than read: a file with a broken header, or even a folder of that name, counts as present,
// so free_id will not hand out its id.
bool exists(const fs::path& folder, std::string_view id) {
  if (!valid_id(id)) return false;
  std::error_code ec;
  return fs::exists(folder / file_name(id), ec);
}

std::vector<SavedTest> list(const fs::path& folder) {
  auto names = candidates(folder);
  if (names.size() > kListMax) {
    // Moves the newest kListMax files to the front without sorting them. With a limit of 2, times
    // 5, 9 and 7 would keep 9 and 7. This cut goes by file time, the final order by updatedAt.
    std::nth_element(names.begin(), names.begin() + kListMax, names.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime_ns > b.mtime_ns; });
    names.resize(kListMax);
  }
  std::vector<SavedTest> out;
  // Files that cannot be read or parsed are passed over silently, so the result can be shorter
  // than the limit.
  for (const auto& c : names)
    if (auto t = read(folder, c.id)) out.push_back(std::move(*t));
  sort_newest(out);
  return out;
}

// Has no limit and no set order. prune_expired relies on that, since expired tests may be older
// than the files list would keep.
std::vector<SavedTest> list_all(const fs::path& folder) {
  std::vector<SavedTest> out;
  for (const auto& c : candidates(folder))
    if (auto t = read(folder, c.id)) out.push_back(std::move(*t));
  return out;
}

// An id must be unused in all the folders at once. If "login" is taken, "login-2" is tried next,
// up to "login-999"; when none is free, base itself comes back, so the result is not a promise.
std::string free_id(const std::string& base, const std::vector<fs::path>& folders) {
  auto free = [&](const std::string& id) {
    return std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return exists(f, id); });
  };
  if (folders.empty() || free(base)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string id = fmt::format("{}-{}", base, n);
    if (free(id)) return id;
  }
  return base;
}

int64_t expiry(int64_t now_ms, std::optional<uint64_t> days) {
  const uint64_t d = days.value_or(7);
  const int64_t day = 86400000;
  // No value means 7 days, 0 means one day, and more than 90 counts as 90. From 1000 with 2 days
  // the result is 172801000. Capping before the cast keeps huge values from overflowing.
  return now_ms + (d == 0 ? day : static_cast<int64_t>(std::min<uint64_t>(d, 90)) * day);
}

std::vector<std::string> prune_expired(const fs::path& folder, int64_t now_ms) {
  std::vector<std::string> deleted;
  // Tests without an expiry stay, as do files that do not parse; an expiry equal to now counts as
  // past. An id is reported only if its file was really deleted.
  for (const auto& t : list_all(folder))
    if (t.meta.expires_at && *t.meta.expires_at <= now_ms && ::unlink(t.path.c_str()) == 0)
      deleted.push_back(t.meta.id);
  return deleted;
}

// Finds names written as literals, as in credential: 'x' or credential("x"), and returns each once
// in order of first use. Names computed at run time are not seen.
std::vector<std::string> credential_refs(std::string_view script) {
  static const re2::RE2 pattern(
      R"re(credential\s*(?::|\()\s*(?:'([^'\n]{1,80})'|"([^"\n]{1,80})"|`([^`\n$]{1,80})`))re");
  std::vector<std::string> out;
  re2::StringPiece input(script.data(), script.size());
  std::string a, b, c;
  while (re2::RE2::FindAndConsume(&input, pattern, &a, &b, &c)) {
    // The pattern demands at least one character, so the group that is not empty is the one that
    // matched.
    std::string name = !a.empty() ? a : !b.empty() ? b : c;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// A plain text search: a mention inside a comment counts, a space before the parenthesis does not.
bool uses_test(std::string_view script) {
  return script.find("orvane.test(") != std::string_view::npos;
}

}  // namespace devtools::saved
