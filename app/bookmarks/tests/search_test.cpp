// The store's word search, the large-import path and prepare on several
// threads, each checked against what SQLite itself answers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>

#include "../src/search_index.h"
#include "bookmarks/store.h"
#include "bookmarks/url_key.h"
#include "support.h"

namespace bookmarks {
namespace {

using test::TempDir;

// A plain connection to the store's file.
class Conn {
 public:
  // This handle is apart from the store's own connection, so it reads only what the store has
  // committed, and what it writes reaches the store as another program's change would.
  explicit Conn(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db_); }
  ~Conn() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    // ASSERT_EQ leaves exec only. A failing statement marks the test as failed, but the caller
    // runs on.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  std::vector<std::string> column(const std::string& sql, const std::vector<std::string>& binds = {}) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // SQLite counts parameters from 1, so binds[0] fills ?1.
    for (size_t i = 0; i < binds.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].data(), static_cast<int>(binds[i].size()),
                        SQLITE_TRANSIENT);
    std::vector<std::string> out;
    // Any result other than a row ends the loop, an error included. A statement that fails while
    // stepping therefore gives the rows read so far, often none.
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // The byte count is taken from SQLite rather than from a terminating NUL, so text with a NUL
      // inside comes back whole.
      out.emplace_back(t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, 0))) : "<null>");
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Folds the whole query first and splits it afterwards, so the words are in the form the search
// keys are matched in. Runs of blanks give no empty words: "  docs  " yields one word, and a blank
// query yields none.
std::vector<std::string> words_of(std::string_view query) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : url_key::fold(query)) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next word is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The search as one SQL statement, the way the store ran it before it had
// an index.
std::vector<std::string> sql_search(Conn& c, std::string_view query, uint64_t limit) {
  std::vector<std::string> words = words_of(query);
  // Without a word the statement would have no LIKE term and would return all live rows. A blank
  // query has to find nothing instead.
  if (words.empty()) return {};
  std::string sql = "SELECT id FROM bookmarks WHERE deleted_at IS NULL AND parent_id IS NOT NULL";
  std::vector<std::string> binds;
  for (size_t i = 0; i < words.size(); ++i) {
    // One numbered parameter for each word, all joined by AND: "straße x" becomes ?1 and ?2, and a
    // row must hold both, in whatever order.
    sql += fmt::format(" AND search_key LIKE ?{} ESCAPE '\\'", i + 1);
    binds.push_back(like_pattern(words[i]));
  }
  // The comparison kind = 'folder' is 0 for links and 1 for folders, so links come first. The id
  // settles equal titles, which makes the order total and lets two result lists be compared
  // element by element.
  sql += fmt::format(" ORDER BY kind = 'folder', title COLLATE NOCASE, id LIMIT {}", limit);
  return c.column(sql, binds);
}

// A failed search gives an empty list, just like a search with no match. A test that must tell the
// two apart has to look at the result itself.
std::vector<std::string> ids_of(const Result<std::vector<Bookmark>>& rows) {
  std::vector<std::string> out;
  if (rows)
    for (const auto& b : *rows) out.push_back(b.id);
  return out;
}

class SearchTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "bookmarks.sqlite";
    store_ = *BookmarkStore::open(path_);
  }
  void expect_same(Conn& c, const std::string& query, uint64_t limit) {
    // The statement gets the limit the store is expected to apply: 0 counts as 1, and 600 is cut
    // to 500.
    uint64_t effective = limit == 0 ? 1 : std::min<uint64_t>(limit, 500);
    EXPECT_EQ(ids_of(store_->search(query, limit)), sql_search(c, query, effective))
        << "query '" << query << "' limit " << limit;
  }

  // Members are destroyed in reverse order, so store_ drops its reference before dir_ is
  // destroyed.
  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<BookmarkStore> store_;
};

// Pieces that stress the rules: ASCII case, accents folded away, LIKE's
// wildcards and escape as literals, NOCASE ties broken by id.
const std::vector<std::string> kPieces = {"Rust",  "rust", "RUST", "café",        "Café",  "CAFE",  "naïve", "Straße",
                                          "100%",  "a_b",  "axb",  "back\\slash", "ΣΟΦΙΑ", "σοφια", "x",     "Zebra",
                                          "zebra", "_",    "%",    "docs",        "Docs",  "2024",  "日本"};

