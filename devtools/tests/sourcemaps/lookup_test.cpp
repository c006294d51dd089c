/*
 * Pins the steps from a script's URL and text to an original source position. The script names its
 * map, an inline data: URL turns into bytes, a decoded map is cached under a key for a limited
 * time, and a line and column resolve to a file, position and snippet. Several tests run a table
 * of cases through one function and stream the input into the failure message. Cache times are
 * passed in as time points, so no test waits for an entry to age.
 */
#include "devtools/sourcemaps/lookup.h"

#include <gtest/gtest.h>

using namespace devtools::sourcemaps;
using namespace std::chrono_literals;

namespace {

// Unwraps the parse result without a check, so it is meant for literals that parse.
base::url::Url url(std::string_view text) {
  return base::url::Url::parse(text).value();
}

TEST(IsLocalDevUrl, LoopbackOnly) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"http://127.0.0.1:5173/app.js", true},
      {"http://127.0.0.2:9/x", true},
      {"https://127.255.255.255/", true},
      {"http://[::1]:3000/", true},
      {"http://localhost/", true},
      {"http://LocalHost:8080/", true},
      {"http://app.localhost/", true},
      {"http://API.Dev.LOCALHOST/", true},
      // Other machines: the loopback rule, not ".local".
      {"http://printer.local/", false},
      {"http://0.0.0.0:8080/", false},
      {"http://10.0.0.5/", false},
      {"http://192.168.1.2/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost.example/", false},
      {"http://notlocalhost/", false},
      {"file:///home/u/app.js", false},
      {"ws://localhost:5173/", false},
      {"ftp://127.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_dev_url(url(c.url)), c.local) << c.url;
}

