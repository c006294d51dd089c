/*
 * Checks the HTML layer on small inline pages: selectors, the meta index, document fields, the
 * depth limit, and the shortening of a page before it is parsed. The shortening tests compare
 * trees: gumbo parses the whole page, Dom::parse takes the same page, and dump() turns both trees
 * into text that must be equal. Two tests also go through the steps by hand, in the order they
 * depend on: remove_raw_bodies, parse_in on the shortened page, then restore_texts on that tree
 * with the same arena. The last tests show that a failed assertion under run_guarded ends just
 * that call.
 */
#include "vitrin/html.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <random>

#include "../src/depth_guard.h"
#include "../src/gumbo_parse.h"
#include "../src/raw_bodies.h"

namespace {

using vitrin::html::Dom;
namespace html = vitrin::html;

// An element without an id is listed as "?", so an unexpected match still shows up in the
// comparison instead of vanishing.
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
  // Static, so the page is parsed once and shared by all the cases; they only read it. The second
  // title sits inside an svg, to show that a plain name selector finds elements there too.
  static const Dom dom = Dom::parse(R"(
    <html><head><title id="t1">A</title></head><body>
    <div id="d1" class="x y" data-k="v"><p id="p1">one</p>
      <section id="s1"><p id="p2" rel="author me">two</p></section></div>
    <p id="p3" itemprop="author"><span id="n1" itemprop="name">N</span></p>
    <svg><title id="t2">icon</title></svg>
    </body></html>)");
  EXPECT_EQ(ids(dom, GetParam().selector), GetParam().ids) << GetParam().selector;
}
// Some cases turn on one detail. "div > p" leaves out p2, whose parent is the section. "~="
// compares whole words, so "auth" does not match rel="author me". "p, div" gives d1 first, because
// results follow the document and not the order of the alternatives. Attribute values are
// case-sensitive, so "V" does not match data-k="v". t1 fits both halves of "head > title, title"
// and is still listed once.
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

// The index keeps elements under the parser's tag numbers: a name and its
// number must go both ways, and elements of other names are found by name.
TEST(Html, TagNumbersAndNamesGoBothWays) {
  // GUMBO_TAG_UNKNOWN comes after the known tags, so the loop covers each tag that has a name of
  // its own.
  for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t) {
    std::string name = gumbo_normalized_tagname(static_cast<GumboTag>(t));
    EXPECT_EQ(gumbo_tag_enum(name.c_str()), t) << name;
    // Names must come back without capitals, since the selectors below are written in lower case.
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
  }
  // The page spells the names with capitals and the selectors do not. Custom-El has no number in
  // gumbo, so it can only be found by its name.
  Dom dom = Dom::parse("<Custom-El id=c1></custom-el><svg><foreignObject id=f1></foreignObject></svg><P id=p1>");
  EXPECT_EQ(ids(dom, "custom-el"), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids(dom, "foreignobject"), std::vector<std::string>{"f1"});
  EXPECT_EQ(ids(dom, "p"), std::vector<std::string>{"p1"});
}

