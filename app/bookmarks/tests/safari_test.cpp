/*
 * Tests the Safari reader and the guard that judges a property list before it is accepted. Small
 * helpers build libplist trees, which are turned into binary or XML bytes and handed to the reader
 * as a file or directly as a string. Each helper passes ownership of its arguments to the
 * container it returns, so a test frees only the root, once the bytes have been made. Input that
 * libplist would not readily produce, such as a heavily shared binary list, is assembled by hand.
 */
#include "bookmarks/safari.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include "../src/plist_guard.h"
#include "support.h"

namespace bookmarks {
namespace {

// 8400 days of 86400 seconds. Adding the 978307200 seconds between 1970 and 2001 gives the Unix
// time 1704067200.
constexpr int32_t kJan2024 = 725'760'000;  // 2024-01-01T00:00:00Z in seconds since 2001

plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  plist_t d = plist_new_dict();
  // The dictionary takes over v, so a node must not be freed separately or put into a second
  // container.
  for (auto [k, v] : items) plist_dict_set_item(d, k, v);
  return d;
}
plist_t array(std::initializer_list<plist_t> items) {
  plist_t a = plist_new_array();
  for (auto v : items) plist_array_append_item(a, v);
  return a;
}
plist_t str(const char* s) {
  return plist_new_string(s);
}

plist_t leaf(const char* title, const char* url, plist_t reading_list = nullptr) {
  plist_t d = dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")},
                    {"WebBookmarkUUID", str("5A5C1B8E-0000-4000-8000-000000000000")},
                    {"URLString", str(url)},
                    {"URIDictionary", dict({{"title", str(title)}})}});
  // ReadingList is where the date sits, so a leaf made without it carries no date at all.
  if (reading_list) plist_dict_set_item(d, "ReadingList", reading_list);
  return d;
}
plist_t list(const char* title, plist_t children) {
  plist_t d = dict({{"WebBookmarkType", str("WebBookmarkTypeList")}, {"WebBookmarkUUID", str("6B")}});
  // A null title or null children leaves the key out. children may be a node of another type,
  // which safari_file uses to put a string where an array belongs.
  if (title) plist_dict_set_item(d, "Title", str(title));
  if (children) plist_dict_set_item(d, "Children", children);
  return d;
}

