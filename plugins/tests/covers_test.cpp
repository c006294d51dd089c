/*
 * Checks how cover images named by thumbnail_url members in a plugin's JSON are found, fetched
 * from that plugin and replaced with data URLs. The first tests drive the URL filters, the collect
 * and replace walks and the cache on their own. The later ones start a fake plugin, pass whole
 * values through inline_covers, and read the plugin's hit counter to tell a fetch from a cached
 * answer. Each of those tests has its own plugin and cache, but the rewrites within a test share
 * them, so their order matters.
 */
#include "plugins/covers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/crypto.h"
#include "base/http.h"
#include "base/runtime.h"
#include "fake_plugin/process.h"

namespace {

using namespace std::chrono_literals;
using base::json::Json;
using plugins::client::PluginClient;
using plugins::client::Token;
namespace covers = plugins::covers;

const Token kToken = *Token::parse("fake-token-0123456789");

// The bytes the fake plugin serves as /vexa/v1/covers/png.
const std::string kPng = [] {
  const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H',  'D',  'R',
                                 0,    0,   0,   1,   0,    0,    0,    1,    8, 6, 0, 0,  0,   0x1f, 0x15, 0xc4};
  // The explicit length keeps the zero bytes, at which a plain C string conversion would stop.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

std::string data_png(const std::string& bytes = kPng) {
  return "data:image/png;base64," + base::crypto::base64_encode(bytes);
}

TEST(Covers, LocalPathsAndDataUrls) {
  struct PathCase {
    std::string url;
    uint16_t port;
    std::optional<std::string> path;
  };
  // The port in the URL must equal the given one, and a URL without a port counts as 80: the same
  // address is refused for 4000 and accepted for 80. A query or fragment is refused rather than
  // stripped, even a bare "?".
  const std::vector<PathCase> paths = {
      {"http://localhost:4000/vexa/v1/covers/7", 4000, "/vexa/v1/covers/7"},
      {"http://127.0.0.1:4000/vexa/v1/covers/7", 4000, "/vexa/v1/covers/7"},
      {"http://127.0.0.1:4000/vexa/v1/covers/7?size=2", 4000, std::nullopt},
      {"http://127.0.0.1:4000/vexa/v1/covers/7?", 4000, std::nullopt},
      {"http://127.0.0.1:4000/vexa/v1/covers/7#f", 4000, std::nullopt},
      {"http://127.0.0.1:4001/vexa/v1/covers/7", 4000, std::nullopt},
      {"http://127.0.0.1/vexa/v1/covers/7", 4000, std::nullopt},
      {"http://127.0.0.1/vexa/v1/covers/7", 80, "/vexa/v1/covers/7"},
      {"http://127.0.0.1:80/vexa/v1/covers/7", 80, "/vexa/v1/covers/7"},
      {"https://127.0.0.1:4000/vexa/v1/covers/7", 4000, std::nullopt},
      {"http://127.0.0.1:4000/covers/7", 4000, std::nullopt},
      {"http://user@127.0.0.1:4000/vexa/v1/covers/7", 4000, std::nullopt},
      {"http://127.0.0.2:4000/vexa/v1/covers/7", 4000, std::nullopt},
      {"/vexa/v1/covers/7", 4000, std::nullopt},
  };
  for (const auto& c : paths) EXPECT_EQ(covers::local_path(c.url, c.port), c.path) << c.url;
  // The prefix "data:image/png;base64," is 22 characters, so this URL is exactly kLongestDataUrl
  // long and one more A goes over the limit.
  const std::string longest = "data:image/png;base64," + std::string(covers::kLongestDataUrl - 22, 'A');
  for (auto [url, ok] : {std::pair<std::string, bool>{"data:image/svg+xml,<svg/>", true},
                         {"data:IMAGE/PNG;base64,AAAA", true},
                         {"data:text/html,<b>x</b>", false},
                         {"data:,x", false},
                         {"data:", false},
                         {longest, true},
                         {longest + "A", false},
                         {"http://127.0.0.1/x.png", false}}) {
    // Only the first 40 characters are printed, since two of the rows are as long as the limit.
    EXPECT_EQ(covers::data_url_ok(url), ok) << url.substr(0, 40);
  }
}

TEST(Covers, WalksFiveLevelsAndReplacesOnlyStrings) {
  // The root, x, y, z and w are the five levels, so "d" is found, while "deep" sits in v on the
  // sixth and is not.
  Json value = Json::parse(R"({
    "thumbnail_url": "a",
    "items": [{"thumbnail_url": "b", "more": {"thumbnail_url": "c"}}],
    "x": {"y": {"z": {"w": {"thumbnail_url": "d", "v": {"thumbnail_url": "deep"}}}}},
    "odd": {"thumbnail_url": {"thumbnail_url": "inside"}},
    "link": "http://127.0.0.1/vexa/v1/covers/1"
  })");
  std::vector<std::string> found;
  covers::collect(value, covers::kDepth, found);
  EXPECT_EQ(found, (std::vector<std::string>{"a", "b", "c", "d", "inside"}));
  // A URL mapped to nullopt and a URL absent from the map both end as null, so within the walked
  // depth no original string is left behind.
  covers::replace(value, covers::kDepth, {{"a", "data:image/png;base64,QQ=="}, {"b", std::nullopt}});
  EXPECT_EQ(value["thumbnail_url"], "data:image/png;base64,QQ==");
  EXPECT_EQ(value["items"][0]["thumbnail_url"], nullptr);
  EXPECT_EQ(value["items"][0]["more"]["thumbnail_url"], nullptr);  // not in the map
  EXPECT_EQ(value["x"]["y"]["z"]["w"]["v"]["thumbnail_url"], "deep");
  EXPECT_EQ(value["odd"]["thumbnail_url"]["thumbnail_url"], "inside");  // a non-string member is not walked
  EXPECT_EQ(value["link"], "http://127.0.0.1/vexa/v1/covers/1");
}

