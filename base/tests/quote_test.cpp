#include "base/quote.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  std::string_view input;
  std::string_view expected;
};

class DebugQuoted : public testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuoted, EscapesWhatCannotBeShown) {
  EXPECT_EQ(base::debug_quoted(GetParam().input), GetParam().expected);
}

// The NUL case gives its length, 3, because a view made from the bare literal would stop at the
// NUL and hold only "a".
INSTANTIATE_TEST_SUITE_P(Cases, DebugQuoted,
                         testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"plain", R"("plain")"},
                                         QuoteCase{"a\"b\\c", R"("a\"b\\c")"}, QuoteCase{"\n\r\t", R"("\n\r\t")"},
                                         QuoteCase{std::string_view("a\0b", 3), R"("a\0b")"},
                                         QuoteCase{"\x1b[2J\x7f", R"("\u{1b}[2J\u{7f}")"},
                                         QuoteCase{"x\u0085y", R"("x\u{85}y")"},  // C1 control
                                         QuoteCase{"\u00e9\u20ac", "\"\u00e9\u20ac\""}));

}  // namespace