TEST_F(SearchTest, AnswersAsTheSqlStatementOnAGeneratedLibrary) {
  // The seed is fixed, so the same build makes the same picks again when a failure has to be
  // repeated.
  std::mt19937 rng(20261219);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto title = [&] {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) t += (i ? " " : "") + pick(kPieces);
    return t;
  };
  // The two roots stay at the front of the list. The removals further down rely on that to step
  // over them.
  std::vector<std::string> folders{std::string(kOtherId), std::string(kBarId)};
  std::vector<std::string> items;
  // New folders join the list that parents are picked from, so the library becomes nested as it
  // grows. The assertion inside leaves this lambda only, not the test.
  auto grow = [&](int count) {
    for (int i = 0; i < count; ++i) {
      NewBookmark n;
      n.parent_id = pick(folders);
      n.title = title();
      if (rng() % 5 == 0) {
        n.kind = Kind::Folder;
      } else {
        n.url = fmt::format("https://{}.test/{}/{}", rng() % 7, pick(kPieces), rng() % 100);
      }
      auto b = store_->add(n);
      ASSERT_TRUE(b) << b.error().message();
      (b->kind == Kind::Folder ? folders : items).push_back(b->id);
    }
  };
  Conn c(path_);
  std::vector<std::string> queries;
  for (const auto& p : kPieces) queries.push_back(p);
  for (std::string q : {"rust café", "CAFÉ rust", "https", "test/", ".test", "a_b", "\\", "\\s", "%2", "o", "zz", "ΣΟΦ",
                        "straße x", "nothing-here", "  docs  "})
    queries.push_back(q);
  auto check_all = [&] {
    for (const auto& q : queries)
      for (uint64_t limit : {0, 1, 7, 50, 600}) expect_same(c, q, limit);
  };
  grow(300);
  check_all();  // builds the index
  // Edits through the store keep it in step.
  grow(60);
  for (int i = 0; i < 40; ++i) {
    BookmarkPatch p;
    p.title = title();
    ASSERT_TRUE(store_->update(pick(items), p));
  }
  for (int i = 0; i < 20; ++i) (void)store_->move_to(pick(items), pick(folders), std::nullopt);
  // Starting at entry 2 spares the roots. A pick may repeat or lie below a folder already removed,
  // so the results of these calls are not checked.
  for (int i = 0; i < 5; ++i) (void)store_->remove(folders[2 + rng() % (folders.size() - 2)]);
  for (int i = 0; i < 30; ++i) (void)store_->remove(pick(items));
  std::vector<ImportNode> links;
  for (int i = 0; i < 150; ++i) links.push_back(ImportNode::link(title(), fmt::format("https://imp.test/{}", i)));
  ASSERT_TRUE(store_->import({ImportNode::make_folder("Rust imports", std::move(links))}, "Imported", Source::Html));
  check_all();
  EXPECT_EQ(store_->search_index_builds(), 1u);  // the edits kept it in step
  // Another program's change is seen too.
  c.exec("UPDATE bookmarks SET title = 'rust', search_key = 'rust' WHERE rowid % 3 = 0 AND parent_id IS NOT NULL");
  // Row 21 is hit by both updates, since 21 divides by 3 and by 7: it is renamed first and then
  // drops out of the results.
  c.exec("UPDATE bookmarks SET deleted_at = 1 WHERE rowid % 7 = 0 AND parent_id IS NOT NULL");
  check_all();
  // Both outside updates ran before the next search, so together they cost one rebuild, and the
  // many searches after them share it.
  EXPECT_EQ(store_->search_index_builds(), 2u);
}

