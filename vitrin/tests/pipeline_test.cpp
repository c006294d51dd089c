/*
 * Runs the whole path from a URL and HTML string to the finished JSON record. Capture::make checks
 * size and address first, and only an accepted capture reaches Vitrin::refract, which picks a
 * source, fills the payload and records its provenance. The tests cover both ends of that path:
 * refusals at the entrance, and in the record the chosen source, canonical address, signals and
 * filled-in values. A fixed capture time makes whole records comparable.
 */
#include <gtest/gtest.h>

#include "vitrin/vitrin.h"

namespace {

using vitrin::Capture;
using vitrin::Json;
using vitrin::Vitrin;

// Used for every capture, so any "ts" equal to it in a record was taken from the capture and not
// from the page.
constexpr int64_t kT = 1700000000;

// Uses EXPECT with an explicit return because gtest's ASSERT macros work only in functions
// returning void. A refused capture yields a null Json, so the caller's checks fail as well.
Json derive(const std::string& url, const std::string& html) {
  auto c = Capture::make(url, html, kT);
  EXPECT_TRUE(c.has_value()) << url;
  if (!c) return Json();
  return Vitrin{}.refract(*c).to_json();
}

TEST(Pipeline, TitleOnlyPageGivesTheExactRecord) {
  Json got = derive("https://www.example.com/a#x", "<title>Hi</title>");
  Json want = Json::parse(R"({
    "derived": {"by": "client", "engine": "vitrin/0.2.1", "from": "https://www.example.com/a#x",
                "method": "declared", "signals": ["html:title"], "ts": 1700000000},
    "domain": "example.com", "ext": {}, "id": "https://www.example.com/a", "label": "Hi",
    "links": [{"href": "https://www.example.com/a", "rel": "canonical"}],
    "title": "Hi", "ts": 1700000000, "url": "https://www.example.com/a#x",
    "vexa_type": "vexa:web_page", "vexa_version": "1.0"})");
  EXPECT_EQ(got, want) << got.dump(2);
  // Keys come out in ascending byte order.
  EXPECT_EQ(got.dump().substr(0, 12), "{\"derived\":{");
}

// The page is given by its size alone, because a refusal depends on the URL and byte count and not
// on the markup.
struct RefuseCase {
  const char* url;
  size_t html_bytes;
  const char* error;
};
class CaptureRefusal : public testing::TestWithParam<RefuseCase> {};
TEST_P(CaptureRefusal, RefusesWithTheText) {
  std::string html(GetParam().html_bytes, 'a');
  auto c = Capture::make(GetParam().url, html, kT);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().text(), GetParam().error);
  // Repeats the call with a moved string, since both ways of handing over the page must refuse
  // alike. It has to come last: the contents of html are unspecified afterwards.
  auto moved = Capture::make(GetParam().url, std::move(html), kT);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().text(), GetParam().error);
}
// The limit is 5 * 1024 * 1024 = 5242880 bytes, so 5242881 is the smallest size refused. The URL
// error repeats the input, which leaves a trailing space when the URL is empty.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, CaptureRefusal,
    testing::Values(RefuseCase{"ftp://example.com/x", 3, "not an absolute http(s) URL: ftp://example.com/x"},
                    RefuseCase{"file:///etc/passwd", 3, "not an absolute http(s) URL: file:///etc/passwd"},
                    RefuseCase{"example.com/page", 3, "not an absolute http(s) URL: example.com/page"},
                    RefuseCase{"", 3, "not an absolute http(s) URL: "},
                    RefuseCase{"https://example.com/", 5242881, "Page too large to refract: over 5 MB"},
                    // The size comes first, whatever the URL.
                    RefuseCase{"ftp://x", 5242881, "Page too large to refract: over 5 MB"}));

