/*
 * Tests the UTF-8 primitives: decoding at an offset, stepping back, appending, finding the first
 * fault and replacing ill-formed bytes. A table of first sequences drives decode and also holds
 * the two validators, in base::utf8 and base::unicode, to the same verdict. The other tests use
 * short strings with known byte offsets.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace {

using base::utf8::Step;

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  char32_t c;
  size_t len;
  bool valid;
};

// One flag serves decode and the whole-text validators because each valid row holds a single
// sequence and nothing after it.
class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, FirstCodePoint) {
  const auto& p = GetParam();
  Step st = base::utf8::decode(p.bytes, 0);
  EXPECT_EQ(st.c, p.c);
  EXPECT_EQ(st.len, p.len);
  EXPECT_EQ(st.valid, p.valid);
  EXPECT_EQ(base::utf8::is_valid(p.bytes), p.valid);
  EXPECT_EQ(base::unicode::is_valid_utf8(p.bytes), p.valid);
}

// An invalid sequence reports U+FFFD with length 1, however many bytes it seemed to have, so a
// caller that advances by len always moves on and looks at the next byte afresh.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode,
                         testing::Values(DecodeCase{"ascii", "a", 'a', 1, true},
                                         DecodeCase{"nul", std::string_view("\0", 1), 0, 1, true},
                                         DecodeCase{"two", "\u00e9", 0xE9, 2, true},
                                         DecodeCase{"three", "\u20ac", 0x20AC, 3, true},
                                         DecodeCase{"four", "\U0001F600", 0x1F600, 4, true},
                                         DecodeCase{"highest", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
                                         DecodeCase{"overlong two", "\xc0\xaf", 0xFFFD, 1, false},
                                         DecodeCase{"overlong three", "\xe0\x80\xaf", 0xFFFD, 1, false},
                                         DecodeCase{"overlong four", "\xf0\x80\x80\xaf", 0xFFFD, 1, false},
                                         DecodeCase{"surrogate", "\xed\xa0\x80", 0xFFFD, 1, false},
                                         DecodeCase{"above U+10FFFF", "\xf4\x90\x80\x80", 0xFFFD, 1, false},
                                         DecodeCase{"lead F5", "\xf5\x80\x80", 0xFFFD, 1, false},
                                         DecodeCase{"lead FF", "\xff\x80\x80", 0xFFFD, 1, false},
                                         DecodeCase{"lone continuation", "\x80", 0xFFFD, 1, false},
                                         DecodeCase{"truncated", "\xe2\x82", 0xFFFD, 1, false},
                                         DecodeCase{"bad continuation", "\xe2\x28\xa1", 0xFFFD, 1, false}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // needs them unique, so "above U+10FFFF" becomes "above_U_10FFFF".
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == ' ' || c == '+') c = '_';
                           return n;
                         });

TEST(Utf8, DecodesInsideText) {
  // The "a" is at byte 0, the two-byte character at 1 and the four-byte one at 3 to 6. Cutting to
  // five bytes leaves only two bytes of the last one.
  std::string_view s = "a\u00e9\U0001F600";
  EXPECT_EQ(base::utf8::decode(s, 1).c, 0xE9u);
  EXPECT_EQ(base::utf8::decode(s, 3).c, 0x1F600u);
  // A sequence cut by the end of the text is invalid even when its lead is.
  EXPECT_FALSE(base::utf8::decode(s.substr(0, 5), 3).valid);
}

TEST(Utf8, StepsBack) {
  std::string_view s = "a\u00e9\U0001F600b";
  // The argument is an end position, and the result is where the code point ending there begins: 7
  // is just past the four-byte character, which starts at 3.
  EXPECT_EQ(base::utf8::back(s, 1), 0u);
  EXPECT_EQ(base::utf8::back(s, 3), 1u);
  EXPECT_EQ(base::utf8::back(s, 7), 3u);
  EXPECT_EQ(base::utf8::back(s, 8), 7u);
  // Bytes that do not end a valid sequence step back by one.
  std::string_view bad = "a\x80\x80";
  EXPECT_EQ(base::utf8::back(bad, 3), 2u);
  std::string_view cut = "a\xe2\x82";
  // E2 82 lacks its third byte, so it is not stepped over as a unit; only the final byte is.
  EXPECT_EQ(base::utf8::back(cut, 3), 2u);
}

TEST(Utf8, AppendRoundTripsEveryLength) {
  // The values lie on both sides of each change of length, such as 7F and 80 or FFFF and 10000.
  // U+FFFD is included because it is also what decode returns for an error, so only the valid flag
  // tells the two apart.
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string out;
    base::utf8::append(out, c);
    Step st = base::utf8::decode(out, 0);
    EXPECT_TRUE(st.valid) << static_cast<uint32_t>(c);
    EXPECT_EQ(st.c, c);
    EXPECT_EQ(st.len, out.size());
  }
}

TEST(Utf8, FaultsAndSanitize) {
  EXPECT_FALSE(base::utf8::first_fault("h\u00e9llo"));
  auto f = base::utf8::first_fault("ab\xe2\x82");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, 2u);
  // The fault covers both bytes of the cut-off sequence, unlike decode, which reports a length of
  // 1 for it. That is why sanitize below writes one replacement for E2 82 and another for FF.
  EXPECT_EQ(f->length, 2u);
  EXPECT_TRUE(f->truncated);
  // The maximal subpart becomes one replacement character.
  EXPECT_EQ(base::utf8::sanitize("a\xe2\x82z\xff"), "a\uFFFDz\uFFFD");
}

}  // namespace
