/*
 * Checks how JSON-LD script blocks in a page become a flat node list, how the node describing the
 * page is picked from it, and how single values are read. The block and main-entity tables build
 * real HTML through read_blocks, so the DOM parser, wrapper stripping and flattening run together.
 * The flatten, family, reader and normalise_url tests call those functions directly with values
 * made by hand. Tables drive most cases, so a new case is usually one more row.
 */
#include "vitrin/jsonld.h"

#include <gtest/gtest.h>

namespace {

using namespace vitrin::jsonld;
using vitrin::html::Dom;

// Gives each string its own script element, so one bad block can be tested beside good ones. The
// text goes in unescaped; a block holding a closing script tag would end its element early.
JsonLd read_blocks(std::vector<std::string> blocks) {
  std::string html;
  for (const auto& b : blocks) html += "<script type=\"application/ld+json\">" + b + "</script>";
  return read(Dom::parse(html));
}

// Reduces each node to its first type, with "-" for a node without types, so a row can state both
// node order and untyped nodes. Further types of a node are not compared here.
std::vector<std::string> first_types(const JsonLd& ld) {
  std::vector<std::string> out;
  for (const auto& n : ld.nodes) out.push_back(n.types.empty() ? "-" : n.types.front());
  return out;
}

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores. The last field counts whole blocks that failed to parse, not nodes.
struct BlockCase {
  const char* name;
  std::vector<std::string> blocks;
  std::vector<std::string> types;
  uint64_t unparseable;
};
class Blocks : public testing::TestWithParam<BlockCase> {};
TEST_P(Blocks, FlattenInDocumentOrder) {
  JsonLd ld = read_blocks(GetParam().blocks);
  EXPECT_EQ(first_types(ld), GetParam().types);
  EXPECT_EQ(ld.unparseable, GetParam().unparseable);
}
// Blocks that are blank once their wrappers are gone, and valid scalars, yield no nodes and are
// not counted as unparseable. An object holding only "@graph" adds no node of its own, but with
// "@context" beside it, it adds an untyped one, hence "-", "A", "B". Graph members precede the
// mainEntity even when that key is written first. mainEntity is followed for two levels, so A, B
// and C appear and D is dropped. Trailing text spoils its whole block, yet the next block is still
// read.
INSTANTIATE_TEST_SUITE_P(
    JsonLd, Blocks,
    testing::Values(
        BlockCase{"comment_then_cdata_on_new_line", {"<!--\n//<![CDATA[\n{\"@type\":\"A\"}\n//]]>\n-->"}, {}, 1},
        BlockCase{"cdata_directly", {"//<![CDATA[{\"@type\":\"A\"}//]]>"}, {"A"}, 0},
        BlockCase{"blank_and_wrappers_only", {"   ", "<!---->", "//<![CDATA[//]]>"}, {}, 0},
        BlockCase{"array_of_two", {R"([{"@type":"A"},{"@type":"B"}])"}, {"A", "B"}, 0},
        BlockCase{
            "graph_with_member", {R"({"@context":"x","@graph":[{"@type":"A"},{"@type":"B"}]})"}, {"-", "A", "B"}, 0},
        BlockCase{"graph_alone", {R"({"@graph":[{"@type":"A"}]})"}, {"A"}, 0},
        BlockCase{"main_entity_object",
                  {R"({"@type":"WebPage","mainEntity":{"@type":"Article"}})"},
                  {"WebPage", "Article"},
                  0},
        BlockCase{"main_entity_not_object",
                  {R"({"@type":"W","mainEntity":[{"@type":"A"}]})", R"({"@type":"X","mainEntity":"s"})"},
                  {"W", "X"},
                  0},
        BlockCase{"main_entity_two_levels_only",
                  {R"({"@type":"A","mainEntity":{"@type":"B","mainEntity":{"@type":"C","mainEntity":{"@type":"D"}}}})"},
                  {"A", "B", "C"},
                  0},
        BlockCase{"graph_before_main_entity",
                  {R"({"@type":"A","mainEntity":{"@type":"M"},"@graph":[{"@type":"G"}]})"},
                  {"A", "G", "M"},
                  0},
        BlockCase{
            "prefixes",
            {R"({"@type":["https://schema.org/NewsArticle","schema:Product"," ","http://schema.org/http://schema.org/X"]})"},
            {"NewsArticle"},
            0},
        BlockCase{"trailing_content", {R"({"@type":"A"} x)", R"({"@type":"B"})"}, {"B"}, 1},
        BlockCase{"scalars", {"42", "\"s\"", "null"}, {}, 0},
        BlockCase{"too_deep", {std::string(200, '[') + std::string(200, ']')}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Prefixes are stripped repeatedly, so "schema:schema:Z" ends as "Z". The blank string and the
// number 3 leave no entry, which takes five inputs down to three types.
TEST(JsonLd, TypesAreStrippedAndEmptyOnesDropped) {
  JsonLd ld = read_blocks({R"({"@type":["https://schema.org/NewsArticle","schema:Product"," ",3,"schema:schema:Z"]})"});
  ASSERT_EQ(ld.nodes.size(), 1u);
  EXPECT_EQ(ld.nodes[0].types, (std::vector<std::string>{"NewsArticle", "Product", "Z"}));
  EXPECT_FALSE(ld.nodes[0].props.contains("@graph"));
}

// Builds the value in memory because the block reader already rejects 200 nested arrays, as the
// too_deep row shows. A flatten that recursed once per level would need 100,000 stack frames here.
TEST(JsonLd, FlattenSurvivesAnyNesting) {
  Json v = Json::array();
  Json* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(Json::array());
    // The pointer stays valid because an array gets no second element once cur has moved inside
    // it, so its storage is not reallocated.
    cur = &(*cur)[0];
  }
  cur->push_back({{"@type", "Deep"}});
  std::vector<LdNode> out;
  flatten(std::move(v), out, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].types[0], "Deep");
}

// Family rank beats list order: "Product" comes first in the list, yet "NewsArticle" decides.
// Matching is case-sensitive, and an empty list has no family.
TEST(JsonLd, Family) {
  EXPECT_EQ(family({"Product", "NewsArticle"}), Family::Article);
  EXPECT_EQ(family({"VideoObject"}), Family::Media);
  EXPECT_EQ(family({"DiscussionForumPosting"}), Family::Post);
  EXPECT_EQ(family({"Car"}), Family::Product);
  EXPECT_EQ(family({"newsarticle"}), std::nullopt);
  EXPECT_EQ(family({}), std::nullopt);
}

// The string is the content of a single script block; several candidates go in as one JSON array.
struct MainCase {
  const char* name;
  std::string blocks;
  std::optional<std::string> main_name;  // the chosen node's "name"
};
class MainEntity : public testing::TestWithParam<MainCase> {};
// The page address has a capital in its host and a fragment, so a node's URL can match only after
// both sides are normalised.
TEST_P(MainEntity, Chooses) {
  JsonLd ld = read_blocks({GetParam().blocks});
  auto m = main_entity(ld, "https://Example.com/page#top");
  if (!GetParam().main_name) {
    EXPECT_FALSE(m.has_value());
    return;
  }
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->first->props.value("name", ""), *GetParam().main_name);
}
INSTANTIATE_TEST_SUITE_P(
    JsonLd, MainEntity,
    testing::Values(
        MainCase{
            "url_match_wins",
            R"([{"@type":"Article","name":"a"},{"@type":"Article","name":"b","url":"https://example.com/PAGE/#x"}])",
            "b"},
        MainCase{"family_order", R"([{"@type":"Product","name":"p"},{"@type":"Article","name":"a"}])", "a"},
        MainCase{"relative_url_never_matches",
                 R"([{"@type":"Product","name":"p","url":"/page"},{"@type":"Article","name":"a"}])", "a"},
        MainCase{
            "id_and_main_entity_of_page",
            R"([{"@type":"Article","name":"a"},{"@type":"Post","name":"x"},{"@type":"SocialMediaPosting","name":"s","mainEntityOfPage":{"@id":"https://example.com/page"}}])",
            "s"},
        MainCase{"structural_only", R"([{"@type":"WebSite"},{"@type":"BreadcrumbList"}])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds what five readers should return for the same JSON value, so a row shows where they differ.
struct ReaderCase {
  const char* json;
  std::optional<std::string> text, name, url;
  std::vector<std::string> urls, strings;
};
class Readers : public testing::TestWithParam<ReaderCase> {};
TEST_P(Readers, ReadValues) {
  Json v = Json::parse(GetParam().json);
  EXPECT_EQ(text(&v), GetParam().text) << GetParam().json;
  EXPECT_EQ(name_of(&v), GetParam().name) << GetParam().json;
  EXPECT_EQ(url_of(&v), GetParam().url) << GetParam().json;
  EXPECT_EQ(urls_of(&v), GetParam().urls) << GetParam().json;
  EXPECT_EQ(strings(&v), GetParam().strings) << GetParam().json;
}
// In an array, text skips the empty string and the object and takes the first usable scalar, while
// name_of accepts the object's name. Relative URLs are passed over, so "/rel" gives way to the
// absolute contentUrl. The strings reader takes names from objects in a list and skips numbers; a
// lone string gives it nothing.
INSTANTIATE_TEST_SUITE_P(
    JsonLd, Readers,
    testing::Values(ReaderCase{"[1, 2]", "1", std::nullopt, std::nullopt, {}, {}},
                    ReaderCase{"\"  a  b \"", "a b", "a b", std::nullopt, {}, {}},
                    ReaderCase{"\"https://x.com/i.png\"",
                               "https://x.com/i.png",
                               "https://x.com/i.png",
                               "https://x.com/i.png",
                               {"https://x.com/i.png"},
                               {}},
                    ReaderCase{R"({"name":"N","@id":"https://x.com/#n"})",
                               std::nullopt,
                               "N",
                               "https://x.com/#n",
                               {"https://x.com/#n"},
                               {}},
                    ReaderCase{R"({"url":"/rel","contentUrl":"https://c.com/v"})",
                               std::nullopt,
                               std::nullopt,
                               "https://c.com/v",
                               {"https://c.com/v"},
                               {}},
                    ReaderCase{R"(["", {"name":"A"}, "https://a.com/1", "b", 3, {"url":"https://a.com/2"}])",
                               "https://a.com/1",
                               "A",
                               "https://a.com/1",
                               {"https://a.com/1", "https://a.com/2"},
                               {"A", "https://a.com/1", "b"}},
                    ReaderCase{"1.5", "1.5", std::nullopt, std::nullopt, {}, {}},
                    ReaderCase{"true", std::nullopt, std::nullopt, std::nullopt, {}, {}}));

TEST(JsonLd, AbsentMembersReadAsNothing) {
  EXPECT_EQ(text(nullptr), std::nullopt);
  EXPECT_TRUE(urls_of(nullptr).empty());
  EXPECT_EQ(normalise_url(" https://E.com/a/b// #x"), "https://e.com/a/b");
  EXPECT_EQ(normalise_url("https://www.e.com/?Q=1"), "https://www.e.com/?q=1");
}

}  // namespace