TEST_F(SearchTest, TitlesWithANulAndOddWordsStillAnswerAsSql) {
  for (int i = 0; i < 5; ++i) {
    NewBookmark n;
    n.title = fmt::format("t{}", i);
    n.url = fmt::format("https://127.0.0.1/{}", i);
    ASSERT_TRUE(store_->add(n));
  }
  Conn c(path_);
  expect_same(c, "t", 50);
  // NOCASE stops at a NUL; such a library is answered by the statement.
  sqlite3_stmt* st = nullptr;
  // The title is bound rather than written into the SQL, because exec takes a C string that would
  // end at the NUL.
  sqlite3_prepare_v2(c.handle(), "UPDATE bookmarks SET title = ?1 WHERE title = 't2'", -1, &st, nullptr);
  // The length of 4 covers t, the NUL and both z's. Only the title changes, so the row's
  // search_key still matches "t".
  sqlite3_bind_text(st, 1, "t\0zz", 4, SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  expect_same(c, "t", 50);
  expect_same(c, std::string(60'000, 'a'), 50);  // LIKE refuses the pattern: the same storage error
  // expect_same saw two empty lists here, which would also fit a search without matches. This line
  // proves that the store reports an error.
  EXPECT_FALSE(store_->search(std::string(60'000, 'a'), 50));
}

TEST(SearchIndexOrder, NocaseIsSqlitesCollation) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // "[" and "_" lie between "Z" and "a" in ASCII, so they show which way case is folded: NOCASE
  // folds to lower case, which puts "[" (91) before "Z", compared as "z" (122). The accented pair
  // stays unequal, as only ASCII letters are folded. Entries built with an explicit length carry a
  // NUL.
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "A",
                                          "ab",
                                          "aB",
                                          "b",
                                          "_",
                                          "[",
                                          "Z",
                                          "z",
                                          "é",
                                          "É",
                                          "a\0b",
                                          std::string("a\0c", 3),
                                          std::string("a\0", 2),
                                          "~",
                                          "0"};
  for (const auto& a : texts)
    for (const auto& b : texts) {
      sqlite3_stmt* st = nullptr;
      // The collation named on the left operand governs each comparison. Two columns are enough:
      // when a is neither less than nor equal to b, it must be greater.
      sqlite3_prepare_v2(db, "SELECT (?1 COLLATE NOCASE) < ?2, (?1 COLLATE NOCASE) = ?2", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      const int c = SearchIndex::nocase_compare(a, b);
      EXPECT_EQ(sqlite3_column_int(st, 0) == 1, c < 0) << a << " / " << b;
      EXPECT_EQ(sqlite3_column_int(st, 1) == 1, c == 0) << a << " / " << b;
      sqlite3_finalize(st);
    }
  sqlite3_close(db);
}

// ---- large imports ----

std::vector<ImportNode> many_links(int n, std::string_view last_title = "ok") {
  // Each full hundred of links becomes a folder and the remainder stays loose at the end. So 2500
  // links give 25 folders, 3000 give 30, and none is left over in either case.
  std::vector<ImportNode> folders;
  std::vector<ImportNode> links;
  for (int i = 0; i < n; ++i) {
    // Only the last link gets last_title, so a test can place one special row behind all the
    // others.
    links.push_back(ImportNode::link(i + 1 == n ? std::string(last_title) : fmt::format("link {}", i),
                                     fmt::format("https://127.0.0.1/{}", i)));
    if (links.size() == 100) {
      folders.push_back(ImportNode::make_folder(fmt::format("f{}", i), std::move(links)));
      links.clear();
    }
  }
  for (auto& l : links) folders.push_back(std::move(l));
  return folders;
}

std::vector<std::string> index_sql(Conn& c) {
  // The indexes SQLite creates by itself, such as the one for a text primary key, have no SQL text
  // and are left out.
  return c.column(
      "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
}

TEST_F(SearchTest, LargeImportRebuildsTheIndexesAsTheyWere) {
  Conn c(path_);
  const auto before = index_sql(c);
  // Guards the comparison below, which two empty lists would also pass.
  ASSERT_EQ(before.size(), 3u);
  auto r = store_->import(many_links(2500), "Imported", Source::Html);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->added, 2500u);
  EXPECT_EQ(index_sql(c), before);
  // Besides the pages, this check compares index entries with the table's rows, so an index
  // rebuilt with entries missing would show up.
  EXPECT_EQ(c.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(store_->by_url("https://127.0.0.1/2499")->size(), 1u);
  // The rows are in the file once the store is gone, checkpoint or not.
  store_.reset();
  store_ = *BookmarkStore::open(path_);
  // Two roots, the import folder, 25 folders of a hundred links and the links themselves: 2528
  // rows.
  EXPECT_EQ(store_->list(std::nullopt)->size(), 2u + 1u + 25u + 2500u);
}

TEST_F(SearchTest, LargeImportFailingHalfwayLeavesStoreAndIndexesUnchanged) {
  NewBookmark n;
  n.title = "have";
  n.url = "https://127.0.0.1/have";
  ASSERT_TRUE(store_->add(n));
  ASSERT_EQ(store_->search("link", 50)->size(), 0u);  // index built
  Conn c(path_);
  const auto indexes = index_sql(c);
  // Three columns are joined into one string, so a change in any of them makes the lists differ.
  const auto rows = c.column("SELECT id || title || position FROM bookmarks ORDER BY id");
  c.exec(
      "CREATE TRIGGER boom BEFORE INSERT ON bookmarks WHEN NEW.title = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto r = store_->import(many_links(3000, "boom"), "Imported", Source::Html);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Storage);
  EXPECT_EQ(c.column("SELECT id || title || position FROM bookmarks ORDER BY id"), rows);
  c.exec("DROP TRIGGER boom");
  EXPECT_EQ(index_sql(c), indexes);
  // Thousands of "link" titles come before the failing row in the tree. None may turn up in a
  // search once the import has failed.
  EXPECT_EQ(store_->search("link", 50)->size(), 0u);
  EXPECT_EQ(store_->search("have", 50)->size(), 1u);
  // The connection works on as before.
  auto again = store_->import(many_links(1200), "Imported", Source::Html);
  ASSERT_TRUE(again) << again.error().message();
  // 1199 of the 1200 new links have "link" in their title, the last being called "ok", so the cap
  // of 500 sets the size.
  EXPECT_EQ(store_->search("link", 500)->size(), 500u);
  expect_same(c, "link 11", 500);
}

TEST(PrepareThreads, LargeTreeKeepsDocumentOrderAndCounts) {
  // Enough links for the threaded path; every fifth is a repeat of an
  // earlier one, every seventh unsupported.
  std::vector<ImportNode> nodes;
  std::vector<ImportNode> inner;
  for (int i = 0; i < 20'000; ++i) {
    // Link 4 gets the address ending in /2, which link 2 already has. Link 3 is the first
    // unsupported one.
    std::string url = i % 7 == 3 ? "javascript:void(0)" : fmt::format("https://127.0.0.1/{}", i % 5 == 4 ? i / 2 : i);
    ImportNode l = ImportNode::link(fmt::format("  Tïtle {} ", i), url);
    (i % 2 ? inner : nodes).push_back(std::move(l));
    // Odd links gather in folders of 50 while even ones go straight to the top level, so nested
    // and loose links alternate. The 10,000 odd links fill 200 folders exactly.
    if (inner.size() == 50) {
      nodes.push_back(ImportNode::make_folder("F", std::move(inner)));
      inner.clear();
    }
  }
  std::unordered_set<std::string> seen;
  ImportReport report;
  auto rows = prepare(nodes, seen, report);
  // The same walk, one link at a time.
  std::unordered_set<std::string> seen_one;
  uint64_t dups = 0, unsupported = 0;
  std::vector<std::string> expected;
  // Goes depth first in document order, which decides which of two equal links is kept. It is a
  // std::function so that the lambda can call itself.
  std::function<void(const std::vector<ImportNode>&)> walk = [&](const std::vector<ImportNode>& list) {
    for (const auto& n : list) {
      if (n.folder) {
        walk(n.children);
        continue;
      }
      auto c = clean_url(n.url);
      // Support is checked before repetition, so the repeated javascript links count as
      // unsupported each time and not as duplicates.
      if (!c) {
        ++unsupported;
        continue;
      }
      if (!seen_one.insert(c->key).second) {
        ++dups;
        continue;
      }
      // All four stored texts are joined, so one list comparison checks the cleaning, the keys and
      // the order.
      expected.push_back(trim_cut(n.title) + "|" + c->url + "|" + c->key + "|" +
                         url_key::search_key(trim_cut(n.title), std::string_view(c->url)));
    }
  };
  walk(nodes);
  std::vector<std::string> got;
  std::function<void(const std::vector<Prepared>&)> flat = [&](const std::vector<Prepared>& list) {
    for (const auto& p : list) {
      if (p.folder)
        flat(p.children);
      else
        got.push_back(p.title + "|" + p.url + "|" + p.url_key + "|" + p.search_key);
    }
  };
  flat(rows);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(report.skipped_duplicates, dups);
  EXPECT_EQ(report.skipped_unsupported, unsupported);
  EXPECT_EQ(seen, seen_one);
}

}  // namespace
}  // namespace bookmarks
