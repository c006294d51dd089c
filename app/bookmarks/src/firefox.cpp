/*
 * Finds Firefox profile directories in an ini text and loads the bookmark tree of a places
 * database. read() copies the database to a temporary directory and reads it there; the copy is
 * deleted along with its TempCopy, which must therefore outlive the reading. read_database()
 * groups the rows by parent id, then children() builds the content of each known root from those
 * groups.
 */
#include "bookmarks/firefox.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.h"
#include "base/unicode.h"
#include "bookmarks/sqlite.h"

namespace bookmarks::firefox {

namespace {

struct Entry {
  int64_t id = 0;
  int64_t kind = 0;
  std::string title;
  std::optional<int64_t> added;
  std::optional<std::string> url;
};

using ByParent = std::unordered_map<int64_t, std::vector<Entry>>;

// Divides by 1000 and drops the rest: 1700000000123456 gives 1700000000123. Zero or less counts as
// no date.
std::optional<int64_t> to_ms(const std::optional<int64_t>& us) {
  if (!us || *us <= 0) return std::nullopt;
  return *us / 1000;
}

// Moves the list out and erases it, so asking for the same parent again gives an empty list.
std::vector<Entry> take(ByParent& map, int64_t parent) {
  auto it = map.find(parent);
  if (it == map.end()) return {};
  std::vector<Entry> list = std::move(it->second);
  map.erase(it);
  return list;
}

// The nodes below `parent`, walked with an explicit stack; every id is used once.
std::vector<ImportNode> children(ByParent& map, int64_t parent, std::unordered_set<int64_t>& used) {
  std::vector<ImportNode> out;
  struct Frame {
    std::vector<Entry> entries;
    size_t next = 0;
    std::vector<ImportNode>* sink;
    size_t depth;
  };
  std::vector<Frame> stack;
  stack.push_back({take(map, parent), 0, &out, 1});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.entries.size()) {
      stack.pop_back();
      continue;
    }
    Entry& e = f.entries[f.next++];
    const int64_t id = e.id;
    // An id seen before is skipped, so loops in the parent links come to an end and no entry
    // appears under two roots.
    if (!used.insert(id).second) continue;
    if (e.kind == 1) {
      if (e.url) f.sink->push_back(ImportNode::link(std::move(e.title), std::move(*e.url), to_ms(e.added)));
    } else if (e.kind == 2) {
      // Copied out first, because push_back() below may move the frames and leave f dangling.
      std::vector<ImportNode>* sink = f.sink;
      const size_t depth = f.depth;
      // Folders at the limit are dissolved: their entries go into the enclosing folder, in the
      // place where the folder would have stood. With a limit of 3, folders at depth 1 and 2 are
      // kept and those at depth 3 are not.
      if (depth < kMaxDepth) {
        sink->push_back(ImportNode::make_folder(std::move(e.title), {}, to_ms(e.added)));
        // This pointer stays valid because the enclosing list gets no new nodes until the inner
        // frame has been popped.
        std::vector<ImportNode>* inner = &sink->back().children;
        stack.push_back({take(map, id), 0, inner, depth + 1});
      } else {
        stack.push_back({take(map, id), 0, sink, depth});
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Profile> profiles(std::string_view ini, const std::filesystem::path& root) {
  std::vector<Profile> out;
  std::optional<std::string> section;
  std::vector<std::pair<std::string, std::string>> keys;
  auto get = [&](std::string_view k) -> const std::string* {
    for (const auto& [key, value] : keys)
      if (key == k) return &value;
    return nullptr;
  };
  // Closes the section read so far, so it must run at each new header and once more after the last
  // line. Sections whose name doesn't start with Profile, or that lack a Path, yield nothing, and
  // keys before the first header are dropped.
  auto finish = [&] {
    const std::string* path = get("Path");
    if (section && section->size() >= 7 && section->compare(0, 7, "Profile") == 0 && path) {
      const std::string* rel = get("IsRelative");
      // A missing IsRelative counts as relative: root /r and Path=Profiles/abc give
      // /r/Profiles/abc.
      std::filesystem::path dir = !rel || *rel == "1" ? root / *path : std::filesystem::path(*path);
      const std::string* name = get("Name");
      out.push_back({name ? *name : *path, std::move(dir)});
    }
    keys.clear();
  };
  size_t start = 0;
  while (start <= ini.size()) {
    size_t nl = ini.find('\n', start);
    std::string_view line = ini.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::unicode::trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      finish();
      section = std::string(line.substr(1, line.size() - 2));
    } else if (auto eq = line.find('='); eq != std::string_view::npos) {
      std::string key(base::unicode::trim(line.substr(0, eq)));
      std::string value(base::unicode::trim(line.substr(eq + 1)));
      bool replaced = false;
      for (auto& kv : keys)
        if (kv.first == key) {
          kv.second = value;
          replaced = true;
        }
      if (!replaced) keys.emplace_back(std::move(key), std::move(value));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  finish();
  return out;
}

TempCopy::~TempCopy() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path temp_root() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

Result<Copied> copy_places(const std::filesystem::path& places) {
  std::filesystem::path dir = temp_root() / fmt::format("orvane-bookmarks-{}", base::crypto::uuid_v4());
  // mkdir() fails if the name exists, so the directory is sure to be new. The chmod() then sets
  // 0700 exactly, whatever the umask took away.
  if (::mkdir(dir.c_str(), 0700) != 0) return tl::unexpected(BookmarkError::io(std::string(io_kind(errno))));
  ::chmod(dir.c_str(), 0700);
  // Takes charge of the directory before the copying starts, so the early returns below remove it.
  Copied c{TempCopy(dir), dir / "places.sqlite"};
  std::error_code ec;
  std::filesystem::copy_file(places, c.db, ec);
  if (ec) return tl::unexpected(source_read_error(ec.value()));
  // In WAL mode, recent commits may sit only in this side file. SQLite looks for it under the
  // database name plus -wal, so the copy must keep that pairing.
  std::filesystem::path wal = places;
  wal += "-wal";
  struct stat st {};
  if (::stat(wal.c_str(), &st) == 0) {
    std::filesystem::path wal_copy = c.db;
    wal_copy += "-wal";
    std::filesystem::copy_file(wal, wal_copy, ec);
    if (ec) return tl::unexpected(source_read_error(ec.value()));
  }
  return c;
}

Result<std::vector<ImportNode>> read_database(const std::filesystem::path& path) {
  auto db = TRY(sql::Db::open(path, sql::Db::Mode::ReadOnly), BookmarkError::source_unreadable);
  // The left join keeps rows without a place, such as folders. The sort order carries over into
  // the by_parent lists, since rows are appended as they come.
  auto st = db->prepare(
      "SELECT b.id, b.parent, b.type, IFNULL(b.title, '') AS title, b.position, b.dateAdded, b.guid, p.url\n"
      "         FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk\n"
      "         ORDER BY b.parent, b.position, b.id");
  if (!st) return tl::unexpected(BookmarkError::parse_error(st.error()));
  ByParent by_parent;
  std::unordered_map<std::string, int64_t> guids;
  while (true) {
    if (!TRY(st->step(), BookmarkError::parse_error)) break;
    if (st->type(0) != SQLITE_INTEGER)
      return tl::unexpected(BookmarkError::parse_error("moz_bookmarks.id is not an integer"));
    Entry e;
    e.id = st->i64(0);
    const int64_t parent = st->type(1) == SQLITE_INTEGER ? st->i64(1) : 0;
    // SQLite columns can hold values of any type, so the type is checked before use. A kind that
    // isn't an integer becomes 0, which children() skips, whereas a bad id fails the whole read.
    e.kind = st->type(2) == SQLITE_INTEGER ? st->i64(2) : 0;
    e.title = st->type(3) == SQLITE_TEXT ? st->text(3) : std::string();
    if (st->type(5) == SQLITE_INTEGER) e.added = st->i64(5);
    if (st->type(6) == SQLITE_TEXT) guids[st->text(6)] = e.id;
    if (st->type(7) == SQLITE_TEXT) e.url = st->text(7);
    by_parent[parent].push_back(std::move(e));
  }
  static constexpr std::pair<std::string_view, std::string_view> kRoots[] = {{"toolbar_____", "Bookmarks Toolbar"},
                                                                             {"menu________", "Bookmarks Menu"},
                                                                             {"unfiled_____", "Other Bookmarks"},
                                                                             {"mobile______", "Mobile Bookmarks"}};
  std::vector<ImportNode> out;
  std::unordered_set<int64_t> used;
  for (const auto& [guid, title] : kRoots) {
    auto it = guids.find(std::string(guid));
    if (it == guids.end()) continue;
    // Marks the root itself, so that a loop leading back to it isn't followed.
    used.insert(it->second);
    out.push_back(ImportNode::make_folder(std::string(title), children(by_parent, it->second, used)));
  }
  return out;
}

Result<std::vector<ImportNode>> read(const std::filesystem::path& places) {
  auto copied = TRY(copy_places(places));
  return read_database(copied.db);
}

}  // namespace bookmarks::firefox
