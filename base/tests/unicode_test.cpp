#include "base/unicode.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
  std::string_view input;
  std::string_view expected;
};

class UnicodeTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeTrim, DropsWhiteSpaceAtBothEnds) { EXPECT_EQ(base::unicode::trim(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, UnicodeTrim,
                         testing::Values(TrimCase{"", ""}, TrimCase{"  \t\r\n", ""}, TrimCase{" a b ", "a b"},
                                         TrimCase{"\u00a0x\u3000", "x"},          // no-break and ideographic space
                                         TrimCase{"\u2028x\u200a\u0085", "x"},    // line separator, hair space, NEL
                                         TrimCase{"\u200bx", "\u200bx"},          // zero-width space is not White_Space
                                         TrimCase{"x\xc2", "x\xc2"},              // truncated sequence stays
                                         TrimCase{"\xff x \xff", "\xff x \xff"}));

TEST(Unicode, ValidatesUtf8) {
  EXPECT_TRUE(base::unicode::is_valid_utf8("h\u00e9llo \U0001F600"));
  EXPECT_FALSE(base::unicode::is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(base::unicode::is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(base::unicode::is_valid_utf8("abc\xe2\x82"));   // truncated
}

}  // namespace
