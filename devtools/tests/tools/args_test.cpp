/*
 * Pins how tool arguments arriving as JSON are read, checked and refused. Most tests walk a table
 * of inputs and compare one string, which is either the accepted value or the exact refusal text,
 * so rewording a message means changing its rows here. Two styles of reader are covered: strict
 * ones return an error that names the problem, while lenient ones such as str_of and
 * verify_timeout fall back to an empty string or 0. The comparisons of dumped JSON also depend on
 * keys coming out in sorted order.
 */
#include "devtools/tools/args.h"

#include <gtest/gtest.h>

namespace {

using namespace devtools::tools;

Json j(const char* text) {
  return Json::parse(text);
}

// "ok" or the refusal text.
template <class T>
std::string outcome(const base::Result<T>& r) {
  return r ? "ok" : r.error();
}

// A missing input, one that is not a string, or arguments that are not an object all mean auto.
// Only a string can be refused, and matching is case-sensitive, so "Native" fails. The refusal
// quotes at most 20 characters, which cuts the alphabet after t, and escapes quotes and newlines.
TEST(InputMode, ReadsTheModeOrRefusesQuotingTheStart) {
  struct Case {
    const char* args;
    std::string want;  // mode name or refusal
  };
  for (const Case& c : {
           Case{R"({})", "auto"},
           Case{R"({"input": 3})", "auto"},
           Case{R"({"input": null})", "auto"},
           Case{R"("not an object")", "auto"},
           Case{R"({"input": "auto"})", "auto"},
           Case{R"({"input": "native"})", "native"},
           Case{R"({"input": "synthetic"})", "synthetic"},
           Case{R"({"input": "fast"})", "input must be auto, native or synthetic, not \"fast\""},
           Case{R"({"input": "Native"})", "input must be auto, native or synthetic, not \"Native\""},
           Case{R"({"input": "abcdefghijklmnopqrstuvwxyz"})",
                "input must be auto, native or synthetic, not \"abcdefghijklmnopqrst\""},
           Case{R"({"input": "a\"b\n"})", "input must be auto, native or synthetic, not \"a\\\"b\\n\""},
       }) {
    auto got = input_mode(j(c.args));
    // Values other than Auto and Native print as synthetic, so a further mode would need its own
    // branch here.
    std::string name = !got                        ? got.error()
                       : *got == InputMode::Auto   ? "auto"
                       : *got == InputMode::Native ? "native"
                                                   : "synthetic";
    EXPECT_EQ(name, c.want) << c.args;
  }
}

// A ref is a lowercase e and one to seven digits: e1234567 passes and e12345678 does not. Leading
// zeros are kept and spaces are not trimmed.
TEST(ValidRef, AcceptsShortDigitRefsOnly) {
  // A refusal turns into an empty string here, which equals none of the refs and so fails the
  // check.
  for (const char* ok : {"e0", "e007", "e12", "e1234567"}) EXPECT_EQ(valid_ref(ok).value_or(""), ok);
  struct Case {
    std::string text, error;
  };
  // The last row repeats a two-byte character. Its quoted form is shorter than the input but ends
  // on a whole character, so the cut must count characters and not bytes.
  for (const Case& c : {
           Case{"e12345678", "not a ref: \"e12345678\" (refs look like e12)"},
           Case{"E12", "not a ref: \"E12\" (refs look like e12)"},
           Case{"e", "not a ref: \"e\" (refs look like e12)"},
           Case{"e1a", "not a ref: \"e1a\" (refs look like e12)"},
           Case{"", "not a ref: \"\" (refs look like e12)"},
           Case{"e12 ", "not a ref: \"e12 \" (refs look like e12)"},
           Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                "not a ref: \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\" (refs look like e12)"},
       }) {
    EXPECT_EQ(outcome(valid_ref(c.text)), c.error) << c.text;
  }
}