TEST(SourceMappingUrl, Markers) {
  struct Case {
    std::string script;
    std::optional<std::string> want;
  } cases[] = {
      {"f();\n//# sourceMappingURL=app.js.map", "app.js.map"},
      {"f();\n//# sourceMappingURL=app.js.map\n", "app.js.map"},
      {"//# sourceMappingURL=first.map\n//@ sourceMappingURL=second.map\n", "second.map"},
      {"//@ sourceMappingURL=old.map\n//# sourceMappingURL=new.map", "new.map"},
      {"f();/*# sourceMappingURL=c.map */", "c.map"},
      {"f();/*# sourceMappingURL=c.map*/", "c.map"},
      {"//# sourceMappingURL=a.map\tmore", "a.map"},
      {"//# sourceMappingURL=a.map\xe2\x80\xa8next", "a.map"},  // U+2028
      {"//# sourceMappingURL= a.map", std::nullopt},
      {"//# sourceMappingURL=", std::nullopt},
      {"// sourceMappingURL=a.map", std::nullopt},
      {"//# sourcemappingurl=a.map", std::nullopt},
      {"f();", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = source_mapping_url(c.script);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.script;
  }
}

TEST(SourceMappingUrl, OnlyTheTailIsSearched) {
  std::string early = "//# sourceMappingURL=early.map\n";
  // The filler alone is 65,536 bytes, so the marker lies wholly before the searched part.
  std::string far = early + std::string(65'536, 'x');
  EXPECT_EQ(source_mapping_url(far), std::nullopt);
  // Just inside the last 65,536 bytes.
  std::string near = "yy" + early + std::string(65'536 - early.size(), 'x');
  // The marker takes 31 bytes and the filler 65,505, together exactly 65,536, so the search starts
  // at the marker's first slash and skips just "yy".
  EXPECT_EQ(source_mapping_url(near), "early.map");
  // A cut inside a multi-byte character moves back to its first byte.
  std::string wide = "\xc3\xa9" + early + std::string(65'536 - early.size() - 1, 'x');
  // Here the tail after the two-byte character is 65,535 bytes, so the cut falls on \xa9, its
  // second byte.
  EXPECT_EQ(source_mapping_url(wide), "early.map");
}

// Base64 is strict: in "e31=" the last digit, 1, has value 53, whose two unused low bits are 01
// and not 00, so it is refused, while "e30=" passes. Blanks around the body are dropped, blanks
// inside it are not. Without ";base64" the body is read like a form value: + is a space, & ends
// it, broken escapes stay as written and invalid UTF-8 becomes U+FFFD.
TEST(DecodeDataUrl, Forms) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  } cases[] = {
      {"data:application/json;base64,e30=", "{}"},
      {"data:application/json;charset=utf-8;base64,  e30=\n", "{}"},
      {"data:;base64,", ""},
      {"data:application/json;base64,e30", std::nullopt},    // padding missing
      {"data:application/json;base64,e31=", std::nullopt},   // stray bits
      {"data:application/json;base64,e3==", std::nullopt},   // stray bits
      {"data:application/json;base64,e3 0=", std::nullopt},  // blank inside
      {"data:application/json;BASE64,e30=", "e30="},         // not base64: taken as text
      {"data:application/json,%7B%7D", "{}"},
      {"data:,a+b", "a b"},
      {"data:,a&b", "a"},
      {"data:,%zz%4", "%zz%4"},
      {"data:,\xff", "\xef\xbf\xbd"},
      {"data:,%FF", "\xef\xbf\xbd"},
      {"data:application/json", std::nullopt},  // no comma
      {"DATA:,x", std::nullopt},
      {"http://x/,a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_data_url(c.url), c.want) << c.url;
}

// The limit applies to the body: a URL whose body is exactly at the limit passes although its
// prefix makes it longer. The literal 5,242,880 pins the constant itself, which a comparison with
// kMaxInlineMapBytes could not do.
TEST(InlineMapBytes, SizeLimit) {
  auto with_bytes = [](size_t n) { return "data:application/json," + std::string(n, 'a'); };
  auto at_limit = inline_map_bytes(with_bytes(kMaxInlineMapBytes));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 5'242'880u);
  EXPECT_EQ(inline_map_bytes(with_bytes(kMaxInlineMapBytes + 1)).error(), "inline map too large");
  EXPECT_EQ(inline_map_bytes("data:application/json;base64,e30").error(), "undecodable inline map");
}

// A fragment is not sent to the server, so both URLs name one script; a query can select different
// content and must keep its own entry.
TEST(CacheKey, FragmentGoesQueryStays) {
  EXPECT_EQ(cache_key(url("http://localhost:5173/app.js#one")), cache_key(url("http://localhost:5173/app.js#two")));
  EXPECT_EQ(cache_key(url("http://localhost:5173/app.js#one")), "http://localhost:5173/app.js");
  EXPECT_NE(cache_key(url("http://localhost/app.js?v=1")), cache_key(url("http://localhost/app.js?v=2")));
}

// The smallest map that decodes, for tests that care about a map's presence, age or lifetime and
// not its content.
MapHandle empty_map() {
  return std::make_shared<const DecodedMap>(DecodedMap::decode(R"({"version":3,"sources":[],"mappings":""})").value());
}

// A map stays fresh for less than 30 s and a failure for less than 60 s. Both ends are exclusive:
// a map aged 29,900 ms is fresh, at 30,000 ms it is stale.
TEST(Cached, Freshness) {
  auto t0 = Clock::time_point{} + 1000s;
  struct Case {
    bool map;
    std::chrono::milliseconds age;
    bool fresh;
  } cases[] = {
      {true, 0ms, true},       {true, 29'900ms, true},  {true, 30'000ms, false},  {false, 29'900ms, true},
      {false, 30'000ms, true}, {false, 59'900ms, true}, {false, 60'000ms, false}, {false, 90'000ms, false},
  };
  for (const auto& c : cases) {
    Cached e = c.map ? Cached::of_map(empty_map(), t0) : Cached::failure(t0);
    EXPECT_EQ(e.fresh(t0 + c.age), c.fresh) << (c.map ? "map " : "failure ") << c.age.count();
  }
  SourceMapCache cache;
  cache.put("k", Cached::failure(t0));
  EXPECT_TRUE(cache.fresh("k", t0 + 59'900ms));
  EXPECT_FALSE(cache.fresh("k", t0 + 60s));
  EXPECT_FALSE(cache.fresh("other", t0));
}

TEST(SourceMapCache, EvictsTheEarliestStoredEvenWhenJustUsed) {
  SourceMapCache cache;
  auto t0 = Clock::time_point{} + 1000s;
  // Stored one second apart, k0 at t0 up to k63 at t0 + 63 s, so the order of removal is known.
  for (int i = 0; i < 64; ++i) cache.put("k" + std::to_string(i), Cached::failure(t0 + std::chrono::seconds(i)));
  EXPECT_TRUE(cache.fresh("k0", t0 + 1s));                  // a use does not renew it
  cache.put("k3", Cached::of_map(empty_map(), t0 + 100s));  // present: replaced, nothing removed
  EXPECT_EQ(cache.size(), 64u);
  // The 65th key pushes out k0, the earliest stored. The next one below takes k1, stored at t0 + 1
  // s.
  cache.put("new", Cached::failure(t0 + 101s));
  EXPECT_EQ(cache.size(), 64u);
  {
    // The guard lives to the end of this block, so the lock is released before the next put.
    auto [guard, entries] = cache.lock();
    EXPECT_FALSE(entries.contains("k0"));
    EXPECT_TRUE(entries.contains("k1"));
    EXPECT_TRUE(entries.at("k3").map.has_value());
  }
  cache.put("newer", Cached::failure(t0 + 102s));
  EXPECT_FALSE(cache.lock().second.contains("k1"));
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(SourceMapCache, AMapOutlivesItsEntry) {
  SourceMapCache cache;
  auto map = empty_map();
  cache.put("k", Cached::of_map(map, Clock::now()));
  // Copies the shared pointer out; after clear() and reset() below it is what keeps the map alive.
  std::optional<MapHandle> held = cache.lock().second.at("k").map;
  cache.clear();
  map.reset();
  EXPECT_EQ((*held)->sources(), 0u);
}

// Generated line 1 maps columns 0, 4 and 8 to source lines 0, 2 and 4 of
// "a.ts"; line 2 column 0 maps without a source; "b.ts" has no content.
constexpr const char* kMap = R"({"version":3,"sources":["a.ts","b.ts"],
  "sourcesContent":["l1\nl2\r\nl3\rl4\n\tl5\u200b\n", null],
  "mappings":"AAAA,IAEA,IAEA;A;ACJA"})";

TEST(Resolve, PositionsAndSnippets) {
  auto map = DecodedMap::decode(kMap).value();
  using Lines = std::vector<std::string>;
  struct Case {
    uint32_t line, col;
    std::optional<ResolvedSource> want;
  } cases[] = {
      {0, 1, std::nullopt},
      {1, 0, ResolvedSource{"a.ts", 1, 1, Lines{"l1", "l2"}, 1}},  // column 0 counts as 1
      {1, 1, ResolvedSource{"a.ts", 1, 1, Lines{"l1", "l2"}, 1}},
      {1, 4, ResolvedSource{"a.ts", 1, 1, Lines{"l1", "l2"}, 1}},
      {1, 5, ResolvedSource{"a.ts", 3, 1, Lines{"l2", "l3", "l4"}, 2}},
      {1, 900, ResolvedSource{"a.ts", 5, 1, Lines{"l4", "l5", ""}, 4}},
      {2, 1, std::nullopt},  // a segment without source
      {3, 1, ResolvedSource{"b.ts", 1, 1, std::nullopt, std::nullopt}},
      {4, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(map, c.line, c.col), c.want) << c.line << ":" << c.col;
}

TEST(Resolve, LastSourceLineGivesTwoLinesAndNamesAreCleaned) {
  auto map =
      DecodedMap::decode(R"({"sources":["src/\u0007x.ts"],"sourcesContent":["one\ntwo"],"mappings":"AACE"})").value();
  auto r = resolve(map, 1, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ResolvedSource{"src/x.ts", 2, 3, std::vector<std::string>{"one", "two"}, 1}));
}

TEST(Resolve, ColumnHeldAtTheLargestValue) {
  // Two steps of 2,147,483,647 reach source column 4,294,967,294, the largest
  // a map may carry.
  auto map = DecodedMap::decode(R"({"sources":["a.ts"],"mappings":"AAA+/////D,CAA+/////D"})").value();
  // Column 2 is map column 1, where the second segment begins.
  auto r = resolve(map, 1, 2);
  ASSERT_TRUE(r);
  // Counting from 1 adds one and reaches the top of uint32_t, without wrapping to 0.
  EXPECT_EQ(r->col, 4'294'967'295u);
}

}  // namespace
