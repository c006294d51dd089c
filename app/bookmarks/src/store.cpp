/*
 * Keeps a tree of bookmarks and folders in one SQLite table and adds, edits, moves, deletes,
 * searches and imports them. A write leases the connection, opens a transaction, takes a stamp,
 * changes rows, commits, and then brings the in-memory search index into line under the same
 * lease. Deleted rows stay as tombstones with a new updated_at, so that list can report them,
 * until a later open purges them. An import cleans its links before it takes the connection for
 * writing, and leaves the checkpoint of a large commit to a background thread.
 */
#include "bookmarks/store.h"

#include <fmt/format.h>
#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/crypto.h"
#include "base/log.h"
#include "base/unicode.h"
#include "bookmarks/url_key.h"
#include "search_index.h"

namespace bookmarks {

namespace {

constexpr const char* kLogTarget = "orvane_desktop::commands::bookmarks";
constexpr int64_t kPurgeAfterMs = 7'776'000'000;     // 90 days
// An imported link or folder that claims to be older than this gets the stamp of the import
// instead.
constexpr int64_t kEarliestAdded = 631'152'000'000;  // 1990-01-01
// Ids per UPDATE in remove. SQLite limits the parameters of one statement; a full chunk binds 502,
// the ids and two stamps.
constexpr size_t kDeleteChunk = 500;
// A walk up the parents that takes longer than this is going round a cycle.
constexpr size_t kMaxDepthWalk = 100'000;

// A row without a parent_id is a root, and one with a deleted_at is a tombstone. The version is
// set last: if creation stops halfway, the next open still finds version 0 and runs all of it
// again, which IF NOT EXISTS allows.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS bookmarks (\n"
    "  id TEXT PRIMARY KEY NOT NULL,\n"
    "  parent_id TEXT,\n"
    "  kind TEXT NOT NULL CHECK (kind IN ('bookmark', 'folder')),\n"
    "  title TEXT NOT NULL,\n"
    "  url TEXT,\n"
    "  url_key TEXT,\n"
    "  search_key TEXT NOT NULL,\n"
    "  position REAL NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  deleted_at INTEGER,\n"
    "  source TEXT NOT NULL,\n"
    "  favicon_url TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS bookmarks_by_parent ON bookmarks (parent_id, position);\n"
    "CREATE INDEX IF NOT EXISTS bookmarks_by_url_key ON bookmarks (url_key);\n"
    "CREATE INDEX IF NOT EXISTS bookmarks_by_updated ON bookmarks (updated_at);\n"
    "PRAGMA user_version = 1;";

struct RootSpec {
  std::string_view id;
  std::string_view title;
};
constexpr RootSpec kRoots[] = {{kBarId, "Bookmarks bar"}, {kOtherId, "Other bookmarks"}};

// The columns come first and in a fixed order, because row_to_bookmark reads them by number.
std::string select(std::string_view rest) {
  return fmt::format("SELECT {} FROM bookmarks {}", store::kColumns, rest);
}

// Reads to the end but does not reset the statement. Callers that pass a cached one keep the
// result, reset the statement, and then return, so that it is reset after a failure too.
Result<std::vector<Bookmark>> collect(sql::Stmt& st) {
  std::vector<Bookmark> out;
  while (TRY(st.step(), BookmarkError::storage)) out.push_back(store::row_to_bookmark(st));
  return out;
}

// `n` version 4 UUIDs from one draw of random bytes (no system call per
// row), in ascending order: the primary-key index then grows at one end
// instead of taking each insert at a random place.
std::vector<std::string> sorted_uuids(size_t n) {
  using Raw = std::array<unsigned char, 16>;
  std::vector<Raw> raw(n);
  const std::string bytes = base::crypto::random_bytes(16 * n);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(raw[i].data(), bytes.data() + 16 * i, 16);
    // Sets the version and variant bits: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8. This has
    // to come before the sort, or the order of the finished ids could differ from that of the raw
    // bytes.
    raw[i][6] = static_cast<unsigned char>((raw[i][6] & 0x0F) | 0x40);
    raw[i][8] = static_cast<unsigned char>((raw[i][8] & 0x3F) | 0x80);
  }
  // Lower-case hex keeps the byte order, so the texts sort as the bytes do.
  std::sort(raw.begin(), raw.end());
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::string> out(n, std::string(36, '-'));
  for (size_t k = 0; k < n; ++k) {
    char* o = out[k].data();
    for (int i = 0; i < 16; ++i) {
      // Each string starts as 36 dashes, so skipping one place before bytes 4, 6, 8 and 10 leaves
      // the four dashes of the 8-4-4-4-12 form.
      if (i == 4 || i == 6 || i == 8 || i == 10) ++o;
      *o++ = kHex[raw[k][i] >> 4];
      *o++ = kHex[raw[k][i] & 0x0F];
    }
  }
  return out;
}

// Cuts at Unicode white space, and a run of it gives no empty words. For malformed UTF-8 the
// validated read returns a value above the Unicode range, so such bytes stay in the word instead
// of being tested as a character.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    // GLib returns null when the next character would start at or after the end, which is the case
    // for the last character.
    if (!next) next = end;
    gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(end - p));
    if (c < 0x110000 && base::unicode::is_white_space(static_cast<char32_t>(c))) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it is emptied before the next word is
      // gathered.
      cur.clear();
    } else {
      cur.append(p, static_cast<size_t>(next - p));
    }
    p = next;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace

// Makes a pattern that finds the word anywhere in a text, with the wildcards in the word itself
// taken literally: 50% becomes %50\%%. The query must name the backslash in its ESCAPE clause, as
// search does.
std::string like_pattern(std::string_view word) {
  std::string p = "%";
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

// ---- cleaning ----

Result<std::string> clean_title(std::string_view text) {
  // The limit is applied after trimming, so white space around a title does not count. A title
  // that is too long is refused here, not cut.
  std::string_view t = base::unicode::trim(text);
  if (char_count(t) > kMaxTitleChars)
    return tl::unexpected(BookmarkError::invalid_input(fmt::format("title longer than {} characters", kMaxTitleChars)));
  return std::string(t);
}

Result<CleanUrl> clean_url(std::string_view text) {
  // Checked before parsing, so that a huge text is turned away without the cost of a parse.
  if (text.size() > kMaxUrlBytes) return tl::unexpected(BookmarkError::invalid_input("url too long"));
  auto u = url_key::parse_supported(text);
  if (!u) return tl::unexpected(BookmarkError::invalid_input("not a supported url (http, https, file or ftp)"));
  return CleanUrl{u->href(), url_key::key_of(*u)};
}

// An icon is optional, so nothing here is an error: one that is too long, does not parse or is
// neither http nor https becomes no icon, and the bookmark is kept.
std::optional<std::string> clean_favicon(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = base::unicode::trim(*text);
  if (t.size() > kMaxUrlBytes) return std::nullopt;
  auto u = base::url::Url::parse(t);
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) return std::nullopt;
  return u->href();
}