TEST(Pipeline, AcceptsExactlyFiveMebibytes) {
  // The title element is 18 bytes long, so the filler brings the page exactly to the limit, which
  // is still accepted.
  std::string html = "<title>Big</title>" + std::string(5242880 - 18, 'x');
  ASSERT_EQ(html.size(), 5242880u);
  auto c = Capture::make("http://example.com/any/path?q", html, kT);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(Vitrin{}.refract(*c).label(), "Big");
}

// A million unclosed tags take about 3 MB, so the page passes the size check and the depth reaches
// the parser. Code that recurses once per element could exhaust the stack here.
TEST(Pipeline, DeeplyNestedPageDerives) {
  std::string html = "<title>Deep</title><body>";
  for (int i = 0; i < 1'000'000; ++i) html += "<b>";
  html += "<p>end</p>";
  auto c = Capture::make("https://example.com/", html, kT);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(Vitrin{}.refract(*c).label(), "Deep");
}

// The bad block is reported as a signal while the record still falls back to the page itself.
// "html:title" leads the list even though this page has no title element.
TEST(Pipeline, DeeplyNestedJsonLdIsUnparseableNotACrash) {
  std::string ld(1'000'000, '[');
  Json got = derive("https://example.com/", "<script type=\"application/ld+json\">" + ld + "</script>");
  EXPECT_EQ(got["derived"]["signals"], Json::parse(R"(["html:title", "json-ld:unparseable"])"));
}

struct SourceCase {
  const char* name;
  std::string html;
  const char* type;
  const char* first_signal;
  const char* method;
};
class SourceChoice : public testing::TestWithParam<SourceCase> {};
// The first signal names the source that was chosen, so type, signal and method together identify
// the branch taken.
TEST_P(SourceChoice, PicksTheSource) {
  Json got = derive("https://example.com/p", GetParam().html);
  EXPECT_EQ(got["vexa_type"], GetParam().type) << got.dump(2);
  EXPECT_EQ(got["derived"]["signals"][0], GetParam().first_signal) << got.dump(2);
  EXPECT_EQ(got["derived"]["method"], GetParam().method);
}
// A complete Open Graph article; placed after JSON-LD in a row, it shows whether Open Graph was
// consulted at all.
const std::string kOgArticle = R"(<meta property="og:type" content="article"><meta property="og:title" content="T">)";
// A JSON-LD main entity settles the source even if it cannot fill a payload: Recipe has no
// matching record type and the Product has no name, so both end as a plain web page, and Recipe
// also keeps the Open Graph article out. WebSite and BreadcrumbList are no main entity, so that
// article is used. With no metadata, an article element with three paragraphs totalling 500
// characters is recognised by structure.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, SourceChoice,
    testing::Values(
        SourceCase{"unsupported_type_blocks_og",
                   R"(<script type="application/ld+json">{"@type":"Recipe","name":"Soup"}</script>)" + kOgArticle,
                   "vexa:web_page", "json-ld:Recipe", "declared"},
        SourceCase{"structural_types_fall_through",
                   R"(<script type="application/ld+json">[{"@type":"WebSite"},{"@type":"BreadcrumbList"}]</script>)" +
                       kOgArticle,
                   "vexa:article", "og:article", "declared"},
        SourceCase{"main_entity_without_payload",
                   R"(<script type="application/ld+json">{"@type":["Product","Thing"],"offers":{}}</script>)",
                   "vexa:web_page", "json-ld:Product", "declared"},
        SourceCase{"structure_article",
                   "<title>x</title><article><h1>Head</h1><p>" + std::string(200, 'a') + "</p><p>" +
                       std::string(200, 'b') + "</p><p>" + std::string(100, 'c') + "</p></article>",
                   "vexa:article", "html:article", "structure"},
        SourceCase{"nothing", "", "vexa:web_page", "html:title", "declared"}),
    [](const auto& info) { return std::string(info.param.name); });

