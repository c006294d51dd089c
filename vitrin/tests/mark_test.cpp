/*
 * Checks the output side of a derivation: the signal tags that say where a result came from, and
 * the JSON record written for each payload kind. Signal::tagged cleans a tag and SignalList
 * collects tags without repeats. Derived::make joins an address, time, title, optional language,
 * payload and Mark, and to_json writes them out. The record tests share mark() as a fixed
 * provenance, so differences in the output come from the payload or from fields a test sets
 * itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vitrin/types.h"

namespace {

using namespace vitrin;

struct TagCase {
  std::string kind, detail, tag;
};
class Tagged : public testing::TestWithParam<TagCase> {};
// Only the detail is filtered; the kind is printed as given, and a detail with nothing left
// becomes "unknown".
TEST_P(Tagged, KeepsOnlyTagCharacters) {
  EXPECT_EQ(Signal::tagged(GetParam().kind, GetParam().detail).text(), GetParam().tag);
}
// Colons, slashes, spaces and non-ASCII bytes are removed from the detail, while dots and
// underscores stay. Sixty letters are cut to 40, which with "json-ld:" makes 48 characters. A kind
// with a foreign character, or one of 47 characters that would give 49 with ":x", turns even a
// good detail into "unknown".
INSTANTIATE_TEST_SUITE_P(
    Mark, Tagged,
    testing::Values(TagCase{"json-ld", "schema:Thing", "json-ld:schemaThing"}, TagCase{"og", "", "og:unknown"},
                    TagCase{"json-ld", std::string(60, 'a'), "json-ld:" + std::string(40, 'a')},
                    TagCase{"og", " /:: ", "og:unknown"}, TagCase{"og", "video.movie", "og:video.movie"},
                    TagCase{"b@d", "x", "b@d:unknown"},
                    TagCase{std::string(47, 'k'), "x", std::string(47, 'k') + ":unknown"},
                    TagCase{"url", "twitch_vod", "url:twitch_vod"}, TagCase{"og", "\xC3\xA9t\xC3\xA9", "og:t"}));

// The second "a:x" is ignored and takes no slot. That leaves 23 places for n:0 to n:22, and the
// later adds are dropped without displacing earlier ones.
TEST(Mark, SignalListKeepsDistinctSignalsUpTo24) {
  SignalList list;
  list.add(Signal::tagged("a", "x"));
  list.add(Signal::tagged("a", "x"));
  for (int i = 0; i < 30; ++i) list.add(Signal::tagged("n", std::to_string(i)));
  ASSERT_EQ(list.items().size(), 24u);
  EXPECT_EQ(list.items()[0].text(), "a:x");
  EXPECT_EQ(list.items()[23].text(), "n:22");
}

// The 5 is the mark's own time, written as "ts" inside "derived"; it is separate from the record
// time passed to Derived::make.
Mark mark() {
  return Mark{"https://e.com/", {}, {}, 5, By::Client, Method::Structure};
}

// The ellipsis counts towards the limit: 121 characters become 119 plus the ellipsis, again 120.
// Whitespace runs, newlines included, shrink to one space, and a blank title gives an empty label.
TEST(Record, LabelIsCutAt120Characters) {
  auto label = [](std::string t) { return Derived::make("u", 0, t, std::nullopt, WebPage{"u"}, mark()).label(); };
  EXPECT_EQ(label(std::string(120, 'x')), std::string(120, 'x'));
  EXPECT_EQ(label(std::string(121, 'x')), std::string(119, 'x') + "\u2026");
  EXPECT_EQ(label("  a \n b  "), "a b");
  EXPECT_EQ(label("   "), "");
}

struct JsonCase {
  const char* name;
  Payload payload;
  const char* json;  // the payload's keys in the record
};
class PayloadJson : public testing::TestWithParam<JsonCase> {};
// Removes the envelope keys after requiring each, then compares the remainder exactly. A stray
// payload key, or a null written for an absent field, therefore fails the test.
TEST_P(PayloadJson, WritesPresentFieldsOnly) {
  Json rec = Derived::make("https://e.com/c", 7, "T", std::nullopt, GetParam().payload, mark()).to_json();
  Json want = Json::parse(GetParam().json);
  for (const char* k : {"vexa_type", "vexa_version", "id", "ts", "label", "ext", "links", "derived"}) {
    ASSERT_TRUE(rec.contains(k)) << k;
    rec.erase(k);
  }
  EXPECT_EQ(rec, want) << rec.dump();
}
// The payloads are filled by position, so inserting or reordering a struct field shifts the values
// in these rows. A present false or 0 is written, whereas nullopt and empty lists are left out. A
// NaN rating is present but has no JSON number form, so it becomes null.
INSTANTIATE_TEST_SUITE_P(
    Record, PayloadJson,
    testing::Values(
        JsonCase{"media_without_embed", MediaItem{"M"}, R"({"title":"M","type":"video"})"},
        JsonCase{"product_false_stock",
                 Product{"P", std::nullopt, Money{2.5, "EUR"}, std::nullopt, {}, std::nullopt, std::nullopt, false},
                 R"({"title":"P","price":{"value":2.5,"currency":"EUR"},"in_stock":false})"},
        JsonCase{"product_nan_rating", Product{"P", std::nullopt, std::nullopt, std::nullopt, {}, std::nan("")},
                 R"({"title":"P","rating":null})"},
        JsonCase{
            "post_counts", Post{"B", Author{"name:a", "A", "@a"}, 3, std::nullopt, 0},
            R"({"body":"B","author":{"id":"name:a","display_name":"A","handle":"@a"},"likes":3,"replies_count":0})"},
        JsonCase{"article_source",
                 Article{"A",
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         {"t"},
                         4,
                         std::nullopt,
                         Publisher{"e.com", "E", "e.com"}},
                 R"({"title":"A","tags":["t"],"read_time_s":4,"source":{"id":"e.com","name":"E","domain":"e.com"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The canonical link comes from the first argument of Derived::make, not from the page's own URL,
// which carries "#f" here. "lang" disappears when unset, but "signals" stays as an empty array.
TEST(Record, EnvelopeAndMark) {
  Mark m = mark();
  m.synthesized = {"$.ts"};
  m.signals = {Signal::tagged("html", "title")};
  Json rec = Derived::make("https://e.com/c", 7, "T", "en", WebPage{"https://e.com/c#f"}, m).to_json();
  EXPECT_EQ(rec["lang"], "en");
  EXPECT_EQ(rec["ext"], Json::object());
  EXPECT_EQ(rec["links"], Json::parse(R"([{"rel":"canonical","href":"https://e.com/c"}])"));
  EXPECT_EQ(rec["derived"], Json::parse(R"({"by":"client","engine":"vitrin/0.2.1","from":"https://e.com/",
      "method":"structure","signals":["html:title"],"synthesized":["$.ts"],"ts":5})"));
  EXPECT_FALSE(Derived::make("u", 0, "T", std::nullopt, WebPage{"u"}, mark()).to_json().contains("lang"));
  EXPECT_EQ(Derived::make("u", 0, "T", std::nullopt, WebPage{"u"}, mark()).to_json()["derived"]["signals"],
            Json::array());
}

}  // namespace