// ---- rows ----

namespace store {

// The numbers must match the order of kColumns. A kind other than folder reads as a bookmark, and
// a source that parse_source does not accept reads as Orvane, so an odd value does not fail the
// read.
Bookmark row_to_bookmark(const sql::Stmt& row) {
  Bookmark b;
  b.id = row.text(0);
  b.parent_id = row.opt_text(1);
  b.kind = row.text(2) == "folder" ? Kind::Folder : Kind::Bookmark;
  b.title = row.text(3);
  b.url = row.opt_text(4);
  b.position = row.f64(5);
  b.created_at = row.i64(6);
  b.updated_at = row.i64(7);
  b.deleted_at = row.opt_i64(8);
  b.source = parse_source(row.text(9)).value_or(Source::Orvane);
  b.favicon_url = row.opt_text(10);
  return b;
}

// A tombstone counts as not found. The fields are copied into the Bookmark before the reset,
// because the statement holds the row only until then.
Result<Bookmark> get_live(sql::Db& db, std::string_view id) {
  static const std::string sql = select("WHERE id = ?1 AND deleted_at IS NULL");
  sql::Stmt* st = TRY(db.cached(sql), BookmarkError::storage);
  st->bind(1, id);
  if (!TRY(st->step(), BookmarkError::storage)) return tl::unexpected(BookmarkError::not_found());
  Bookmark b = row_to_bookmark(*st);
  st->reset();
  return b;
}

Result<void> require_folder(sql::Db& db, std::string_view id) {
  Bookmark b = TRY(get_live(db, id));
  if (b.kind != Kind::Folder) return tl::unexpected(BookmarkError::not_a_folder());
  return {};
}

Result<double> position_for(sql::Db& db, std::string_view parent, std::optional<uint64_t> index,
                            std::optional<std::string_view> excluded, int64_t stamp) {
  // Picks a position between two neighbours, so that an insert normally writes one row. Among
  // siblings at 1, 2 and 3, index 0 gives 0, index 1 gives 1.5, and no index or one past the end
  // gives 4. The excluded row is the one being moved, so the index counts places among the others.
  sql::Stmt* st = TRY(db.cached("SELECT id, position FROM bookmarks\n"
                                "WHERE parent_id = ?1 AND deleted_at IS NULL AND id != ?2\n"
                                "ORDER BY position, id"),
                      BookmarkError::storage);
  st->bind(1, parent).bind(2, excluded.value_or(std::string_view()));
  std::vector<std::pair<std::string, double>> siblings;
  while (TRY(st->step(), BookmarkError::storage)) siblings.emplace_back(st->text(0), st->f64(1));
  st->reset();
  const size_t n = siblings.size();
  const size_t k = index && *index <= n ? static_cast<size_t>(*index) : n;
  if (n == 0) return 1.0;
  if (k == n) return siblings.back().second + 1.0;
  if (k == 0) return siblings.front().second - 1.0;
  const double a = siblings[k - 1].second;
  const double b = siblings[k].second;
  // Repeated inserts at one place halve the gap each time. Starting from a gap of 1, it is about
  // 9.5e-7 after 20 halvings, which fails this test and leads to the renumbering below.
  if (b - a > 1e-6) {
    constexpr double kHalfMax = 8.988465674311579e307;
    // Adding two positions above half the largest double could overflow to infinity. In that case
    // each one is halved before the sum.
    if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) * 0.5;
    return a * 0.5 + b * 0.5;
  }
  sql::Stmt* up =
      TRY(db.cached("UPDATE bookmarks SET position = ?2, updated_at = ?3 WHERE id = ?1"), BookmarkError::storage);
  // Renumbers the siblings 1, 2, 3 and so on. The sibling before slot k then has position k and
  // the one after it k + 1, so k = 2 returns 2.5. The rows get the stamp too, so that list reports
  // their new positions to a caller that asks for changes.
  for (size_t j = 0; j < n; ++j) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so each round
    // starts with a reset.
    up->reset();
    up->bind(1, siblings[j].first).bind(2, static_cast<double>(j) + 1.0).bind(3, stamp);
    TRY(up->run(), BookmarkError::storage);
  }
  up->reset();
  return static_cast<double>(k) + 0.5;
}

Result<void> move_in(sql::Db& db, std::string_view id, std::string_view parent, std::optional<uint64_t> index,
                     int64_t stamp) {
  // Runs inside the transaction of the caller, who has already checked that id is live. The checks
  // on the new parent come before anything is written.
  TRY(require_folder(db, parent));
  {
    // Walk up from the new parent; a damaged file may hold a cycle, so the
    // walk remembers where it has been.
    sql::Stmt* st = TRY(db.cached("SELECT parent_id FROM bookmarks WHERE id = ?1"), BookmarkError::storage);
    std::unordered_set<std::string> visited;
    std::string current(parent);
    while (true) {
      // Meeting id on the way up means that the folder would end up inside itself. With A over B
      // over C, moving A under C visits C, B and then A, and is refused; moving a row under itself
      // is refused in the first round.
      if (current == id) return tl::unexpected(BookmarkError::invalid_move());
      if (!visited.insert(current).second || visited.size() > kMaxDepthWalk) {
        st->reset();
        return tl::unexpected(BookmarkError::invalid_move());
      }
      st->reset();
      st->bind(1, current);
      // A root has no parent, and a parent id may have no row. Either one ends the walk without
      // having met id.
      if (!TRY(st->step(), BookmarkError::storage) || st->is_null(0)) break;
      current = st->text(0);
    }
    st->reset();
  }
  // id is passed as the excluded row, so a move within the same folder does not count the row as
  // its own neighbour.
  double pos = TRY(position_for(db, parent, index, id, stamp));
  sql::Stmt* up = TRY(db.cached("UPDATE bookmarks SET parent_id = ?2, position = ?3, updated_at = ?4 WHERE id = ?1"),
                      BookmarkError::storage);
  up->bind(1, id).bind(2, parent).bind(3, pos).bind(4, stamp);
  TRY(up->run(), BookmarkError::storage);
  up->reset();
  return {};
}