// Keys are checked in sorted order and the first bad one decides the message. With exact, zz and
// role given, role comes before zz, so its wrong type is reported and the unknown key is not.
TEST(SanitizeLocator, ChecksKeysInByteOrder) {
  // One character over the limit for a name, and below it a name exactly at the limit.
  std::string long_name(501, 'n');
  std::string max_name(500, 'n');
  struct Case {
    std::string value;
    std::string want;  // the sanitized object's dump, or the refusal
  };
  // Accepted roles come back in lower case, while names keep their case. nth and exact only refine
  // a search, so nth alone is refused. nth may run from 0 to 10000, although the message mentions
  // just the lower end. An unknown key is quoted up to 20 characters.
  for (const Case& c : {
           Case{R"({"role": "Button", "name": "Pay"})", R"({"name":"Pay","role":"button"})"},
           Case{R"({"text": "x", "nth": 10000, "exact": false})", R"({"exact":false,"nth":10000,"text":"x"})"},
           Case{R"({"name": ")" + max_name + R"("})", R"({"name":")" + max_name + R"("})"},
           Case{R"("button")", "locator must be an object {role, name, text, nth, exact}"},
           Case{R"([])", "locator must be an object {role, name, text, nth, exact}"},
           Case{R"(null)", "locator must be an object {role, name, text, nth, exact}"},
           Case{R"({})", "a locator needs at least one of role, name, text"},
           Case{R"({"nth": 0})", "a locator needs at least one of role, name, text"},
           Case{R"({"exact": true, "zz": 1, "role": 5})", "locator.role must be a string"},
           Case{R"({"role": "menu-item"})", "locator.role must be an ARIA role name such as button, link, textbox"},
           Case{R"({"role": ""})", "locator.role must be an ARIA role name such as button, link, textbox"},
           Case{R"({"role": ")" + std::string(41, 'a') + R"("})",
                "locator.role must be an ARIA role name such as button, link, textbox"},
           Case{R"({"name": ")" + long_name + R"("})", "locator.name is longer than 500 characters"},
           Case{R"({"text": 5})", "locator.text must be a string"},
           Case{R"({"name": null})", "locator.name must be a string"},
           Case{R"({"exact": "yes", "role": "x"})", "locator.exact must be a boolean"},
           Case{R"({"role": "link", "nth": -1})", "locator.nth must be an integer from 0"},
           Case{R"({"role": "link", "nth": 2.5})", "locator.nth must be an integer from 0"},
           Case{R"({"role": "link", "nth": 10001})", "locator.nth must be an integer from 0"},
           Case{R"({"role": "link", "nth": "1"})", "locator.nth must be an integer from 0"},
           Case{R"({"role": "link", "selector": "#a"})",
                "unknown locator key \"selector\": use role, name, text, nth, exact"},
           Case{R"({"role": "link", "a_key_longer_than_twenty": 1})",
                "unknown locator key \"a_key_longer_than_tw\": use role, name, text, nth, exact"},
       }) {
    auto got = sanitize_locator(j(c.value.c_str()));
    EXPECT_EQ(got ? got->dump() : got.error(), c.want) << c.value;
  }
}

// A string ref decides alone: the locator beside it is not even checked, so 7 passes there. A ref
// of another type counts as absent and the locator is used instead.
TEST(Target, RefWinsThenLocatorThenNothing) {
  struct Case {
    const char* args;
    bool required;
    std::string want;
  };
  // The required flag matters only when neither ref nor locator is given: true refuses, false
  // yields an empty object. A malformed ref or a null locator is refused even when the target is
  // optional.
  for (const Case& c : {
           Case{R"({"ref": "e12", "locator": {"role": "button"}})", true, R"({"ref":"e12"})"},
           Case{R"({"ref": "e12", "locator": 7})", true, R"({"ref":"e12"})"},
           Case{R"({"ref": 12, "locator": {"role": "button"}})", true, R"({"locator":{"role":"button"}})"},
           Case{R"({"ref": 12})", true, "pass ref (from snapshot or find) or locator {role, name}"},
           Case{R"({"ref": 12})", false, "{}"},
           Case{R"({})", false, "{}"},
           Case{R"([1, 2])", true, "pass ref (from snapshot or find) or locator {role, name}"},
           Case{R"({"ref": "E12"})", false, "not a ref: \"E12\" (refs look like e12)"},
           Case{R"({"locator": null})", false, "locator must be an object {role, name, text, nth, exact}"},
           Case{R"({"locator": {}})", true, "a locator needs at least one of role, name, text"},
       }) {
    auto got = target(j(c.args), c.required);
    EXPECT_EQ(got ? got->dump() : got.error(), c.want) << c.args;
  }
}

// Here the locator keys sit among the tool's other arguments, so tabId is ignored, where
// sanitize_locator would refuse an unknown key. A key that is present but null still counts as
// given and fails its type check.
TEST(TopLevelLocator, BuildsFromTheTopLevelKeys) {
  struct Case {
    const char* args;
    std::string want;
  };
  for (const Case& c : {
           Case{R"({"role": "Link", "name": "Home", "tabId": "t1"})", R"({"name":"Home","role":"link"})"},
           Case{R"({"tabId": "t1"})", "a locator needs at least one of role, name, text"},
           Case{R"({"role": null})", "locator.role must be a string"},
           Case{R"({"text": "x", "nth": -2})", "locator.nth must be an integer from 0"},
       }) {
    auto got = top_level_locator(j(c.args));
    EXPECT_EQ(got ? got->dump() : got.error(), c.want) << c.args;
  }
}