TEST(Html, InvalidSelectorsDoNotCompile) {
  // Each entry breaks the syntax in its own way: an empty selector, an unclosed bracket, a
  // combinator with nothing after it, a missing attribute name, an empty alternative, a stray
  // character, and "~" without "=".
  for (const char* bad : {"", "[", "p >", "a[b", "a[=c]", ",", "p ! q", "a[b~c]"}) {
    // Declared inside the loop, so a message left by an earlier entry cannot satisfy the check for
    // this one.
    std::string error;
    EXPECT_FALSE(html::Selector::compile(bad, &error).has_value()) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(HtmlDeathTest, FixedSelectorThatDoesNotCompileStops) {
  // Unlike compile, sel has no way to report an error to its caller: it ends the process. The
  // second argument is a regular expression, so the bracket of "p[" is escaped.
  EXPECT_DEATH(html::sel("p["), "invalid selector \"p\\[\"");
}

TEST(Html, MetaIndex) {
  Dom dom = Dom::parse(R"(<meta property="og:title" content=" First  one ">
    <meta name="og:title" content="Second"><meta property="OG:TITLE" content="Caps">
    <meta property="x" content="   "><meta property=" both " name="both" content="B">
    <meta property="desc" name="d2" content="D">)");
  // Content is trimmed and inner runs of spaces become one, and the first of several tags wins.
  EXPECT_EQ(dom.meta("og:title"), "First one");
  // property and name feed the same index, in page order. The tag spelt OG:TITLE is not in the
  // list, because keys keep their case.
  EXPECT_EQ(dom.metas("og:title"), (std::vector<std::string>{"First one", "Second"}));
  EXPECT_EQ(dom.meta("og:Title"), std::nullopt);
  // Content that is blank after trimming counts as no value at all.
  EXPECT_EQ(dom.meta("x"), std::nullopt);
  // The key " both " is trimmed to "both", so this one tag is entered once for its property and
  // once for its name, and its content appears twice.
  EXPECT_EQ(dom.metas("both"), (std::vector<std::string>{"B", "B"}));
  EXPECT_EQ(dom.meta("d2"), "D");
  EXPECT_TRUE(dom.metas("nothing").empty());
}

// An empty optional means the page must yield no value for that field, which is not the same as an
// empty string.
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
// The first title wins and its whitespace is squeezed: " A \n b " gives "A b", while a blank title
// gives none. en_gb is normalised to en-GB, and "english" is refused. For the canonical link, a
// relative first link gives no value even though a full address follows it, and the scheme in
// capitals is not accepted either.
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
  // The text pieces are " x ", "y\n" and " z"; the comment between them adds nothing. Whitespace
  // is squeezed across element borders, which leaves "x y z".
  Dom dom = Dom::parse("<div id=a> x <b>y\n</b><!-- c --> z</div>");
  auto d = dom.first(html::sel("div"));
  ASSERT_TRUE(d);
  EXPECT_EQ(html::text_of(*d), "x y z");
}

TEST(Html, FragmentParsing) {
  // The trailing text lies outside the p element, so the result must come from everything under
  // the root and not from the first element alone.
  Dom dom = Dom::parse_fragment("<p>One</p> tail");
  EXPECT_EQ(html::text_of(dom.root()), "One tail");
}

struct DepthCase {
  std::string html;
  bool rewritten;
};
class DepthGuard : public testing::TestWithParam<DepthCase> {};
TEST_P(DepthGuard, LeavesOrdinaryPagesAlone) {
  // limit_depth returns a page only if it had to change something; an empty result means the
  // caller can go on with its own input.
  EXPECT_EQ(html::limit_depth(GetParam().html, 8).has_value(), GetParam().rewritten);
}
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// The limit is 8, so eight open divs pass and nine do not. Tags that do not nest must not add up:
// closed pairs, p and li that end the one before, void br, self-closed svg paths, and tags inside
// a script or comment. In the title case the three i tags are part of the quoted value, so the
// depth is 1 + 6 = 7; counting them would give 10. The slash in "<div/>" closes nothing in HTML,
// so nine of them do nest.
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
  // a and b use up the limit of 2, so c would be the third level and d the fourth. The end tags
  // left over match no open element here, and an HTML parser ignores them.
  auto out = html::limit_depth("<a><b><c>x<d>y</d></c></b></a>", 2);
  ASSERT_TRUE(out);
  // "<c>" and "<d>" go; their text and every end tag stay.
  EXPECT_EQ(*out, "<a><b>xy</d></c></b></a>");
}