Result<void> insert_row(sql::Db& db, const NewRow& row) {
  // Declared at this level because the key is bound without a copy and has to live until the
  // statement has run. Import passes a key of its own, so nothing is computed for its links.
  std::string computed;
  if (!row.search_key) computed = url_key::search_key(row.title, row.url);
  const std::string_view skey = row.search_key ? *row.search_key : std::string_view(computed);
  sql::Stmt* st = TRY(
      db.cached("INSERT INTO bookmarks (id, parent_id, kind, title, url, url_key, search_key, position, created_at, "
                "updated_at, source, favicon_url)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
      BookmarkError::storage);
  // Every text outlives the statement's run below: no copies.
  st->bind_static(1, row.id).bind_static(2, row.parent_id).bind_static(3, to_text(row.kind));
  st->bind_static(4, row.title);
  if (row.url)
    st->bind_static(5, *row.url);
  else
    st->bind_null(5);
  if (row.url_key)
    st->bind_static(6, *row.url_key);
  else
    st->bind_null(6);
  st->bind_static(7, skey).bind(8, row.position).bind(9, row.created_at).bind(10, row.updated_at);
  st->bind_static(11, to_text(row.source));
  if (row.favicon_url)
    st->bind_static(12, *row.favicon_url);
  else
    st->bind_null(12);
  auto ran = st->run();
  // Reset before the result is examined, on success and failure alike: the statement stays in the
  // cache, and its bindings point into texts of the caller that may soon be gone.
  st->reset();
  TRY(ran, BookmarkError::storage);
  return {};
}

}  // namespace store

// ---- the store ----

Result<std::shared_ptr<BookmarkStore>> BookmarkStore::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return tl::unexpected(BookmarkError::io(ec.message()));
  }
  auto db = TRY(sql::Db::open(path, sql::Db::Mode::ReadWriteCreate), BookmarkError::storage);
  // Waits up to five seconds for a lock held by another connection before it reports busy.
  sqlite3_busy_timeout(db->handle(), 5000);
  // Takes effect only on a new, empty file: fewer, larger pages to write
  // and checkpoint.
  TRY(db->exec("PRAGMA page_size = 16384"), BookmarkError::storage);
  {
    auto st = TRY(db->prepare("PRAGMA journal_mode = WAL"), BookmarkError::storage);
    TRY(st.run(), BookmarkError::storage);
  }
  // With the log, NORMAL keeps the file consistent through a crash or power
  // loss; the log is synced at each checkpoint instead of at each commit.
  TRY(db->exec("PRAGMA synchronous = NORMAL"), BookmarkError::storage);
  int64_t version = 0;
  {
    auto st = TRY(db->prepare("PRAGMA user_version"), BookmarkError::storage);
    if (TRY(st.step(), BookmarkError::storage)) version = st.i64(0);
  }
  if (version < 1) TRY(db->exec(kSchema), BookmarkError::storage);
  int64_t stored = 0;
  {
    auto st = TRY(db->prepare("SELECT MAX(updated_at) FROM bookmarks"), BookmarkError::storage);
    // MAX over an empty table still gives one row, holding NULL, which reads as 0.
    if (TRY(st.step(), BookmarkError::storage)) stored = st.i64(0);
  }
  auto store = std::make_shared<BookmarkStore>(std::move(db), path);
  // Starts the stamps from the newest one in the file, so that they keep rising even if the clock
  // has been set back since the last run.
  store->seed(stored);
  auto lease = TRY(store->lease());
  {
    const int64_t stamp = store->stamp();
    // Adds the roots that are absent and leaves an existing root row as it is, with its old
    // stamps. The conflict clause makes this harmless on each open.
    auto st = TRY(
        lease->prepare(
            "INSERT INTO bookmarks (id, parent_id, kind, title, url, url_key, search_key, position, created_at, "
            "updated_at, deleted_at, source, favicon_url) VALUES (?1, NULL, 'folder', ?2, NULL, NULL, ?3, ?4, ?5, ?5, "
            "NULL, 'orvane', NULL) ON CONFLICT(id) DO NOTHING"),
        BookmarkError::storage);
    for (size_t i = 0; i < std::size(kRoots); ++i) {
      st.reset();
      st.bind(1, kRoots[i].id).bind(2, kRoots[i].title);
      st.bind(3, std::string_view(url_key::search_key(kRoots[i].title, std::nullopt)));
      st.bind(4, 1.0 + static_cast<double>(i)).bind(5, stamp);
      TRY(st.run(), BookmarkError::storage);
    }
  }
  {
    // The purge runs only at open, so a store that stays open keeps its older tombstones. A caller
    // that asks list for changes since a time before the cut-off may not learn of every deletion.
    auto st = TRY(lease->prepare("DELETE FROM bookmarks WHERE deleted_at IS NOT NULL AND deleted_at < ?1"),
                  BookmarkError::storage);
    st.bind(1, now_ms() - kPurgeAfterMs);
    TRY(st.run(), BookmarkError::storage);
  }
  return store;
}

// Runs passive checkpoints on its own connection and thread, so that they
// neither hold the store's connection nor delay the writer that asked.
class BookmarkStore::Checkpointer {
 public:
  explicit Checkpointer(std::filesystem::path path) : path_(std::move(path)) {}
  // The flag is set under the lock, so the thread cannot miss it between testing its condition and
  // going to sleep. The join then waits for a checkpoint that is running or pending.
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // The thread starts with the first request, so a store without a large import has none. Requests
  // that come in before the thread picks one up merge into a single checkpoint.
  void request() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_ptr<sql::Db> db;
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return pending_ || stop_; });
      // A pending checkpoint still runs at shutdown: the file is then
      // complete without the log.
      if (!pending_) return;
      // Cleared before the work and not after it, so that a request made during the checkpoint
      // sets it again and gets a round of its own.
      pending_ = false;
      // The lock is not held during the file work; otherwise request would block the import for as
      // long as the checkpoint takes.
      lock.unlock();
      // The connection is opened at the first checkpoint and kept for later ones. After a failed
      // open it stays null, so the next request tries again.
      if (!db) {
        auto opened = sql::Db::open(path_, sql::Db::Mode::ReadWrite);
        if (opened) {
          db = std::move(*opened);
          sqlite3_busy_timeout(db->handle(), 5000);
        } else {
          base::log::warn(kLogTarget, "bookmarks: checkpoint failed", {{"error", opened.error()}});
        }
      }
      if (db) {
        int rc = sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // Busy is passed over without a warning: what was not copied stays in the log for a later
        // checkpoint.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
          base::log::warn(kLogTarget, "bookmarks: checkpoint failed", {{"error", db->last_error()}});
      }
      lock.lock();
    }
  }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

BookmarkStore::BookmarkStore(std::unique_ptr<sql::Db> db, std::filesystem::path path)
    : pool_(std::move(db)),
      checkpointer_(std::make_unique<Checkpointer>(std::move(path))),
      index_(std::make_unique<SearchIndex>()) {}