// A Bookmarks.plist of the shape Safari writes.
plist_t safari_file() {
  // Of the six top-level entries four should survive: the proxy and the leaf without a URL are
  // dropped, while the list whose children are a string stays as an empty folder. The "Old" entry
  // is dated one day before 1970, to give a negative Unix time.
  return dict({{"WebBookmarkFileVersion", plist_new_uint(1)},
               {"WebBookmarkType", str("WebBookmarkTypeList")},
               {"Title", str("")},
               {"Children",
                array({dict({{"WebBookmarkType", str("WebBookmarkTypeProxy")}, {"Title", str("History")}}),
                       list("BookmarksBar", array({leaf("Apple", "https://www.apple.com/"), list("Work", array({}))})),
                       list("BookmarksMenu", array({leaf("", "https://menu.example/"), str("not a dict")})),
                       list("com.apple.ReadingList",
                            array({leaf("Later", "https://read.example/",
                                        dict({{"DateAdded", plist_new_date(kJan2024, 0)}, {"PreviewText", str("…")}})),
                                   leaf("Old", "https://old.example/",
                                        dict({{"DateAdded", plist_new_date(-978'307'200 - 86'400, 0)}}))})),
                       list(nullptr, str("children as a string")),
                       dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")}, {"URIDictionary", dict({})}})})}});
}

std::string to_bytes(plist_t p, bool binary) {
  char* out = nullptr;
  uint32_t len = 0;
  if (binary)
    plist_to_bin(p, &out, &len);
  else
    plist_to_xml(p, &out, &len);
  // Built with the length because binary output contains zero bytes. The buffer belongs to
  // libplist and goes back through the free function matching the format; p stays with the caller.
  std::string s(out, len);
  if (binary)
    plist_to_bin_free(out);
  else
    plist_to_xml_free(out);
  return s;
}

// The parameter is the binary flag of to_bytes, so the same tree is checked in both formats.
class SafariFormats : public testing::TestWithParam<bool> {};

TEST_P(SafariFormats, ReadsTheTree) {
  plist_t p = safari_file();
  test::TempDir dir;
  test::write_file(dir / "Bookmarks.plist", to_bytes(p, GetParam()));
  plist_free(p);
  auto r = safari::read(dir / "Bookmarks.plist");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 4u);
  // The internal title BookmarksBar is shown as Favorites; the menu and the reading list are
  // renamed in the same way.
  EXPECT_EQ((*r)[0], ImportNode::make_folder("Favorites", {ImportNode::link("Apple", "https://www.apple.com/"),
                                                           ImportNode::make_folder("Work")}));
  // The string among the menu's children is skipped, while a link with an empty title is kept.
  EXPECT_EQ((*r)[1], ImportNode::make_folder("Bookmarks Menu", {ImportNode::link("", "https://menu.example/")}));
  ASSERT_EQ((*r)[2].title, "Reading List");
  EXPECT_EQ((*r)[2].children[0].added, int64_t{1'704'067'200'000});
  // A date before 1970 is treated as no date.
  EXPECT_EQ((*r)[2].children[1].added, std::nullopt);
  // The list has neither a title nor usable children, yet still gives a folder.
  EXPECT_EQ((*r)[3], ImportNode::make_folder(""));
}

INSTANTIATE_TEST_SUITE_P(BinaryAndXml, SafariFormats, testing::Values(true, false));

TEST(SafariRead, DeepFoldersDissolveAt63Levels) {
  plist_t inner = array({});
  plist_t top = inner;
  for (int i = 0; i < 70; ++i) {
    plist_t kids = array({leaf("l", ("https://127.0.0.1/" + std::to_string(i)).c_str())});
    // The folder is attached while kids can still grow: the tree holds the node itself, so what
    // the next round appends to it shows up under root. Each kids array has its link at index 0
    // and the next folder at index 1.
    plist_array_append_item(inner, list("f", kids));
    inner = kids;
  }
  plist_t root = dict({{"WebBookmarkType", str("WebBookmarkTypeList")}, {"Children", top}});
  auto r = safari::parse(to_bytes(root, true));
  plist_free(root);
  ASSERT_TRUE(r);
  const ImportNode* n = &(*r)[0];
  // Starts at 1 because the first result is already the outermost "f" folder.
  size_t levels = 1;
  while (n->children.size() > 1 && n->children[1].folder) {
    n = &n->children[1];
    ++levels;
  }
  EXPECT_EQ(levels, 63u);
  // The deepest remaining folder keeps its own link and gains those of the seven dissolved below
  // it: 70 - 63 = 7.
  EXPECT_EQ(n->children.size(), 8u);
  EXPECT_EQ(count_links(*r), 70u);
}

TEST(SafariRead, Refusals) {
  plist_t arr = array({});
  // Any valid property list can have an array as its root, so this is refused for its shape and
  // not for its syntax.
  EXPECT_EQ(safari::parse(to_bytes(arr, false)).error(), BookmarkError::parse_error("plist root is not a dictionary"));
  plist_free(arr);
  plist_t leafroot = dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")}});
  EXPECT_EQ(safari::parse(to_bytes(leafroot, true)).error(), BookmarkError::parse_error("not a Safari bookmarks file"));
  plist_free(leafroot);
  EXPECT_EQ(safari::parse("garbage").error().kind, ErrorKind::ParseError);
  // The right magic bytes with no usable trailer behind them must still end in a parse error.
  EXPECT_EQ(safari::parse("bplist00garbage").error().kind, ErrorKind::ParseError);
  test::TempDir dir;
  EXPECT_EQ(safari::read(dir / "none.plist").error(), BookmarkError::source_unreadable("entity not found"));
  test::write_file(dir / "locked.plist", "x");
  ::chmod((dir / "locked.plist").c_str(), 0);
  test::open_up(dir.path());
  // Root would be able to read a file with mode 0, so the check runs as an unprivileged user and
  // reports through its return value.
  EXPECT_EQ(test::as_unprivileged([&] {
              return safari::read(dir / "locked.plist").error().kind == ErrorKind::NeedsFullDiskAccess ? 0 : 1;
            }),
            0);
}

TEST(PlistGuard, RefusesWhatWouldExhaustTheReader) {
  // Nesting far beyond the cap, in both forms.
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 5000; ++i) xml += "<array>";
  for (int i = 0; i < 5000; ++i) xml += "</array>";
  xml += "</plist>";
  EXPECT_EQ(plist_guard::check(xml), plist_guard::Verdict::TooDeep);
  // The reader turns the guard's verdict into a parse error with its own message.
  EXPECT_EQ(safari::parse(xml).error(), BookmarkError::parse_error("property list nested too deeply"));
  plist_t deep = plist_new_array();
  plist_t cur = deep;
  for (int i = 0; i < 5000; ++i) {
    plist_t a = plist_new_array();
    plist_array_append_item(cur, a);
    // cur only points at the innermost array; deep owns the whole chain, so freeing deep is
    // enough.
    cur = a;
  }
  std::string bin = to_bytes(deep, true);
  plist_free(deep);
  EXPECT_EQ(plist_guard::check(bin), plist_guard::Verdict::TooDeep);
  // A shared array referenced twice per level: 2^40 values once expanded.
  // Objects: 0..39 arrays, object i holds two references to object i+1; 40 is an empty array.
  std::string body = "bplist00";
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 40; ++i) {
    offsets.push_back(body.size());
    // In a binary property list the high half of this byte marks an array and the low half gives
    // its length, here 2. Two one-byte references follow, so object i starts at 8 + 3 * i.
    body += static_cast<char>(0xA2);
    body += static_cast<char>(i + 1);
    body += static_cast<char>(i + 1);
  }
  offsets.push_back(body.size());
  body += static_cast<char>(0xA0);
  // 8 header bytes, 40 arrays of 3 bytes and the empty array make 129, so this and every object
  // offset fit in one byte.
  const uint64_t table = body.size();
  for (auto o : offsets) body += static_cast<char>(o);
  std::string trailer(32, '\0');
  trailer[6] = 1;  // offset size
  trailer[7] = 1;  // reference size
  // The trailer's counts are eight-byte big-endian numbers, so setting the last byte is enough.
  // This one is the object count; the root index before the table offset stays 0, which makes
  // object 0 the root.
  trailer[15] = 41;
  trailer[31] = static_cast<char>(table);
  body += trailer;
  // The file is only 202 bytes long and 41 arrays deep, so the verdict has to come from counting
  // shared objects each time they are referenced.
  EXPECT_EQ(plist_guard::check(body), plist_guard::Verdict::TooLarge);
  // The ordinary file passes.
  plist_t p = safari_file();
  // Guards against limits so tight that a normal bookmarks file would be refused in either format.
  EXPECT_EQ(plist_guard::check(to_bytes(p, true)), plist_guard::Verdict::Ok);
  EXPECT_EQ(plist_guard::check(to_bytes(p, false)), plist_guard::Verdict::Ok);
  plist_free(p);
}

}  // namespace
}  // namespace bookmarks