TEST(Covers, TheCacheEmptiesWholeAtItsLimit) {
  covers::CoverCache cache;
  // A nullopt value takes up an entry like any other, so 512 remembered failures fill the cache.
  for (size_t i = 0; i < covers::kCacheLimit; ++i) cache.insert("k" + std::to_string(i), std::nullopt);
  EXPECT_EQ(cache.size(), 512u);
  cache.insert("k0", "again");  // even a key it holds
  EXPECT_EQ(cache.size(), 1u);
  // The outer optional says whether the key is held, the inner one whether there is a cover. An
  // empty outer value, as for k1, means unknown; an empty inner one means known to have none.
  EXPECT_EQ(cache.find("k0"), std::optional<std::optional<std::string>>(std::optional<std::string>("again")));
  EXPECT_EQ(cache.find("k1"), std::nullopt);
}

// Runs rewrites against a live fake plugin. GoogleTest builds a new fixture object for each test,
// so hit counts and cached covers start afresh.
class CoversAgainstAPlugin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(plugin_.port(), 0);
    http_ = *plugins::client::http_client();
  }

  std::string cover(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plugin_.port()) + path;
  }
  // Returns -1 when the counter can't be read, so that a failed lookup is not mistaken for zero
  // requests.
  int hits(const std::string& path) const {
    base::http::Request r;
    r.url = cover("/__hits?path=" + path);
    r.no_proxy = true;
    auto got = base::http::fetch(r);
    return got ? std::stoi(got->body) : -1;
  }
  // Runs the coroutine on the shared runtime and blocks the test thread until its value arrives.
  // The client is a local here, and the wait in f.get() keeps it alive until then.
  Json rewrite(
      Json value, covers::Permit permit = [] { return true; }, covers::Budget budget = {}) {
    auto done = std::make_shared<std::promise<Json>>();
    auto f = done->get_future();
    PluginClient client("fake", http_, plugin_.port());
    auto aw = covers::inline_covers(std::move(value), client, kToken, cache_, std::move(permit), budget);
    // The lambda owns both the promise and the awaitable, and is mutable because awaiting moves
    // the latter out.
    asio::co_spawn(
        base::Runtime::instance().executor(),
        [done, aw = std::move(aw)]() mutable -> asio::awaitable<void> { done->set_value(co_await std::move(aw)); },
        asio::detached);
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }
  // One item per url.
  static Json items(const std::vector<std::string>& urls) {
    Json list = Json::array();
    for (const auto& u : urls) list.push_back({{"thumbnail_url", u}});
    return Json{{"items", list}};
  }

  // Declared first and so destroyed last, after the HTTP client and the cache.
  plugins::testing::FakePlugin plugin_;
  std::shared_ptr<const plugins::client::HttpClient> http_;
  std::shared_ptr<covers::CoverCache> cache_ = std::make_shared<covers::CoverCache>();
};

