/*
 * Runs the bookmark store on real SQLite files in temporary folders, from opening and cleaning
 * input to listing, searching, placing, moving, deleting and importing. Tests act through
 * BookmarkStore and use Peek, a second connection, to read the file or to plant states such as a
 * loop of folders or a stamp from the future. StoreTest opens a new store for each test, while the
 * StoreOpen tests prepare their files first, because they check what opening does to existing
 * content. Many tests lean on updated_at, which grows with each write and drives the incremental
 * listing.
 */
#include "bookmarks/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <set>
#include <thread>

#include "bookmarks/url_key.h"
#include "support.h"

namespace bookmarks {
namespace {

using test::TempDir;

// A second, plain connection to the store's file, to look at what is stored.
class Peek {
 public:
  explicit Peek(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db_); }
  ~Peek() { sqlite3_close(db_); }
  int64_t integer(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    // A missing row or a failed statement gives -1, which no COUNT can return, so a broken query
    // cannot pass for a count.
    int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    std::string v = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
                        ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                        : "<none>";
    sqlite3_finalize(st);
    return v;
  }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // Nothing here creates the two folders in between, so open has to make them.
    path_ = dir_ / "data/orvane/bookmarks.sqlite";
    auto s = BookmarkStore::open(path_);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = *s;
  }
  Bookmark add_link(const std::string& title, const std::string& url, std::optional<std::string> parent = {},
                    std::optional<uint64_t> index = {}) {
    NewBookmark n;
    n.title = title;
    n.url = url;
    n.parent_id = parent;
    n.index = index;
    auto r = store_->add(n);
    // ASSERT macros need a function that returns void, so a failure is only recorded here and an
    // empty Bookmark goes back to the caller.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(Bookmark{});
  }
  Bookmark add_folder(const std::string& title, std::optional<std::string> parent = {}) {
    NewBookmark n;
    n.kind = Kind::Folder;
    n.title = title;
    n.parent_id = parent;
    auto r = store_->add(n);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(Bookmark{});
  }
  // Filters the whole listing and keeps its order. Tests that compare the order of titles depend
  // on list giving siblings by position.
  std::vector<std::string> child_titles(const std::string& parent) {
    std::vector<std::string> out;
    auto rows = store_->list(std::nullopt);
    for (const auto& b : *rows)
      if (b.parent_id == parent) out.push_back(b.title);
    return out;
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<BookmarkStore> store_;
};

TEST_F(StoreTest, FreshFileHasSchemaWalAndTwoRoots) {
  Peek p(path_);
  EXPECT_EQ(p.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(p.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(p.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'bookmarks_by_%'"), 3);
  auto rows = store_->list(std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, kBarId);
  EXPECT_EQ((*rows)[0].title, "Bookmarks bar");
  EXPECT_EQ((*rows)[0].position, 1.0);
  EXPECT_EQ((*rows)[1].title, "Other bookmarks");
  EXPECT_EQ((*rows)[1].position, 2.0);
  EXPECT_EQ((*rows)[1].source, Source::Orvane);
  // A root has no address, so its search key is just the folded title.
  EXPECT_EQ(p.text("SELECT search_key FROM bookmarks WHERE id = '00000000-0000-4000-8000-000000000001'"),
            "bookmarks bar");
  auto tree = store_->tree();
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_TRUE((*tree)[0].children.empty());
}

TEST_F(StoreTest, ReopenKeepsRowsAndAddsNothing) {
  add_link("a", "https://127.0.0.1/a");
  // The fixture's reference is dropped first, so that the file is opened again instead of being
  // shared with a running store.
  store_.reset();
  auto again = BookmarkStore::open(path_);
  ASSERT_TRUE(again);
  // Two roots and one link: reopening must not insert the roots a second time.
  EXPECT_EQ((*again)->list(std::nullopt)->size(), 3u);
}

TEST(StoreOpen, VersionZeroWithRowsKeepsThemAndSetsVersion) {
  TempDir dir;
  auto path = dir / "b.sqlite";
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The table is made without setting user_version, which therefore reads as 0. Opening has to
    // keep the row, add the two roots and set the version to 1.
    sqlite3_exec(
        db,
        "CREATE TABLE bookmarks (id TEXT PRIMARY KEY NOT NULL, parent_id TEXT, kind TEXT NOT NULL, title TEXT "
        "NOT NULL, url TEXT, url_key TEXT, search_key TEXT NOT NULL, position REAL NOT NULL, created_at INTEGER "
        "NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER, source TEXT NOT NULL, favicon_url TEXT);"
        "INSERT INTO bookmarks VALUES ('x', '00000000-0000-4000-8000-000000000002', 'bookmark', 'kept', "
        "'https://127.0.0.1/', 'https://127.0.0.1', 'kept', 1.0, 5, 5, NULL, 'weird', NULL);",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto s = BookmarkStore::open(path);
  ASSERT_TRUE(s) << s.error().message();
  auto rows = (*s)->list(std::nullopt);
  ASSERT_EQ(rows->size(), 3u);
  Peek p(path);
  EXPECT_EQ(p.integer("PRAGMA user_version"), 1);
  // An unknown stored source reads as "orvane".
  auto kept = (*s)->by_url("https://127.0.0.1");
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].source, Source::Orvane);
}

TEST(StoreOpen, NotADatabaseIsAStorageError) {
  TempDir dir;
  // A SQLite file starts with a fixed header text. A page of x's lacks it and is refused as not
  // being a database.
  test::write_file(dir / "b.sqlite", std::string(4096, 'x'));
  auto s = BookmarkStore::open(dir / "b.sqlite");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Storage);
}

TEST(StoreOpen, PurgesTombstonesOlderThan90Days) {
  TempDir dir;
  auto path = dir / "b.sqlite";
  // The first open only creates the schema. Its result is not kept, so the rows below are planted
  // between two openings.
  ASSERT_TRUE(BookmarkStore::open(path));
  const int64_t now = now_ms();
  {
    Peek p(path);
    // 90 days are 90 × 86,400,000 = 7,776,000,000 ms. The two rows lie a minute to either side of
    // that, so the time the test itself takes does not tip the result.
    for (auto [id, deleted] :
         {std::pair{"old", now - 7'776'000'000 - 60'000}, std::pair{"recent", now - 7'776'000'000 + 60'000}})
      p.exec(fmt::format(
          "INSERT INTO bookmarks VALUES ('{}', '{}', 'bookmark', 't', NULL, NULL, 't', 1, 1, {}, {}, 'orvane', NULL)",
          id, kOtherId, deleted, deleted));
    // This row has the same ancient updated_at of 1 but no deletion time. Age alone must not
    // remove it.
    p.exec(fmt::format(
        "INSERT INTO bookmarks VALUES ('live', '{}', 'bookmark', 't', NULL, NULL, 't', 1, 1, 1, NULL, 'orvane', NULL)",
        kOtherId));
  }
  ASSERT_TRUE(BookmarkStore::open(path));
  Peek p(path);
  EXPECT_EQ(p.integer("SELECT COUNT(*) FROM bookmarks WHERE id = 'old'"), 0);
  EXPECT_EQ(p.integer("SELECT COUNT(*) FROM bookmarks WHERE id = 'recent'"), 1);
  EXPECT_EQ(p.integer("SELECT COUNT(*) FROM bookmarks WHERE id = 'live'"), 1);
}

TEST_F(StoreTest, StampsStrictlyIncreaseAndStartAboveTheLargestStored) {
  std::set<int64_t> seen;
  int64_t prev = 0;
  // Many of these calls fall within the same millisecond, so the clock's value alone would repeat
  // and the stamp has to run ahead of it.
  for (int i = 0; i < 1000; ++i) {
    int64_t s = store_->stamp();
    EXPECT_GT(s, prev);
    prev = s;
  }
  // A stored stamp from the future (a clock that stepped back since) seeds the clock.
  const int64_t future = now_ms() + 3'600'000;
  {
    Peek p(path_);
    p.exec(fmt::format("UPDATE bookmarks SET updated_at = {} WHERE id = '{}'", future, kBarId));
  }
  // The largest stored stamp is read when the store is opened, so the planted value only takes
  // effect after reopening.
  store_.reset();
  auto again = BookmarkStore::open(path_);
  ASSERT_TRUE(again);
  auto b = NewBookmark{std::nullopt, "t", "https://127.0.0.1/", std::nullopt, std::nullopt, std::nullopt};
  auto added = (*again)->add(b);
  ASSERT_TRUE(added);
  EXPECT_GT(added->updated_at, future);
  // An incremental reader holding the largest stamp sees the new row.
  auto since = (*again)->list(future);
  // The listing takes rows strictly later than the given stamp. The bar's own row equals it and
  // stays out, which leaves one.
  ASSERT_EQ(since->size(), 1u);
  EXPECT_EQ((*since)[0].id, added->id);
}

TEST_F(StoreTest, ConcurrentWritersNeverShareOrReorderStamps) {
  // Stamps are taken while the connection is held, so commit order and stamp
  // order agree and an incremental listing cannot miss a change.
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread appends only to its own entry, so the outer
  // vector needs no lock.
  std::vector<std::vector<Bookmark>> got(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) got[t].push_back(add_link("t", fmt::format("https://127.0.0.1/{}/{}", t, i)));
    });
  for (auto& th : threads) th.join();
  auto rows = store_->list(0);
  std::set<int64_t> stamps;
  size_t writes = 0;
  for (const auto& b : *rows) {
    // The roots were stamped when the file was created and are not among the 4 × 25 writes counted
    // here.
    if (is_root(b.id)) continue;
    stamps.insert(b.updated_at);
    ++writes;
  }
  EXPECT_EQ(writes, 100u);
  // A set drops repeats, so equal sizes mean that no two writes got the same stamp.
  EXPECT_EQ(stamps.size(), writes);
}