// The whole tree as text: names, attributes, text pieces; a script's or
// style's text comes from `raw_text`, which completes a removed body.
std::string dump(const GumboNode* root) {
  std::string out;
  // An explicit stack takes the place of recursion, so a deeply nested tree cannot exhaust the
  // call stack. Children are pushed last to first, so they are popped in document order.
  std::vector<std::pair<const GumboNode*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    // The indent is the depth, so the same nodes under different parents give different text.
    out += std::string(static_cast<size_t>(depth), ' ');
    // Text, whitespace, CDATA and comment nodes keep their content in v.text. The type number is
    // printed with it, so that a comment and a text with the same words differ. The document node
    // prints nothing.
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) {
      if (n->type != GUMBO_NODE_DOCUMENT) out += std::to_string(n->type) + "'" + n->v.text.text + "'\n";
    } else {
      // The namespace is part of the line because an svg title and an HTML title share a name.
      // Source positions are left out: a shortened page has other offsets.
      out += "<" + html::tag_name(n) + " ns" + std::to_string(n->v.element.tag_namespace);
      const GumboVector& attrs = n->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += std::string(" ") + a->name + "=" + a->value;
      }
      out += ">\n";
      if (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE) {
        out += "text'" + html::raw_text(n) + "'\n";
        // The children are skipped because a removed body leaves no text child to walk; raw_text
        // has already given the text.
        continue;
      }
    }
    // v is a union, so which vector may be read depends on the type; the test below keeps
    // text-like nodes away from it.
    const GumboVector& kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    if (n->type != GUMBO_NODE_TEXT && n->type != GUMBO_NODE_WHITESPACE && n->type != GUMBO_NODE_COMMENT &&
        n->type != GUMBO_NODE_CDATA)
      for (unsigned i = kids.length; i > 0; --i)
        stack.push_back({static_cast<const GumboNode*>(kids.data[i - 1]), depth + 1});
  }
  return out;
}

// removes tells whether remove_raw_bodies must return a shortened page. The tree must equal the
// plain one in either case.
struct BodiesCase {
  std::string html;
  bool removes;
};
class RawBodies : public testing::TestWithParam<BodiesCase> {};
TEST_P(RawBodies, ParseAsTheWholePage) {
  const std::string& page = GetParam().html;
  EXPECT_EQ(html::remove_raw_bodies(page).has_value(), GetParam().removes) << page;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // as the deriver parses (gumbo's tree differs slightly without it)
  GumboOutput* whole = gumbo_parse_with_options(&options, page.data(), page.size());
  Dom dom = Dom::parse(page);
  // The parent of the root is the document node, so comments outside the html element are compared
  // as well.
  EXPECT_EQ(dump(dom.root()->parent), dump(whole->document)) << page;
  EXPECT_EQ(html::text_of(dom.root()), html::text_of(whole->root)) << page;
  // The checks above are EXPECT and not ASSERT, so a mismatch still reaches this call and the tree
  // is freed.
  gumbo_destroy_output(&options, whole);
}
// The length 51 keeps the NUL byte, which would otherwise end the string early. "</scripts>" is
// not an end tag, so that body runs on to the real one. In a=b="c> the value is unquoted, so the
// tag ends at the ">" and the script after it is a real one. Script tags inside a quoted
// attribute, a comment, a textarea or a title are plain text. A false entry is a page left whole,
// such as one with an ld+json body, an unclosed script, or a script inside select or frameset.
INSTANTIATE_TEST_SUITE_P(
    Html, RawBodies,
    testing::Values(BodiesCase{"<head><script>var a = '<b>';</script><style>p{}</style></head><p>x", true},
                    BodiesCase{"<p>in <script>if (a<b) x();</script> text<style>i{}</style></p>", true},
                    BodiesCase{std::string("<li>a<SCRIPT type=text/javascript>b\r\nc\0d</SCRIPT >e", 51), true},
                    BodiesCase{"<script type=\"application/ld+json\">{\"@type\":\"Thing\"}</script>", false},
                    BodiesCase{"<script>a</scripts>b</script><p>c", true},
                    BodiesCase{"<script><!--<script>x</script>y</script>--></script><p>z", false},
                    BodiesCase{"<!-- <script>x</script> --><script>y</script>", true},
                    BodiesCase{"<!--><script>x</script>", false},
                    BodiesCase{"<div title='</script>' data-x=\"<script>\">q</div><script>w</script>", true},
                    BodiesCase{"<div a=b=\"c>\"<script>e</script>", true},
                    BodiesCase{"<textarea><script>x</script></textarea><title><style>y</style></title>", false},
                    BodiesCase{"<svg><style>a<g>c</g></style><script>d</script></svg><script>e</script>", true},
                    BodiesCase{"<svg><style>a<b>c</b></style></svg><script>e</script>", false},
                    BodiesCase{"<svg><foreignObject><script>a</script></foreignObject></svg><script>b</script>", false},
                    BodiesCase{"<math><mi><style>a</style></mi></math><script>b</script>", false},
                    BodiesCase{"<svg><p>break</p><script>a</script></svg>", false},
                    BodiesCase{"<select><style>a<b>c</b></style></select><script>x</script>", false},
                    BodiesCase{"<frameset><script>a</script></frameset>", false},
                    BodiesCase{"<script>unclosed <p>", false},
                    BodiesCase{"<table><script>x</script><tr><td><style>y</style>z</table>", true},
                    BodiesCase{"<noscript><script>a</script><b>c</b></noscript>", true},
                    BodiesCase{"<script>   </script><p>\xe2\x82</script><script>\xe2</script>", true},
                    BodiesCase{"<script>a</script\n><style>b</style/><p>c</p>", true}));

