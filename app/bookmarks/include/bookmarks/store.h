#pragma once
// The bookmark store: one SQLite file in WAL mode behind a pool of one
// connection, with its clock, cleaning rules, queries and edits.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "bookmarks/model.h"
#include "bookmarks/sqlite.h"

namespace bookmarks {

class SearchIndex;

// The argument `input` of bookmarks_add.
struct NewBookmark {
  std::optional<Kind> kind;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> parent_id;
  std::optional<uint64_t> index;
  std::optional<std::string> favicon_url;
};

// The argument `patch` of bookmarks_update; every member optional.
struct BookmarkPatch {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> favicon_url;
  std::optional<std::string> parent_id;
  std::optional<uint64_t> index;
};

// Both read an object or an array of the values in member order; the error
// is a serde-like mismatch text.
base::Result<NewBookmark> decode_new_bookmark(const Json& value);
base::Result<BookmarkPatch> decode_patch(const Json& value);

struct CleanUrl {
  std::string url;
  std::string key;
};
Result<std::string> clean_title(std::string_view text);
Result<CleanUrl> clean_url(std::string_view text);
std::optional<std::string> clean_favicon(const std::optional<std::string>& text);

namespace store {

inline constexpr const char* kColumns =
    "id, parent_id, kind, title, url, position, created_at, updated_at, deleted_at, source, favicon_url";
Bookmark row_to_bookmark(const sql::Stmt& row);

struct NewRow {
  std::string_view id;
  std::string_view parent_id;
  Kind kind = Kind::Bookmark;
  std::string_view title;
  std::optional<std::string_view> url;
  std::optional<std::string_view> url_key;
  double position = 1.0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  Source source = Source::Orvane;
  std::optional<std::string_view> favicon_url;
  // Computed from title and url when absent.
  std::optional<std::string_view> search_key;
};

// Row operations; each runs inside the caller's transaction.
Result<Bookmark> get_live(sql::Db& db, std::string_view id);
Result<void> require_folder(sql::Db& db, std::string_view id);
Result<double> position_for(sql::Db& db, std::string_view parent, std::optional<uint64_t> index,
                            std::optional<std::string_view> excluded, int64_t stamp);
Result<void> move_in(sql::Db& db, std::string_view id, std::string_view parent, std::optional<uint64_t> index,
                     int64_t stamp);
Result<void> insert_row(sql::Db& db, const NewRow& row);

}  // namespace store

// One prepared import row (see prepare()).
struct Prepared {
  bool folder = false;
  std::optional<int64_t> added;
  std::string title;
  std::string url;
  std::string url_key;
  std::optional<std::string> favicon_url;
  std::string search_key;
  std::vector<Prepared> children;
};
// Cleans the import tree: unsupported and already-seen URLs are counted and
// dropped, empty folders vanish, titles are trimmed and cut. The links of a
// large tree are parsed and folded on several threads; the result is the same.
std::vector<Prepared> prepare(const std::vector<ImportNode>& nodes, std::unordered_set<std::string>& seen,
                              ImportReport& report);

class BookmarkStore {
 public:
  // Creates the folder and file when missing, sets WAL and the busy timeout,
  // runs the schema, adds the roots and purges tombstones older than 90 days.
  static Result<std::shared_ptr<BookmarkStore>> open(const std::filesystem::path& path);

  // Strictly increasing ms stamps, seeded from the largest stored one.
  int64_t stamp();

  Result<std::vector<Bookmark>> list(std::optional<int64_t> since);
  Result<std::vector<BookmarkNode>> tree();
  Result<std::vector<Bookmark>> by_url(std::string_view url);
  Result<std::vector<Bookmark>> search(std::string_view query, std::optional<uint64_t> limit);

  Result<Bookmark> add(const NewBookmark& input);
  Result<Bookmark> update(std::string_view id, const BookmarkPatch& patch);
  Result<Bookmark> move_to(std::string_view id, std::string_view parent, std::optional<uint64_t> index);
  Result<std::vector<std::string>> remove(std::string_view id);
  Result<ImportReport> import(const std::vector<ImportNode>& nodes, std::string_view folder_title, Source source);

  sql::Pool& pool() { return pool_; }
  // How often the search index was built from the file (tests watch it).
  uint64_t search_index_builds() const { return index_builds_.load(); }

  // `path` is the file behind `db`; checkpoints after large imports run on
  // a connection of their own to it.
  BookmarkStore(std::unique_ptr<sql::Db> db, std::filesystem::path path);
  ~BookmarkStore();
  BookmarkStore(const BookmarkStore&) = delete;
  BookmarkStore& operator=(const BookmarkStore&) = delete;

 private:
  class Checkpointer;

  Result<sql::Pool::Lease> lease();
  void seed(int64_t stored);
  // The index search; none when the SQL statement has to answer.
  Result<std::optional<std::vector<Bookmark>>> indexed_search(sql::Db& db, const std::vector<std::string>& words,
                                                              uint64_t limit);
  // Brings the search index in step with the stored rows of these ids.
  void sync_index(sql::Db& db, const std::vector<std::string>& ids);

  sql::Pool pool_;
  std::atomic<int64_t> last_{0};
  std::unique_ptr<Checkpointer> checkpointer_;
  // Used only while the connection is leased. Built at the first search;
  // other programs' changes to the file (PRAGMA data_version) rebuild it.
  std::unique_ptr<SearchIndex> index_;
  int64_t index_version_ = 0;
  std::atomic<uint64_t> index_builds_{0};
};

// "%" + word with %, _ and \ escaped + "%".
std::string like_pattern(std::string_view word);

}  // namespace bookmarks