// Nothing is refused: values that are not non-negative integers become 0, and larger ones are
// capped at 30000. The row with the largest uint64_t must reach the cap; read as a signed number
// it would be -1 and give 0.
TEST(VerifyTimeout, NonNegativeIntegersCapped) {
  struct Case {
    const char* args;
    uint64_t want;
  };
  for (const Case& c : {
           Case{R"({"timeoutMs": 1500})", 1500},
           Case{R"({"timeoutMs": 45000})", 30000},
           Case{R"({"timeoutMs": 18446744073709551615})", 30000},
           Case{R"({"timeoutMs": 0})", 0},
           Case{R"({"timeoutMs": -1})", 0},
           Case{R"({"timeoutMs": 2.5})", 0},
           Case{R"({"timeoutMs": "500"})", 0},
           Case{R"({"timeoutMs": null})", 0},
           Case{R"({})", 0},
           Case{R"(17)", 0},
       }) {
    EXPECT_EQ(verify_timeout(j(c.args)), c.want) << c.args;
  }
  // Built from an int64_t, so the number is held as signed, and it must be read like a parsed one.
  Json signed_args = {{"timeoutMs", int64_t{700}}};
  EXPECT_EQ(verify_timeout(signed_args), 700u);
}

TEST(UrlMatches, SubstringOrWholeUrlGlob) {
  struct Case {
    const char* url;
    const char* pattern;
    bool want;
  };
  // Pieces between stars must match in order without sharing characters. "a*a" needs two letters,
  // so "a" fails. "a*b*b*c" finds its second b at the fifth letter of "abcabc", while "abc" has
  // only one b to offer. A star may also match nothing, as in "a**b".
  for (const Case& c : {
           Case{"https://shop.test/cart?x=1", "/cart", true},
           Case{"https://shop.test/cart", "/Cart", false},
           Case{"http://shop.test/login", "https://*", false},
           Case{"https://shop.test/login", "https://*", true},
           Case{"anything at all", "*", true},
           Case{"", "*", true},
           Case{"a", "a*a", false},
           Case{"aa", "a*a", true},
           Case{"https://x.test/login?next=/", "*/login", false},
           Case{"https://x.test/login", "*/login", true},
           Case{"https://x.test/a/b/c", "https://*/a/*/c", true},
           Case{"https://x.test/a/c", "https://*/b/*", false},
           Case{"abcabc", "a*b*b*c", true},
           Case{"abc", "a*b*b*c", false},
           Case{"https://x.test/?q", "https://x.test/?q", true},
           Case{"https://x.test/aq", "https://x.test/?q", false},
           Case{"https://x.test/aq", "https://x.test/*?q", false},
           Case{"ab", "a**b", true},
       }) {
    EXPECT_EQ(url_matches(c.url, c.pattern), c.want) << c.url << " vs " << c.pattern;
  }
}

// A wrong type, null and a missing key all give an empty string, so a caller cannot tell them
// apart from a given empty one.
TEST(StrOf, StringsOnly) {
  Json v = j(R"({"a": "x", "b": 3, "c": null})");
  EXPECT_EQ(str_of(v, "a"), "x");
  EXPECT_EQ(str_of(v, "b"), "");
  EXPECT_EQ(str_of(v, "c"), "");
  EXPECT_EQ(str_of(v, "d"), "");
  // An array that contains "a" has no key "a", and asking for it must not fail.
  EXPECT_EQ(str_of(j("[\"a\"]"), "a"), "");
}

// The last argument is the label that opens the refusal.
TEST(WithinChars, CountsCharactersNotBytes) {
  std::string max(100000, 'x');
  EXPECT_TRUE(within_chars(max, 100000, "text"));
  EXPECT_EQ(outcome(within_chars(max + "x", 100000, "text")), "text longer than 100000 characters");
  std::string accents;
  for (int i = 0; i < 100000; ++i) accents += "\xc3\xa9";  // 200000 bytes, 100000 characters
  // Exactly at the limit in characters, though twice that in bytes; one more character must tip it
  // over.
  EXPECT_TRUE(within_chars(accents, 100000, "code"));
  EXPECT_EQ(outcome(within_chars(accents + "\xc3\xa9", 100000, "code")), "code longer than 100000 characters");
}

// The type is checked before the count, so an empty object gets the array message and an empty
// array the one about 1 to 30 steps. The steps here carry no args and still pass, so this check
// does not ask for them.
TEST(BatchSteps, OneToThirtySteps) {
  Json thirty = Json::array(), thirty_one = Json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back({{"tool", "click"}});
  // The assignment copies, so the extra step below leaves the first array at 30.
  thirty_one = thirty;
  thirty_one.push_back({{"tool", "click"}});
  struct Case {
    const char* what;
    Json args;
    std::string want;
  };
  for (const Case& c : {
           Case{"30 steps", Json{{"steps", thirty}}, "ok"},
           Case{"31 steps", Json{{"steps", thirty_one}}, "a batch has 1 to 30 steps"},
           Case{"no steps", Json{{"steps", Json::array()}}, "a batch has 1 to 30 steps"},
           Case{"object", Json{{"steps", Json::object()}}, "`steps` must be an array of {tool, args}"},
           Case{"missing", Json::object(), "`steps` must be an array of {tool, args}"},
           Case{"not an object", Json("steps"), "`steps` must be an array of {tool, args}"},
       }) {
    EXPECT_EQ(outcome(batch_steps(c.args)), c.want) << c.what;
  }
}

}  // namespace
