/*
 * Checks how Chromium bookmark JSON is turned into ImportNode trees, and how the reader handles
 * odd shapes, bad files, timestamps and profile names. The url and folder helpers build nodes,
 * drawing ids from one shared counter, and bookmarks_file wraps three of them as roots with a
 * checksum. Edge cases use handwritten JSON instead, passed straight to chromium::parse, while
 * tests of file access go through chromium::read on a temporary directory.
 */
#include "bookmarks/chromium.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "base/json.h"
#include "support.h"

namespace bookmarks {
namespace {

using base::json::Json;
using chromium::chrome_time;

constexpr int64_t kEpochDelta = 11'644'473'600'000;  // ms from 1601 to 1970
// Shifts to the 1601 epoch first and then scales milliseconds to microseconds, so 0 gives
// "11644473600000000".
std::string webkit_time(int64_t ms) {
  return std::to_string((ms + kEpochDelta) * 1000);
}

// The checksum Chromium writes: MD5 over ids, UTF-16 titles and urls in tree order.
struct Checksum {
  // Owned by this object and freed in its destructor. All the add calls feed this one running
  // digest, so their order decides the result.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Checksum() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~Checksum() { EVP_MD_CTX_free(ctx); }
  void add(std::string_view s) { EVP_DigestUpdate(ctx, s.data(), s.size()); }
  // Widens each character to UTF-16LE by appending a zero byte, so "A" becomes the bytes 41 00.
  // This holds only for ASCII input.
  void add16(std::string_view ascii) {
    std::string u16;
    // The braces pick the initializer-list constructor and give a two-character string;
    // parentheses would select the count-and-character constructor.
    for (char c : ascii) u16 += std::string{c, '\0'};
    add(u16);
  }
  // Walks depth first, hashing a node's id, title and type before its url or its children.
  void node(const Json& n) {
    add(n["id"].get<std::string>());
    add16(n["name"].get<std::string>());
    if (n["type"] == "url") {
      add("url");
      add(n["url"].get<std::string>());
    } else {
      add("folder");
      for (const auto& c : n["children"]) node(c);
    }
  }
  // Finalizes the digest, so call it once, after the last node. Two digits per byte keep leading
  // zeros, turning 16 bytes into 32 characters.
  std::string hex() {
    unsigned char d[16];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, d, &len);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", d[i]);
    return out;
  }
};

// Shared by every test in the process, so ids depend on what ran before. Children are built as
// arguments to folder, which gives them lower ids than their parent.
int next_id = 1;
Json url(const std::string& name, const std::string& u, int64_t added_ms) {
  return {{"date_added", webkit_time(added_ms)},
          {"date_last_used", "0"},
          {"guid", base::crypto::uuid_v4()},
          {"id", std::to_string(next_id++)},
          {"meta_info", {{"power_bookmark_meta", ""}}},
          {"name", name},
          {"type", "url"},
          {"url", u}};
}
Json folder(const std::string& name, Json children, int64_t added_ms = 1'700'000'000'000) {
  return {{"children", std::move(children)},
          {"date_added", webkit_time(added_ms)},
          {"date_last_used", "0"},
          {"date_modified", webkit_time(added_ms)},
          {"guid", base::crypto::uuid_v4()},
          {"id", std::to_string(next_id++)},
          {"name", name},
          {"type", "folder"}};
}

// A Bookmarks file of the shape Chrome writes.
std::string bookmarks_file(Json bar, Json other, Json synced) {
  Json roots = {{"bookmark_bar", bar}, {"other", other}, {"synced", synced}};
  Checksum sum;
  // The roots are named explicitly because the digest depends on their order.
  for (const char* k : {"bookmark_bar", "other", "synced"}) sum.node(roots[k]);
  Json doc = {{"checksum", sum.hex()}, {"roots", roots}, {"version", 1}};
  return doc.dump(3);
}

TEST(ChromiumRead, RealFileShape) {
  test::TempDir dir;
  auto path = dir / "Default/Bookmarks";
  test::write_file(
      path, bookmarks_file(folder("", Json::array({url("News", "https://news.example/", 1'600'000'000'000),
                                                   folder("Work", Json::array({url("Docs", "https://docs.example/x",
                                                                                   1'650'000'000'123)}))})),
                           folder("Others", Json::array({url("Recipe", "https://food.example/r", 1'610'000'000'000)})),
                           folder("", Json::array())));
  // The bar and synced roots have empty names and so get default titles, while "Others" is kept.
  // The three links counted at the end include Docs, which sits one folder down.
  auto r = chromium::read(path);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].title, "Bookmarks bar");
  EXPECT_EQ((*r)[1].title, "Others");
  EXPECT_EQ((*r)[2].title, "Mobile bookmarks");
  ASSERT_EQ((*r)[0].children.size(), 2u);
  EXPECT_EQ((*r)[0].children[0], ImportNode::link("News", "https://news.example/", 1'600'000'000'000));
  EXPECT_EQ((*r)[0].children[1].children[0].added, 1'650'000'000'123);
  EXPECT_EQ(count_links(*r), 3u);
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. On failure
// the caller gets an empty vector and must check its size before indexing.
std::vector<ImportNode> parse_ok(std::string_view text) {
  auto r = chromium::parse(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r.value_or(std::vector<ImportNode>{});
}

TEST(ChromiumRead, RootsTitlesOrderAndDrops) {
  auto nodes = parse_ok(R"({"roots": {
    "zeta": {"type": "folder", "name": "", "children": []},
    "alpha": {"type": "folder", "name": " Work ", "children": [
       {"type": "separator", "name": "s", "children": [{"type": "url", "name": "hidden", "url": "https://h/"}]},
       {"type": "url", "name": "nullurl", "url": null},
       {"type": "url", "name": "emptyurl", "url": ""},
       {"type": "folder", "name": "nochildren"},
       ["arr", "url", "https://arr/", "13300000000000000"]]},
    "other": {"type": "folder", "name": "   ", "children": []},
    "synced": {"type": "url", "name": "not a folder", "url": "https://x/"},
    "bookmark_bar": {"type": "folder", "name": "", "children": []}
  }, "version": 1})");
  std::vector<std::string> titles;
  for (const auto& n : nodes) titles.push_back(n.title);
  // The bar and other roots lead although they come last and third in the text; the remaining
  // folders follow by key, alpha before zeta. Blank names get a default, but " Work " keeps its
  // spaces. The synced root is left out because its type is not folder.
  EXPECT_EQ(titles, (std::vector<std::string>{"Bookmarks bar", "Other bookmarks", " Work ", "Bookmarks"}));
  const auto& work = nodes[2].children;
  // Three of five children survive. The separator goes together with the link inside it, and the
  // null url is dropped, but an empty url is kept. The array form is read by position as name,
  // type, url and date.
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[0], ImportNode::link("emptyurl", ""));
  EXPECT_EQ(work[1], ImportNode::make_folder("nochildren"));
  EXPECT_EQ(work[2].url, "https://arr/");
}

