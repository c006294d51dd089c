/*
 * Checks the asset generator from single hashes up to the finished C++ source. The hash and
 * perfect-hash tests call their functions directly on text in memory, while the Folder tests write
 * real files to a temporary directory and pass them through collect() and, in the last one,
 * generate(). Expected hashes are mostly computed with csp_hash itself, so its one test against a
 * fixed value anchors the others.
 */
#include "assetgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace stdfs = std::filesystem;

TEST(CspHash, MatchesThePublishedExample) {
  EXPECT_EQ(assetgen::csp_hash("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

struct InlineCase {
  const char* name;
  const char* html;
  std::vector<std::string> bodies;  // the inline texts whose hashes are expected, in order
};

class InlineHashes : public testing::TestWithParam<InlineCase> {};

// Comparing whole vectors checks order and count as well, so an extra hash for an external script
// fails too.
TEST_P(InlineHashes, HashesInlineScriptsAndStylesOnly) {
  std::vector<std::string> expected;
  for (const auto& b : GetParam().bodies) expected.push_back(assetgen::csp_hash(b));
  EXPECT_EQ(assetgen::inline_hashes(GetParam().html), expected);
}

// The near misses guard specific steps: "<scripts>" is passed over because the character after
// "script" is neither space, '>' nor '/', "data-src" because attribute names are compared whole,
// and "unterminated" yields nothing because the scan stops when no closing tag follows.
INSTANTIATE_TEST_SUITE_P(
    Documents, InlineHashes,
    testing::Values(
        InlineCase{"none", "<html><head><title>x</title></head><body></body></html>", {}},
        InlineCase{"external_module", R"(<script type="module" crossorigin src="/assets/index-x.js"></script>)", {}},
        InlineCase{"inline_script", "<script>alert('Hello, world.');</script>", {"alert('Hello, world.');"}},
        InlineCase{"uppercase_tags", "<SCRIPT type=module>a()</Script>", {"a()"}},
        InlineCase{"data_src_is_not_src", R"(<script data-src="/x.js">b()</script>)", {"b()"}},
        InlineCase{"src_in_a_value_is_not_src", R"(<script title="src">c()</script>)", {"c()"}},
        InlineCase{"style", "<style>\n  body{color:red}\n</style>", {"\n  body{color:red}\n"}},
        InlineCase{"both_in_order", "<style>s</style><p>t</p><script>u</script>", {"s", "u"}},
        InlineCase{"commented_out", "<!-- <script>v()</script> --><script>w()</script>", {"w()"}},
        InlineCase{"similar_tag_names", "<scripts>x</scripts><styled>y</styled>", {}},
        InlineCase{"unterminated", "<script>z()", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Phf, EveryKeyFindsItsOwnSlot) {
  // With up to four keys per bucket on average, these sizes cover a single bucket (1 to 3 keys),
  // two buckets for 7 keys, and 150 for 600.
  for (size_t n : {1, 2, 3, 7, 72, 600}) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    auto phf = assetgen::build_phf(keys);
    ASSERT_TRUE(phf) << phf.error();
    ASSERT_EQ(phf->slots.size(), n);
    // n distinct values in n slots rule out both a shared index and a slot left at UINT32_MAX.
    std::set<uint32_t> seen(phf->slots.begin(), phf->slots.end());
    EXPECT_EQ(seen.size(), n) << "slots are not a permutation for n=" << n;
    for (uint32_t i = 0; i < n; ++i) {
      // Repeats the lookup as a reader of the table would do it, from the stored seed and
      // displacements alone.
      size_t slot = assetgen::phf_slot(assetgen::phf_hash(keys[i], phf->key), phf->displacements, n);
      EXPECT_EQ(phf->slots[slot], i) << keys[i];
    }
  }
}

TEST(Phf, IsDeterministic) {
  std::vector<std::string> keys{"/index.html", "/pip.html", "/assets/a.js", "/assets/b.css", "/favicon.svg"};
  auto a = assetgen::build_phf(keys);
  auto b = assetgen::build_phf(keys);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->slots, b->slots);
  ASSERT_EQ(a->displacements.size(), b->displacements.size());
  for (size_t i = 0; i < a->displacements.size(); ++i) {
    // Compared field by field because PhfDisplacement has no operator==.
    EXPECT_EQ(a->displacements[i].d1, b->displacements[i].d1);
    EXPECT_EQ(a->displacements[i].d2, b->displacements[i].d2);
  }
}

TEST(Phf, RefusesDuplicateKeys) {
  // Equal keys hash alike under every seed, so both "/a" entries always want the same slot and
  // build_phf gives up after its 64 seeds.
  std::vector<std::string> keys{"/a", "/b", "/a"};
  EXPECT_FALSE(assetgen::build_phf(keys));
}

class Folder : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's folders.
    dir_ = stdfs::temp_directory_path() / ("assetgen-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  // Creates missing parent folders first; binary mode keeps newlines and NUL bytes as given.
  void put(const std::string& rel, const std::string& bytes) {
    stdfs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
  }
  stdfs::path dir_;
};

TEST_F(Folder, CollectsEveryFileSortedByKey) {
  put("pip.html", "<p>pip</p>");
  put("index.html", "<p>main</p>");
  put("assets/z.js", "z");
  // The explicit length is needed because the text starts with a NUL and would otherwise be empty.
  put("assets/fonts/a.woff2", std::string("\0\1\2", 3));
  auto files = assetgen::collect(dir_);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/fonts/a.woff2", "/assets/z.js", "/index.html", "/pip.html"}));
  EXPECT_EQ((*files)[0].bytes, std::string("\0\1\2", 3));
}

TEST_F(Folder, RefusesAFolderWithoutIndex) {
  put("pip.html", "x");
  auto files = assetgen::collect(dir_);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().find("has no index.html"), std::string::npos) << files.error();
  // A missing folder is refused by the is_directory check, before any listing starts.
  EXPECT_FALSE(assetgen::collect(dir_ / "missing"));
}

TEST_F(Folder, GeneratesTheSameSourceTwice) {
  put("index.html", "<script>inline()</script><script type=module src=/assets/a.js></script>");
  // The backslash between the question marks keeps a trigraph out of this test's own source; the
  // file receives two plain question marks.
  put("assets/a.js", "export const a = \"?\?=\\\"\";\n");
  put("assets/b.bin", std::string("\0\x7f\xff\"\\?", 6));
  auto files = assetgen::collect(dir_);
  ASSERT_TRUE(files);
  auto first = assetgen::generate(*files);
  auto second = assetgen::generate(*files);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Script hashes cover the file's original bytes, not the compressed ones. At 53 characters a
  // hash stays below the 100-column break of append_literal, so it can be found in one piece.
  EXPECT_NE(first->find(assetgen::csp_hash("export const a = \"?\?=\\\"\";\n")), std::string::npos);
  EXPECT_NE(first->find(assetgen::csp_hash("inline()")), std::string::npos);
  EXPECT_EQ(first->find(dir_.string()), std::string::npos) << "the source must not depend on the folder's path";
}

}  // namespace