// Defined after Checkpointer, because the unique_ptr needs the complete type to delete it.
BookmarkStore::~BookmarkStore() = default;

// Only ever raises last_. A failed exchange loads the current value into cur, so the loop also
// ends when another thread has stored a higher stamp.
void BookmarkStore::seed(int64_t stored) {
  int64_t cur = last_.load();
  while (stored > cur && !last_.compare_exchange_weak(cur, stored)) {
  }
}

// Gives the clock time or the last stamp plus one, whichever is later. After 1000, a clock at 990
// gives 1001 and a clock at 1500 gives 1500. No two stamps are equal until the largest int64,
// where the value stays put, since adding one would overflow.
int64_t BookmarkStore::stamp() {
  const int64_t now = now_ms();
  int64_t cur = last_.load();
  while (true) {
    int64_t next = cur == std::numeric_limits<int64_t>::max() ? cur : std::max(now, cur + 1);
    if (last_.compare_exchange_weak(cur, next)) return next;
  }
}

Result<sql::Pool::Lease> BookmarkStore::lease() {
  return TRY(pool_.acquire(), BookmarkError::storage);
}

// Without since, gives the live rows grouped by parent and in position order. With it, gives the
// rows changed after that stamp, tombstones included, so that the caller can apply deletions; a
// row with exactly that stamp is left out.
Result<std::vector<Bookmark>> BookmarkStore::list(std::optional<int64_t> since) {
  auto db = TRY(lease());
  if (!since) {
    static const std::string sql = select("WHERE deleted_at IS NULL ORDER BY parent_id, position, id");
    sql::Stmt* st = TRY(db->cached(sql), BookmarkError::storage);
    auto r = collect(*st);
    st->reset();
    return r;
  }
  static const std::string sql = select("WHERE updated_at > ?1 ORDER BY updated_at, id");
  sql::Stmt* st = TRY(db->cached(sql), BookmarkError::storage);
  st->bind(1, *since);
  auto r = collect(*st);
  st->reset();
  return r;
}

Result<std::vector<BookmarkNode>> BookmarkStore::tree() {
  // The rows arrive in position order within each parent, so appending them to the children lists
  // keeps that order without a sort.
  std::vector<Bookmark> rows = TRY(list(std::nullopt));
  std::unordered_map<std::string, Bookmark> tops;
  std::unordered_map<std::string, std::vector<Bookmark>> children;
  for (auto& b : rows) {
    if (!b.parent_id) {
      std::string id = b.id;
      tops.emplace(std::move(id), std::move(b));
    } else {
      // The key is copied first, because b is moved away in the next statement.
      std::string parent = *b.parent_id;
      children[parent].push_back(std::move(b));
    }
  }
  std::vector<BookmarkNode> out;
  // Only the known roots start a tree, in the order of kRoots. A row that cannot be reached from
  // one of them is left out of the result.
  for (const auto& root : kRoots) {
    auto it = tops.find(std::string(root.id));
    if (it == tops.end()) continue;
    out.push_back(BookmarkNode{std::move(it->second), {}});
  }
  // Each children list is taken out once, so the build ends on any data.
  std::vector<BookmarkNode*> work;
  // work holds pointers to elements of vectors. They stay valid because out is complete by now,
  // and each children vector is filled before the addresses of its elements are taken and does not
  // grow afterwards.
  for (auto& n : out) work.push_back(&n);
  while (!work.empty()) {
    BookmarkNode* node = work.back();
    work.pop_back();
    auto it = children.find(node->item.id);
    if (it == children.end()) continue;
    std::vector<Bookmark> list = std::move(it->second);
    children.erase(it);
    node->children.reserve(list.size());
    for (auto& b : list) node->children.push_back(BookmarkNode{std::move(b), {}});
    for (auto& c : node->children) work.push_back(&c);
  }
  return out;
}

// Compares normalized keys and not the texts, so different spellings with the same key match. A
// url that is not supported gives an empty list, not an error.
Result<std::vector<Bookmark>> BookmarkStore::by_url(std::string_view url) {
  auto u = url_key::parse_supported(url);
  if (!u) return std::vector<Bookmark>{};
  const std::string key = url_key::key_of(*u);
  auto db = TRY(lease());
  static const std::string sql = select("WHERE url_key = ?1 AND deleted_at IS NULL ORDER BY created_at, id");
  sql::Stmt* st = TRY(db->cached(sql), BookmarkError::storage);
  st->bind(1, std::string_view(key));
  auto r = collect(*st);
  st->reset();
  return r;
}

Result<std::vector<Bookmark>> BookmarkStore::search(std::string_view query, std::optional<uint64_t> limit) {
  std::vector<std::string> words = split_words(url_key::fold(query));
  if (words.empty()) return std::vector<Bookmark>{};
  // Without a limit 50 rows are returned, and a given one is held between 1 and 500: 0 becomes 1,
  // and 900 becomes 500.
  uint64_t n = limit.value_or(50);
  if (n == 0) n = 1;
  if (n > 500) n = 500;
  auto db = TRY(lease());
  // No value from indexed_search means that the index cannot answer this time, and the LIKE query
  // below does. An error from it is returned as it is.
  if (SearchIndex::can_answer(words)) {
    auto found = TRY(indexed_search(*db, words, n));
    if (found) return std::move(*found);
  }
  std::string sql = select("WHERE deleted_at IS NULL AND parent_id IS NOT NULL");
  // Each word must occur in the search key. Only parameter numbers and the limit are written into
  // the SQL; the words are bound. The text varies with both, so it is prepared for each call and
  // does not pile up in the statement cache.
  for (size_t i = 1; i <= words.size(); ++i) sql += fmt::format(" AND search_key LIKE ?{} ESCAPE '\\'", i);
  // The comparison is 0 for bookmarks and 1 for folders, so bookmarks come first.
  sql += fmt::format(" ORDER BY kind = 'folder', title COLLATE NOCASE, id LIMIT {}", n);
  auto st = TRY(db->prepare(sql), BookmarkError::storage);
  // The pattern is a temporary, which is fine here because bind copies the text; bind_static would
  // leave a dangling pointer.
  for (size_t i = 0; i < words.size(); ++i) st.bind(static_cast<int>(i + 1), std::string_view(like_pattern(words[i])));
  return collect(st);
}