// A numeric name two levels down discards the whole bar, and a repeated "name" key discards the
// other root, yet parsing still succeeds with the synced root.
TEST(ChromiumRead, AnIllShapedNodeDropsOnlyItsRoot) {
  auto nodes = parse_ok(R"({"roots": {
    "bookmark_bar": {"type": "folder", "name": "", "children": [{"type": "folder", "children": [{"type": "url", "name": 5, "url": "u"}]}]},
    "other": {"type": "folder", "name": "", "children": [{"type": "url", "name": "a", "name": "b", "url": "u"}]},
    "synced": {"type": "folder", "name": "", "children": [{"type": "url", "name": "ok", "url": "https://ok/"}]}
  }})");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].title, "Mobile bookmarks");
}

// Repeated keys inside "roots" are tolerated, unlike a repeated "roots" key itself, which is one
// of the error cases below.
TEST(ChromiumRead, LaterDuplicateRootWins) {
  auto nodes = parse_ok(
      R"({"roots": {"other": {"type": "folder", "name": "first"}, "other": {"type": "folder", "name": "second"}}})");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].title, "second");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

class ChromiumErrors : public testing::TestWithParam<ErrorCase> {};

// Compares the whole message, so a change in wording or position fails here.
TEST_P(ChromiumErrors, AreParseErrorsWithPositions) {
  auto r = chromium::parse(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::ParseError);
  EXPECT_EQ(r.error().text, GetParam().message);
}

// In all four cases the expected column is that of the text's last character: {"roots": []} is 13
// characters long and reports column 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChromiumErrors,
    testing::Values(ErrorCase{"{}", "missing field `roots` at line 1 column 2"},
                    ErrorCase{"{\"roots\": []}", "invalid type: sequence, expected a map at line 1 column 13"},
                    ErrorCase{"{\"roots\": {}, \"roots\": {}}", "duplicate field `roots` at line 1 column 26"},
                    ErrorCase{"[1]", "invalid type: sequence, expected a map at line 1 column 3"}));

