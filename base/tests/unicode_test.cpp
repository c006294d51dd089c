/*
 * Tests the Unicode helpers for trimming, UTF-8 validation, character classes and lower-casing
 * against tables of expected results. The trimming rows work on whole strings, including
 * ill-formed ones, while the character rows take one code point at a time. Expected values are
 * written as escapes, so look-alike and invisible characters can be told apart in the source.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
  std::string_view input;
  std::string_view expected;
};

class UnicodeTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeTrim, DropsWhiteSpaceAtBothEnds) {
  EXPECT_EQ(base::unicode::trim(GetParam().input), GetParam().expected);
}

// Ill-formed bytes count as text, not as white space. In the last row the \xff at either end stops
// the trimming, so the spaces inside it stay.
INSTANTIATE_TEST_SUITE_P(Cases, UnicodeTrim,
                         testing::Values(TrimCase{"", ""}, TrimCase{"  \t\r\n", ""}, TrimCase{" a b ", "a b"},
                                         TrimCase{"\u00a0x\u3000", "x"},        // no-break and ideographic space
                                         TrimCase{"\u2028x\u200a\u0085", "x"},  // line separator, hair space, NEL
                                         TrimCase{"\u200bx", "\u200bx"},        // zero-width space is not White_Space
                                         TrimCase{"x\xc2", "x\xc2"},            // truncated sequence stays
                                         TrimCase{"\xff x \xff", "\xff x \xff"}));

// The first two sequences have the right shape of lead and continuation bytes, so a validator that
// only counted continuation bytes would accept them. U+00E9 and U+1F600 cover the two-byte and
// four-byte forms on the accepting side.
TEST(Unicode, ValidatesUtf8) {
  EXPECT_TRUE(base::unicode::is_valid_utf8("h\u00e9llo \U0001F600"));
  EXPECT_FALSE(base::unicode::is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(base::unicode::is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(base::unicode::is_valid_utf8("abc\xe2\x82"));   // truncated
}

// The two flags are independent: U+0902 is both alphanumeric and a mark, U+094D is only a mark,
// and U+2603 is neither.
struct CharCase {
  char32_t c;
  bool alphanumeric;
  bool mark;
  std::string_view lower;
};

class UnicodeChar : public testing::TestWithParam<CharCase> {};

TEST_P(UnicodeChar, PropertiesAndFullLowerCase) {
  const auto& p = GetParam();
  // The cast makes a failure print the code point as a hexadecimal number, in the form the table
  // uses.
  EXPECT_EQ(base::unicode::is_alphanumeric(p.c), p.alphanumeric) << std::hex << static_cast<uint32_t>(p.c);
  EXPECT_EQ(base::unicode::is_mark(p.c), p.mark) << std::hex << static_cast<uint32_t>(p.c);
  // Starting with "x" shows that append_lower adds to the string and leaves what is already there.
  std::string out = "x";
  base::unicode::append_lower(out, p.c);
  EXPECT_EQ(out, "x" + std::string(p.lower)) << std::hex << static_cast<uint32_t>(p.c);
}

// The lower form is a string because one code point can become several: U+0130 turns into "i"
// followed by U+0307. Characters without a lower form, such as U+00BD or the marks, must come back
// unchanged, not vanish.
INSTANTIATE_TEST_SUITE_P(Cases, UnicodeChar,
                         testing::Values(CharCase{U'A', true, false, "a"}, CharCase{U'7', true, false, "7"},
                                         CharCase{U'-', false, false, "-"},
                                         CharCase{U'\u0130', true, false, "i\u0307"},  // full mapping
                                         CharCase{U'\u03A3', true, false, "\u03C3"},   // no final-sigma context
                                         CharCase{U'\u1E9E', true, false, "\u00DF"},
                                         CharCase{U'\u24B6', true, false, "\u24D0"},  // circled letter
                                         CharCase{U'\u216B', true, false, "\u217B"},  // Roman numeral
                                         CharCase{U'\u00BD', true, false, "\u00BD"},  // other number
                                         CharCase{U'\U00010400', true, false, "\U00010428"},
                                         CharCase{U'\u0902', true, true, "\u0902"},   // alphabetic sign (Mn)
                                         CharCase{U'\u094D', false, true, "\u094D"},  // virama (Mn)
                                         CharCase{U'\u093F', true, true, "\u093F"},   // vowel sign (Mc)
                                         CharCase{U'\u20DD', false, true, "\u20DD"},  // enclosing circle (Me)
                                         CharCase{U'\u064E', true, true, "\u064E"},   // Arabic fatha
                                         CharCase{U'\u0651', true, true, "\u0651"},   // Arabic shadda
                                         CharCase{U'\u2603', false, false, "\u2603"}));

}  // namespace