// One input with its single outcome; error is read only when stored is null.
struct CleanCase {
  std::string input;
  const char* stored;  // nullptr: refused
  const char* error;
};

TEST(Cleaning, Titles) {
  EXPECT_EQ(*clean_title("   "), "");
  // The ideographic space U+3000 is trimmed like an ASCII blank.
  EXPECT_EQ(*clean_title("  Hello\u3000"), "Hello");
  std::string ok;
  // Each é takes two bytes in UTF-8, so this title has 2048 bytes but 1024 characters. It passes
  // because the limit counts characters.
  for (int i = 0; i < 1024; ++i) ok += "é";
  EXPECT_EQ(*clean_title(ok), ok);
  auto bad = clean_title(ok + "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), BookmarkError::invalid_input("title longer than 1024 characters"));
}

TEST(Cleaning, Urls) {
  const std::vector<CleanCase> cases = {
      {"  HTTPS://EXAMPLE.COM  ", "https://example.com/", nullptr},
      {"mailto:x@y", nullptr, "not a supported url (http, https, file or ftp)"},
      {"javascript:alert(1)", nullptr, "not a supported url (http, https, file or ftp)"},
      {"https://127.0.0.1/" + std::string(8193 - 18, 'a'), nullptr, "url too long"},
      {"https://127.0.0.1/" + std::string(8192 - 18, ' '), "https://127.0.0.1/", nullptr},
      {"https://127.0.0.1/" + std::string(8193 - 18, ' '), nullptr, "url too long"},
  };
  for (const auto& c : cases) {
    auto r = clean_url(c.input);
    if (c.stored) {
      ASSERT_TRUE(r) << c.input.substr(0, 40) << ": " << r.error().message();
      EXPECT_EQ(r->url, c.stored);
    } else {
      ASSERT_FALSE(r) << c.input.substr(0, 40);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Cleaning, Favicons) {
  // clean_favicon reports no error. Whatever it refuses simply becomes no icon, so a bad icon
  // address need not stop a bookmark from being saved.
  EXPECT_EQ(clean_favicon(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_favicon("data:image/png;base64,AAAA"), std::nullopt);
  EXPECT_EQ(clean_favicon("::"), std::nullopt);
  EXPECT_EQ(clean_favicon("file:///x.ico"), std::nullopt);
  EXPECT_EQ(clean_favicon("https://127.0.0.1/" + std::string(8193 - 18, 'a')), std::nullopt);
  EXPECT_EQ(clean_favicon(" https://EXAMPLE.com/f.ico "), "https://example.com/f.ico");
}

TEST_F(StoreTest, ListingWholeAndIncremental) {
  auto a = add_link("a", "https://127.0.0.1/a");
  auto b = add_link("b", "https://127.0.0.1/b");
  ASSERT_TRUE(store_->remove(a.id));
  auto whole = store_->list(std::nullopt);
  EXPECT_EQ(whole->size(), 3u);
  // Only changes after a's creation come back. Deleting a gave its row a new stamp, so it is
  // listed again, now behind b.
  auto since_a = store_->list(a.updated_at);
  std::vector<std::string> ids;
  for (const auto& x : *since_a) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<std::string>{b.id, a.id}));  // b added, then a deleted
  EXPECT_TRUE(since_a->back().deleted_at.has_value());
  // Starting from 0 includes the deleted row: two roots, b and the tombstone of a. The whole
  // listing above leaves the tombstone out.
  EXPECT_EQ(store_->list(0)->size(), 4u);
  EXPECT_TRUE(store_->by_url("https://127.0.0.1/a")->empty());
  EXPECT_TRUE(store_->search("a", std::nullopt)->empty());
}

TEST_F(StoreTest, TreeLeavesOutWhatNoRootReaches) {
  auto f = add_folder("F");
  auto inner = add_link("in", "https://127.0.0.1/in", f.id);
  auto g = add_folder("G", f.id);
  add_link("deep", "https://127.0.0.1/deep", g.id);
  {
    Peek p(path_);
    // Marks only G itself, whereas remove would mark everything below it as well. That leaves
    // "deep" alive under a deleted parent.
    p.exec(fmt::format("UPDATE bookmarks SET deleted_at = 1 WHERE id = '{}'", g.id));
  }
  auto tree = store_->tree();
  ASSERT_TRUE(tree);
  const auto& other = (*tree)[1];
  ASSERT_EQ(other.children.size(), 1u);
  ASSERT_EQ(other.children[0].children.size(), 1u);
  EXPECT_EQ(other.children[0].children[0].item.id, inner.id);
  // The live bookmark under the deleted folder is in the listing, not in the tree.
  EXPECT_EQ(store_->list(std::nullopt)->size(), 5u);
}

TEST_F(StoreTest, ByUrlMatchesTheKeyOldestFirst) {
  auto first = add_link("x", "https://127.0.0.1/page/");
  auto second = add_link("y", "https://127.0.0.1/page#frag");
  // The scheme's case, the default port 443, trailing slashes, the fragment and outer blanks all
  // vanish from the key, so each form finds both rows. The case of the path still matters, as the
  // PAGE query shows.
  for (const char* q : {"https://127.0.0.1/page", " HTTPS://127.0.0.1:443/page// ", "https://127.0.0.1/page#other"}) {
    auto r = store_->by_url(q);
    ASSERT_EQ(r->size(), 2u) << q;
    EXPECT_EQ((*r)[0].id, first.id);
    EXPECT_EQ((*r)[1].id, second.id);
  }
  EXPECT_TRUE(store_->by_url("https://127.0.0.1/PAGE")->empty());
  // An address that cannot be cleaned gives an empty list rather than an error.
  EXPECT_TRUE(store_->by_url("mailto:a@b")->empty());
  EXPECT_TRUE(store_->by_url("no url")->empty());
}

TEST_F(StoreTest, SearchMatchesFoldedWordsLiterally) {
  add_link("creme", "https://127.0.0.1/1");
  add_link("100% pure", "https://127.0.0.1/2");
  add_link("axb", "https://127.0.0.1/3");
  add_link("Rust book", "https://127.0.0.1/onlyinurl");
  add_link("a_b", "https://127.0.0.1/4");
  add_folder("Creme folder");
  auto titles = [&](std::string_view q, std::optional<uint64_t> limit = std::nullopt) {
    std::vector<std::string> out;
    auto rows = store_->search(q, limit);
    for (const auto& b : *rows) out.push_back(b.title);
    return out;
  };
  EXPECT_TRUE(titles("   ").empty());
  EXPECT_EQ(titles("CRÈME"), (std::vector<std::string>{"creme", "Creme folder"}));
  // As a wildcard, the percent sign would match all the rows. It is taken as a plain character and
  // finds one.
  EXPECT_EQ(titles("%"), (std::vector<std::string>{"100% pure"}));
  // An underscore left as a wildcard would also bring back "axb".
  EXPECT_EQ(titles("a_b"), (std::vector<std::string>{"a_b"}));
  EXPECT_EQ(titles("book rust"), (std::vector<std::string>{"Rust book"}));
  // The word occurs in the address alone, so the search key must cover more than the title.
  EXPECT_EQ(titles("onlyinurl"), (std::vector<std::string>{"Rust book"}));
  EXPECT_TRUE(titles("bookmarks").empty());  // roots never come back
  // A limit of 0 is raised to 1: five links match this address, and one comes back.
  EXPECT_EQ(titles("127.0.0.1", 0).size(), 1u);
}

TEST_F(StoreTest, SearchLimitIsCappedAt500) {
  std::vector<ImportNode> links;
  for (int i = 0; i < 600; ++i) links.push_back(ImportNode::link("x", fmt::format("https://127.0.0.1/{}", i)));
  ASSERT_TRUE(store_->import(links, "bulk", Source::Html));
  EXPECT_EQ(store_->search("x", 600)->size(), 500u);
  // Without a limit, 50 rows are returned.
  EXPECT_EQ(store_->search("x", std::nullopt)->size(), 50u);
}

// ---- positions and moves ----

struct PositionCase {
  // These positions are written straight to the file before the call, one for each sibling in
  // order.
  std::vector<double> siblings;
  std::optional<uint64_t> index;
  double expected;
  std::vector<double> after;  // positions of the siblings afterwards (renumbering)
};

class Positions : public StoreTest, public testing::WithParamInterface<PositionCase> {};

TEST_P(Positions, ChoosesMidpointsEndsOrRenumbers) {
  const auto& c = GetParam();
  auto folder = add_folder("P");
  std::vector<std::string> ids;
  for (size_t i = 0; i < c.siblings.size(); ++i)
    ids.push_back(add_link("s", fmt::format("https://127.0.0.1/{}", i), folder.id).id);
  {
    // The store would number the siblings 1, 2, 3 by itself, so uneven gaps and equal positions
    // have to be planted.
    Peek p(path_);
    for (size_t i = 0; i < ids.size(); ++i)
      p.exec(fmt::format("UPDATE bookmarks SET position = {} WHERE id = '{}'", c.siblings[i], ids[i]));
  }
  auto lease = store_->pool().acquire();
  ASSERT_TRUE(lease);
  // 777 is the stamp handed in for rows that get renumbered. The loop below expects to find it on
  // every sibling.
  auto pos = store::position_for(**lease, folder.id, c.index, std::nullopt, 777);
  ASSERT_TRUE(pos);
  EXPECT_DOUBLE_EQ(*pos, c.expected);
  // An empty list means that the case expects no renumbering, and nothing further is checked.
  if (!c.after.empty()) {
    auto st =
        (*lease)->prepare("SELECT position, updated_at FROM bookmarks WHERE parent_id = ?1 ORDER BY position, id");
    st->bind(1, folder.id);
    std::vector<double> got;
    while (*st->step()) {
      got.push_back(st->f64(0));
      EXPECT_EQ(st->i64(1), 777);
    }
    EXPECT_EQ(got, c.after);
  }
}

// Among 1, 2, 3, index 1 gives the midpoint 1.5, index 0 gives 1 - 1 = 0, and the end, a missing
// index or one that is too large gives 3 + 1 = 4. An empty folder gives 1. When the gap is tiny,
// as between 1 and 1.0000005, or there is none, as with 5 and 5, the siblings become 1, 2, 3 and
// so on first, and the midpoint is taken after that.
INSTANTIATE_TEST_SUITE_P(Cases, Positions,
                         testing::Values(PositionCase{{}, 0, 1.0, {}}, PositionCase{{}, 7, 1.0, {}},
                                         PositionCase{{}, std::nullopt, 1.0, {}}, PositionCase{{1, 2, 3}, 0, 0.0, {}},
                                         PositionCase{{1, 2, 3}, 1, 1.5, {}}, PositionCase{{1, 2, 3}, 3, 4.0, {}},
                                         PositionCase{{1, 2, 3}, 99, 4.0, {}},
                                         PositionCase{{1, 2, 3}, std::nullopt, 4.0, {}},
                                         PositionCase{{1, 1.0000005, 2}, 1, 1.5, {1, 2, 3}},
                                         PositionCase{{5, 5}, 1, 1.5, {1, 2}}));

TEST_F(StoreTest, TwentyMidpointsThenRenumber) {
  auto folder = add_folder("M");
  add_link("first", "https://127.0.0.1/first", folder.id);
  add_link("last", "https://127.0.0.1/last", folder.id);
  // Each insert at index 1 halves the gap behind "first": 1.5, 1.25, 1.125 and so on. After twenty
  // of them the gap is 1/1,048,576, a little under one millionth.
  for (int i = 0; i < 20; ++i) {
    auto b = add_link("mid", fmt::format("https://127.0.0.1/m{}", i), folder.id, 1);
    EXPECT_NE(std::fmod(b.position, 1.0), 0.0) << i << " " << b.position;
  }
  auto b = add_link("renumbered", "https://127.0.0.1/r", folder.id, 1);
  // The gap is now too small, so the siblings are renumbered to 1, 2, 3 and onwards. The new link
  // lands midway between the first two.
  EXPECT_EQ(b.position, 1.5);
  auto titles = child_titles(folder.id);
  EXPECT_EQ(titles.front(), "first");
  EXPECT_EQ(titles[1], "renumbered");
  EXPECT_EQ(titles.back(), "last");
}

TEST_F(StoreTest, MovesAndTheirRefusals) {
  auto a = add_folder("A");
  auto b = add_folder("B", a.id);
  auto c = add_folder("C", b.id);
  auto link = add_link("l", "https://127.0.0.1/l", a.id);
  // The folder itself, its child and its grandchild: each of these moves would close a loop.
  for (const auto& target : {a.id, b.id, c.id}) {
    auto before = store_->list(0);
    auto r = store_->move_to(a.id, target, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidMove);
    auto after = store_->list(0);
    ASSERT_EQ(before->size(), after->size());
    // Unchanged stamps show that a refused move writes nothing, not even to the moved row.
    for (size_t i = 0; i < before->size(); ++i) EXPECT_EQ((*before)[i].updated_at, (*after)[i].updated_at);
  }
  EXPECT_EQ(store_->move_to(c.id, link.id, std::nullopt).error().kind, ErrorKind::NotAFolder);
  EXPECT_EQ(store_->move_to(kBarId, a.id, std::nullopt).error().kind, ErrorKind::RootImmutable);
  EXPECT_EQ(store_->move_to("nope", a.id, std::nullopt).error().kind, ErrorKind::NotFound);
  // An index past the end is accepted and means the end.
  auto moved = store_->move_to(c.id, std::string(kBarId), 99);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->parent_id, std::string(kBarId));
  ASSERT_TRUE(store_->remove(b.id));
  // A deleted target counts as not found, not as something other than a folder.
  EXPECT_EQ(store_->move_to(link.id, b.id, std::nullopt).error().kind, ErrorKind::NotFound);
}

TEST_F(StoreTest, MoveWithinFolderSkipsItself) {
  auto f = add_folder("F");
  auto a = add_link("A", "https://127.0.0.1/a", f.id);
  add_link("B", "https://127.0.0.1/b", f.id);
  add_link("C", "https://127.0.0.1/c", f.id);
  // The index counts the siblings without the moved link. Among B at 2 and C at 3, index 2 is the
  // end, so A gets 3 + 1 = 4.
  auto moved = store_->move_to(a.id, f.id, 2);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->position, 4.0);
  EXPECT_EQ(child_titles(f.id), (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(StoreTest, CyclesInADamagedFileEndBothWalks) {
  auto x = add_folder("X");
  auto y = add_folder("Y", x.id);
  auto z = add_folder("Z");
  {
    // Another program has linked X and Y into a loop.
    Peek p(path_);
    // X now lies in Y and Y in X, so a walk upwards from either one never meets a root.
    p.exec(fmt::format("UPDATE bookmarks SET parent_id = '{}' WHERE id = '{}'", y.id, x.id));
  }
  auto moved = store_->move_to(z.id, y.id, std::nullopt);
  ASSERT_FALSE(moved);
  // The upward walk has to notice the loop and refuse the move instead of running on.
  EXPECT_EQ(moved.error().kind, ErrorKind::InvalidMove);
  auto removed = store_->remove(x.id);
  ASSERT_TRUE(removed);
  // The downward walk goes from X to Y and back to X, and must report each of them once.
  EXPECT_EQ(removed->size(), 2u);
}

TEST_F(StoreTest, DeleteMarksTheSubtreeInChunks) {
  auto top = add_folder("big");
  std::vector<ImportNode> links;
  // Over a thousand rows, so that marking the subtree takes more than a handful of ids at once.
  for (int i = 0; i < 1199; ++i) links.push_back(ImportNode::link("x", fmt::format("https://127.0.0.1/{}", i)));
  std::vector<ImportNode> nested{ImportNode::make_folder("inner", std::move(links))};
  auto rep = store_->import(nested, "imp", Source::Html);
  ASSERT_TRUE(rep) << rep.error().message();
  // The import folder (1) + inner (1) + 1199 links = 1201 rows.
  ASSERT_TRUE(store_->move_to(*rep->folder_id, top.id, std::nullopt));
  auto ids = store_->remove(*rep->folder_id);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 1201u);
  // The removed folder leads the list of ids, ahead of its contents.
  EXPECT_EQ(ids->front(), *rep->folder_id);
  Peek p(path_);
  EXPECT_EQ(p.integer("SELECT COUNT(*) FROM bookmarks WHERE deleted_at IS NOT NULL"), 1201);
  // The folder is already a tombstone, so a second removal does not find it.
  EXPECT_EQ(store_->remove(*rep->folder_id).error().kind, ErrorKind::NotFound);
}

TEST_F(StoreTest, AddRules) {
  // The address is empty but present, and its presence alone is refused for a folder.
  NewBookmark folder_with_url{Kind::Folder, "F", "", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(store_->add(folder_with_url).error(), BookmarkError::invalid_input("a folder has no url"));
  // The blanks are trimmed away, which leaves no title. A folder may not have an empty title,
  // while the link further down may.
  NewBookmark blank_folder{Kind::Folder, "   ", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(store_->add(blank_folder).error(), BookmarkError::invalid_input("a folder needs a title"));
  // A missing kind means a bookmark, so it is the address that is found wanting here.
  NewBookmark no_url{std::nullopt, "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(store_->add(no_url).error(), BookmarkError::invalid_input("a bookmark needs a url"));
  auto link = add_link("", "https://127.0.0.1/");
  EXPECT_EQ(link.title, "");
  EXPECT_EQ(link.created_at, link.updated_at);
  EXPECT_EQ(link.source, Source::Orvane);
  EXPECT_FALSE(link.deleted_at);
  NewBookmark under_link{std::nullopt, "t", "https://127.0.0.1/x", link.id, std::nullopt, std::nullopt};
  EXPECT_EQ(store_->add(under_link).error().kind, ErrorKind::NotAFolder);
  auto first = add_link("0", "https://127.0.0.1/0", std::string(kBarId));
  add_link("1", "https://127.0.0.1/1", std::string(kBarId));
  // Index 0 takes the first sibling's position minus one, so the other rows need not be touched.
  EXPECT_EQ(add_link("head", "https://127.0.0.1/h", std::string(kBarId), 0).position, first.position - 1.0);
}

TEST_F(StoreTest, UpdateRules) {
  auto f = add_folder("F");
  auto link = add_link("L", "https://127.0.0.1/l", std::nullopt);
  auto same = store_->update(link.id, BookmarkPatch{});
  ASSERT_TRUE(same);
  // A patch without any field still counts as a write and gets a new stamp.
  EXPECT_GT(same->updated_at, link.updated_at);
  EXPECT_EQ(same->title, "L");
  EXPECT_EQ(
      store_->update(link.id, BookmarkPatch{std::nullopt, "", std::nullopt, std::nullopt, std::nullopt}).error().kind,
      ErrorKind::InvalidInput);
  EXPECT_EQ(store_->update(f.id, BookmarkPatch{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt}).error(),
            BookmarkError::invalid_input("a folder needs a title"));
  EXPECT_EQ(
      store_->update(f.id, BookmarkPatch{std::nullopt, "https://x", std::nullopt, std::nullopt, std::nullopt}).error(),
      BookmarkError::invalid_input("a folder has no url"));
  EXPECT_EQ(store_->update(kOtherId, BookmarkPatch{}).error().kind, ErrorKind::RootImmutable);
  auto iconned = store_->update(
      link.id, BookmarkPatch{std::nullopt, std::nullopt, "https://127.0.0.1/i.ico", std::nullopt, std::nullopt});
  EXPECT_EQ(iconned->favicon_url, "https://127.0.0.1/i.ico");
  auto no_icon = store_->update(link.id, BookmarkPatch{std::nullopt, std::nullopt, "", std::nullopt, std::nullopt});
  EXPECT_EQ(no_icon->favicon_url, std::nullopt);
  // A rename that fails in its move leaves the old title.
  auto bad = store_->update(f.id, BookmarkPatch{"Renamed", std::nullopt, std::nullopt, f.id, std::nullopt});
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidMove);
  auto rows = store_->list(std::nullopt);
  for (const auto& b : *rows) {
    if (b.id == f.id) {
      EXPECT_EQ(b.title, "F");
    }
  }
  auto moved = store_->update(link.id, BookmarkPatch{"New", "https://127.0.0.1/new", std::nullopt, f.id, std::nullopt});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->parent_id, f.id);
  EXPECT_EQ(store_->by_url("https://127.0.0.1/new")->size(), 1u);
  // The lookup key follows the new address, so the old one no longer finds the link.
  EXPECT_TRUE(store_->by_url("https://127.0.0.1/l")->empty());
}

// ---- import ----

TEST_F(StoreTest, ImportSkipsDuplicatesAndUnsupportedAndEmptyFolders) {
  add_link("have", "https://127.0.0.1/have");
  auto gone = add_link("gone", "https://127.0.0.1/gone");
  // A deleted row does not count as a duplicate, so the import below may bring its address in
  // again.
  ASSERT_TRUE(store_->remove(gone.id));
  std::vector<ImportNode> nodes{
      ImportNode::make_folder("  ", {ImportNode::link("  first ", "https://127.0.0.1/one", 1'420'070'400'000)}),
      ImportNode::make_folder("dups", {ImportNode::link("again", "https://127.0.0.1/one/"),
                                       ImportNode::link("stored", "https://127.0.0.1/have#x")}),
      ImportNode::make_folder("empty", {ImportNode::make_folder("emptier")}),
      ImportNode::link("js", "javascript:void(0)", 0),
      ImportNode::link(std::string(2000, 'T'), "https://127.0.0.1/gone", 5),
      ImportNode::link("future", "https://127.0.0.1/future", now_ms() + 86'400'000),
  };
  auto r = store_->import(nodes, "Imported from HTML (b.html)", Source::Html);
  ASSERT_TRUE(r) << r.error().message();
  // Added are "first", the long title and "future". The duplicates are "again", which repeats a
  // link within the import, and "stored", which repeats a row in the store.
  EXPECT_EQ(r->added, 3u);
  EXPECT_EQ(r->skipped_duplicates, 2u);
  EXPECT_EQ(r->skipped_unsupported, 1u);
  // The import folder and the untitled one. "dups" loses both its links and "empty" holds only an
  // empty folder, so neither is written.
  EXPECT_EQ(r->folders, 2u);
  ASSERT_TRUE(r->folder_id);
  auto tree = store_->tree();
  // The import folder is placed at the end of the second root.
  const BookmarkNode& imp = (*tree)[1].children.back();
  EXPECT_EQ(imp.item.title, "Imported from HTML (b.html)");
  EXPECT_EQ(imp.item.source, Source::Html);
  ASSERT_EQ(imp.children.size(), 3u);
  EXPECT_EQ(imp.children[0].item.title, "Untitled folder");
  EXPECT_EQ(imp.children[0].children[0].item.title, "first");
  EXPECT_EQ(imp.children[0].children[0].item.created_at, 1'420'070'400'000);
  // An import cuts a long title to 1024 characters, where clean_title would refuse it.
  EXPECT_EQ(imp.children[1].item.title.size(), 1024u);
  EXPECT_EQ(imp.children[1].item.created_at, imp.item.updated_at);  // 5 ms is before 1990
  EXPECT_EQ(imp.children[2].item.created_at, imp.item.updated_at);  // the future
  // Positions run 1, 2, 3 without gaps, although skipped nodes stood between the kept ones.
  for (size_t i = 0; i < imp.children.size(); ++i) EXPECT_EQ(imp.children[i].item.position, static_cast<double>(i + 1));
}

TEST_F(StoreTest, ImportOfNothingNewWritesNothing) {
  add_link("have", "https://127.0.0.1/have");
  auto before = store_->list(0);
  // One link is already stored and the other is not supported, so nothing is left to write and no
  // import folder is made either.
  auto r = store_->import({ImportNode::link("x", "https://127.0.0.1/have"), ImportNode::link("y", "ftp:")}, "t",
                          Source::Chrome);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, 0u);
  EXPECT_EQ(r->folders, 0u);
  EXPECT_FALSE(r->folder_id);
  EXPECT_EQ(store_->list(0)->size(), before->size());
}

TEST_F(StoreTest, ImportFailureHalfwayLeavesTheStoreUnchanged) {
  add_link("have", "https://127.0.0.1/have");
  auto before = store_->list(0);
  {
    Peek p(path_);
    // The trigger makes SQLite refuse one particular row, which brings about a failure in the
    // middle of the writing.
    p.exec(
        "CREATE TRIGGER boom BEFORE INSERT ON bookmarks WHEN NEW.title = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); "
        "END");
  }
  std::vector<ImportNode> nodes;
  // A hundred good links come before the bad one, so there is work that has to be undone.
  for (int i = 0; i < 100; ++i) nodes.push_back(ImportNode::link("ok", fmt::format("https://127.0.0.1/{}", i)));
  nodes.push_back(ImportNode::link("boom", "https://127.0.0.1/boom"));
  auto r = store_->import(nodes, "t", Source::Firefox);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Storage);
  auto after = store_->list(0);
  // Not one of the good links may remain, nor the folder made for the import.
  EXPECT_EQ(after->size(), before->size());
}

TEST(Prepare, KeepsDocumentOrderForDuplicates) {
  std::unordered_set<std::string> seen;
  ImportReport report;
  // The nested link comes first in document order and is kept. The later one at the top level is
  // the duplicate, so only the folder remains.
  auto rows = prepare({ImportNode::make_folder("a", {ImportNode::link("1", "https://127.0.0.1/x")}),
                       ImportNode::link("2", "https://127.0.0.1/x")},
                      seen, report);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].folder);
  EXPECT_EQ(report.skipped_duplicates, 1u);
}

}  // namespace
}  // namespace bookmarks