TEST_F(CoversAgainstAPlugin, EachCoverTwiceCachedOrRetriedAsItsFailureDeserves) {
  const std::string port = std::to_string(plugin_.port());
  struct Case {
    std::string url;
    std::string path;  // counted at the plugin
    Json first, second;
    int requests;  // after both rewrites
  };
  const std::string png = data_png();
  // A body of 524288 bytes is still inlined whole; the "over" cover below is refused.
  const std::string exact = data_png(std::string(524288, 'p'));
  // The request count shows what was remembered. Null twice with 1 request is a cached failure,
  // null and then a cover with 2 requests is a failure that was retried, and 0 means the URL was
  // turned down before any request.
  const std::vector<Case> cases = {
      {"http://localhost:" + port + "/vexa/v1/covers/png", "/vexa/v1/covers/png", png, png, 1},
      {cover("/vexa/v1/covers/svg"), "/vexa/v1/covers/svg",
       "data:image/svg+xml;base64," + base::crypto::base64_encode("<svg xmlns='http://www.w3.org/2000/svg'/>"),
       "data:image/svg+xml;base64," + base::crypto::base64_encode("<svg xmlns='http://www.w3.org/2000/svg'/>"), 1},
      {cover("/vexa/v1/covers/bmp"), "/vexa/v1/covers/bmp", nullptr, nullptr, 1},
      {cover("/vexa/v1/covers/octet"), "/vexa/v1/covers/octet", nullptr, nullptr, 1},
      {cover("/vexa/v1/covers/unavailable"), "/vexa/v1/covers/unavailable", nullptr, png, 2},
      {cover("/vexa/v1/covers/missing"), "/vexa/v1/covers/missing", nullptr, nullptr, 1},
      {cover("/vexa/v1/covers/exact"), "/vexa/v1/covers/exact", exact, exact, 1},
      {cover("/vexa/v1/covers/over"), "/vexa/v1/covers/over", nullptr, nullptr, 1},
      {cover("/vexa/v1/covers/png/7?x=1"), "/vexa/v1/covers/png/7", nullptr, nullptr, 0},
      {cover("/vexa/v1/covers/png/8#f"), "/vexa/v1/covers/png/8", nullptr, nullptr, 0},
      {"http://127.0.0.1/vexa/v1/covers/png/9", "/vexa/v1/covers/png/9", nullptr, nullptr, 0},
      {"https://127.0.0.1:" + port + "/vexa/v1/covers/png/10", "/vexa/v1/covers/png/10", nullptr, nullptr, 0},
      {"data:image/svg+xml,<svg/>", "", "data:image/svg+xml,<svg/>", "data:image/svg+xml,<svg/>", 0},
      {"data:text/html,<b>x</b>", "", nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Json first = rewrite(Json{{"thumbnail_url", c.url}});
    Json second = rewrite(Json{{"thumbnail_url", c.url}});
    EXPECT_EQ(first["thumbnail_url"], c.first);
    EXPECT_EQ(second["thumbnail_url"], c.second);
    if (!c.path.empty()) {
      // Counted under the path without its query or fragment, so 0 also shows that the URL was not
      // trimmed and fetched anyway.
      EXPECT_EQ(hits(c.path), c.requests);
    }
  }
}

TEST_F(CoversAgainstAPlugin, AValueWithoutCoversIsUntouched) {
  // The link is a valid cover URL under another key, and the thumbnail_url is a number; neither is
  // fetched or set to null.
  Json value = Json{{"link", cover("/vexa/v1/covers/png")}, {"thumbnail_url", 3}};
  EXPECT_EQ(rewrite(value), value);
  EXPECT_EQ(hits("/vexa/v1/covers/png"), 0);
}

TEST_F(CoversAgainstAPlugin, OneFetchPerDistinctCoverAtMostSixtyFour) {
  std::vector<std::string> urls;
  // The plugin appends the number to the bytes it serves, so a cover put in the wrong item would
  // show.
  for (int i = 0; i < 70; ++i) urls.push_back(cover("/vexa/v1/covers/png/" + std::to_string(i)));
  urls.push_back(urls[3]);  // the same cover twice
  // Shared and atomic because the permit is called from the coroutine, off the test thread.
  auto asked = std::make_shared<std::atomic<int>>(0);
  Json out = rewrite(items(urls), [asked] {
    ++*asked;
    return true;
  });
  int inlined = 0;
  // Stops before item 70, the duplicate of item 3, which would otherwise raise the count to 65.
  for (size_t i = 0; i < 70; ++i) {
    const auto& v = out["items"][i]["thumbnail_url"];
    if (v.is_string()) {
      ++inlined;
      EXPECT_EQ(v, data_png(kPng + "/" + std::to_string(i)));
    }
  }
  EXPECT_EQ(inlined, 64);
  EXPECT_EQ(asked->load(), 64);  // past 64 the permit is not asked
  EXPECT_EQ(out["items"][70]["thumbnail_url"], out["items"][3]["thumbnail_url"]);
  EXPECT_EQ(hits("/vexa/v1/covers/png/3"), 1);
  // The six left out were not cached: the next rewrite fetches exactly them.
  Json again = rewrite(items(urls));
  for (size_t i = 0; i < 70; ++i) EXPECT_TRUE(again["items"][i]["thumbnail_url"].is_string()) << i;
  int total = 0;
  for (int i = 0; i < 70; ++i) total += hits("/vexa/v1/covers/png/" + std::to_string(i));
  // 64 fetches from the first rewrite plus 6 from the second; fetching a cached cover again would
  // push the sum past 70.
  EXPECT_EQ(total, 70);
}

TEST_F(CoversAgainstAPlugin, ARefusedPermitLeavesTheCoverForLater) {
  Json value{{"thumbnail_url", cover("/vexa/v1/covers/png")}};
  EXPECT_EQ(rewrite(value, [] { return false; })["thumbnail_url"], nullptr);
  EXPECT_EQ(hits("/vexa/v1/covers/png"), 0);
  // The refusal was not cached as a failure, so the next rewrite with a willing permit gets the
  // cover.
  EXPECT_EQ(rewrite(value)["thumbnail_url"], data_png());
}

// Slow covers (1.5 s each) against a 2 s budget: four at once finish in
// time, the next four run out of it and stay uncached.
TEST_F(CoversAgainstAPlugin, ARewriteSpendsItsBudgetFourFetchesAtATime) {
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) urls.push_back(cover("/vexa/v1/covers/slow/" + std::to_string(i)));
  auto started = std::chrono::steady_clock::now();
  // The first four end at about 1.5 s; the next four would need until about 3 s, which is past the
  // 2 s budget.
  Json out = rewrite(
      items(urls), [] { return true; }, covers::Budget{2000ms, 4});
  auto took = std::chrono::steady_clock::now() - started;
  int inlined = 0;
  for (size_t i = 0; i < 8; ++i) inlined += out["items"][i]["thumbnail_url"].is_string();
  EXPECT_EQ(inlined, 4);
  EXPECT_LT(took, 4s);  // the budget, not 8 fetches of 1.5 s
  // Four covers now come from the cache and the other four fit in one round of 1.5 s. This holds
  // only if finished covers were kept and those cut off were not stored as failures.
  Json again = rewrite(
      items(urls), [] { return true; }, covers::Budget{2000ms, 4});
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(again["items"][i]["thumbnail_url"].is_string()) << i;
}

}  // namespace
