/*
 * Parses short HTML fragments and checks the shape read from them: the element elected as main
 * content, the body text written from it, and the title, date, author and presence flags. Nearly
 * everything goes through one read helper, so parser and reader are exercised together. The table
 * cases wrap their markup in a single article, so a failure there concerns the body and not the
 * election.
 */
#include "vitrin/structure.h"

#include <gtest/gtest.h>

namespace {

using vitrin::html::Dom;
using vitrin::structure::Shape;
namespace structure = vitrin::structure;

Shape read(const std::string& html) {
  return structure::read(Dom::parse(html));
}
// The length counts only the x characters, not the tags, so it can be compared directly with the
// chars field.
std::string para(size_t chars) {
  return "<p>" + std::string(chars, 'x') + "</p>";
}

TEST(Structure, ElectsTheArticleWithMostParagraphText) {
  auto s = read("<article id=a>" + para(800) + "</article><article>" + para(1200) + "</article>");
  EXPECT_EQ(s.element, "article");
  EXPECT_EQ(s.chars, 1200u);
  // Both articles hold 10 characters, and the earlier one must win; a comparison that accepts
  // equal lengths would return Second.
  auto tie =
      read("<article><h1>First</h1>" + para(10) + "</article><article><h1>Second</h1>" + para(10) + "</article>");
  EXPECT_EQ(tie.title, "First");
}

TEST(Structure, FallsBackToMainWhenNoArticleHasParagraphs) {
  auto s = read("<article><div>only divs</div></article><main><h1>M</h1><p>one</p></main>");
  EXPECT_EQ(s.element, "main");
  EXPECT_EQ(s.body, "one");
  EXPECT_TRUE(s.has_article);
  EXPECT_TRUE(s.has_main);
}

struct BodyCase {
  // Becomes the suffix of the test name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  std::string inner;
  std::string body;
  // Counts paragraphs outside quotes: quote_not_counted has three p elements but expects 1.
  uint64_t paragraphs;
};
class Walk : public testing::TestWithParam<BodyCase> {};
TEST_P(Walk, WritesTheMarkdownLikeBody) {
  auto s = read("<article>" + GetParam().inner + "</article>");
  EXPECT_EQ(s.body.value_or("<none>"), GetParam().body);
  EXPECT_EQ(s.paragraphs, GetParam().paragraphs);
}
INSTANTIATE_TEST_SUITE_P(
    Structure, Walk,
    testing::Values(
        BodyCase{"bare_text_dropped", "loose text<p>kept</p>", "kept", 1},
        BodyCase{"list_then_paragraph", "<ul><li>a</li><li>b</li></ul><p>c</p>", "- a\n- b\n\nc", 1},
        BodyCase{"headings", "<h1>T</h1><h3> Sub </h3><p>x</p>", "### Sub\n\nx", 1},
        BodyCase{"skipped_elements",
                 "<nav><p>n</p></nav><header><p>h</p></header><p hidden>x</p><div aria-hidden=\"true\"><p>y</p></div>"
                 "<div role=\"navigation\"><p>z</p></div><p>keep</p>",
                 "keep", 1},
        BodyCase{"not_skipped", "<div aria-hidden=\"TRUE\"><p>a</p></div><div role=\"navigation main\"><p>b</p></div>",
                 "a\n\nb", 2},
        BodyCase{"pre_keeps_indentation", "<p>x</p><pre>\n  line1\n    line2\n</pre>",
                 "x\n\n```\n  line1\n    line2\n```", 1},
        BodyCase{"quote_not_counted", "<blockquote><p>q1</p>\n<p>q2</p></blockquote><p>x</p><hr>",
                 "> q1 q2\n\nx\n\n---", 1},
        BodyCase{"nested_divs", "<div><div><section><p>deep</p></section></div></div>", "deep", 1},
        BodyCase{"no_paragraph", "<div>text</div>", "<none>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The article's h1 beats the earlier Doc, even from inside a header, which the body walk skips.
// The rel value matches on one word among several.
TEST(Structure, TitleDateAndByline) {
  auto s = read(
      "<h1>Doc</h1><article><header><h1>Art</h1></header><time datetime=\" 2024-01-02 \">x</time>"
      "<a rel=\"author nofollow\">  Ann </a><p>t</p></article>");
  EXPECT_EQ(s.title, "Art");
  EXPECT_EQ(s.published, "2024-01-02");
  EXPECT_EQ(s.author, "Ann");
  EXPECT_TRUE(s.has_h1);
  EXPECT_TRUE(s.has_time);
}

TEST(Structure, DocumentFallbacks) {
  // An empty first h1 leaves the title absent; the byline falls to the meta author.
  auto s = read(
      "<meta name=\"author\" content=\"Meta Author\"><meta itemprop=\"datePublished\" content=\"2024-05-06\">"
      "<h1> </h1><h1>Second</h1><article><a rel=\"author\"> </a><span itemprop=\"author\">X</span><p>t</p></article>");
  EXPECT_EQ(s.title, std::nullopt);
  EXPECT_EQ(s.author, "Meta Author");
  EXPECT_EQ(s.published, "2024-05-06");
}

TEST(Structure, ItempropAuthorName) {
  auto s = read("<article><div itemprop=\"author\"><span itemprop=\"name\">Bo</span> extra</div><p>t</p></article>");
  EXPECT_EQ(s.author, "Bo");
}

// The divs are left open, so the paragraph lies beneath all 400.
TEST(Structure, DeepNestingIsWalkedWithoutRecursion) {
  std::string html = "<article>";
  for (int i = 0; i < 400; ++i) html += "<div>";
  html += "<p>bottom</p></article>";
  auto s = read(html);
  EXPECT_EQ(s.body, "bottom");
}

}  // namespace