namespace {

// index_row reads columns 0 to 3 by number, and sync_index reads parent_id and deleted_at as 4 and
// 5.
constexpr const char* kIndexRows = "SELECT id, kind, title, search_key, parent_id, deleted_at FROM bookmarks";

SearchIndex::Row index_row(const sql::Stmt& st) {
  return SearchIndex::Row{st.text(0), st.text(1) == "folder", st.text(2), st.text(3)};
}

}  // namespace

// The caller must hold the lease that db comes from: index_ and index_version_ are guarded by
// nothing else. The optional inside the result is empty when the caller should answer by SQL.
Result<std::optional<std::vector<Bookmark>>> BookmarkStore::indexed_search(sql::Db& db,
                                                                           const std::vector<std::string>& words,
                                                                           uint64_t limit) {
  int64_t version = 0;
  {
    sql::Stmt* st = TRY(db.cached("PRAGMA data_version"), BookmarkError::storage);
    if (TRY(st->step(), BookmarkError::storage)) version = st->i64(0);
    st->reset();
  }
  // data_version changes when another connection commits to the file, but not for commits on this
  // one. Writes made here are therefore handed to the index by the methods that make them, and a
  // new version calls for a full build.
  if (!index_->built() || version != index_version_) {
    // Cleared before the rows are read, so that a failed read leaves no stale index behind.
    index_->clear();
    std::vector<SearchIndex::Row> rows;
    sql::Stmt* st = TRY(db.cached(std::string(kIndexRows) + " WHERE deleted_at IS NULL AND parent_id IS NOT NULL"),
                        BookmarkError::storage);
    while (TRY(st->step(), BookmarkError::storage)) rows.push_back(index_row(*st));
    st->reset();
    index_->reset(std::move(rows));
    index_version_ = version;
    ++index_builds_;
  }
  if (!index_->exact()) return std::optional<std::vector<Bookmark>>();
  const std::vector<std::string> ids = index_->find(words, limit);
  // The index supplies only the ids and their order. The rows themselves come from the table, as
  // the index does not hold all their fields.
  static const std::string sql = select("WHERE id = ?1 AND deleted_at IS NULL AND parent_id IS NOT NULL");
  sql::Stmt* st = TRY(db.cached(sql), BookmarkError::storage);
  std::vector<Bookmark> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    st->reset();
    st->bind(1, std::string_view(id));
    if (!TRY(st->step(), BookmarkError::storage)) {
      // Out of step with the file: build it again next time, answer by SQL.
      st->reset();
      index_->clear();
      return std::optional<std::vector<Bookmark>>();
    }
    out.push_back(store::row_to_bookmark(*st));
  }
  st->reset();
  return std::optional<std::vector<Bookmark>>(std::move(out));
}

// Runs after the commit, when the write can no longer fail. It therefore returns no error: if a
// row cannot be read, the index is cleared and a later search builds it again.
void BookmarkStore::sync_index(sql::Db& db, const std::vector<std::string>& ids) {
  if (!index_->built()) return;
  auto st = db.cached(std::string(kIndexRows) + " WHERE id = ?1");
  if (!st) {
    index_->clear();
    return;
  }
  std::vector<SearchIndex::Row> live;
  std::vector<std::string> gone;
  for (const auto& id : ids) {
    (*st)->reset();
    (*st)->bind(1, std::string_view(id));
    auto row = (*st)->step();
    if (!row) {
      (*st)->reset();
      index_->clear();
      return;
    }
    // Only live rows with a parent belong in the index, the same rule as in the full build. Other
    // ids, including those with no row at all, are erased from it.
    if (*row && !(*st)->is_null(4) && (*st)->is_null(5))
      live.push_back(index_row(**st));
    else
      gone.push_back(id);
  }
  (*st)->reset();
  index_->erase(gone);
  index_->upsert(std::move(live));
}

// Input is cleaned before the lease is taken, so a bad title or url is refused without waiting for
// the connection or holding it. The checks that need the table follow inside the transaction.
Result<Bookmark> BookmarkStore::add(const NewBookmark& input) {
  std::string title = TRY(clean_title(input.title));
  const Kind kind = input.kind.value_or(Kind::Bookmark);
  std::optional<CleanUrl> url;
  if (kind == Kind::Folder) {
    if (input.url) return tl::unexpected(BookmarkError::invalid_input("a folder has no url"));
    if (title.empty()) return tl::unexpected(BookmarkError::invalid_input("a folder needs a title"));
  } else {
    if (!input.url) return tl::unexpected(BookmarkError::invalid_input("a bookmark needs a url"));
    url = TRY(clean_url(*input.url));
  }
  const std::optional<std::string> icon = clean_favicon(input.favicon_url);
  const std::string parent = input.parent_id.value_or(std::string(kOtherId));
  const std::string id = base::crypto::uuid_v4();

  auto db = TRY(lease());
  // Declared after the lease, so on an early return the rollback runs before the connection goes
  // back to the pool.
  auto tx = TRY(sql::Tx::begin(*db), BookmarkError::storage);
  // Taken while the connection is held, so stamps follow the commit order.
  const int64_t stamp = this->stamp();
  TRY(store::require_folder(*db, parent));
  const double pos = TRY(store::position_for(*db, parent, input.index, std::nullopt, stamp));
  {
    // ?9 is used twice, so a new row starts with equal created_at and updated_at.
    sql::Stmt* st = TRY(
        db->cached("INSERT INTO bookmarks (id, parent_id, kind, title, url, url_key, search_key, position, created_at, "
                   "updated_at, source, favicon_url)\n"
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, 'orvane', ?10)"),
        BookmarkError::storage);
    std::optional<std::string_view> url_text;
    if (url) url_text = url->url;
    st->bind(1, std::string_view(id)).bind(2, std::string_view(parent)).bind(3, to_text(kind));
    st->bind(4, std::string_view(title));
    if (url)
      st->bind(5, std::string_view(url->url)).bind(6, std::string_view(url->key));
    else
      st->bind_null(5).bind_null(6);
    st->bind(7, std::string_view(url_key::search_key(title, url_text))).bind(8, pos).bind(9, stamp).bind(10, icon);
    TRY(st->run(), BookmarkError::storage);
    st->reset();
  }
  // Read back before the commit: the caller gets what the table holds, and a failed read still
  // rolls the insert back.
  Bookmark out = TRY(store::get_live(*db, id));
  TRY(tx.commit(), BookmarkError::storage);
  // Done after the commit, so that a row that was rolled back cannot enter the index.
  sync_index(*db, {id});
  return out;
}

