/*
 * Pins which endpoint texts are accepted as a path and how an accepted path is joined to a
 * service's base URL. Parsing comes first and yields either a path that keeps its text unchanged
 * or an error holding the input and a reason. Joining then checks the base and builds the final
 * URL, with a raw variant that does both steps from plain text. Error wording is compared exactly,
 * so changing a message means changing the strings here too.
 */
#include "vexa_client/endpoint.h"

#include <gtest/gtest.h>

namespace {

using vexa_client::endpoint::EndpointError;
using vexa_client::endpoint::EndpointPath;
using vexa_client::endpoint::is_dot_segment;
using vexa_client::endpoint::resolve;
using vexa_client::endpoint::resolve_raw;

// These reasons are compared with the parser's through the equality of the error objects, so they
// must match its wording exactly.
constexpr const char* kEmpty = "empty";
constexpr const char* kLong = "longer than 2048 characters";
constexpr const char* kNoSlash = "does not start with '/', so it can name another host";
constexpr const char* kOrigin = "starts with '//', which is an origin, not a path";
constexpr const char* kBackslash = "contains '\\', which the URL parser reads as a separator";
constexpr const char* kQuery = "contains a query or a fragment";
constexpr const char* kAt = "contains '@', which can become userinfo and retarget the host";
constexpr const char* kBlank = "contains whitespace or a control character";
constexpr const char* kDot = "contains a '.' or '..' segment";

TEST(EndpointPath, Refusals) {
  // Made of two-byte letters to show that the limit counts bytes. Cutting at 2048 leaves 1024
  // whole letters; with the slash that is 1025 characters but 2049 bytes, and it is refused.
  std::string two_byte_letters;
  while (two_byte_letters.size() < 2049) two_byte_letters += "\xC3\xA9";  // 1025 letters, 2050 bytes
  struct Case {
    std::string path;
    // Where a path breaks two rules, the reason shows which check comes first: "x?y" is reported
    // for its missing slash, not its query. The blank rows include non-ASCII spaces and controls
    // such as C2 A0, C2 85 and E3 80 80, and the dot rows include percent-encoded dots in either
    // case.
    const char* reason;
  } cases[] = {
      {"", kEmpty},
      {"/" + std::string(2048, 'a'), kLong},
      {"/" + two_byte_letters.substr(0, 2048), kLong},
      {"items", kNoSlash},
      {"x?y", kNoSlash},
      {"//x", kOrigin},
      {"/a\\b", kBackslash},
      {"/a?x=1", kQuery},
      {"/a#top", kQuery},
      {"/team@home", kAt},
      {"/a b", kBlank},
      {"/a\tb", kBlank},
      {"/a\xC2\xA0"
       "b",
       kBlank},
      {"/a\xE3\x80\x80", kBlank},
      {"/a\xC2\x85", kBlank},
      {"/a\x7f", kBlank},
      {"/a/../b", kDot},
      {"/a/./b", kDot},
      {"/a/%2E%2e/b", kDot},
      {"/..", kDot},
      {"/a/.", kDot},
      {"/%2e", kDot},
      {"/a/.%2E/b", kDot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    auto p = EndpointPath::parse(c.path);
    ASSERT_FALSE(p.has_value());
    // The error carries the input as given, so this also checks that the path was not altered or
    // shortened on the way.
    EXPECT_EQ(p.error(), EndpointError::bad_path(c.path, c.reason));
  }
}

TEST(EndpointPath, Passes) {
  // Slash plus 2047 letters is exactly 2048 bytes, the longest path accepted.
  std::string long_ok = "/" + std::string(2047, 'a');
  // Near misses of the refusals: three dots, a segment that merely begins with dots, and a doubled
  // slash after the start. The row ending in E2 82 AC has a continuation byte, 82, that would be a
  // control character if bytes were tested one by one instead of decoded.
  for (const std::string& path :
       {std::string("/"), long_ok, std::string("/a/.../b"), std::string("/.well-known/x"), std::string("/a/..b"),
        std::string("/donn\xC3\xA9"
                    "es/\xC3\xA9t\xC3\xA9"),
        std::string("/ab\xE2\x82\xAC"), std::string("/a/%2e%2e%2e"), std::string("/a//b/")}) {
    SCOPED_TRACE(path.substr(0, 40));
    auto p = EndpointPath::parse(path);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    // Parsing does not normalise or percent-encode; non-ASCII letters are encoded later, when the
    // path is joined.
    EXPECT_EQ(p->text(), path);
  }
}

TEST(EndpointPath, Messages) {
  EXPECT_EQ(EndpointPath::parse("").error().message(), "endpoint \"\" is not an absolute path on the service: empty");
  // The input holds both a tab and a backslash, and the backslash is the reason reported. The path
  // is shown quoted and escaped, so a control character cannot reach the message raw.
  EXPECT_EQ(EndpointPath::parse("/a\"\t\\").error().message(),
            "endpoint \"/a\\\"\\t\\\\\" is not an absolute path on the service: "
            "contains '\\', which the URL parser reads as a separator");
  EXPECT_EQ(EndpointError::bad_base("ftp://h", "scheme is not http or https").message(),
            "service base URL \"ftp://h\" is unusable: scheme is not http or https");
  EXPECT_EQ(EndpointError::off_origin("/x", "https://o/x", "https://h").message(),
            "endpoint \"/x\" resolved to https://o/x \xE2\x80\x94 off the service origin https://h");
}

TEST(EndpointPath, DotSegments) {
  // A dot segment is one or two dots, each written plainly or as %2e in either case, mixed freely.
  for (const char* s : {".", "..", "%2e", "%2E.", ".%2e", "%2e%2E"}) EXPECT_TRUE(is_dot_segment(s)) << s;
  // Three dots, a cut-off escape such as %2 and an encoded slash do not count, and neither does a
  // dot followed by other text.
  for (const char* s : {"", "...", ".a", "%2e%2e%2e", "a..", "%2", "%2f", "\xC3\xA9", ".\xC3\xA9"})
    EXPECT_FALSE(is_dot_segment(s)) << s;
}

TEST(EndpointPath, Json) {
  auto ok = vexa_client::endpoint::endpoint_path_from_json(base::json::Json("/items"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(vexa_client::endpoint::to_json(*ok), base::json::Json("/items"));
  auto bad = vexa_client::endpoint::endpoint_path_from_json(base::json::Json("items"));
  ASSERT_FALSE(bad.has_value());
  // The JSON reader reports the parser's own message, so both routes explain a bad path alike.
  EXPECT_EQ(bad.error(), EndpointPath::parse("items").error().message());
  EXPECT_FALSE(vexa_client::endpoint::endpoint_path_from_json(base::json::Json(3)).has_value());
}

TEST(EndpointResolve, Joins) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://h:443/base/?q#f", "/items", "https://h/base/items"},
      {"https://h/api/", "/items", "https://h/api/items"},
      {"https://h", "/items", "https://h/items"},
      {"https://h/", "/items", "https://h/items"},
      {"http://h:8080/a//", "/b", "http://h:8080/a/b"},
      {"https://h/",
       "/donn\xC3\xA9"
       "es/\xC3\xA9t\xC3\xA9",
       "https://h/donn%C3%A9es/%C3%A9t%C3%A9"},
      {"https://h/", "/", "https://h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto u = resolve_raw(c.base, c.path);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->href(), c.url);
    // Both must be absent, not just empty, even when the base had them.
    EXPECT_FALSE(u->query().has_value());
    EXPECT_FALSE(u->fragment().has_value());
  }
}

// Userinfo is refused in whatever form it takes, including a password with an empty user name.
TEST(EndpointResolve, BadBases) {
  struct Case {
    const char* base;
    const char* reason;
  } cases[] = {
      {"not a url", "not a URL"},
      {"ftp://h/", "scheme is not http or https"},
      {"https://user@h/", "carries userinfo, so its host is not what it reads as"},
      {"https://user:pw@h/", "carries userinfo, so its host is not what it reads as"},
      {"https://:pw@h/", "carries userinfo, so its host is not what it reads as"},
  };
  // Parsed once outside the loop, so a failure in a row can come just from its base.
  auto path = *EndpointPath::parse("/items");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto u = resolve(c.base, path);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error(), EndpointError::bad_base(c.base, c.reason));
  }
  // A bad path wins over a bad base.
  EXPECT_EQ(resolve_raw("ftp://h/", "x").error(), EndpointError::bad_path("x", kNoSlash));
}

}  // namespace
