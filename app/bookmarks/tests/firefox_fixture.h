/*
 * Builds an on-disk database shaped like the one Firefox keeps, for tests that read bookmarks back
 * from it. Constructing the class creates the tables and the fixed root folders; the insert
 * helpers then add rows over the same open connection and return row ids, which callers pass on as
 * the parent of later rows. The object has to stay alive while the file is read if the rows are to
 * be found in the -wal file. The helpers run their SQL through one function that throws on
 * failure, so a broken setup stops the test at once.
 */
#pragma once
// A Firefox profile database with the real moz_places / moz_bookmarks schema,
// kept open in WAL mode so that the rows stay in the -wal file, as while
// Firefox runs.
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace bookmarks::test {

class Places {
 public:
  // The parent directory of path must exist, since SQLite creates the file but not its folder.
  explicit Places(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &db_);
    exec("PRAGMA journal_mode = WAL");
    // Without this, SQLite would move the rows into the main file by itself once the -wal file
    // grew past a page limit.
    exec("PRAGMA wal_autocheckpoint = 0");
    exec(
        R"(CREATE TABLE moz_origins ( id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL, frecency INTEGER NOT NULL, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0, UNIQUE (prefix, host) );
CREATE TABLE moz_places (   id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER , guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL , description TEXT, preview_image_url TEXT, site_name TEXT, origin_id INTEGER REFERENCES moz_origins(id), recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_bookmarks (  id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER, lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT 1);
CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);
CREATE UNIQUE INDEX moz_places_guid_uniqueindex ON moz_places (guid);
CREATE INDEX moz_bookmarks_itemindex ON moz_bookmarks (fk, type);
CREATE INDEX moz_bookmarks_parentindex ON moz_bookmarks (parent, position);
CREATE UNIQUE INDEX moz_bookmarks_guid_uniqueindex ON moz_bookmarks (guid);
INSERT INTO moz_bookmarks (id, type, parent, position, title, dateAdded, lastModified, guid) VALUES
 (1, 2, 0, 0, '', 1700000000000000, 1700000000000000, 'root________'),
 (2, 2, 1, 0, 'menu', 1700000000000000, 1700000000000000, 'menu________'),
 (3, 2, 1, 1, 'toolbar', 1700000000000000, 1700000000000000, 'toolbar_____'),
 (4, 2, 1, 2, 'tags', 1700000000000000, 1700000000000000, 'tags________'),
 (5, 2, 1, 3, 'unfiled', 1700000000000000, 1700000000000000, 'unfiled_____'),
 (6, 2, 1, 4, 'mobile', 1700000000000000, 1700000000000000, 'mobile______');)");
  }
  // Closing the last connection makes SQLite checkpoint the -wal file into the main one and delete
  // it.
  ~Places() { sqlite3_close(db_); }
  Places(const Places&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // Copied before sqlite3_free releases the buffer; err can still be null, hence the fallback.
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }
  int64_t place(const std::string& url, const std::string& title = "") {
    // The values are spliced in as text, so neither url nor title may contain a single quote.
    exec(fmt::format("INSERT INTO moz_places (url, title, rev_host, guid, url_hash) VALUES ('{}', '{}', '', '{}', 0)",
                     url, title, next_guid()));
    return sqlite3_last_insert_rowid(db_);
  }
  // type 1 bookmark, 2 folder, 3 separator
  int64_t item(int type, int64_t parent, int position, const std::string& title, std::optional<int64_t> fk = {},
               std::string date = "1700000000000000") {
    // The title "NULL" and an empty fk become SQL NULL. date is spliced in as a bare number of
    // microseconds and fills both date columns.
    exec(
        fmt::format("INSERT INTO moz_bookmarks (type, fk, parent, position, title, dateAdded, lastModified, guid) "
                    "VALUES ({}, {}, {}, {}, {}, {}, {}, '{}')",
                    type, fk ? std::to_string(*fk) : "NULL", parent, position,
                    title == "NULL" ? "NULL" : "'" + title + "'", date, date, next_guid()));
    return sqlite3_last_insert_rowid(db_);
  }
  int64_t link(int64_t parent, int position, const std::string& title, const std::string& url,
               std::string date = "1700000000000000") {
    // The moz_places row goes in first because its row id becomes the fk of the bookmark.
    return item(1, parent, position, title, place(url), date);
  }
  sqlite3* handle() { return db_; }

 private:
  // Both tables have a unique index on guid. The counter gives twelve characters, as in
  // g00000000001 for the first row, the same length as the root guids.
  std::string next_guid() { return fmt::format("g{:011d}", ++guid_); }
  sqlite3* db_ = nullptr;
  int guid_ = 0;
};

}  // namespace bookmarks::test