// Reads the current row in the same transaction, replaces the fields named in the patch and writes
// them all with one UPDATE. The search key depends on both title and url, so it is computed again
// even when just one of them changes.
Result<Bookmark> BookmarkStore::update(std::string_view id, const BookmarkPatch& patch) {
  if (is_root(id)) return tl::unexpected(BookmarkError::root_immutable());
  auto db = TRY(lease());
  auto tx = TRY(sql::Tx::begin(*db), BookmarkError::storage);
  const int64_t stamp = this->stamp();
  Bookmark cur = TRY(store::get_live(*db, id));
  std::string title = cur.title;
  if (patch.title) {
    title = TRY(clean_title(*patch.title));
    if (cur.kind == Kind::Folder && title.empty())
      return tl::unexpected(BookmarkError::invalid_input("a folder needs a title"));
  }
  std::optional<std::string> url = cur.url;
  // The row as read carries no url_key, so it is derived again from the stored url.
  std::optional<std::string> key = cur.url ? url_key::normalize(*cur.url) : std::nullopt;
  if (patch.url) {
    if (cur.kind == Kind::Folder) return tl::unexpected(BookmarkError::invalid_input("a folder has no url"));
    CleanUrl c = TRY(clean_url(*patch.url));
    url = std::move(c.url);
    key = std::move(c.key);
  }
  std::optional<std::string> icon = cur.favicon_url;
  // An icon in the patch that clean_favicon rejects clears the stored one, as it is then bound as
  // NULL.
  if (patch.favicon_url) icon = clean_favicon(patch.favicon_url);
  {
    sql::Stmt* st =
        TRY(db->cached("UPDATE bookmarks SET title = ?2, url = ?3, url_key = ?4, search_key = ?5, favicon_url = ?6, "
                       "updated_at = ?7\n"
                       "WHERE id = ?1"),
            BookmarkError::storage);
    std::optional<std::string_view> url_text;
    if (url) url_text = *url;
    st->bind(1, id).bind(2, std::string_view(title)).bind(3, url).bind(4, key);
    st->bind(5, std::string_view(url_key::search_key(title, url_text))).bind(6, icon).bind(7, stamp);
    TRY(st->run(), BookmarkError::storage);
    st->reset();
  }
  // A parent moves the row, with the index as its place there; an index alone reorders it within
  // its present parent. Both share the transaction of the UPDATE above, so a refused move also
  // undoes the new title or url.
  if (patch.parent_id) {
    TRY(store::move_in(*db, id, *patch.parent_id, patch.index, stamp));
  } else if (patch.index) {
    TRY(store::move_in(*db, id, cur.parent_id.value_or(std::string()), patch.index, stamp));
  }
  Bookmark out = TRY(store::get_live(*db, id));
  TRY(tx.commit(), BookmarkError::storage);
  sync_index(*db, {std::string(id)});
  return out;
}

// The row is looked up before the move, so an unknown or deleted id gives not found; the UPDATE in
// move_in would just match nothing and succeed.
Result<Bookmark> BookmarkStore::move_to(std::string_view id, std::string_view parent, std::optional<uint64_t> index) {
  if (is_root(id)) return tl::unexpected(BookmarkError::root_immutable());
  auto db = TRY(lease());
  auto tx = TRY(sql::Tx::begin(*db), BookmarkError::storage);
  const int64_t stamp = this->stamp();
  (void)TRY(store::get_live(*db, id));
  TRY(store::move_in(*db, id, parent, index, stamp));
  Bookmark out = TRY(store::get_live(*db, id));
  TRY(tx.commit(), BookmarkError::storage);
  // Only the moved row needs this. Siblings that were renumbered changed in position and stamp,
  // and index rows hold neither.
  sync_index(*db, {std::string(id)});
  return out;
}

// Marks the row and everything live below it as deleted, all with the same stamp, and returns
// their ids, with the given id among them. The rows stay in the table until the purge in open.
Result<std::vector<std::string>> BookmarkStore::remove(std::string_view id) {
  if (is_root(id)) return tl::unexpected(BookmarkError::root_immutable());
  auto db = TRY(lease());
  auto tx = TRY(sql::Tx::begin(*db), BookmarkError::storage);
  const int64_t stamp = this->stamp();
  (void)TRY(store::get_live(*db, id));
  std::vector<std::string> ids;
  {
    // UNION rather than UNION ALL: each id is visited once, so a cycle in a
    // damaged file cannot make the walk run for ever.
    sql::Stmt* st =
        TRY(db->cached("WITH RECURSIVE sub(id) AS (\n"
                       "SELECT ?1\n"
                       "UNION\n"
                       "SELECT b.id FROM bookmarks b JOIN sub ON b.parent_id = sub.id WHERE b.deleted_at IS NULL\n"
                       ")\n"
                       "SELECT id FROM sub"),
            BookmarkError::storage);
    st->bind(1, id);
    while (TRY(st->step(), BookmarkError::storage)) ids.push_back(st->text(0));
    st->reset();
  }
  // For 1200 ids this runs three updates, of 500, 500 and 200. They share one transaction, so a
  // failure in a later chunk undoes the earlier ones.
  for (size_t start = 0; start < ids.size(); start += kDeleteChunk) {
    const size_t n = std::min(kDeleteChunk, ids.size() - start);
    std::string marks;
    for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
    sql::Stmt* st =
        TRY(db->cached(fmt::format("UPDATE bookmarks SET deleted_at = ?, updated_at = ? WHERE id IN ({})", marks)),
            BookmarkError::storage);
    st->bind(1, stamp).bind(2, stamp);
    // Parameters 1 and 2 are the stamps, so the ids start at 3.
    for (size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 3), std::string_view(ids[start + i]));
    TRY(st->run(), BookmarkError::storage);
    st->reset();
  }
  TRY(tx.commit(), BookmarkError::storage);
  // All these rows are known to be gone, so they are erased without the read back that sync_index
  // does.
  index_->erase(ids);
  return ids;
}

// ---- import ----

