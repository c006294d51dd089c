/*
 * Checks the decoding of source maps, from JSON text to lookups by generated line and column.
 * decode() returns either a map or an error message, and resolves source names against an optional
 * base URL. A lookup gives a source index and line, and the index then leads to the name through
 * source_name() and to the text through content_line(). Maps made of sections are merged into one
 * map with shared numbering.
 */
#include "devtools/sourcemaps/decoder.h"

#include <gtest/gtest.h>

using namespace devtools::sourcemaps;

namespace {

// The arguments are pasted in as they are, so mappings must not hold quotes or backslashes, and
// sources must be valid JSON.
std::string plain(std::string_view mappings, std::string_view sources = R"(["a.js"])") {
  return std::string(R"({"version":3,"sources":)") + std::string(sources) + R"(,"mappings":")" + std::string(mappings) +
         "\"}";
}

TEST(DecodedMap, RefusesBadDocuments) {
  // In the Base64 digits of a mapping, the lowest bit of a value is its sign: C is +1 and D is -1.
  // So "D" gives column -1, and "ACAA" asks for source 1 when there is one source, numbered 0. The
  // digit g carries no value but announces another digit, so "g" alone ends early. In "ggggggE",
  // the E adds 4 << 30, which after dropping the sign bit is 2^31.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not a source map: not JSON"},
      {"[1]", "not a source map: the document is not an object"},
      {R"({"sources":[]})", "not a source map: no \"mappings\" text"},
      {R"({"sources":{},"mappings":""})", "not a source map: \"sources\" is not a list"},
      {plain("AAAA!"), "invalid mappings: a character outside Base64"},
      {plain("g"), "invalid mappings: a value ends early"},
      // 2^31 does not fit; eight digits never do.
      {plain("ggggggE"), "invalid mappings: a value does not fit 32 bits"},
      {plain("gggggggA"), "invalid mappings: a value does not fit 32 bits"},
      {plain("AA"), "invalid mappings: a segment has two or three fields"},
      {plain("AAA"), "invalid mappings: a segment has two or three fields"},
      {plain("AAAAAA"), "invalid mappings: a segment has more than five fields"},
      {plain("D"), "invalid mappings: a negative generated column"},
      {plain("ADAA"), "invalid mappings: a negative source position"},
      {plain("AAAD"), "invalid mappings: a negative source position"},
      {plain("AAAAD"), "invalid mappings: a negative name index"},
      {plain("ACAA"), "source index out of range"},
      {plain("AAAA", "[]"), "source index out of range"},
      {R"({"sections":[{"offset":{"line":2,"column":0},"map":{"sources":[],"mappings":""}},
                       {"offset":{"line":1,"column":0},"map":{"sources":[],"mappings":""}}]})",
       "sections out of order"},
      {R"({"sections":[{"offset":{"line":0,"column":0},"url":"a.map"}]})", "sections with a url are not supported"},
      {R"({"sections":[{"offset":{"line":-1,"column":0},"map":{}}]})",
       "not a source map: a section offset is not a pair of counts"},
      {R"({"sections":[{"map":{}}]})", "not a source map: a section has no offset"},
      {R"({"sections":[{"offset":{"line":0,"column":0}}]})", "not a source map: a section has no map"},
      {R"({"sections":{}})", "not a source map: \"sections\" is not a list"},
  };
  for (const auto& c : cases) {
    auto got = DecodedMap::decode(c.text);
    // The error may be read only when decoding failed, so a success has to end the test first.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(DecodedMap, LookupRule) {
  // Line 0: columns 2, 5, 5 (two segments at one column), 9 without source.
  // Line 1 arrives unsorted: columns 6 then 3.
  auto map = DecodedMap::decode(plain("EAAA,GACA,AACA,I;MAAA,HACA")).value();
  struct Case {
    uint32_t line, col;
    std::optional<uint32_t> src_line;
  } cases[] = {
      {0, 0, std::nullopt},
      {0, 1, std::nullopt},
      {0, 2, 0},
      {0, 4, 0},
      {0, 5, 1},  // exact hit: the first of equal columns
      {0, 7, 2},  // between: the last of them
      {0, 9, std::nullopt},
      {0, 50, std::nullopt},
      {1, 2, std::nullopt},
      {1, 3, 3},
      {1, 6, 2},
      {1, 9, 2},
      {2, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = map.lookup(c.line, c.col);
    EXPECT_EQ(m ? std::optional<uint32_t>(m->line) : std::nullopt, c.src_line) << c.line << ":" << c.col;
  }
  EXPECT_EQ(map.generated_lines(), 2u);
}

// The root is joined to the source first, and the result is resolved against the URL of the map,
// so "src" lands under /dist/. A root with its own scheme ignores the base, and without a base the
// joined name stays relative.
TEST(DecodedMap, SourceNames) {
  struct Case {
    const char* root;
    const char* source;
    const char* base;
    const char* want;
  } cases[] = {
      {"", "../src/a.ts", "http://127.0.0.1:5173/dist/app.js.map", "http://127.0.0.1:5173/src/a.ts"},
      {"src", "a.ts", "http://127.0.0.1:5173/dist/app.js.map", "http://127.0.0.1:5173/dist/src/a.ts"},
      {"/abs/", "a.ts", "http://127.0.0.1:5173/dist/app.js.map", "http://127.0.0.1:5173/abs/a.ts"},
      {"webpack:///", "./a.ts", "http://127.0.0.1:5173/dist/app.js.map", "webpack:///a.ts"},
      {"", "../src/a.ts", "", "../src/a.ts"},
      {"src", "a.ts", "", "src/a.ts"},
  };
  for (const auto& c : cases) {
    std::string text =
        std::string(R"({"sourceRoot":")") + c.root + R"(","sources":[")" + c.source + R"(",null],"mappings":""})";
    auto map = DecodedMap::decode(text, c.base).value();
    // source_name() has three outcomes: a null pointer for an index out of range, a pointer to an
    // empty optional for a null entry, and a pointer to a name. Hence the double dereference.
    ASSERT_TRUE(map.source_name(0) && *map.source_name(0));
    EXPECT_EQ(**map.source_name(0), c.want) << c.root << " + " << c.source;
    EXPECT_FALSE(*map.source_name(1));
    EXPECT_EQ(map.source_name(2), nullptr);
  }
}

TEST(DecodedMap, SectionsAreOffsetAndCut) {
  // The first section maps generated columns 0 and 10 of its line 0; the
  // second starts at column 6 of line 0, so the first one's column 10 is cut.
  // The second is shifted by 6 on its first line only.
  auto map = DecodedMap::decode(R"({"version":3,"sections":[
      {"offset":{"line":0,"column":0},"map":{"sources":["a.js"],"sourcesContent":["A0\nA1"],"mappings":"AAAA,UAAC"}},
      {"offset":{"line":0,"column":6},"map":{"sources":["b.js"],"mappings":"AAAA,EACA;EACA"}},
      {"offset":{"line":3,"column":0},"map":{"sections":[
        {"offset":{"line":0,"column":2},"map":{"sources":["c.js"],"mappings":"AAAA"}}]}}]})")
                 .value();
  struct Case {
    uint32_t line, col;
    std::optional<std::string> file;
    uint32_t src_line;
  } cases[] = {
      {0, 0, "a.js", 0},       {0, 5, "a.js", 0},       {0, 6, "b.js", 0},       {0, 7, "b.js", 0},
      {0, 8, "b.js", 1},       {0, 12, "b.js", 1},      {1, 1, std::nullopt, 0}, {1, 2, "b.js", 2},
      {2, 0, std::nullopt, 0}, {3, 1, std::nullopt, 0}, {3, 2, "c.js", 0},
  };
  for (const auto& c : cases) {
    auto m = map.lookup(c.line, c.col);
    ASSERT_EQ(m.has_value(), c.file.has_value()) << c.line << ":" << c.col;
    if (!m) continue;
    EXPECT_EQ(**map.source_name(m->source), *c.file) << c.line << ":" << c.col;
    EXPECT_EQ(m->line, c.src_line) << c.line << ":" << c.col;
  }
  EXPECT_EQ(map.content_line(0, 1), "A1");
  // Sources are renumbered over the merged map: b.js was source 0 in its section and is 1 here.
  // Its section has no sourcesContent, so there is no text to return.
  EXPECT_EQ(map.content_line(1, 0), std::nullopt);
}

TEST(DecodedMap, ContentLines) {
  auto map =
      DecodedMap::decode(R"({"sources":["a","b","c"],"sourcesContent":["x\r\ny\rz\n", "", 5],"mappings":""})").value();
  EXPECT_EQ(map.content_line(0, 0), "x");
  EXPECT_EQ(map.content_line(0, 1), "y");
  EXPECT_EQ(map.content_line(0, 2), "z");
  EXPECT_EQ(map.content_line(0, 3), "");
  EXPECT_EQ(map.content_line(0, 4), std::nullopt);
  EXPECT_EQ(map.content_line(1, 0), "");
  EXPECT_EQ(map.content_line(1, 1), std::nullopt);
  EXPECT_EQ(map.content_line(2, 0), std::nullopt);
  EXPECT_EQ(map.content_line(9, 0), std::nullopt);
}

}  // namespace