// Pages stitched from the pieces the scan reacts to, with a fixed seed.
TEST(Html, RawBodiesParseAsTheWholePageForStitchedPages) {
  static const std::vector<std::string> kPieces = {"<script>",  "</script>",  "<script type=ld+json>",
                                                   "<style>",   "</style>",   "<!--",
                                                   "-->",       "--!>",       "<svg>",
                                                   "</svg>",    "<math>",     "</math>",
                                                   "<mi>",      "<g>",        "</g>",
                                                   "<path/>",   "<p>",        "</p>",
                                                   "<b>",       "<li>",       "<title>",
                                                   "</title>",  "<textarea>", "</textarea>",
                                                   "<select>",  "<table>",    "<noscript>",
                                                   "<![CDATA[", "]]>",        "<!",
                                                   "<?",        "</",         "<",
                                                   ">",         "/",          "=",
                                                   "'",         "\"",         " ",
                                                   "\r",        "a",          "x",
                                                   "&amp;",     "\xe2\x82",   "<div id=",
                                                   "</div>"};
  // The standard fixes the numbers mt19937 gives for a seed, and the plain "%" below keeps to
  // them; a library distribution could pick other pieces on another platform. A page that fails
  // therefore fails again on the next run.
  std::mt19937 rng(20240507);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // as the deriver parses (gumbo's tree differs slightly without it)
  for (int round = 0; round < 4000; ++round) {
    std::string page;
    // From 1 to 24 pieces, so no page is empty.
    size_t pieces = 1 + rng() % 24;
    for (size_t k = 0; k < pieces; ++k) page += kPieces[rng() % kPieces.size()];
    GumboOutput* whole = gumbo_parse_with_options(&options, page.data(), page.size());
    Dom dom = Dom::parse(page);
    // ASSERT stops at the first page that differs and prints it, instead of going on through
    // thousands of rounds.
    ASSERT_EQ(dump(dom.root()->parent), dump(whole->document)) << page;
    gumbo_destroy_output(&options, whole);
  }
}

