// Pages shaped like real ones, each against its whole expected record; the
// pages are found from a path fixed at build time (VITRIN_FIXTURES).
#include <gtest/gtest.h>

#include "base/fs.h"
#include "vitrin/vitrin.h"

namespace {

using vitrin::Json;

struct Page {
  const char* name;  // fixtures/<name>.html and the record fixtures/<name>.json
  const char* url;
};
class Fixtures : public testing::TestWithParam<Page> {};
TEST_P(Fixtures, DeriveTheExpectedRecord) {
  // The macro must expand to a string literal, because it is joined to "/" at compile time.
  const std::string dir = VITRIN_FIXTURES "/";
  auto html = base::fs::read_file(dir + GetParam().name + ".html");
  ASSERT_TRUE(html.has_value()) << html.error();
  auto expected = base::fs::read_file(dir + GetParam().name + ".json");
  ASSERT_TRUE(expected.has_value()) << expected.error();
  // The third argument is one constant for all pages, so it cannot make a record vary between
  // runs.
  auto capture = vitrin::Capture::make(GetParam().url, *html, 1710000000);
  ASSERT_TRUE(capture.has_value());
  Json got = vitrin::Vitrin{}.refract(*capture).to_json();
  // Both sides are compared as parsed values, so the layout of the .json file does not matter; on
  // failure the whole derived record is printed.
  EXPECT_EQ(got, Json::parse(*expected)) << got.dump(2);
}
// GoogleTest allows only letters, digits and underscores in a generated test name, and each must
// be unique, so the page names must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Vitrin, Fixtures,
    testing::Values(Page{"news_article", "https://www.daily.example/news/bridge-reopens?utm_source=feed#comments"},
                    Page{"shop_product", "https://shop.example/p/nova"},
                    Page{"video_page", "https://www.youtube.com/watch?v=abcDEF12345&feature=share"},
                    Page{"forum_post", "https://forum.baking.example/t/sourdough-starter-not-rising/4821/"},
                    Page{"og_only", "https://wellness.example/articles/sleep-tips"},
                    Page{"plain_page", "http://library.example/visit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