namespace {

// Below this many links the threads cost more than they save.
constexpr size_t kParallelLinks = 4096;
constexpr unsigned kMaxPrepareThreads = 8;
// An import at least this large, and at least as large as the table, drops
// the secondary indexes and builds them again after its inserts: one sort
// instead of a random b-tree insert per row and index.
constexpr size_t kRebuildIndexesAt = 1000;
// These names must match the secondary indexes in kSchema. The index behind the primary key is not
// among them and stays in place during an import.
constexpr const char* kRebuiltIndexes = "('bookmarks_by_parent', 'bookmarks_by_url_key', 'bookmarks_by_updated')";

// What prepare derives from one link, independent of every other link.
struct LinkParts {
  // Empty when clean_url refused the link; the other fields are then left unset and the link is
  // counted as unsupported.
  std::optional<CleanUrl> url;
  std::string title;
  std::optional<std::string> favicon_url;
  std::string search_key;
};

// Lists the links depth first, in document order. prepare_into must meet them in the same order,
// because it pairs links with their parts by a running count alone.
void collect_links(const std::vector<ImportNode>& nodes, std::vector<const ImportNode*>& out) {
  for (const auto& node : nodes) {
    if (node.folder)
      collect_links(node.children, out);
    else
      out.push_back(&node);
  }
}

// Reads one node and writes only its own result, so pool threads can run it side by side. The
// title goes through trim_cut and not clean_title, so a long title does not lose the link.
LinkParts link_parts(const ImportNode& node) {
  LinkParts p;
  auto c = clean_url(valid_utf8(node.url));
  if (!c) return p;
  p.url = std::move(*c);
  p.title = trim_cut(valid_utf8(node.title));
  if (node.favicon_url) p.favicon_url = clean_favicon(valid_utf8(*node.favicon_url));
  p.search_key = url_key::search_key(p.title, std::string_view(p.url->url));
  return p;
}

// The parts of every link, worked out on up to eight threads in chunks taken
// in document order; `at` waits for the chunk of the link asked for, so the
// walk in document order runs while later chunks are still being worked on.
class LinkPartsPipeline {
 public:
  // There is one flag per chunk, rounded up: 1000 links give 1511 / 512, which is 2. The list is
  // held by reference and must outlive this object. A small batch is worked through here, on the
  // thread of the caller, before the constructor returns.
  explicit LinkPartsPipeline(const std::vector<const ImportNode*>& links)
      : links_(links), parts_(links.size()), done_((links.size() + kChunk - 1) / kChunk) {
    // hardware_concurrency may return 0 when the number is not known.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = links.size() < kParallelLinks ? 0 : std::min(hw, kMaxPrepareThreads);
    if (threads == 0) {
      work();
      return;
    }
    for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { work(); });
  }
  // The threads write to the members, so they have to finish before those are destroyed, also when
  // the caller leaves early.
  ~LinkPartsPipeline() {
    for (auto& t : pool_) t.join();
  }
  LinkPartsPipeline(const LinkPartsPipeline&) = delete;
  LinkPartsPipeline& operator=(const LinkPartsPipeline&) = delete;

  // The acquire here pairs with the release in work, so the parts of a finished chunk are seen
  // complete. After that no thread touches them again, and the caller may move from the result.
  LinkParts& at(size_t i) {
    std::atomic<bool>& done = done_[i / kChunk];
    done.wait(false, std::memory_order_acquire);
    return parts_[i];
  }

 private:
  static constexpr size_t kChunk = 512;

  void work() {
    // fetch_add gives each chunk to exactly one thread. With 1000 links the starts are 0 and 512;
    // the next one, 1024, lies past the end and stops the thread that drew it.
    for (size_t start; (start = next_.fetch_add(kChunk)) < links_.size();) {
      for (size_t i = start; i < std::min(start + kChunk, links_.size()); ++i) parts_[i] = link_parts(*links_[i]);
      std::atomic<bool>& done = done_[start / kChunk];
      done.store(true, std::memory_order_release);
      done.notify_all();
    }
  }

  const std::vector<const ImportNode*>& links_;
  std::vector<LinkParts> parts_;
  std::vector<std::atomic<bool>> done_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> pool_;
};

// Walks the tree in document order with the parts of its links in the same
// order, so duplicates are judged exactly as one pass would judge them.
void prepare_into(const std::vector<ImportNode>& nodes, LinkPartsPipeline& parts, size_t& cursor,
                  std::unordered_set<std::string>& seen, ImportReport& report, std::vector<Prepared>& out) {
  for (const auto& node : nodes) {
    if (!node.folder) {
      // The count goes up for skipped links too, or every later link would get the parts of
      // another one.
      LinkParts& c = parts.at(cursor++);
      if (!c.url) {
        ++report.skipped_unsupported;
        continue;
      }
      // seen starts with the keys already in the store and grows with each link kept, so the first
      // of several equal links wins.
      if (!seen.insert(c.url->key).second) {
        ++report.skipped_duplicates;
        continue;
      }
      Prepared p;
      p.added = node.added;
      p.title = std::move(c.title);
      p.url = std::move(c.url->url);
      p.url_key = std::move(c.url->key);
      p.favicon_url = std::move(c.favicon_url);
      p.search_key = std::move(c.search_key);
      out.push_back(std::move(p));
      continue;
    }
    Prepared f;
    f.folder = true;
    // Children come first, because a folder in which nothing is left, for instance one holding
    // just duplicates, is dropped and gets no row.
    prepare_into(node.children, parts, cursor, seen, report, f.children);
    if (f.children.empty()) continue;
    f.added = node.added;
    f.title = trim_cut(valid_utf8(node.title));
    if (f.title.empty()) f.title = "Untitled folder";
    f.search_key = url_key::search_key(f.title, std::nullopt);
    out.push_back(std::move(f));
  }
}

// Counts before anything is skipped, so the result is an upper bound for the rows. Ids can then be
// drawn while prepare is still deciding which nodes to keep.
size_t count_nodes(const std::vector<ImportNode>& nodes) {
  size_t n = 0;
  std::vector<const std::vector<ImportNode>*> work{&nodes};
  while (!work.empty()) {
    const auto* list = work.back();
    work.pop_back();
    n += list->size();
    for (const auto& node : *list)
      if (node.folder) work.push_back(&node.children);
  }
  return n;
}

size_t count_rows(const std::vector<Prepared>& rows) {
  size_t n = rows.size();
  for (const auto& r : rows)
    if (r.folder) n += count_rows(r.children);
  return n;
}

}  // namespace

std::vector<Prepared> prepare(const std::vector<ImportNode>& nodes, std::unordered_set<std::string>& seen,
                              ImportReport& report) {
  std::vector<const ImportNode*> links;
  collect_links(nodes, links);
  seen.reserve(seen.size() + links.size());
  // Refers to links, which is declared earlier and so is destroyed only after the threads have
  // been joined.
  LinkPartsPipeline parts(links);
  std::vector<Prepared> out;
  size_t cursor = 0;
  prepare_into(nodes, parts, cursor, seen, report, out);
  return out;
}

