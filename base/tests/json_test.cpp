/*
 * Pins down the JSON layer through tables of inputs with exact error texts, followed by tests that
 * build their own documents. Text goes through parse_strict, which yields a Doc holding the value
 * and its spans, or through parse, which yields the bare value. Decoding a bare Json reports no
 * position, whereas Reader walks a Doc and ends its errors with a line and column. Messages are
 * compared whole, so a change of wording or column in the library has to be made here too.
 */
#include "base/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using base::json::Doc;
using base::json::Json;
using base::json::Reader;

struct ParseCase {
  std::string name;
  std::string text;
  std::string error;  // "" when the text parses
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
  return os << c.name;
}

class StrictParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StrictParse, AcceptsOrRefusesWithPosition) {
  const auto& c = GetParam();
  auto r = base::json::parse_strict(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error();
  } else {
    // The streamed operand is evaluated only when the assertion fails, so r->value is read only if
    // text that should be refused was accepted and a value does exist.
    ASSERT_FALSE(r.has_value()) << base::json::dump(r->value);
    EXPECT_EQ(r.error(), c.error);
  }
  // The position-free parser follows the same rules.
  auto plain = base::json::parse(c.text);
  EXPECT_EQ(plain.has_value(), r.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Structure, StrictParse,
    testing::Values(ParseCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
                    ParseCase{"only_space", "  \n ", "EOF while parsing a value at line 2 column 1"},
                    ParseCase{"object", R"({"a": [1, 2, {"b": null}], "c": "d"})", ""},
                    ParseCase{"surrounding_space", " \t\r\n[] \n", ""},
                    ParseCase{"duplicate_key", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
                    ParseCase{"duplicate_nested_key", "{\"x\": {\n  \"k\": 1,\n  \"k\": 2}}",
                              "duplicate field `k` at line 3 column 5"},
                    ParseCase{"same_key_in_siblings", R"([{"a":1},{"a":2}])", ""},
                    ParseCase{"trailing_value", "{} {}", "trailing characters at line 1 column 4"},
                    ParseCase{"trailing_garbage_line_2", "[1]\nx", "trailing characters at line 2 column 1"},
                    ParseCase{"trailing_comma_array", "[1,]", "trailing comma at line 1 column 4"},
                    ParseCase{"trailing_comma_object", R"({"a":1,})", "trailing comma at line 1 column 8"},
                    ParseCase{"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
                    ParseCase{"unquoted_key", "{a:1}", "key must be a string at line 1 column 2"},
                    ParseCase{"missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
                    ParseCase{"unclosed_object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
                    ParseCase{"unclosed_array", "[1,\n2", "EOF while parsing a list at line 2 column 1"},
                    ParseCase{"bad_literal", "nul", "EOF while parsing a value at line 1 column 3"},
                    ParseCase{"misspelt_literal", "tru3", "expected ident at line 1 column 4"},
                    ParseCase{"single_quotes", "'a'", "expected value at line 1 column 1"},
                    ParseCase{"comment", "// x\n1", "expected value at line 1 column 1"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, StrictParse,
    testing::Values(
        ParseCase{"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9"])", ""},
        ParseCase{"bad_escape", R"(["\x"])", "invalid escape at line 1 column 4"},
        ParseCase{"short_unicode_escape", R"(["\u12g4"])", "invalid escape at line 1 column 7"},
        ParseCase{"surrogate_pair", R"(["\ud83d\ude00"])", ""},
        ParseCase{"lone_high_surrogate", R"(["\ud83d"])", "unexpected end of hex escape at line 1 column 9"},
        ParseCase{"high_then_non_low", R"(["\ud83d\u0041"])",
                  "lone leading surrogate in hex escape at line 1 column 15"},
        ParseCase{"lone_low_surrogate", R"(["\ude00"])", "lone leading surrogate in hex escape at line 1 column 9"},
        ParseCase{"raw_control_character", "[\"a\tb\"]",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        ParseCase{"raw_utf8", "[\"h\xc3\xa9 \xf0\x9f\x98\x80\"]", ""},
        ParseCase{"invalid_utf8_byte", "[\"a\xff\"]", "invalid unicode code point at line 1 column 4"},
        ParseCase{"overlong_utf8", "[\"\xc0\xaf\"]", "invalid unicode code point at line 1 column 3"},
        ParseCase{"utf8_encoded_surrogate", "[\"\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 3"},
        ParseCase{"truncated_utf8", "[\"\xe2\x82\"]", "invalid unicode code point at line 1 column 3"},
        ParseCase{"beyond_unicode", "[\"\xf4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 3"},
        ParseCase{"unterminated", "\"abc", "EOF while parsing a string at line 1 column 4"},
        ParseCase{"invalid_utf8_in_key", "{\"\xff\":1}", "invalid unicode code point at line 1 column 3"}));

// Overflow and underflow differ: 1e400 is refused at its last digit, column 6 inside the bracket,
// while 1e-400 is accepted. A digit must follow the minus sign, the dot and the exponent mark. If
// the text stops there the error is an EOF, and if another character follows it is an invalid
// number at that character.
INSTANTIATE_TEST_SUITE_P(
    Numbers, StrictParse,
    testing::Values(ParseCase{"leading_zero", "01", "invalid number at line 1 column 2"},
                    ParseCase{"lone_minus", "-", "EOF while parsing a value at line 1 column 1"},
                    ParseCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
                    ParseCase{"plus_sign", "+1", "expected value at line 1 column 1"},
                    ParseCase{"dot_without_digits", "1.", "EOF while parsing a value at line 1 column 2"},
                    ParseCase{"dot_then_letter", "[1.e5]", "invalid number at line 1 column 4"},
                    ParseCase{"exponent_without_digits", "[1e]", "invalid number at line 1 column 4"},
                    ParseCase{"leading_dot", ".5", "expected value at line 1 column 1"},
                    ParseCase{"huge_exponent", "[1e400]", "number out of range at line 1 column 6"},
                    ParseCase{"huge_negative_exponent", "[-1e400]", "number out of range at line 1 column 7"},
                    ParseCase{"tiny_exponent", "1e-400", ""}, ParseCase{"negative_zero", "-0", ""}));

TEST(StrictParse, NestingLimit) {
  // Exactly kMaxDepth open brackets are allowed. One more fails at the first bracket over the
  // limit, hence column kMaxDepth + 1 below.
  const std::string ok = std::string(base::json::kMaxDepth, '[') + std::string(base::json::kMaxDepth, ']');
  EXPECT_TRUE(base::json::parse_strict(ok).has_value());
  const std::string deep = std::string(base::json::kMaxDepth + 1, '[') + std::string(base::json::kMaxDepth + 1, ']');
  auto r = base::json::parse_strict(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), fmt::format("recursion limit exceeded at line 1 column {}", base::json::kMaxDepth + 1));
  // Objects count the same way, and a huge input fails without exhausting the stack.
  std::string objects;
  // Builds 100000 nested objects that are never closed, so the text cannot parse in any case. What
  // matters is that the call returns an error at all, which needs the depth check to stop the
  // descent early.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(base::json::parse(objects).has_value());
}

TEST(StrictParse, OptionsLowerTheLimitAndKeepRepeatedKeys) {
  // Positional initialisers: the depth limit comes first, then the switch that admits repeated
  // keys. With a limit of 3, the fourth bracket is refused at column 4.
  base::json::ParseOptions options{3, true};
  EXPECT_TRUE(base::json::parse("[[[]]]", options).has_value());
  EXPECT_EQ(base::json::parse("[[[[]]]]", options).error(), "recursion limit exceeded at line 1 column 4");
  auto kept = base::json::parse_strict(R"({"a":1,"b":2,"a":3})", options);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(base::json::dump(kept->value), R"({"a":1,"b":2,"a":3})");
  // Spans are looked up by pointer, and both members share /a, so one entry has to stand for two
  // values. The 3 sits in column 18, the first 1 in column 6.
  EXPECT_EQ(kept->spans.at("/a").second.column, 18u);  // the later member
  EXPECT_FALSE(base::json::parse(R"({"a":1,"a":3})").has_value());
}

struct NumberCase {
  std::string text;
  Json expected;
};

class StrictNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(StrictNumber, KeepsTheKindOfNumber) {
  auto r = base::json::parse(GetParam().text);
  ASSERT_TRUE(r.has_value()) << r.error();
  const Json& want = GetParam().expected;
  // The type is compared apart from the value, so that 1e3 must arrive as floating point and 42 as
  // unsigned even if equality treats equal numbers of different kinds as the same.
  EXPECT_EQ(r->type(), want.type()) << GetParam().text;
  EXPECT_EQ(*r, want) << GetParam().text;
}

// Non-negative integers are unsigned and negative ones signed, while a fraction or exponent makes
// the number floating point even when it is whole, as in 1e3. The boundaries are 2^64-1 and -2^63.
// As a double, -9223372036854775809.0 rounds to -2^63, the same value as the integer case before
// it, so the type check is what tells those two apart.
INSTANTIATE_TEST_SUITE_P(Kinds, StrictNumber,
                         testing::Values(NumberCase{"0", Json(uint64_t{0})}, NumberCase{"42", Json(uint64_t{42})},
                                         NumberCase{"-7", Json(int64_t{-7})},
                                         NumberCase{"18446744073709551615", Json(uint64_t{18446744073709551615ull})},
                                         NumberCase{"-9223372036854775808", Json(std::numeric_limits<int64_t>::min())},
                                         // Past the integer ranges the value becomes a floating-point number.
                                         NumberCase{"18446744073709551616", Json(18446744073709551616.0)},
                                         NumberCase{"-9223372036854775809", Json(-9223372036854775809.0)},
                                         NumberCase{"2.5", Json(2.5)}, NumberCase{"1e3", Json(1000.0)},
                                         NumberCase{"-0.0", Json(-0.0)}, NumberCase{"1E+2", Json(100.0)}));

// Decoding without positions: the messages name what was found and what was wanted.
struct DecodeCase {
  std::string text;
  std::string type;   // u64, u32, i64, i32, f64, string, bool, strings
  std::string error;  // "" when it decodes
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// Turns the type name of a table row into a template argument, which has to be fixed at compile
// time. Names not tested for, "strings" among them, reach the last return and decode as a list of
// strings.
base::Result<void> decode_as(const std::string& type, const Json& v) {
  // Discards the decoded value and keeps the error, giving every branch the same return type. The
  // lambda states its return type because one cannot be deduced from a braced {}.
  auto drop = [](auto r) -> base::Result<void> {
    TRY(std::move(r));
    return {};
  };
  if (type == "u64") return drop(base::json::decode<uint64_t>(v));
  if (type == "u32") return drop(base::json::decode<uint32_t>(v));
  if (type == "i64") return drop(base::json::decode<int64_t>(v));
  if (type == "i32") return drop(base::json::decode<int32_t>(v));
  if (type == "f64") return drop(base::json::decode<double>(v));
  if (type == "string") return drop(base::json::decode<std::string>(v));
  if (type == "bool") return drop(base::json::decode<bool>(v));
  return drop(base::json::decode<std::vector<std::string>>(v));
}

TEST_P(Decode, ChecksTypeAndRange) {
  const auto& c = GetParam();
  auto v = base::json::parse(c.text);
  ASSERT_TRUE(v.has_value()) << v.error();
  auto r = decode_as(c.type, *v);
  if (c.error.empty()) {
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    ASSERT_FALSE(r.has_value()) << c.text << " as " << c.type;
    EXPECT_EQ(r.error(), c.error);
  }
}

// A number of the right kind but outside the range is an "invalid value", anything else an
// "invalid type". 2.0 is no u64 although it is whole, while the integer 7 is accepted as f64.
// -4294967296 is -2^32, whose low 32 bits are zero, so a u32 check made after narrowing would see
// 0 and let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    testing::Values(
        DecodeCase{"0", "u64", ""}, DecodeCase{"18446744073709551615", "u64", ""},
        DecodeCase{"-1", "u64", "invalid value: integer `-1`, expected u64"},
        DecodeCase{"2.5", "u64", "invalid type: floating point `2.5`, expected u64"},
        DecodeCase{"2.0", "u64", "invalid type: floating point `2.0`, expected u64"},
        DecodeCase{"\"1\"", "u64", "invalid type: string \"1\", expected u64"}, DecodeCase{"4294967295", "u32", ""},
        DecodeCase{"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"-4294967296", "u32", "invalid value: integer `-4294967296`, expected u32"},
        DecodeCase{"-9223372036854775808", "i64", ""},
        DecodeCase{"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
        DecodeCase{"-2147483649", "i32", "invalid value: integer `-2147483649`, expected i32"},
        DecodeCase{"2147483647", "i32", ""}, DecodeCase{"true", "i32", "invalid type: boolean `true`, expected i32"},
        DecodeCase{"7", "f64", ""}, DecodeCase{"-7", "f64", ""},
        DecodeCase{"null", "f64", "invalid type: null, expected f64"}, DecodeCase{"\"x\"", "string", ""},
        DecodeCase{"{}", "string", "invalid type: map, expected a string"}, DecodeCase{"false", "bool", ""},
        DecodeCase{"0", "bool", "invalid type: integer `0`, expected a boolean"},
        DecodeCase{"[\"a\",\"b\"]", "strings", ""},
        DecodeCase{"[\"a\",1]", "strings", "invalid type: integer `1`, expected a string"},
        DecodeCase{"\"a\"", "strings", "invalid type: string \"a\", expected a sequence"}));

TEST(Describe, NamesEveryKind) {
  EXPECT_EQ(base::json::describe(Json("x")), "string \"x\"");
  EXPECT_EQ(base::json::describe(Json(-1)), "integer `-1`");
  EXPECT_EQ(base::json::describe(Json(2.5)), "floating point `2.5`");
  EXPECT_EQ(base::json::describe(Json(false)), "boolean `false`");
  EXPECT_EQ(base::json::describe(Json(nullptr)), "null");
  EXPECT_EQ(base::json::describe(Json::object()), "map");
  EXPECT_EQ(base::json::describe(Json::array()), "sequence");
}

TEST(Dump, NeverThrowsOnInvalidUtf8) {
  // The value is built directly because the strict parser refuses such a byte. In the output 0xFF
  // becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(base::json::dump(Json("a\xff")), "\"a\xef\xbf\xbd\"");
  EXPECT_EQ(base::json::dump(Json::parse(R"({"b":[1,2.5,null]})")), R"({"b":[1,2.5,null]})");
}

template <class R>
void expect_error(const R& r, const std::string& text) {
  // A fatal assertion leaves only this helper, not the calling test. It keeps error() from being
  // read on a result that succeeded.
  ASSERT_FALSE(r.has_value()) << "expected: " << text;
  EXPECT_EQ(r.error(), text);
}

// Reader: fields of a record with the position of the value in every message.
class ReaderTest : public testing::Test {
 protected:
  // GoogleTest's ASSERT macros work only in functions returning void, so a parse failure is
  // recorded with EXPECT and the test goes on with an empty Doc.
  static Doc doc(const std::string& text) {
    auto r = base::json::parse_strict(text);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? std::move(*r) : Doc{};
  }
};

TEST_F(ReaderTest, ReadsTypedFields) {
  Doc d = doc(R"({"name": "x", "count": 3, "ratio": 0.5, "on": true, "tags": ["a"], "any": {"k": 1}})");
  Reader r(d);
  EXPECT_EQ(r.get<std::string>("name").value(), "x");
  EXPECT_EQ(r.get<uint32_t>("count").value(), 3u);
  EXPECT_EQ(r.get<int64_t>("count").value(), 3);
  EXPECT_EQ(r.get<double>("ratio").value(), 0.5);
  EXPECT_TRUE(r.get<bool>("on").value());
  EXPECT_EQ(r.get<std::vector<std::string>>("tags").value(), std::vector<std::string>{"a"});
  EXPECT_EQ(r.get<Json>("any").value(), Json::parse(R"({"k":1})"));
  auto nested = r.field("any").value();
  EXPECT_EQ(nested.pointer(), "/any");
  EXPECT_EQ(nested.get<uint64_t>("k").value(), 1u);
}

TEST_F(ReaderTest, MissingFieldPointsAtTheEndOfItsObject) {
  Doc d = doc("{\n  \"a\": {\"b\": 1\n  }\n}");
  Reader r(d);
  auto inner = r.field("a").value();
  expect_error(inner.get<std::string>("c"), "missing field `c` at line 3 column 3");
  expect_error(r.get<bool>("z"), "missing field `z` at line 4 column 1");
}

TEST_F(ReaderTest, MistypedFieldPointsAtTheEndOfTheValue) {
  Doc d = doc("{\"id\": \"abc\",\n \"n\": -4, \"list\": [\"a\", 2]}");
  Reader r(d);
  // The end is inclusive: "abc" opens at column 8 and its closing quote is column 12. Indexes
  // start at 0, so index(2) on a list of two is out of range and reported at the list's closing
  // bracket, column 26.
  expect_error(r.get<uint64_t>("id"), "invalid type: string \"abc\", expected u64 at line 1 column 12");
  expect_error(r.get<uint32_t>("n"), "invalid value: integer `-4`, expected u32 at line 2 column 8");
  auto second = r.field("list").value().index(1).value();
  EXPECT_EQ(second.pointer(), "/list/1");
  expect_error(second.as<std::string>(), "invalid type: integer `2`, expected a string at line 2 column 25");
  expect_error(r.field("list").value().index(2), "index 2 out of range at line 2 column 26");
}

TEST_F(ReaderTest, KeysWithPointerCharactersKeepTheirPositions) {
  Doc d = doc(R"({"a/b": {"~": "x"}})");
  Reader r(d);
  auto inner = r.field("a/b").value();
  // In a JSON pointer a slash inside a key is written ~1 and a tilde ~0, since a bare slash
  // separates steps. Spans are keyed by pointer, so recording and lookup must escape alike or the
  // position in the next check would not be found.
  EXPECT_EQ(inner.pointer(), "/a~1b");
  expect_error(inner.get<bool>("~"), "invalid type: string \"x\", expected a boolean at line 1 column 17");
}

TEST_F(ReaderTest, NullMeansAbsentForOptionalFields) {
  Doc d = doc(R"({"a": null, "b": 5, "c": "x"})");
  Reader r(d);
  // get_opt has three outcomes: an empty optional for null or a missing key, a value, or an error.
  // A present value of the wrong type, such as "c" below, is still an error and not treated as
  // absent.
  EXPECT_EQ(r.get_opt<uint64_t>("a").value(), std::nullopt);
  EXPECT_EQ(r.get_opt<uint64_t>("missing").value(), std::nullopt);
  EXPECT_EQ(r.get_opt<uint64_t>("b").value(), std::optional<uint64_t>(5));
  EXPECT_FALSE(r.field_opt("a").has_value());
  EXPECT_TRUE(r.field_opt("b").has_value());
  expect_error(r.get_opt<uint64_t>("c"), "invalid type: string \"x\", expected u64 at line 1 column 28");
  // A required field that is null is present but mistyped.
  expect_error(r.get<uint64_t>("a"), "invalid type: null, expected u64 at line 1 column 10");
}

TEST_F(ReaderTest, NonObjectRecordIsRefused) {
  Doc d = doc("[1, 2]");
  Reader r(d);
  EXPECT_FALSE(r.has("a"));
  expect_error(r.get<uint64_t>("a"), "invalid type: sequence, expected a map at line 1 column 6");
  // Even the optional getter fails here: a field counts as absent only when the record is an
  // object. has() has no way to report an error and answers false.
  expect_error(r.get_opt<uint64_t>("a"), "invalid type: sequence, expected a map at line 1 column 6");
  expect_error(r.expect_object("a settings record"),
               "invalid type: sequence, expected a settings record at line 1 column 6");
}

TEST(KeyOrder, ObjectsKeepTheOrderTheirKeysCameIn) {
  const std::string text = R"({"zeta":1,"alpha":{"b":[{"y":1,"x":2}],"a":null},"mid":"m"})";
  // Both list elements must have one type, so map() reduces the Doc result to a result holding
  // just the value.
  for (auto parsed : {base::json::parse(text), base::json::parse_strict(text).map([](Doc d) { return d.value; })}) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(base::json::dump(*parsed), text);
  }
  Json built;
  built["zeta"] = 1;
  built["alpha"] = Json::object();
  EXPECT_EQ(base::json::dump(built), R"({"zeta":1,"alpha":{}})");
  // Sorting reaches objects at every depth, including the one inside the array, where y and x swap
  // places.
  EXPECT_EQ(base::json::dump(base::json::sorted(*base::json::parse(text))),
            R"({"alpha":{"a":null,"b":[{"x":2,"y":1}]},"mid":"m","zeta":1})");
}

TEST(KeyOrder, ADuplicateIsFoundAmongManyKeys) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) text += fmt::format("\"k{}\":{},", i, i);
  auto whole = base::json::parse(text + "\"last\":0}");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->size(), 5001u);
  EXPECT_EQ(whole->begin().key(), "k0");
  // The prefix ends in a comma, and "k4999" with its quotes is 7 characters long, so the key's
  // closing quote falls at text.size() + 7. The repeated key is the last of the 5000, leaving all
  // the others to be ruled out.
  EXPECT_EQ(base::json::parse(text + "\"k4999\":0}").error(),
            fmt::format("duplicate field `k4999` at line 1 column {}", text.size() + 7));
}

TEST(StrictParse, RecordsSpansForEveryValue) {
  auto r = base::json::parse_strict("{\"a\": [10, \"xy\"]}");
  ASSERT_TRUE(r.has_value());
  const auto& spans = r->spans;
  ASSERT_EQ(spans.count(""), 1u);
  // Both ends of a span are inclusive and brackets and quotes belong to the value: the array runs
  // from column 7 to 16, 10 from 8 to 9, and "xy" from 12 to 15. The outermost value has an entry
  // too, ending at column 17.
  EXPECT_EQ(spans.at("/a").first.column, 7u);
  EXPECT_EQ(spans.at("/a").second.column, 16u);
  EXPECT_EQ(spans.at("/a/0").first.column, 8u);
  EXPECT_EQ(spans.at("/a/0").second.column, 9u);
  EXPECT_EQ(spans.at("/a/1").first.column, 12u);
  EXPECT_EQ(spans.at("/a/1").second.column, 15u);
  EXPECT_EQ(spans.at("").second.column, 17u);
}

}  // namespace
