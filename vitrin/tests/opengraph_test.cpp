/*
 * Checks how Open Graph meta tags turn into typed fields. Small strings of meta elements pass
 * through the DOM parser and the Open Graph reader, and the tests compare the resulting struct.
 * They cover which tag wins, how text, locale and URLs are tidied, and when an unusable price or
 * duration leaves its field empty.
 */
#include "vitrin/opengraph.h"

#include <gtest/gtest.h>

namespace {

using vitrin::html::Dom;
using vitrin::opengraph::OpenGraph;
namespace og = vitrin::opengraph;

// Hides the namespaced read behind one that takes markup, so the tests can pass bare meta elements
// with no surrounding page.
OpenGraph read(const std::string& metas) {
  return og::read(Dom::parse(metas));
}
// Inserts both arguments without escaping, so neither may contain a double quote.
std::string meta(const char* p, const char* c) {
  return std::string("<meta property=\"") + p + "\" content=\"" + c + "\">";
}

// A tag with blank content does not count as first, so "One" wins over both the blank and "Two".
// The key may sit in a name attribute as well as in property.
TEST(OpenGraph, FirstNonEmptyWinsAndNameCounts) {
  auto g = read("<meta property=\"og:title\" content=\" \">" + meta("og:title", "One") + meta("og:title", "Two"));
  EXPECT_EQ(g.title, "One");
  EXPECT_EQ(read("<meta name=\"og:title\" content=\"N\">").title, "N");
}

// URL rules differ by field: og:url must be absolute, so "//e.com/x" and "rel/x" give nothing,
// while a relative image is kept as written. The kind is lower-cased, and the locale's underscore
// becomes a hyphen.
TEST(OpenGraph, Fields) {
  auto g = read(meta("og:type", "VIDEO.Movie") + meta("og:url", "//e.com/x") + meta("og:image:secure_url", "/rel.png") +
                meta("og:locale", "en_GB") + meta("article:author", "  Jane   Doe ") +
                meta("og:video:url", "https://v.com/e") + meta("og:video", "https://v.com/plain") +
                meta("og:updated_time", "2024-01-02") + meta("og:article:section", "World"));
  EXPECT_EQ(g.kind, "video.movie");
  EXPECT_EQ(g.url, std::nullopt);
  EXPECT_EQ(g.image, "/rel.png");
  EXPECT_EQ(g.locale, "en-GB");
  EXPECT_EQ(g.author, "Jane Doe");
  EXPECT_EQ(g.video, "https://v.com/e");
  EXPECT_EQ(g.modified, "2024-01-02");
  EXPECT_EQ(g.section, "World");
  EXPECT_EQ(read(meta("og:url", "https://e.com/x")).url, "https://e.com/x");
  EXPECT_EQ(read(meta("og:url", "rel/x")).url, std::nullopt);
}

// An empty value means no price is expected at all, and the currency is then not looked at.
struct PriceCase {
  std::string metas;
  std::optional<double> value;
  std::string currency;
};
class Price : public testing::TestWithParam<PriceCase> {};
TEST_P(Price, NeedsAnAmountAndACurrency) {
  auto g = read(GetParam().metas);
  if (!GetParam().value) {
    EXPECT_FALSE(g.price.has_value());
    return;
  }
  ASSERT_TRUE(g.price.has_value());
  EXPECT_DOUBLE_EQ(g.price->value, *GetParam().value);
  EXPECT_EQ(g.price->currency, GetParam().currency);
}
// A comma is read by its place: in "1,299.50" it groups thousands, in "12,99" it is the decimal
// mark. The currency is upper-cased. "NaN" and "inf" are refused although common number parsers
// accept them.
INSTANTIATE_TEST_SUITE_P(
    OpenGraph, Price,
    testing::Values(
        PriceCase{meta("product:price:amount", "1,299.50") + meta("product:price:currency", "usd"), 1299.5, "USD"},
        PriceCase{meta("og:price:amount", "12,99") + meta("og:price:currency", "EUR"), 12.99, "EUR"},
        PriceCase{meta("product:price:amount", "5"), std::nullopt, ""},
        PriceCase{meta("product:price:amount", "free") + meta("product:price:currency", "EUR"), std::nullopt, ""},
        PriceCase{meta("product:price:amount", "NaN") + meta("product:price:currency", "EUR"), std::nullopt, ""},
        PriceCase{meta("product:price:amount", "inf") + meta("product:price:currency", "EUR"), std::nullopt, ""}));

struct DurationCase {
  const char* text;
  std::optional<uint64_t> secs;
};
class OgDuration : public testing::TestWithParam<DurationCase> {};
TEST_P(OgDuration, DigitsOrIso8601) {
  EXPECT_EQ(read(meta("og:video:duration", GetParam().text)).duration_s, GetParam().secs);
}
// "PT2M" is two minutes, so 120 seconds. The twenty-digit value exceeds the largest uint64_t,
// 18446744073709551615, and must give nothing rather than wrap round or saturate.
INSTANTIATE_TEST_SUITE_P(OpenGraph, OgDuration,
                         testing::Values(DurationCase{"90", 90}, DurationCase{"+90", 90}, DurationCase{"PT2M", 120},
                                         DurationCase{"-5", std::nullopt}, DurationCase{"+", std::nullopt},
                                         DurationCase{"99999999999999999999", std::nullopt}));

// Commas split each tag, and empty pieces vanish, so ",," adds nothing. "b" and "B" both stay
// because case is not folded.
TEST(OpenGraph, TagsAreSplitAndKeepRepeats) {
  auto g = read(meta("article:tag", "a, b") + meta("article:tag", "B") + meta("article:tag", ",,"));
  EXPECT_EQ(g.tags, (std::vector<std::string>{"a", "b", "B"}));
}

}  // namespace