Result<ImportReport> BookmarkStore::import(const std::vector<ImportNode>& nodes, std::string_view folder_title,
                                           Source source) {
  std::unordered_set<std::string> seen;
  {
    // This lease ends with the block, so the connection is free for others while the links are
    // prepared.
    auto db = TRY(lease());
    sql::Stmt* st = TRY(db->cached("SELECT url_key FROM bookmarks WHERE deleted_at IS NULL AND url_key IS NOT NULL"),
                        BookmarkError::storage);
    while (TRY(st->step(), BookmarkError::storage)) seen.insert(st->text(0));
    st->reset();
  }
  // Ids for at most every node and the import folder; a large batch is
  // drawn and sorted while prepare runs.
  const size_t most_rows = count_nodes(nodes) + 1;
  std::future<std::vector<std::string>> drawn;
  if (most_rows >= kParallelLinks) drawn = std::async(std::launch::async, sorted_uuids, most_rows);
  ImportReport report;
  std::vector<Prepared> rows = prepare(nodes, seen, report);
  // With nothing new to add, no import folder is created, and the report carries only the skipped
  // counts.
  if (rows.empty()) return report;
  const size_t new_rows = count_rows(rows);
  // One id more than the rows, for the import folder. An early draw may hold spare ids at its end,
  // which go unused; they are taken from the front, so the inserts follow their ascending order.
  std::vector<std::string> ids = drawn.valid() ? drawn.get() : sorted_uuids(new_rows + 1);

  auto db = TRY(lease());
  // A large commit leaves its checkpoint (copying the log into the file) to
  // the checkpointer instead of running it before the import can answer.
  // The log is synced at the commit all the same.
  const bool defer_checkpoint = new_rows >= kRebuildIndexesAt;
  // Restores the automatic checkpoint on every way out. It is declared between the lease and the
  // transaction, so it runs after a rollback and before the connection is handed back.
  struct AutoCheckpoint {
    sql::Db* db = nullptr;
    ~AutoCheckpoint() {
      if (db) (void)db->exec("PRAGMA wal_autocheckpoint = 1000");
    }
  } restore;
  if (defer_checkpoint) {
    TRY(db->exec("PRAGMA wal_autocheckpoint = 0"), BookmarkError::storage);
    restore.db = &*db;
  }
  auto tx = TRY(sql::Tx::begin(*db), BookmarkError::storage);
  const int64_t stamp = this->stamp();
  const double pos = TRY(store::position_for(*db, kOtherId, std::nullopt, std::nullopt, stamp));

  // Dropped and created again inside the transaction: a failure rolls the
  // drop back with everything else.
  std::vector<std::string> rebuild;
  if (new_rows >= kRebuildIndexesAt) {
    int64_t existing = 0;
    {
      auto count = TRY(db->prepare("SELECT count(*) FROM bookmarks"), BookmarkError::storage);
      if (TRY(count.step(), BookmarkError::storage)) existing = count.i64(0);
    }
    // With 5000 new rows, a table of 2000 has its indexes rebuilt and a table of 80000 keeps them,
    // since a rebuild has to sort the old rows too.
    if (static_cast<int64_t>(new_rows) >= existing) {
      auto st =
          TRY(db->prepare(fmt::format(
                  "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'bookmarks' AND name IN "
                  "{} AND sql IS NOT NULL ORDER BY name",
                  kRebuiltIndexes)),
              BookmarkError::storage);
      std::vector<std::string> names;
      // The list is read to its end before the first drop, because SQLite will not drop an index
      // while a statement is still reading. The stored SQL is kept, so that each index comes back
      // as it was defined.
      while (TRY(st.step(), BookmarkError::storage)) {
        names.push_back(st.text(0));
        rebuild.push_back(st.text(1));
      }
      for (const auto& name : names) TRY(db->exec(fmt::format("DROP INDEX \"{}\"", name)), BookmarkError::storage);
    }
  }

  size_t next_id = 0;
  const std::string& folder_id = ids[next_id++];
  const std::string title = trim_cut(folder_title);
  store::NewRow folder{folder_id, kOtherId, Kind::Folder, title, {}, {}, pos, stamp, stamp, source, {}};
  TRY(store::insert_row(*db, folder));
  report.folders = 1;
  uint64_t added = 0, folders = 1;
  // Points into rows and ids, neither of which changes while the queue is in use.
  struct Pending {
    const std::vector<Prepared>* children;
    std::string_view parent;
  };
  // The search index takes the new rows after the commit, when it is built.
  std::vector<SearchIndex::Row> indexed;
  const bool index_rows = index_->built();
  if (index_rows) {
    indexed.reserve(new_rows + 1);
    indexed.push_back({folder_id, true, title, url_key::search_key(title, std::nullopt)});
  }
  // Goes level by level, so the row of a folder is written before those of its children, and deep
  // nesting does not deepen the call stack.
  std::deque<Pending> queue{{&rows, folder_id}};
  while (!queue.empty()) {
    Pending p = queue.front();
    queue.pop_front();
    for (size_t i = 0; i < p.children->size(); ++i) {
      const Prepared& c = (*p.children)[i];
      const std::string& id = ids[next_id++];
      // The folder is new and has no other children, so its rows are numbered 1, 2, 3 without a
      // call to position_for.
      const double position = static_cast<double>(std::min<size_t>(i, 4294967295u)) + 1.0;
      // A time of its own is kept only from 1990 up to the stamp. A value given in seconds, such
      // as 1600000000, falls below that range and is replaced by the stamp, as is a time in the
      // future.
      const int64_t created = c.added && *c.added >= kEarliestAdded && *c.added <= stamp ? *c.added : stamp;
      store::NewRow row;
      row.id = id;
      row.parent_id = p.parent;
      row.title = c.title;
      row.position = position;
      row.created_at = created;
      row.updated_at = stamp;
      row.source = source;
      row.search_key = c.search_key;
      if (c.folder) {
        row.kind = Kind::Folder;
        ++folders;
        queue.push_back({&c.children, id});
      } else {
        row.kind = Kind::Bookmark;
        row.url = c.url;
        row.url_key = c.url_key;
        if (c.favicon_url) row.favicon_url = *c.favicon_url;
        ++added;
      }
      TRY(store::insert_row(*db, row));
      if (index_rows) indexed.push_back({id, c.folder, c.title, c.search_key});
    }
  }
  for (const auto& sql : rebuild) TRY(db->exec(sql), BookmarkError::storage);
  TRY(tx.commit(), BookmarkError::storage);
  // Asked for after the commit, because a checkpoint copies only committed pages.
  if (defer_checkpoint) checkpointer_->request();
  index_->upsert(std::move(indexed));
  report.added = added;
  report.folders = folders;
  // Copied while ids is still in place: folder_id refers into it, and the block below moves it
  // away.
  report.folder_id = folder_id;
  if (defer_checkpoint) {
    // Freeing a large prepared tree takes a tenth of a second; the import
    // answers without waiting for it.
    std::thread([rows = std::move(rows), ids = std::move(ids), seen = std::move(seen)] {}).detach();
  }
  return report;
}

}  // namespace bookmarks