TEST(ChromiumRead, SyntaxErrorNamesThePosition) {
  auto r = chromium::parse("{\n  \"roots\": {,}\n}");
  ASSERT_FALSE(r);
  // Only the line is pinned, since the stray comma sits on the second line; the column is left
  // open.
  EXPECT_NE(r.error().text.find("at line 2 column"), std::string::npos) << r.error().text;
  // Having no roots at all is valid and gives an empty list.
  EXPECT_EQ(chromium::parse(R"({"roots": {}})")->size(), 0u);
}

// Wraps the link from the inside out. Each level opens an object and an array, and the fixed parts
// open five more brackets, so 50 levels nest 105 deep and 70 levels 145.
std::string nested(int levels) {
  std::string inner = R"({"type": "url", "name": "deep", "url": "https://deep/"})";
  for (int i = 0; i < levels; ++i) inner = R"({"type": "folder", "name": "f", "children": [)" + inner + "]}";
  return R"({"roots": {"bookmark_bar": {"type": "folder", "name": "", "children": [)" + inner + "]}}}";
}

// The limit lies between these two depths. Going past it fails the whole parse instead of cutting
// the tree short.
TEST(ChromiumRead, NestingLimit) {
  auto fifty = chromium::parse(nested(50));
  ASSERT_TRUE(fifty);
  EXPECT_EQ(count_links(*fifty), 1u);
  auto seventy = chromium::parse(nested(70));
  ASSERT_FALSE(seventy);
  EXPECT_EQ(seventy.error().kind, ErrorKind::ParseError);
  EXPECT_NE(seventy.error().text.find("recursion limit exceeded"), std::string::npos);
}

TEST(ChromiumRead, FileErrors) {
  test::TempDir dir;
  auto missing = chromium::read(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), BookmarkError::source_unreadable("entity not found"));
  // The byte 0xff cannot occur in UTF-8, so this file is refused as invalid data and not as a JSON
  // error.
  test::write_file(dir / "bad", "{\"roots\": {\"x\": \"\xff\"}}");
  EXPECT_EQ(chromium::read(dir / "bad").error(), BookmarkError::source_unreadable("invalid data"));
  auto locked = dir / "locked";
  test::write_file(locked, R"({"roots": {}})");
  ::chmod(locked.c_str(), 0);
  test::open_up(dir.path());
  // Mode 0 does not stop root from reading, hence the unprivileged run. The lambda gives 0 only
  // for the permission error, and that result comes back as rc.
  int rc = test::as_unprivileged([&] {
    auto r = chromium::read(locked);
    return !r && r.error().kind == ErrorKind::NeedsFullDiskAccess ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(ChromiumTime, Conversion) {
  const std::string jan2024 = webkit_time(1'704'067'200'000);
  EXPECT_EQ(chrome_time(jan2024), 1'704'067'200'000);
  // 999 extra microseconds are less than a millisecond and are cut off.
  EXPECT_EQ(chrome_time(std::to_string(std::stoll(jan2024) + 999)), 1'704'067'200'000);
  EXPECT_EQ(chrome_time("+" + jan2024), 1'704'067'200'000);
  // Zero, negatives, a leading space and a number too large for 64 bits all give no time, although
  // a leading plus sign is accepted.
  for (const char* bad : {"0", "-5", "abc", " 123", "", "99999999999999999999"})
    EXPECT_EQ(chrome_time(std::string(bad)), std::nullopt) << bad;
  EXPECT_EQ(chrome_time(std::nullopt), std::nullopt);
  // 1000 microseconds is 1 ms after the 1601 epoch, so dates before 1970 come out negative and are
  // still valid.
  EXPECT_EQ(chrome_time("1000"), 1 - kEpochDelta);
}

TEST(ChromiumProfiles, NamesFromLocalState) {
  auto names = chromium::profile_names(R"({"profile": {"info_cache": {
     "Default": {"name": "Person 1", "avatar_icon": "chrome://theme/IDR_PROFILE_AVATAR_26"},
     "Profile 1": {"name": "  Work  "}, "Profile 2": {"name": "   "}, "Profile 3": {"name": 3}, "Profile 4": "x"},
     "last_used": "Default"}})");
  // Names are trimmed, and blank or non-string ones are skipped one by one without losing their
  // neighbours. Documents of the wrong shape give an empty map, not an error.
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"Default", "Person 1"}, {"Profile 1", "Work"}}));
  EXPECT_TRUE(chromium::profile_names("not json").empty());
  EXPECT_TRUE(chromium::profile_names(R"({"profile": {"info_cache": []}})").empty());
  EXPECT_TRUE(chromium::profile_names(R"({"profile": 5})").empty());
}

}  // namespace
}  // namespace bookmarks
