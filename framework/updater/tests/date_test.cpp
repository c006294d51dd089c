/*
 * Pins how DateTime is written and read as RFC 3339 text. A table covers formatting, including
 * values that have no valid text; two further tests cover round trips and malformed input.
 */
#include "updater/date.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

struct FormatCase {
  DateTime dt;
  // Empty when format_rfc3339 must refuse the value, such as a year outside 0 to 9999 or an offset
  // that is not in whole minutes.
  std::optional<std::string> text;
};

class DateFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DateFormat, Rfc3339) {
  EXPECT_EQ(format_rfc3339(GetParam().dt), GetParam().text);
}

// The last two numbers are nanoseconds and the offset in seconds: 5 * 3600 + 30 * 60 is 19800,
// written +05:30. Fractions lose their trailing zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateFormat,
    ::testing::Values(FormatCase{{2025, 1, 31, 12, 0, 0, 0, 0}, "2025-01-31T12:00:00Z"},
                      FormatCase{{2025, 1, 31, 12, 0, 0, 500'000'000, 0}, "2025-01-31T12:00:00.5Z"},
                      FormatCase{{2025, 1, 31, 12, 0, 0, 123'456'789, 0}, "2025-01-31T12:00:00.123456789Z"},
                      FormatCase{{2025, 1, 31, 12, 0, 0, 0, 5 * 3600 + 30 * 60}, "2025-01-31T12:00:00+05:30"},
                      FormatCase{{2025, 1, 31, 12, 0, 0, 0, -8 * 3600}, "2025-01-31T12:00:00-08:00"},
                      FormatCase{{0, 1, 1, 0, 0, 0, 0, 0}, "0000-01-01T00:00:00Z"},
                      FormatCase{{9999, 12, 31, 23, 59, 59, 0, 0}, "9999-12-31T23:59:59Z"},
                      FormatCase{{10000, 1, 1, 0, 0, 0, 0, 0}, std::nullopt},
                      FormatCase{{-1, 1, 1, 0, 0, 0, 0, 0}, std::nullopt},
                      FormatCase{{2025, 1, 31, 12, 0, 0, 0, 3600 + 1}, std::nullopt},     // offset with seconds
                      FormatCase{{2025, 1, 31, 12, 0, 0, 0, 24 * 3600}, std::nullopt}));  // offset beyond 23:59

// The offset has to survive parsing; converting to UTC would change the text.
TEST(Date, ParsesWhatItFormats) {
  for (const char* text : {"2025-01-31T12:00:00Z", "2024-02-29T23:59:59.25-03:30", "2025-06-01T00:00:00+01:00"}) {
    auto dt = parse_rfc3339(text);
    ASSERT_TRUE(dt) << text;
    EXPECT_EQ(format_rfc3339(*dt), text);
  }
  // Not a round trip: a lowercase t is accepted, and a zero offset comes back as Z.
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2025-01-31t12:00:00+00:00")), "2025-01-31T12:00:00Z");
}

// Most entries are one step from valid: 29 February in a common year, hour 24, a point without
// digits, an offset without its colon.
TEST(Date, RefusesMalformedText) {
  for (const char* text :
       {"", "2025-01-31", "2025-01-31T12:00:00", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-31T24:00:00Z",
        "2025-01-31T12:00:00.Z", "2025-01-31T12:00:00+0100", "2025-01-31T12:00:00Zjunk", "31 Jan 2025 12:00:00 GMT"})
    EXPECT_FALSE(parse_rfc3339(text)) << text;
}

}  // namespace
}  // namespace updater
