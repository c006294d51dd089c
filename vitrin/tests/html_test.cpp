#include "vitrin/html.h"

#include <gtest/gtest.h>

#include "../src/depth_guard.h"

namespace {

using vitrin::html::Dom;
namespace html = vitrin::html;

std::vector<std::string> ids(const Dom& dom, const char* selector) {
  std::vector<std::string> out;
  for (auto e : dom.select(selector)) out.emplace_back(html::attr(e, "id").value_or("?"));
  return out;
}

struct SelCase {
  const char* selector;
  std::vector<std::string> ids;
};
class Select : public testing::TestWithParam<SelCase> {};
TEST_P(Select, MatchesInDocumentOrder) {
  static const Dom dom = Dom::parse(R"(
    <html><head><title id="t1">A</title></head><body>
    <div id="d1" class="x y" data-k="v"><p id="p1">one</p>
      <section id="s1"><p id="p2" rel="author me">two</p></section></div>
    <p id="p3" itemprop="author"><span id="n1" itemprop="name">N</span></p>
    <svg><title id="t2">icon</title></svg>
    </body></html>)");
  EXPECT_EQ(ids(dom, GetParam().selector), GetParam().ids) << GetParam().selector;
}
INSTANTIATE_TEST_SUITE_P(Html, Select,
                         testing::Values(SelCase{"p", {"p1", "p2", "p3"}}, SelCase{"div p", {"p1", "p2"}},
                                         SelCase{"div > p", {"p1"}}, SelCase{"[rel~=\"author\"]", {"p2"}},
                                         SelCase{"[rel~=\"auth\"]", {}},
                                         SelCase{"[itemprop=\"author\"] [itemprop=\"name\"]", {"n1"}},
                                         SelCase{"head > title, title", {"t1", "t2"}},  // each element once
                                         SelCase{"p, div", {"d1", "p1", "p2", "p3"}}, SelCase{"div[data-k=v]", {"d1"}},
                                         SelCase{"div[data-k=\"V\"]", {}}, SelCase{"*[id=s1]", {"s1"}},
                                         SelCase{"[class]", {"d1"}}, SelCase{"body > div > section > p", {"p2"}},
                                         SelCase{"nosuch", {}}));

TEST(Html, InvalidSelectorsDoNotCompile) {
  for (const char* bad : {"", "[", "p >", "a[b", "a[=c]", ",", "p ! q", "a[b~c]"}) {
    std::string error;
    EXPECT_FALSE(html::Selector::compile(bad, &error).has_value()) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(HtmlDeathTest, FixedSelectorThatDoesNotCompileStops) {
  EXPECT_DEATH(html::sel("p["), "invalid selector \"p\\[\"");
}

TEST(Html, MetaIndex) {
  Dom dom = Dom::parse(R"(<meta property="og:title" content=" First  one ">
    <meta name="og:title" content="Second"><meta property="OG:TITLE" content="Caps">
    <meta property="x" content="   "><meta property=" both " name="both" content="B">
    <meta property="desc" name="d2" content="D">)");
  EXPECT_EQ(dom.meta("og:title"), "First one");
  EXPECT_EQ(dom.metas("og:title"), (std::vector<std::string>{"First one", "Second"}));
  EXPECT_EQ(dom.meta("og:Title"), std::nullopt);
  EXPECT_EQ(dom.meta("x"), std::nullopt);
  EXPECT_EQ(dom.metas("both"), (std::vector<std::string>{"B", "B"}));
  EXPECT_EQ(dom.meta("d2"), "D");
  EXPECT_TRUE(dom.metas("nothing").empty());
}

struct DocCase {
  const char* html;
  std::optional<std::string> title, canonical, lang;
};
class Document : public testing::TestWithParam<DocCase> {};
TEST_P(Document, TitleCanonicalLang) {
  Dom dom = Dom::parse(GetParam().html);
  EXPECT_EQ(dom.title(), GetParam().title);
  EXPECT_EQ(dom.canonical(), GetParam().canonical);
  EXPECT_EQ(dom.lang(), GetParam().lang);
}
INSTANTIATE_TEST_SUITE_P(
    Html, Document,
    testing::Values(
        DocCase{"<html lang=\"en_gb\"><title> A \n b </title><title>Second</title>", "A b", std::nullopt, "en-GB"},
        DocCase{"<html lang=\"\"><title>   </title>", std::nullopt, std::nullopt, std::nullopt},
        DocCase{"<link rel=\"canonical\" href=\" https://e.com/a \">", std::nullopt, "https://e.com/a", std::nullopt},
        DocCase{"<link rel=\"canonical\" href=\"/rel\"><link rel=\"canonical\" href=\"https://e.com/b\">", std::nullopt,
                std::nullopt, std::nullopt},
        DocCase{"<link rel=\"canonical\" href=\"HTTPS://e.com/a\">", std::nullopt, std::nullopt, std::nullopt},
        DocCase{"<html lang=\"english\">", std::nullopt, std::nullopt, std::nullopt}));

TEST(Html, TextOfSquashesEveryDescendantText) {
  Dom dom = Dom::parse("<div id=a> x <b>y\n</b><!-- c --> z</div>");
  auto d = dom.first(html::sel("div"));
  ASSERT_TRUE(d);
  EXPECT_EQ(html::text_of(*d), "x y z");
}

TEST(Html, FragmentParsing) {
  Dom dom = Dom::parse_fragment("<p>One</p> tail");
  EXPECT_EQ(html::text_of(dom.root()), "One tail");
}

struct DepthCase {
  std::string html;
  bool rewritten;
};
class DepthGuard : public testing::TestWithParam<DepthCase> {};
TEST_P(DepthGuard, LeavesOrdinaryPagesAlone) {
  EXPECT_EQ(html::limit_depth(GetParam().html, 8).has_value(), GetParam().rewritten);
}
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
INSTANTIATE_TEST_SUITE_P(
    Html, DepthGuard,
    testing::Values(DepthCase{repeat("<div>", 8), false}, DepthCase{repeat("<div>", 9), true},
                    DepthCase{repeat("<div></div>", 100), false}, DepthCase{repeat("<p>x", 100), false},
                    DepthCase{repeat("<li>x", 100), false}, DepthCase{repeat("<br>", 100), false},
                    DepthCase{"<svg>" + repeat("<path/>", 100) + "</svg>", false},
                    DepthCase{"<script>" + repeat("<div>", 100) + "</script>", false},
                    DepthCase{"<!--" + repeat("<div>", 100) + "-->", false},
                    DepthCase{"<div title=\">" + repeat("<i>", 3) + "\">" + repeat("<b>", 6), false},
                    DepthCase{repeat("<div/>", 9), true}));

TEST(Html, DepthGuardDropsOnlyTheTagsPastTheLimit) {
  auto out = html::limit_depth("<a><b><c>x<d>y</d></c></b></a>", 2);
  ASSERT_TRUE(out);
  // "<c>" and "<d>" go; their text and every end tag stay.
  EXPECT_EQ(*out, "<a><b>xy</d></c></b></a>");
}

}  // namespace
