/*
 * Checks both directions of the JSON-RPC line protocol. read_message turns one line into a
 * request, notification, response or malformed message, or into nothing for a blank line, and the
 * writer functions produce one compact line with a final newline. Text that is not valid Unicode
 * is repaired in both directions instead of costing the whole message.
 */
#include "devtools/mcp/rpc.h"

#include <gtest/gtest.h>

namespace m = devtools::mcp;
using m::Json;

namespace {

// One input line and what it must become. code and id have defaults, so rows without them stay
// short, and a null id is also the expectation for malformed lines whose id cannot be used.
struct LineCase {
  const char* name;
  std::string line;
  // The expected kind: "request", "notification", "response", "malformed", "none".
  const char* kind;
  int code = 0;       // malformed: the error code
  Json id = nullptr;  // request, response, malformed
};

std::string kind_of(const std::optional<m::Message>& msg) {
  if (!msg) return "none";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // v is a const reference, so without decay_t none of these comparisons would match and
        // each message would be called malformed. Whatever is not one of the three named types
        // falls through to "malformed".
        if constexpr (std::is_same_v<T, m::Request>) return "request";
        if constexpr (std::is_same_v<T, m::Notification>) return "notification";
        if constexpr (std::is_same_v<T, m::Response>) return "response";
        return "malformed";
      },
      *msg);
}

}  // namespace

TEST(ReadMessage, ClassifiesEveryLine) {
  // Text that does not parse gives kParseError, and valid JSON of the wrong shape gives
  // kInvalidRequest. A usable id survives the second kind, as 4 does with the wrong version, so
  // the answer can still name its request; a fractional or object id becomes null. A duplicate key
  // counts as a parse error. The 100000 brackets must come back as an error too, without
  // exhausting the stack.
  const LineCase cases[] = {
      {"request with integer id", R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "request", 0, 7},
      {"request with string id and CR", "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"ping\"}\r", "request", 0, "a"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "notification"},
      {"result", R"({"jsonrpc":"2.0","id":3,"result":{"roots":[]}})", "response", 0, 3},
      {"error answer", R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"no"}})", "response", 0, 3},
      {"blank", "  \t", "none"},
      {"not JSON", "{\"jsonrpc\":", "malformed", m::code::kParseError},
      {"trailing garbage", R"({"jsonrpc":"2.0","method":"x"} x)", "malformed", m::code::kParseError},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "malformed", m::code::kInvalidRequest},
      {"scalar", "5", "malformed", m::code::kInvalidRequest},
      {"wrong version keeps the id", R"({"jsonrpc":"1.0","id":4,"method":"ping"})", "malformed",
       m::code::kInvalidRequest, 4},
      {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "malformed", m::code::kInvalidRequest},
      {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", "malformed", m::code::kInvalidRequest},
      {"numeric method", R"({"jsonrpc":"2.0","id":2,"method":5})", "malformed", m::code::kInvalidRequest, 2},
      {"string params", R"({"jsonrpc":"2.0","id":2,"method":"x","params":"p"})", "malformed", m::code::kInvalidRequest,
       2},
      {"response without result", R"({"jsonrpc":"2.0","id":9})", "malformed", m::code::kInvalidRequest, 9},
      {"error without code", R"({"jsonrpc":"2.0","id":9,"error":{"message":"x"}})", "malformed",
       m::code::kInvalidRequest, 9},
      {"duplicate key", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})", "malformed", m::code::kParseError},
      {"deep nesting", std::string(100000, '['), "malformed", m::code::kParseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = m::read_message(c.line);
    // The kind is asserted first, so at most one of the branches below applies and it is the
    // expected one. A blank line has nothing further to compare.
    ASSERT_EQ(kind_of(msg), c.kind);
    if (!msg) continue;
    if (auto* r = std::get_if<m::Request>(&*msg)) {
      EXPECT_EQ(r->id, c.id);
    }
    if (auto* r = std::get_if<m::Response>(&*msg)) {
      EXPECT_EQ(r->id, c.id);
    }
    if (auto* r = std::get_if<m::Malformed>(&*msg)) {
      EXPECT_EQ(r->error.code, c.code);
      EXPECT_EQ(r->id, c.id);
    }
  }
}

TEST(ReadMessage, KeepsParamsAndResponseParts) {
  auto msg = m::read_message(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{}}})");
  // std::get throws if the line was classified differently, which gtest reports as a failure of
  // this test.
  auto& r = std::get<m::Request>(*msg);
  EXPECT_EQ(r.method, "tools/call");
  EXPECT_EQ(r.params["name"], "x");
  // An explicit null counts as no params, whereas the string params in the table above make the
  // line malformed.
  auto none = m::read_message(R"({"jsonrpc":"2.0","method":"n","params":null})");
  EXPECT_TRUE(std::get<m::Notification>(*none).params.is_null());
  auto err = m::read_message(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"nope"}})");
  auto& e = std::get<m::Response>(*err);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, -32601);
  EXPECT_EQ(e.error->message, "nope");
}

TEST(ReadMessage, RepairsTextInsteadOfRefusingIt) {
  struct Case {
    const char* name;
    std::string value;     // the JSON string literal as sent
    std::string expected;  // the decoded text
  };
  // U+FFFD is EF BF BD in UTF-8. Two lone highs give two replacements, but the cut-off sequence E2
  // 82 gives just one for both bytes. In the row with the escaped backslash, "\\" is consumed
  // first, so "ud800" is ordinary text and must stay. Some literals are split before "b" because a
  // hex escape would otherwise swallow it as another digit.
  const Case cases[] = {
      {"lone high surrogate", R"("a\ud800b")",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", R"("\udc00")", "\xEF\xBF\xBD"},
      {"high at the end", R"("x\uD83D")", "x\xEF\xBF\xBD"},
      {"two highs", R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a real pair stays", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u", R"("\\ud800")", "\\ud800"},
      {"escaped quote then escape", R"("\"\ud800")", "\"\xEF\xBF\xBD"},
      {"invalid UTF-8 byte",
       "\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence", "\"\xE2\x82\"", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The literal is pasted in unparsed, so the reader meets the escapes and raw bytes exactly as
    // a peer would send them.
    auto msg = m::read_message(R"({"jsonrpc":"2.0","method":"n","params":{"t":)" + c.value + "}}");
    auto* n = std::get_if<m::Notification>(&*msg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->params["t"], c.expected);
  }
  // Outside strings nothing changes: a key-like text is not touched.
  EXPECT_EQ(m::replace_lone_surrogates(R"({"a":1})"), R"({"a":1})");
}

TEST(WriteMessage, LinesAreCompactAndValidUtf8) {
  EXPECT_EQ(m::result_line(7, Json::object()), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
  // A null id is written out, as the answer to a line whose id could not be read needs it.
  EXPECT_EQ(m::error_line(nullptr, {m::code::kParseError, "bad"}),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"bad\"}}\n");
  // Null params leave the key out entirely, while the empty object in the request below is written
  // as {}.
  EXPECT_EQ(m::notification_line("notifications/tools/list_changed", nullptr),
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n");
  EXPECT_EQ(m::request_line(1, "roots/list", Json::object()),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"roots/list\",\"params\":{}}\n");
  // Invalid UTF-8 from a page is replaced, never turned into "{}".
  auto line = m::result_line("x", Json{{"text", std::string("ok\xC3")}});
  // The lone lead byte C3 becomes U+FFFD and the "ok" before it survives.
  EXPECT_EQ(line, "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"result\":{\"text\":\"ok\xEF\xBF\xBD\"}}\n");
}