// Pages stitched from text runs and the pieces that change how the parser
// treats text (modes, whitespace, references, line ends, bad UTF-8). Each
// page is parsed with its runs marked and put back, and must give the plain
// tree; when a run cannot go back the deriver parses the page again, which
// must stay the exception.
TEST(Html, MarkedTextRunsParseAsTheWholePage) {
  // The string built with a length of 3 keeps its NUL byte. "\xe2\x82" is a character cut short,
  // and "&notit;" is read as the old reference "&not" followed by "it;". Tags such as table,
  // colgroup and frameset are here because text inside them may be moved or dropped.
  static const std::vector<std::string> kPieces = {"Some words here",
                                                   "  spaced  text\n ",
                                                   "\r\n",
                                                   "\r",
                                                   "x",
                                                   " ",
                                                   "\n\t",
                                                   "&amp;",
                                                   "&#65;",
                                                   "&notit; more",
                                                   "&",
                                                   "&#1;",
                                                   "\\x01 \\x7f ctl",
                                                   "\\xc2\\x9f\\xef\\xbf\\xbf nonchar",
                                                   std::string("a\0b", 3),
                                                   "\xe2\x82",
                                                   "\xff",
                                                   "caf\xc3\xa9 cr\xc3\xa8me",
                                                   "\xef\xbb\xbf",
                                                   "<p>",
                                                   "</p>",
                                                   "<pre>",
                                                   "</pre>",
                                                   "<textarea>",
                                                   "</textarea>",
                                                   "<title>",
                                                   "</title>",
                                                   "<table>",
                                                   "<tr>",
                                                   "<td>",
                                                   "</table>",
                                                   "<col>",
                                                   "<colgroup>",
                                                   "<template>",
                                                   "</template>",
                                                   "<frameset>",
                                                   "<select>",
                                                   "<svg>",
                                                   "</svg>",
                                                   "<math>",
                                                   "<mi>",
                                                   "<b>",
                                                   "</b>",
                                                   "<i>",
                                                   "<html>",
                                                   "<head>",
                                                   "</head>",
                                                   "<body>",
                                                   "</body>",
                                                   "</html>",
                                                   "<!-- c -->",
                                                   "<script>s</script>",
                                                   "<style>t</style>",
                                                   "<",
                                                   "<3",
                                                   "</ x>",
                                                   "<br/>",
                                                   "<li>",
                                                   "<noscript>",
                                                   "<plaintext>",
                                                   "<!doctype html>"};
  std::mt19937 rng(20240508);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  // marked counts the pages that had text runs to put back, restored those where that worked;
  // their ratio is checked at the end.
  int marked = 0, restored = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string page;
    size_t pieces = 1 + rng() % 20;
    for (size_t k = 0; k < pieces; ++k) page += kPieces[rng() % kPieces.size()];
    html::Arena plain_arena;  // gumbo's own destroy leaks a few strings on some of these pages
    GumboOutput* whole = html::parse_in(plain_arena, options, page);
    ASSERT_TRUE(whole) << page;
    // Kept as text, so both later comparisons can use it without walking the tree again.
    const std::string plain = dump(whole->document);
    Dom dom = Dom::parse(page);
    ASSERT_EQ(dump(dom.root()->parent), plain) << page;
    auto lean = html::remove_raw_bodies(page);
    // A page without runs says nothing about restoring, so it does not count towards the ratio.
    if (!lean || lean->texts.runs.empty()) continue;
    ++marked;
    html::Arena arena;
    // gumbo nodes point into the text they were parsed from, so lean must live as long as this
    // tree does.
    GumboOutput* shrunk = html::parse_in(arena, options, lean->html);
    ASSERT_TRUE(shrunk) << page;
    // A false result is no failure here, since Dom::parse has already given the right tree for
    // this page above. The half-way tree is dropped and the page counts only as marked.
    if (!html::restore_texts(shrunk->document, lean->texts, arena)) continue;
    ++restored;
    // Script and style bodies stay out of this tree; compare the rest.
    if (lean->removed.empty()) {
      ASSERT_EQ(dump(shrunk->document), plain) << page;
    }
  }
  // Without these two bounds the test could pass while every round left through a continue. With
  // 1001 marked pages, 1001 * 3 / 4 is 750 in whole numbers, so at least 751 must be restored.
  EXPECT_GT(marked, 1000);
  EXPECT_GT(restored, marked * 3 / 4);
}

// Past 8192 runs an index takes two digits.
TEST(Html, ManyTextRunsComeBack) {
  std::string page;
  // Each paragraph holds one run. The line break between two paragraphs is too short to be marked,
  // so the count is exactly 9000, well past the 8192 where indexes grow.
  for (int i = 0; i < 9000; ++i) page += "<p>paragraph " + std::to_string(i) + " words</p>\n";
  auto lean = html::remove_raw_bodies(page);
  ASSERT_TRUE(lean);
  EXPECT_EQ(lean->texts.runs.size(), 9000u);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  html::Arena arena, plain_arena;
  GumboOutput* shrunk = html::parse_in(arena, options, lean->html);
  ASSERT_TRUE(shrunk);
  // This must come before the dump, since until then the tree holds marks in place of the
  // paragraphs' words.
  ASSERT_TRUE(html::restore_texts(shrunk->document, lean->texts, arena));
  GumboOutput* whole = html::parse_in(plain_arena, options, page);
  EXPECT_EQ(dump(shrunk->document), dump(whole->document));
}

