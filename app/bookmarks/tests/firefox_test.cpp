/*
 * Checks how the Firefox reader turns a profile database into import trees, and how profiles.ini
 * text becomes a list of profiles. The database tests point TMPDIR at a private, empty directory,
 * write a profile with the fixture and then call the reader on it; looking into that directory
 * afterwards shows whether a temporary copy was left behind. They cover root order, dropped rows,
 * dates, cyclic and very deep folders, and the error kinds for unusable, absent or forbidden
 * files.
 */
#include "bookmarks/firefox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "firefox_fixture.h"
#include "support.h"

namespace bookmarks {
namespace {

using test::Places;

class FirefoxRead : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    old_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    std::filesystem::create_directories(tmp_.path() / "t");
    setenv("TMPDIR", (tmp_.path() / "t").c_str(), 1);
  }
  void TearDown() override {
    // An empty string stands for "was not set", so a TMPDIR that was set but empty ends up unset.
    if (old_tmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmp_.c_str(), 1);
  }
  // The directory must exist, as is_empty throws otherwise; SetUp creates it.
  bool no_copies_left() { return std::filesystem::is_empty(tmp_.path() / "t"); }
  std::filesystem::path places() { return tmp_ / "profile/places.sqlite"; }

  test::TempDir tmp_;
  std::string old_tmp_;
};

TEST_F(FirefoxRead, ReadsRowsStillInTheWalAndRemovesTheCopy) {
  std::filesystem::create_directories(tmp_ / "profile");
  Places db(places());
  // Parent 3 is the toolbar root, so Work and its children come out under the first node of the
  // result.
  auto work = db.item(2, 3, 0, "Work");
  db.link(work, 1, "Second", "https://127.0.0.1/2");
  db.link(work, 0, "First", "https://127.0.0.1/1", "1704067200000999");
  db.link(work, 1, "Second twin", "https://127.0.0.1/3");  // same position: id order
  db.item(3, work, 2, "");                                 // separator
  db.item(1, work, 3, "no place", 9999);                   // fk without a moz_places row
  db.link(2, 0, "NULL", "https://127.0.0.1/menu", "0");    // NULL title, no date
  db.link(5, 0, "Unfiled", "https://127.0.0.1/unfiled", "-5");
  db.link(6, 0, "Mobile", "https://127.0.0.1/mobile");
  auto tag = db.item(2, 4, 0, "tagname");
  db.link(tag, 0, "", "https://127.0.0.1/tagged-only");
  // These two checks guard the premise: if the rows had already reached the main file, the test
  // would pass without the reader ever looking at the -wal file.
  ASSERT_TRUE(std::filesystem::exists(tmp_ / "profile/places.sqlite-wal"));
  ASSERT_GT(std::filesystem::file_size(tmp_ / "profile/places.sqlite-wal"), 0u);

  auto r = firefox::read(places());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(no_copies_left());
  // The tags root yields no node of its own. The toolbar comes first although the menu has the
  // lower id and position.
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].title, "Bookmarks Toolbar");
  EXPECT_EQ((*r)[1].title, "Bookmarks Menu");
  EXPECT_EQ((*r)[2].title, "Other Bookmarks");
  EXPECT_EQ((*r)[3].title, "Mobile Bookmarks");
  const auto& w = (*r)[0].children.at(0);
  EXPECT_EQ(w.title, "Work");
  EXPECT_EQ(w.added, 1'700'000'000'000);
  // Five rows were added below Work; the separator and the link whose fk finds no place are
  // dropped.
  ASSERT_EQ(w.children.size(), 3u);
  // The date 1704067200000999 is in microseconds; dividing by 1000 cuts off the last 999 and
  // leaves 1704067200000 ms.
  EXPECT_EQ(w.children[0], ImportNode::link("First", "https://127.0.0.1/1", 1'704'067'200'000));
  EXPECT_EQ(w.children[1].title, "Second");
  EXPECT_EQ(w.children[2].title, "Second twin");
  EXPECT_EQ((*r)[1].children.at(0), ImportNode::link("", "https://127.0.0.1/menu"));
  EXPECT_EQ((*r)[2].children.at(0).added, std::nullopt);
  // Three links in Work plus one each in menu, unfiled and mobile. The link under the tag folder
  // is not counted.
  EXPECT_EQ(count_links(*r), 6u);
}

TEST_F(FirefoxRead, MissingRootsAndEmptyRoots) {
  std::filesystem::create_directories(tmp_ / "profile");
  Places db(places());
  db.exec("DELETE FROM moz_bookmarks WHERE guid = 'mobile______'");
  auto r = firefox::read(places());
  ASSERT_TRUE(r);
  // A root whose row is gone is left out, while a root without children still gives an empty
  // folder.
  ASSERT_EQ(r->size(), 3u);
  for (const auto& root : *r) EXPECT_TRUE(root.children.empty());
}