// T0 is both the source and the first type collected, yet it is listed once. T24 to T29 find no
// room and are lost.
TEST(Pipeline, SignalListHoldsAtMost24AfterTheSource) {
  std::string types;
  for (int i = 0; i < 30; ++i) types += (i ? "," : "") + std::string("\"T") + std::to_string(i) + "\"";
  Json got = derive("https://example.com/", R"(<script type="application/ld+json">{"@type":[)" + types + "]}</script>");
  const Json& s = got["derived"]["signals"];
  // The source json-ld:T0, then the other 23 of the 24 collected.
  ASSERT_EQ(s.size(), 24u);
  EXPECT_EQ(s[0], "json-ld:T0");
  EXPECT_EQ(s[1], "json-ld:T1");
  EXPECT_EQ(s[23], "json-ld:T23");
}

// "synthesized" lists values the page did not state. The capture time is listed there for articles
// and videos but not for products.
TEST(Pipeline, SynthesizedTimeAndPlayer) {
  // An article without a date gets the capture time.
  Json a = derive("https://example.com/", kOgArticle);
  EXPECT_EQ(a["ts"], kT);
  EXPECT_EQ(a["derived"]["synthesized"], Json::parse(R"(["$.ts"])"));
  // A product without a date gets it silently.
  Json p = derive("https://example.com/",
                  R"(<meta property="og:type" content="product"><meta property="og:title" content="Lamp">)");
  EXPECT_EQ(p["ts"], kT);
  EXPECT_FALSE(p["derived"].contains("synthesized"));
  // A video page of a known provider gets the player URL.
  Json v = derive("https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                  R"(<meta property="og:type" content="video.other"><meta property="og:title" content="Song">)");
  // The player address is built from the "v" parameter of the page URL, since the markup contains
  // no video link. Recognising the provider also adds "url:youtube" after the source signal.
  EXPECT_EQ(v["embed_url"], "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ");
  EXPECT_EQ(v["type"], "video");
  EXPECT_EQ(v["derived"]["synthesized"], Json::parse(R"(["$.embed_url", "$.ts"])"));
  EXPECT_EQ(v["derived"]["signals"], Json::parse(R"(["og:video.other", "url:youtube"])"));
}

struct CanonCase {
  const char* name;
  const char* head;
  const char* canonical;
};
class Canonical : public testing::TestWithParam<CanonCase> {};
// The record id and the canonical link must carry the same address, so both are checked against
// one expected value.
TEST_P(Canonical, ProposalMustStayOnTheHost) {
  Json got = derive("https://www.example.com/a?b=1#frag", GetParam().head);
  EXPECT_EQ(got["id"], GetParam().canonical);
  EXPECT_EQ(got["links"][0]["href"], GetParam().canonical);
}
INSTANTIATE_TEST_SUITE_P(
    Pipeline, Canonical,
    testing::Values(
        CanonCase{
            "other_host",
            R"(<link rel="canonical" href="https://other.com/x"><meta property="og:url" content="https://www.example.com/og">)",
            "https://www.example.com/a?b=1"},
        CanonCase{"relative_falls_to_og",
                  R"(<link rel="canonical" href="/rel"><meta property="og:url" content="https://www.example.com/og">)",
                  "https://www.example.com/og"},
        CanonCase{
            "link_wins",
            R"(<link rel="canonical" href="https://www.example.com/c"><meta property="og:url" content="https://www.example.com/og">)",
            "https://www.example.com/c"},
        CanonCase{"www_differs", R"(<link rel="canonical" href="https://example.com/c">)",
                  "https://www.example.com/a?b=1"},
        CanonCase{"none", "", "https://www.example.com/a?b=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pipeline, DomainLosesEveryLeadingWww) {
  Json got = derive("https://www.www.Example.com/", "");
  EXPECT_EQ(got["domain"], "example.com");
  EXPECT_EQ(got["label"], "example.com");
  EXPECT_FALSE(got.contains("title"));
}

}  // namespace
