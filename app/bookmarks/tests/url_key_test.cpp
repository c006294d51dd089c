/*
 * Checks how URLs become comparison keys and how text becomes search text, mostly through tables
 * of input and expected output. Each table row runs as its own test, so one wrong row does not
 * hide the others. The last test covers the joining of a folded title and a folded URL into one
 * search key.
 */
#include "bookmarks/url_key.h"

#include <gtest/gtest.h>

namespace {

using namespace bookmarks::url_key;

struct KeyCase {
  const char* url;
  // With a null key, both normalize and parse_supported have to refuse the URL.
  const char* key;  // nullptr: not supported
};

class UrlKey : public testing::TestWithParam<KeyCase> {};

TEST_P(UrlKey, NormalizesOrRefuses) {
  const auto& c = GetParam();
  auto k = normalize(c.url);
  if (!c.key) {
    // value_or puts the key that should not exist into the failure message, and is safe when there
    // is none.
    EXPECT_FALSE(k.has_value()) << c.url << " -> " << k.value_or("");
    EXPECT_FALSE(parse_supported(c.url).has_value());
  } else {
    // ASSERT stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(k.has_value()) << c.url;
    EXPECT_EQ(*k, c.key) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlKey,
    testing::Values(
        KeyCase{"https://127.0.0.1", "https://127.0.0.1"}, KeyCase{"https://127.0.0.1/", "https://127.0.0.1"},
        KeyCase{" HTTPS://127.0.0.1:443/ ", "https://127.0.0.1"},
        KeyCase{"http://127.0.0.1:8080/a/b//?q=1#top", "http://127.0.0.1:8080/a/b?q=1"},
        KeyCase{"http://127.0.0.1:8080/a/b//?#top", "http://127.0.0.1:8080/a/b"},
        KeyCase{"http://127.0.0.1/A", "http://127.0.0.1/A"}, KeyCase{"http://127.0.0.1/a", "http://127.0.0.1/a"},
        KeyCase{"file:///tmp/notes/", "file:///tmp/notes"}, KeyCase{"ftp://127.0.0.1/pub/", "ftp://127.0.0.1/pub"},
        KeyCase{"http://user@127.0.0.1/x", "http://user@127.0.0.1/x"},
        KeyCase{"http://user:pw@127.0.0.1/x", "http://user:pw@127.0.0.1/x"},
        KeyCase{"http://EXAMPLE.com/Path?B=2&a=1", "http://example.com/Path?B=2&a=1"},
        KeyCase{"http://bücher.example/", "http://xn--bcher-kva.example"}, KeyCase{"mailto:x", nullptr},
        KeyCase{"data:text/plain,x", nullptr}, KeyCase{"about:blank", nullptr}, KeyCase{"not a url", nullptr},
        KeyCase{"", nullptr}));

struct FoldCase {
  const char* in;
  const char* out;
};

class Fold : public testing::TestWithParam<FoldCase> {};

TEST_P(Fold, DecomposesDropsMarksLowers) {
  EXPECT_EQ(fold(GetParam().in), GetParam().out) << GetParam().in;
}

// Decomposition is canonical only: the fullwidth letter and the "fi" ligature are lowered or kept,
// not turned into ASCII. Hindi vowel signs count as marks and vanish. The invalid byte 0xff
// becomes U+FFFD; its literal is split because "\xffb" would read the b as a hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, Fold,
                         testing::Values(FoldCase{"Crème BRÛLÉE", "creme brulee"}, FoldCase{"Ångström", "angstrom"},
                                         FoldCase{"Straße", "straße"}, FoldCase{"ΣΟΦΙΑ", "σοφια"}, FoldCase{"İ", "i"},
                                         FoldCase{"Ａ", "ａ"}, FoldCase{"ﬁ", "ﬁ"}, FoldCase{"ⒶⒷⒸ", "ⓐⓑⓒ"},
                                         FoldCase{"Louis Ⅻ", "louis ⅻ"}, FoldCase{"हिंदी", "हद"},
                                         // 한 = HANGUL SYLLABLE HAN -> three conjoining jamo
                                         FoldCase{"한", "\u1112\u1161\u11ab"},
                                         FoldCase{"  Mixed\tCase ", "  mixed\tcase "},
                                         FoldCase{"a\xff"
                                                  "b",
                                                  "a\uFFFDb"}));

TEST(SearchKey, FoldsTitleAndUrlWithLineFeed) {
  EXPECT_EQ(search_key("Docs", std::string_view("https://127.0.0.1/A")), "docs\nhttps://127.0.0.1/a");
  EXPECT_EQ(search_key("Work", std::nullopt), "work");
  // An empty URL still adds the line feed, while a missing one adds nothing.
  EXPECT_EQ(search_key("", std::string_view("")), "\n");
}

}  // namespace