TEST_F(FirefoxRead, CyclesAndDeepChainsEnd) {
  std::filesystem::create_directories(tmp_ / "profile");
  Places db(places());
  // A chain of 70 folders below the toolbar, one link in each.
  int64_t parent = 3;
  for (int i = 0; i < 70; ++i) {
    parent = db.item(2, parent, 0, "f" + std::to_string(i));
    // Position 1 leaves position 0 to the next folder of the chain, so each folder lists its
    // subfolder before its link.
    db.link(parent, 1, "l", "https://127.0.0.1/" + std::to_string(i));
  }
  // A folder that is its own parent, and two folders parented on each other.
  db.exec(
      "INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES (900, 2, 900, 0, 'self', 'self'), "
      "(901, 2, 902, 0, 'a', 'a'), (902, 2, 901, 0, 'b', 'b')");
  db.exec("UPDATE moz_bookmarks SET parent = 900 WHERE guid = 'self'");
  auto r = firefox::read(places());
  ASSERT_TRUE(r);
  const ImportNode* n = &(*r)[0];
  size_t levels = 0;
  // Following the first child is enough, as the subfolder sorts first; the walk ends where the
  // first child is a link.
  while (!n->children.empty() && n->children[0].folder) {
    n = &n->children[0];
    ++levels;
  }
  // f0 to f62 survive below the toolbar. The seven folders f63 to f69 dissolve, so f62 holds their
  // seven links and its own, eight in all.
  EXPECT_EQ(levels, 63u);
  // f63 (position 0) dissolves in its place, before f62's own link, and so on down.
  ASSERT_EQ(n->children.size(), 8u);
  EXPECT_EQ(n->children.front().url, "https://127.0.0.1/69");
  EXPECT_EQ(n->children.back().url, "https://127.0.0.1/62");
  EXPECT_EQ(count_links(*r), 70u);
}

TEST_F(FirefoxRead, NotADatabaseAndNotFirefox) {
  std::filesystem::create_directories(tmp_ / "profile");
  test::write_file(places(), std::string(8192, 'x'));
  auto garbage = firefox::read(places());
  ASSERT_FALSE(garbage);
  // Either kind is accepted, so the test does not depend on which step of the reader notices the
  // bad content.
  EXPECT_TRUE(garbage.error().kind == ErrorKind::SourceUnreadable || garbage.error().kind == ErrorKind::ParseError);
  EXPECT_TRUE(no_copies_left());
  // Removed so that sqlite3_open below creates a fresh database instead of opening the garbage.
  std::filesystem::remove(places());
  {
    sqlite3* db = nullptr;
    sqlite3_open(places().c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto other = firefox::read(places());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::ParseError);
  EXPECT_NE(other.error().text.find("moz_bookmarks"), std::string::npos);
  EXPECT_TRUE(no_copies_left());
  auto missing = firefox::read(tmp_ / "nowhere/places.sqlite");
  EXPECT_EQ(missing.error(), BookmarkError::source_unreadable("entity not found"));
  EXPECT_TRUE(no_copies_left());
}

TEST_F(FirefoxRead, RefusedAccessAsksForAccess) {
  std::filesystem::create_directories(tmp_ / "profile");
  { Places db(places()); }
  ::chmod(places().c_str(), 0);
  test::open_up(tmp_.path() / "profile");
  ::chmod((tmp_.path() / "t").c_str(), 0777);
  // The read runs as an unprivileged user because root ignores the mode bits and would open the
  // file anyway. The result comes back as a number, 0 for the expected error. The 0777 mode lets
  // that user write to the temporary directory.
  int rc = test::as_unprivileged([&] {
    auto r = firefox::read(places());
    return !r && r.error().kind == ErrorKind::NeedsFullDiskAccess ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(no_copies_left());
}

TEST(FirefoxProfiles, ReadsProfileSections) {
  const std::filesystem::path root = "/home/u/.mozilla/firefox";
  auto ps = firefox::profiles(
      "[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n\r\n"
      "[Profile1]\r\nName=dev-edition-default\r\nIsRelative=1\r\nPath=Profiles/ab.dev\r\n\r\n"
      "[Profile0]\r\n Name = default-release \r\nIsRelative=1\r\nPath=Profiles/cd.default-release\r\nDefault=1\r\n"
      "[Install4F96D1932A9F858E]\r\nDefault=Profiles/cd.default-release\r\nLocked=1\r\n"
      "[Profile2]\r\nIsRelative=0\r\nPath=/abs/p\r\n"
      "[Profile3]\nPath=x=y\n"
      "[Profile4]\nName=no path\n"
      "[Profile]\nName=plain\nPath=plain",
      root);
  // Five of the six profile sections count, in file order rather than by number: Profile4 has no
  // Path and is dropped. The General and Install sections give no profile, even though the latter
  // has a Default path.
  ASSERT_EQ(ps.size(), 5u);
  EXPECT_EQ(ps[0].name, "dev-edition-default");
  EXPECT_EQ(ps[0].path, root / "Profiles/ab.dev");
  EXPECT_EQ(ps[1].name, "default-release");
  EXPECT_EQ(ps[2].path, "/abs/p");
  // Without a Name the path serves as the name.
  EXPECT_EQ(ps[2].name, "/abs/p");
  // The line is split at its first equals sign, and a missing IsRelative is taken as relative to
  // root.
  EXPECT_EQ(ps[3].path, root / "x=y");
  EXPECT_EQ(ps[4].name, "plain");
}

}  // namespace
}  // namespace bookmarks
