/*
 * Checks the two pure steps between a gateway's answer and a usable mark: reading the body into a
 * URL or a refusal, and turning the URL into an absolute one. No network is involved.
 */
#include "agent_runtime/marks.h"

#include <gtest/gtest.h>

namespace agent_runtime {
namespace {

// The body may be an object or an array in the order mark_url, refused. Unknown keys are ignored,
// but a repeated key, a short array, a wrong type or trailing text fails the read.
TEST(Marks, AnswerReader) {
  struct Case {
    const char* body;
    bool ok;
    std::optional<std::string> url, refused;
  } cases[] = {
      {R"({"mark_url": "https://g/m.png"})", true, "https://g/m.png", std::nullopt},
      {R"({"mark_url": null, "refused": "no", "other": [1]})", true, std::nullopt, "no"},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"(["/m/a.png", null])", true, "/m/a.png", std::nullopt},
      {R"([null, "r"])", true, std::nullopt, "r"},
      {R"(["a"])", false, {}, {}},
      {R"({"mark_url": 3})", false, {}, {}},
      {R"({"mark_url": "a", "mark_url": "b"})", false, {}, {}},
      {"", false, {}, {}},
      {"\"text\"", false, {}, {}},
      {"{} x", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = read_mark_answer(c.body);
    ASSERT_EQ(read.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(read->mark_url, c.url);
    EXPECT_EQ(read->refused, c.refused);
  }
}

// Only lower-case http and https prefixes or a single leading slash pass, after trimming. The base
// loses both its trailing slashes before joining.
TEST(Marks, AbsoluteUrl) {
  struct Case {
    const char* candidate;
    std::optional<std::string> url;
  } cases[] = {
      {"https://cdn.test/a.svg", "https://cdn.test/a.svg"},
      {"  http://cdn.test/a.svg ", "http://cdn.test/a.svg"},
      {"  /marks/a.svg ", "https://gw.test/marks/a.svg"},
      {"//cdn.test/a.svg", std::nullopt},
      {"marks/a.svg", std::nullopt},
      {"", std::nullopt},
      {"HTTPS://cdn.test/a.svg", std::nullopt},
      {"data:image/png;base64,AA", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(absolute_mark_url("https://gw.test//", c.candidate), c.url);
  }
}

}  // namespace
}  // namespace agent_runtime