// runs is the number of text pieces that must be replaced by marks in the whole page.
struct RunsCase {
  std::string html;
  size_t runs;
};
class TextRuns : public testing::TestWithParam<RunsCase> {};
TEST_P(TextRuns, AreMarkedWhereTheParserCopiesThem) {
  const std::string& page = GetParam().html;
  auto lean = html::remove_raw_bodies(page);
  // No shortened page at all counts as zero runs.
  EXPECT_EQ(lean ? lean->texts.runs.size() : 0, GetParam().runs) << page;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* whole = gumbo_parse_with_options(&options, page.data(), page.size());
  Dom dom = Dom::parse(page);
  EXPECT_EQ(dump(dom.root()->parent), dump(whole->document)) << page;
  gumbo_destroy_output(&options, whole);
}
// A reference splits a run: "Fish and chips", "peas, twice" and "daily and nightly" make 3, while
// a line end inside a run does not split it. Broken UTF-8 splits as well, so the last but one case
// also gives 3. If U+10FFFD is in the page, as bytes or as a numeric reference, nothing is marked,
// although " in the page" is as long as "a longer run", which is. Text in a title or textarea is
// not marked. The template case counts both texts, including the one the parser drops.
INSTANTIATE_TEST_SUITE_P(
    Html, TextRuns,
    testing::Values(RunsCase{"<p>The council debated the plan</p>\n<p>  and voted.\r\nThen left.</p>", 2},
                    RunsCase{"<p>Fish and chips &amp; peas, twice&nbsp;daily and nightly</p>", 3},
                    RunsCase{"<p>a longer run</p><p>abc</p>", 1},  // a run no longer than its mark stays
                    RunsCase{"<title>Not data state</title><textarea>nor this one</textarea>", 0},
                    RunsCase{"<p>a \xf4\x8f\xbf\xbd in the page</p>", 0},
                    RunsCase{"<p>&#x10fffd; in the page, spelt out</p>", 0},
                    RunsCase{"<p>controls \x01 and \x7f or \xc2\x85 and \xef\xbf\xbe go as they are</p>", 4},
                    RunsCase{"<table>loose text in a table<tr><td>cell text here</td></tr></table>", 2},
                    RunsCase{"<frameset>ignored words<frame></frameset>", 0},
                    RunsCase{"<template><col>ignored words</template><p>kept words here</p>", 2},
                    RunsCase{"\xef\xbb\xbfStarts with a mark", 1},
                    RunsCase{"<p>caf\xc3\xa9 \xe2\x82 broken and \xff more words</p>", 3},
                    RunsCase{"<svg><text>inside svg text</text></svg><p>after it</p>", 2}));

}  // namespace

// A failed assertion inside the guard ends only the guarded call; outside
// it the program still stops as the C library would.
TEST(ParserGuard, AnAssertionInsideTheGuardEndsOnlyTheCall) {
  int reached = 0;
  // The lambda captures nothing, so that it can be passed as a plain function; its state comes in
  // through the pointer. __assert_fail is what the C library's assert calls when its condition is
  // false.
  auto failing = [](void* r) {
    ++*static_cast<int*>(r);
    __assert_fail("tree is consistent", "parser.c", 42, "insert_node");
    ++*static_cast<int*>(r);
  };
  EXPECT_FALSE(html::run_guarded(failing, &reached));
  // 1 and not 2: the line after the failed assertion was never reached.
  EXPECT_EQ(reached, 1);
  // Nested guards: the inner failure returns to the inner call only.
  struct Ctx {
    // Starts as true, so the check at the end passes only if the inner guard really returned
    // false.
    bool inner_ok = true;
  } ctx;
  auto outer = [](void* c) {
    static_cast<Ctx*>(c)->inner_ok = html::run_guarded([](void*) { __assert_fail("x", "f.c", 1, "g"); }, nullptr);
  };
  // The outer call carries on after the inner failure and ends normally, so it reports success.
  EXPECT_TRUE(html::run_guarded(outer, &ctx));
  EXPECT_FALSE(ctx.inner_ok);
  // After earlier failures a new guard must start afresh and report success.
  EXPECT_TRUE(html::run_guarded([](void*) {}, nullptr));
}

TEST(ParserGuardDeathTest, AnAssertionOutsideTheGuardAborts) {
  // The statement runs in a child process, so the abort does not end the test program. The
  // expected text is the C library's own message: file, line, function, then the expression.
  EXPECT_DEATH(__assert_fail("ready", "main.c", 7, "start"), "main.c:7: start: Assertion `ready' failed.");
}
