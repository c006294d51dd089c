/*
 * Checks how page data becomes typed payloads, first through single helpers such as money_of and
 * author_of, then through whole pages. The page tests build a small HTML string, pass it through
 * Capture::make and Vitrin::refract, and compare the resulting JSON. Many inputs hold a broken
 * value beside a good one, so an expectation often shows which source is tried next, or that none
 * is. A missing key in the JSON stands for an unknown value.
 */
#include "vitrin/declared.h"

#include <gtest/gtest.h>

#include "vitrin/vitrin.h"

namespace {

using namespace vitrin;
namespace declared = vitrin::declared;

// The capture time for all pages here. It differs from the dates in the test pages, so a ts equal
// to it shows that the page's own date was not used.
constexpr int64_t kT = 1700000000;

Json derive(const std::string& html, const std::string& url = "https://www.shop.example/p/1") {
  auto c = Capture::make(url, html, kT);
  // EXPECT and not ASSERT, because ASSERT can be used just in functions that return void.
  EXPECT_TRUE(c.has_value());
  return Vitrin{}.refract(*c).to_json();
}

// Wraps one JSON-LD block; tests join several calls to get a page with several blocks.
std::string ld(const std::string& json) {
  return "<script type=\"application/ld+json\">" + json + "</script>";
}

// --- Offers, stock states, people -------------------------------------------------

struct MoneyCase {
  const char* offer;
  // No value means that no price may be read, and the currency of the row is then ignored.
  std::optional<double> value;
  const char* currency;
};
class MoneyOf : public testing::TestWithParam<MoneyCase> {};
TEST_P(MoneyOf, ReadsPriceAndCurrency) {
  auto m = declared::money_of(Json::parse(GetParam().offer));
  if (!GetParam().value) {
    EXPECT_FALSE(m.has_value()) << GetParam().offer;
    return;
  }
  // Stops here on failure, since the next lines dereference the result.
  ASSERT_TRUE(m.has_value()) << GetParam().offer;
  EXPECT_DOUBLE_EQ(m->value, *GetParam().value);
  EXPECT_EQ(m->currency, GetParam().currency);
}
// A comma is read by its place: "1,299.00" is 1299, but "12,99" is 12.99. An unreadable price does
// not fall back to lowPrice, though a priceSpecification can still supply it. The currency is
// required and put in upper case, and one inside a priceSpecification array is not found. Zero is
// a valid price, while "NaN" and infinity are not.
INSTANTIATE_TEST_SUITE_P(
    People, MoneyOf,
    testing::Values(MoneyCase{R"({"price":"19.99","priceCurrency":"usd"})", 19.99, "USD"},
                    MoneyCase{R"({"price":20,"priceCurrency":"EUR"})", 20, "EUR"},
                    MoneyCase{R"({"price":"1,299.00","priceCurrency":"EUR"})", 1299, "EUR"},
                    MoneyCase{R"({"price":"12,99","priceCurrency":"EUR"})", 12.99, "EUR"},
                    MoneyCase{R"({"price":"10-20","priceCurrency":"EUR"})", std::nullopt, ""},
                    MoneyCase{R"({"price":"free","lowPrice":5,"priceCurrency":"EUR"})", std::nullopt, ""},
                    MoneyCase{R"({"price":"free","priceSpecification":{"price":"4"},"priceCurrency":"EUR"})", 4, "EUR"},
                    MoneyCase{R"({"lowPrice":5,"highPrice":9,"priceCurrency":"EUR"})", 5, "EUR"},
                    MoneyCase{R"({"price":7,"priceSpecification":{"priceCurrency":"gbp"}})", 7, "GBP"},
                    MoneyCase{R"({"price":7})", std::nullopt, ""},
                    MoneyCase{R"({"price":7,"priceSpecification":[{"priceCurrency":"GBP"}]})", std::nullopt, ""},
                    MoneyCase{R"({"price":"NaN","priceCurrency":"EUR"})", std::nullopt, ""},
                    MoneyCase{R"({"price":"-Infinity","priceCurrency":"EUR"})", std::nullopt, ""},
                    MoneyCase{R"({"price":0,"priceCurrency":"x"})", 0, "X"}));

// The value is JSON text, hence the inner quotes. The state has three outcomes: true, false, and
// empty for a value that is not recognised.
struct StockCase {
  const char* value;
  std::optional<bool> state;
};
class Availability : public testing::TestWithParam<StockCase> {};
TEST_P(Availability, ReadsTheLastPathPart) {
  Json v = Json::parse(GetParam().value);
  EXPECT_EQ(declared::availability(&v), GetParam().state) << GetParam().value;
}
// The text after the last slash must match exactly, case included. "schema:InStock" has no slash
// and is compared whole, a trailing slash leaves an empty last part, and an object is not looked
// into.
INSTANTIATE_TEST_SUITE_P(People, Availability,
                         testing::Values(StockCase{"\"InStock\"", true},
                                         StockCase{"\"https://schema.org/InStock\"", true},
                                         StockCase{"\"OutOfStock\"", false}, StockCase{"\"instock\"", std::nullopt},
                                         StockCase{"\"schema:InStock\"", std::nullopt},
                                         StockCase{"\"https://schema.org/InStock/\"", std::nullopt},
                                         StockCase{"{\"@id\":\"InStock\"}", std::nullopt}));

TEST(People, AuthorOf) {
  // The parsed JSON is gone once the lambda returns, so the checks below also need a result that
  // owns its text. The second argument asks for a handle.
  auto a = [](const char* json, bool handle) {
    Json v = Json::parse(json);
    return declared::author_of(&v, handle);
  };
  auto s = a("\"Jane   Doe\"", false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->display_name, "Jane Doe");
  // Without a usable address the id is built from the name: "name:" and the lower-case words
  // joined by hyphens.
  EXPECT_EQ(s->id, "name:jane-doe");
  // A relative url cannot serve as an id, so the name is used; the absolute @id in the next check
  // can.
  EXPECT_EQ(a(R"({"name":"Jane","url":"/u/jane"})", false)->id, "name:jane");
  EXPECT_EQ(a(R"({"name":"Jane","@id":"https://e.com/#jane"})", false)->id, "https://e.com/#jane");
  // The empty entry is passed over and the next one used.
  EXPECT_EQ(a(R"(["", {"name":"Obj"}])", false)->display_name, "Obj");
  // The same input is read twice: the handle appears just when it is asked for, and alternateName
  // then wins over identifier.
  EXPECT_EQ(a(R"({"name":"J","alternateName":"@j","identifier":"id"})", false)->handle, std::nullopt);
  EXPECT_EQ(a(R"({"name":"J","alternateName":"@j","identifier":"id"})", true)->handle, "@j");
  EXPECT_EQ(a(R"({"name":"J","identifier":"id","image":"https://e.com/a.png"})", true)->avatar_url,
            "https://e.com/a.png");
  // An address and a picture do not make an author without a name.
  EXPECT_FALSE(a(R"({"url":"https://e.com/","image":"https://e.com/a.png"})", true).has_value());
  EXPECT_FALSE(a("42", true).has_value());
}

TEST(Shared, DedupParagraphsFragments) {
  std::vector<std::string> many;
  // Makes 25 different entries, so the 20 that remain come from the upper limit and not from
  // repeats.
  for (int i = 0; i < 25; ++i) many.push_back("k" + std::to_string(i));
  EXPECT_EQ(declared::dedup(many).size(), 20u);
  // The comparison ignores case beyond ASCII too, and the first spelling is the one kept.
  EXPECT_EQ(declared::dedup({"News", "news", "\u00c9t\u00e9", "\u00e9t\u00e9"}),
            (std::vector<std::string>{"News", "\u00c9t\u00e9"}));
  // Blank lines separate paragraphs, each one is trimmed, and a run of blank lines counts as one
  // break.
  EXPECT_EQ(declared::paragraphs(" a \n\n  b\n"), "a\n\nb");
  EXPECT_EQ(declared::paragraphs("  "), "");
  // A paragraph with just a space leaves no gap in the result.
  EXPECT_EQ(declared::fragment_text("<p>One</p><p> </p><p>Two</p>"), "One\n\nTwo");
  EXPECT_EQ(declared::fragment_text("<b>bold</b> <i>text</i>"), "bold text");
  EXPECT_EQ(declared::fragment_text("<p> </p>"), "");
  // A lone "<" is text and not the start of a tag.
  EXPECT_EQ(declared::fragment_text("2 < 3"), "2 < 3");
  // Whole amounts are written without decimals and others with two, so 20 stays "20" and 19.5
  // becomes "19.50".
  EXPECT_EQ(declared::priced_title("Lamp", Money{19.99, "USD"}), "Lamp \u2014 19.99 USD");
  EXPECT_EQ(declared::priced_title("Lamp", Money{20, "USD"}), "Lamp \u2014 20 USD");
  EXPECT_EQ(declared::priced_title("Lamp", Money{19.5, "USD"}), "Lamp \u2014 19.50 USD");
  EXPECT_EQ(declared::priced_title("Lamp", std::nullopt), "Lamp");
}

// --- Declared payloads ------------------------------------------------------------

TEST(Declared, ArticleTitleSources) {
  // A blank headline counts as missing, and name is next; without either, the document title is
  // used.
  EXPECT_EQ(derive(ld(R"({"@type":"Article","headline":"  ","name":"Named"})"))["title"], "Named");
  EXPECT_EQ(derive("<title>Doc</title>" + ld(R"({"@type":"Article"})"))["title"], "Doc");
  // With no title at all the article cannot be built. The page becomes a web page, and the first
  // signal still names the declared type.
  Json none = derive(ld(R"({"@type":"NewsArticle"})"));
  EXPECT_EQ(none["vexa_type"], "vexa:web_page");
  EXPECT_EQ(none["derived"]["signals"][0], "json-ld:NewsArticle");
}

// Several fields here are broken on purpose, so the expected values come from the next source in
// line.
TEST(Declared, ArticleFields) {
  Json a = derive(R"(<meta property="article:tag" content="news, Extra">
    <meta property="og:image" content="https://img.example/og.png">
    <meta property="article:published_time" content="2024-01-02">)" +
                  ld(R"({"@type":["Thing","NewsArticle"],"headline":"H","articleBody":"line one\nline two",
                      "datePublished":"yesterday","keywords":"a, b,,c, News","image":"/relative.png",
                      "publisher":{"@type":"Organization"},"inLanguage":"de_de","dateModified":"2024-02-03T04:05:06Z",
                      "author":[{"name":"Ann"}]})"));
  EXPECT_EQ(a["vexa_type"], "vexa:article");
  // "Thing" stands first in the type list, but the signal names the type that made the page an
  // article.
  EXPECT_EQ(a["derived"]["signals"][0], "json-ld:NewsArticle");
  // A single line break does not start a paragraph, so it becomes a space.
  EXPECT_EQ(a["body_md"], "line one line two");
  EXPECT_EQ(a["published_ts"], 1704153600);  // the OpenGraph date, after an unreadable one
  EXPECT_EQ(a["ts"], 1704153600);
  // 2024-02-03 begins at 1706918400, and 04:05:06 adds 14706 seconds.
  EXPECT_EQ(a["updated_ts"], 1706933106);
  // The keywords come first, cut at commas with the empty piece dropped. From the OpenGraph tags
  // "news" repeats "News", so just "Extra" is added.
  EXPECT_EQ(a["tags"], Json::parse(R"(["a","b","c","News","Extra"])"));
  // The relative JSON-LD image is passed over for the absolute OpenGraph one.
  EXPECT_EQ(a["image_url"], "https://img.example/og.png");
  // The publisher has no name and the page gives no site name, so the domain fills all three
  // fields.
  EXPECT_EQ(a["source"], Json::parse(R"({"id":"shop.example","name":"shop.example","domain":"shop.example"})"));
  EXPECT_EQ(a["lang"], "de-DE");
  EXPECT_EQ(a["author"], Json::parse(R"({"id":"name:ann","display_name":"Ann"})"));
  EXPECT_EQ(a["read_time_s"], 2);
  // The OpenGraph date supplied ts, so nothing had to be made up.
  EXPECT_FALSE(a["derived"].contains("synthesized"));
}

// Text in the page's article element serves as the body if it holds paragraphs; a div does not
// count. Without a body there is no reading time either.
TEST(Declared, ArticleBodyFromStructureOnlyWithParagraphs) {
  Json with = derive("<article><p>walked</p></article>" + ld(R"({"@type":"Article","headline":"H"})"));
  EXPECT_EQ(with["body_md"], "walked");
  Json without = derive("<article><div>x</div></article>" + ld(R"({"@type":"Article","headline":"H"})"));
  EXPECT_FALSE(without.contains("body_md"));
  EXPECT_FALSE(without.contains("read_time_s"));
}

// A comma inside an array entry is part of the tag, unlike in a keywords string. An object gives
// its name, and the number is skipped.
TEST(Declared, KeywordsAsArrayAreNotCut) {
  Json a = derive(ld(R"({"@type":"Article","headline":"H","keywords":["x, y",{"name":"z"},3]})"));
  EXPECT_EQ(a["tags"], Json::parse(R"(["x, y","z"])"));
}

// A publisher with just an address has no name to show. The site name fills in for it, while id
// and domain still come from the page address.
TEST(Declared, PublisherFallsBackToSiteName) {
  Json a = derive(R"(<meta property="og:site_name" content="Shop">)" +
                  ld(R"({"@type":"Article","headline":"H","publisher":{"url":"https://x"}})"));
  EXPECT_EQ(a["source"], Json::parse(R"({"id":"shop.example","name":"Shop","domain":"shop.example"})"));
}

TEST(Declared, Product) {
  std::string variants;
  // 60 variants and, below, 12 images go past the limits of 50 and 10 that the test expects. The
  // comma goes before each entry except the first, which keeps the JSON valid.
  for (int i = 0; i < 60; ++i) variants += std::string(i ? "," : "") + R"({"name":"v)" + std::to_string(i) + R"("})";
  std::string images;
  for (int i = 0; i < 12; ++i)
    images += std::string(i ? "," : "") + "\"https://img.example/" + std::to_string(i) + ".jpg\"";
  Json p = derive(ld(R"({"@type":"Product","name":"Lamp","offers":["s",{"price":"19.99","priceCurrency":"usd",
      "availability":"https://schema.org/InStock","seller":{"name":"Acme"}},{"price":1,"priceCurrency":"EUR"}],
      "hasVariant":[)" +
                     variants + R"(],"image":[)" + images + R"(],"keywords":"home, light","category":"Home",
      "aggregateRating":{"ratingValue":"4.5","reviewCount":"12.5","ratingCount":12}})"));
  EXPECT_EQ(p["vexa_type"], "vexa:product");
  // The text entry "s" in offers is skipped, and the first object supplies the price, not the
  // later one for 1 EUR.
  EXPECT_EQ(p["label"], "Lamp \u2014 19.99 USD");
  EXPECT_EQ(p["price"], Json::parse(R"({"value":19.99,"currency":"USD"})"));
  EXPECT_EQ(p["in_stock"], true);
  EXPECT_EQ(p["seller"], Json::parse(R"({"id":"name:acme","name":"Acme"})"));
  EXPECT_EQ(p["variants"].size(), 50u);
  EXPECT_EQ(p["images"].size(), 10u);
  EXPECT_EQ(p["tags"], Json::parse(R"(["home","light"])"));  // "Home" repeats "home"
  EXPECT_EQ(p["rating"], 4.5);
  // "12.5" is not a whole count, and the valid ratingCount does not replace a reviewCount that is
  // present.
  EXPECT_FALSE(p.contains("review_count"));
  // A product has no publication date to miss, so the capture time is used and not listed as
  // synthesized.
  EXPECT_EQ(p["ts"], kT);
  EXPECT_FALSE(p["derived"].contains("synthesized"));
}

struct StockFromVariants {
  const char* variants;
  std::optional<bool> in_stock;
};
class ProductStock : public testing::TestWithParam<StockFromVariants> {};
// One variant in stock is enough for true, and variants that are all out give false. When none
// states a state the key is absent, which keeps unknown apart from sold out.
TEST_P(ProductStock, ComesFromTheVariantsWithoutAnOfferState) {
  Json p = derive(ld(std::string(R"({"@type":"Product","name":"P","hasVariant":)") + GetParam().variants + "}"));
  if (GetParam().in_stock)
    EXPECT_EQ(p["in_stock"], *GetParam().in_stock);
  else
    EXPECT_FALSE(p.contains("in_stock"));
}
INSTANTIATE_TEST_SUITE_P(
    Declared, ProductStock,
    testing::Values(
        StockFromVariants{R"([{"offers":{"availability":"OutOfStock"}},{"offers":{"availability":"InStock"}}])", true},
        StockFromVariants{R"([{"offers":{"availability":"OutOfStock"}},{"offers":[{"availability":"SoldOut"}]}])",
                          false},
        StockFromVariants{R"([{"name":"a"}])", std::nullopt}));

// The product's own offer has a price but no currency, so the variant's complete price is used.
// The rating comes from a separate block on the page, and its count is accepted as text.
TEST(Declared, ProductPriceFromVariantThenOpenGraphAndRatingElsewhere) {
  Json p = derive(ld(R"({"@type":"Product","name":"P","offers":{"price":3},
      "hasVariant":{"offers":{"price":"8","priceCurrency":"eur"}}})") +
                  ld(R"({"@type":"Thing","aggregateRating":{"ratingValue":3,"ratingCount":"7"}})"));
  EXPECT_EQ(p["price"], Json::parse(R"({"value":8.0,"currency":"EUR"})"));
  EXPECT_EQ(p["rating"], 3.0);
  EXPECT_EQ(p["review_count"], 7);
  // Without any offer the OpenGraph price and image fill in, and a rating of "nan" is dropped.
  Json og =
      derive(R"(<meta property="product:price:amount" content="5"><meta property="product:price:currency" content="gbp">
                      <meta property="og:image" content="https://i/og.png">)" +
             ld(R"({"@type":"Product","name":"P","aggregateRating":{"ratingValue":"nan"}})"));
  EXPECT_EQ(og["price"], Json::parse(R"({"value":5.0,"currency":"GBP"})"));
  EXPECT_EQ(og["images"], Json::parse(R"(["https://i/og.png"])"));
  EXPECT_FALSE(og.contains("rating"));
}

// The OpenGraph title is there, but it does not replace the missing product name, and the declared
// Product keeps refract from trying OpenGraph.
TEST(Declared, ProductWithoutNameGivesNoCandidate) {
  Json p = derive(R"(<meta property="og:title" content="T">)" + ld(R"({"@type":"Product"})"));
  EXPECT_EQ(p["vexa_type"], "vexa:web_page");
}

TEST(Declared, MediaItem) {
  Json m = derive(ld(R"({"@type":"VideoObject","name":"Clip","uploadDate":"soon","datePublished":"2024-01-02",
                         "duration":"PT1M5S","thumbnailUrl":["/r.jpg","https://t/1.jpg"],"embedUrl":"https://player/e",
                         "aggregateRating":{"ratingValue":4}})"));
  EXPECT_EQ(m["vexa_type"], "vexa:media_item");
  EXPECT_EQ(m["type"], "video");
  EXPECT_FALSE(m.contains("release_ts"));  // uploadDate is present, so datePublished is not tried
  // One minute and five seconds: 60 + 5.
  EXPECT_EQ(m["duration_s"], 65);
  // The relative first entry is skipped for the next absolute one.
  EXPECT_EQ(m["thumbnail_url"], "https://t/1.jpg");
  EXPECT_EQ(m["embed_url"], "https://player/e");
  EXPECT_EQ(m["rating"], 4.0);
  // No readable release date is left, so ts is the capture time and is listed. The player address
  // was declared and is not.
  EXPECT_EQ(m["derived"]["synthesized"], Json::parse(R"(["$.ts"])"));
}

TEST(Declared, Post) {
  Json p = derive(ld(R"({"@type":"DiscussionForumPosting","text":"<p>One</p><p> </p><p>Two</p>",
      "datePublished":"2024-01-02T00:00:00Z","commentCount":9,"keywords":"q",
      "author":{"name":"Bo","alternateName":"bo1"},
      "interactionStatistic":[{"interactionType":"https://schema.org/LikeAction","userInteractionCount":5},
        {"interactionType":"LikeAction","userInteractionCount":"x"},
        {"interactionType":{"@type":"ShareAction"},"userInteractionCount":"2"},
        {"interactionType":"ReplyAction","userInteractionCount":3},
        {"interactionType":"CommentAction ","userInteractionCount":100}]})"));
  EXPECT_EQ(p["vexa_type"], "vexa:post");
  EXPECT_EQ(p["body"], "One\n\nTwo");
  // The label puts the two paragraphs on one line.
  EXPECT_EQ(p["label"], "One Two");
  EXPECT_FALSE(p.contains("likes"));  // the last LikeAction has no count
  // The interaction type may also be an object with an @type, and the count may be text.
  EXPECT_EQ(p["reposts"], 2);
  // The ReplyAction count is used, not commentCount. "CommentAction " does not match because of
  // its trailing space, so its 100 is ignored.
  EXPECT_EQ(p["replies_count"], 3);
  EXPECT_EQ(p["author"]["handle"], "bo1");
  EXPECT_EQ(p["ts"], 1704153600);
  // Without text the headline becomes the body, and without statistics commentCount gives the
  // replies.
  Json plain = derive(ld(R"({"@type":"SocialMediaPosting","headline":"Just text","commentCount":9})"));
  EXPECT_EQ(plain["body"], "Just text");
  EXPECT_EQ(plain["replies_count"], 9);
  // Markup without visible text leaves no body, so no post is built.
  Json blank = derive(ld(R"({"@type":"SocialMediaPosting","text":"<p> </p>"})"));
  EXPECT_EQ(blank["vexa_type"], "vexa:web_page");
}

TEST(Declared, LanguageIsAbsentWithoutAnySource) {
  EXPECT_FALSE(derive(ld(R"({"@type":"Article","headline":"H"})")).contains("lang"));
  // An unusable inLanguage is passed over for the language on the html element.
  EXPECT_EQ(derive("<html lang=\"fr\">" + ld(R"({"@type":"Article","headline":"H","inLanguage":"bogus-"})"))["lang"],
            "fr");
}

// --- OpenGraph, structure and plain-page payloads ------------------------------------

std::string og(const char* type, const std::string& extra = "") {
  // Pages built here have the title "OG", which the label checks below rely on.
  return std::string("<meta property=\"og:type\" content=\"") + type +
         "\"><meta property=\"og:title\" content=\"OG\">" + extra;
}

struct OgCase {
  const char* type;
  const char* vexa;
  const char* signal;
};
class OgKinds : public testing::TestWithParam<OgCase> {};
// The kind is matched without regard to case, and the signal shows it in lower case. "website"
// builds no payload of its own, so it ends at the floor with the signal "html:title".
TEST_P(OgKinds, BuildsByKind) {
  Json r = derive(og(GetParam().type));
  EXPECT_EQ(r["vexa_type"], GetParam().vexa);
  EXPECT_EQ(r["derived"]["signals"][0], GetParam().signal);
}
INSTANTIATE_TEST_SUITE_P(OpenGraphPayload, OgKinds,
                         testing::Values(OgCase{"ARTICLE", "vexa:article", "og:article"},
                                         OgCase{"video.Episode", "vexa:media_item", "og:video.episode"},
                                         OgCase{"product.item", "vexa:product", "og:product.item"},
                                         OgCase{"website", "vexa:web_page", "html:title"}));

// article:author may hold an address or a name. An address becomes the id if the author meta tag
// supplies a name, but alone it is not shown as a name and gives no author. A plain name serves as
// both.
TEST(OpenGraphPayload, ArticleAuthorRule) {
  const std::string url_author = "<meta property=\"article:author\" content=\"https://e.com/jane\">";
  Json with_byline = derive(og("article", url_author + "<meta name=\"author\" content=\"Jane\">"));
  EXPECT_EQ(with_byline["author"], Json::parse(R"({"id":"https://e.com/jane","display_name":"Jane"})"));
  EXPECT_FALSE(derive(og("article", url_author)).contains("author"));
  Json named = derive(og("article", "<meta property=\"article:author\" content=\"Ann Lee\">"));
  EXPECT_EQ(named["author"], Json::parse(R"({"id":"name:ann-lee","display_name":"Ann Lee"})"));
}

// The unreadable OpenGraph date gives way to the itemprop date, so ts is not synthesized. Each tag
// value is cut at commas, and "B" then repeats "b".
TEST(OpenGraphPayload, ArticleTagsAndDates) {
  Json a = derive(og("article", R"(<meta property="article:tag" content="a, b"><meta property="article:tag" content="B">
      <meta property="article:published_time" content="bad"><meta property="article:modified_time" content="2024-01-03">
      <meta itemprop="datePublished" content="2024-01-02">)"));
  EXPECT_EQ(a["tags"], Json::parse(R"(["a","b"])"));
  EXPECT_EQ(a["published_ts"], 1704153600);
  EXPECT_EQ(a["updated_ts"], 1704240000);
  EXPECT_FALSE(a["derived"].contains("synthesized"));
}

struct OgStock {
  const char* value;
  std::optional<bool> in_stock;
};
class OgAvailability : public testing::TestWithParam<OgStock> {};
TEST_P(OgAvailability, Normalised) {
  Json p = derive(
      og("product", std::string("<meta property=\"product:availability\" content=\"") + GetParam().value + "\">"));
  if (GetParam().in_stock)
    EXPECT_EQ(p["in_stock"], *GetParam().in_stock);
  else
    EXPECT_FALSE(p.contains("in_stock"));
}
// Case, spaces and underscores do not matter here, unlike for JSON-LD. A full schema.org address
// is not recognised in this property and leaves the state unknown.
INSTANTIATE_TEST_SUITE_P(OpenGraphPayload, OgAvailability,
                         testing::Values(OgStock{"In Stock", true}, OgStock{"in_stock", true}, OgStock{"OOS", false},
                                         OgStock{"https://schema.org/InStock", std::nullopt}));

// "1000.00" is a whole amount, so the label drops its decimals. Without a price the label is the
// bare title.
TEST(OpenGraphPayload, ProductTitleCarriesThePrice) {
  Json p = derive(og("product", R"(<meta property="product:price:amount" content="1000.00">
                                   <meta property="product:price:currency" content="EUR">)"));
  EXPECT_EQ(p["label"], "OG \u2014 1000 EUR");
  EXPECT_EQ(derive(og("product"))["label"], "OG");
}

TEST(StructurePayload, NeedsThreeParagraphsAnd500Characters) {
  // Each number is the length of one paragraph, so a case shows its count and its total directly.
  auto page = [](std::vector<size_t> paras) {
    std::string html = "<main><h1>T</h1>";
    for (size_t n : paras) html += "<p>" + std::string(n, 'w') + "</p>";
    return derive(html + "</main>");
  };
  // Two long paragraphs fail on the count. Next, 200 + 200 + 99 = 499 fails on the length, and one
  // more character reaches 500 and passes.
  EXPECT_EQ(page({1000, 1000})["vexa_type"], "vexa:web_page");
  EXPECT_EQ(page({200, 200, 99})["vexa_type"], "vexa:web_page");
  Json a = page({200, 200, 100});
  EXPECT_EQ(a["vexa_type"], "vexa:article");
  EXPECT_EQ(a["derived"]["signals"][0], "html:main");
  EXPECT_EQ(a["derived"]["method"], "structure");
  EXPECT_EQ(a["read_time_s"], 1);
}

// og:title wins over the title element, but for the description the plain meta tag wins over
// OpenGraph. A first heading serves as the title when both title sources are missing.
TEST(Floor, TitleOrderAndDomain) {
  Json w = derive(R"(<title>Doc</title><meta property="og:title" content="OG"><meta name="description" content="D">
      <meta property="og:description" content="OD"><meta property="og:site_name" content="Site">)");
  EXPECT_EQ(w["title"], "OG");
  EXPECT_EQ(w["description"], "D");
  EXPECT_EQ(w["site_name"], "Site");
  EXPECT_EQ(derive("<h1>Shape</h1>")["title"], "Shape");
}

}  // namespace
