/*
 * Pins down the small text and time helpers with tables of input and expected output: whitespace
 * squashing, truncation, reading time, lenient number reading, name slugs, language tags, dates
 * and durations. Each table feeds one parameterised test, so a new case is just another row. Input
 * that cannot be read is expected as nullopt in the optional-returning helpers, which keeps it
 * apart from real results such as 0 or -1.
 */
#include "vitrin/text.h"

#include <gtest/gtest.h>

#include "vitrin/time.h"

namespace {

using vitrin::text::Json;
namespace text = vitrin::text;
namespace vtime = vitrin::time;

// Shared by the Squash and NameId tables. Both fields are C strings, so a case cannot contain a
// NUL byte.
struct TextCase {
  const char* in;
  const char* out;
};

class Squash : public testing::TestWithParam<TextCase> {};
TEST_P(Squash, JoinsWordsWithOneSpace) {
  EXPECT_EQ(text::squash(GetParam().in), GetParam().out);
  // The count must equal the length of the squashed text, so a change to the whitespace or
  // decoding rules in one function has to be made in the other too.
  EXPECT_EQ(text::squashed_chars(GetParam().in), text::char_count(GetParam().out)) << GetParam().in;
}
// Whitespace here includes Unicode spaces: the bytes C2 85 between FF and FE are U+0085 and turn
// into one space, while the control character 01 is kept. The literal ending in A0 is split before
// the b because a hex escape takes in every hex digit that follows, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Text, Squash,
    testing::Values(TextCase{" \n\ta  b\t\nc ", "a b c"}, TextCase{"   ", ""},
                    TextCase{"\xC2\xA0x\xE3\x80\x80y\xE2\x80\xA8", "x y"},  // NBSP, ideographic
                    TextCase{"one", "one"}, TextCase{"", ""},
                    TextCase{"a \xC2\xA0 \xC2\xA0"
                             "b",
                             "a b"},
                    TextCase{"caf\xC3\xA9  cr\xC3\xA8me\x01", "caf\xC3\xA9 cr\xC3\xA8me\x01"},
                    // Bytes that do not decode are kept one by one and counted as the result decodes.
                    TextCase{"\xE2\x82 x \xF0\x9F\x98", "\xE2\x82 x \xF0\x9F\x98"},
                    TextCase{"\xE2 \x82\xAC", "\xE2 \x82\xAC"}, TextCase{"\xFF\xC2\x85\xFE", "\xFF \xFE"}));

// Blank input gives nullopt and not an empty string, so callers can test for presence alone.
TEST(Text, CleanIsAbsentForBlankText) {
  EXPECT_EQ(text::clean(" \n "), std::nullopt);
  EXPECT_EQ(text::clean(" a "), "a");
}

struct TruncCase {
  std::string in;
  size_t limit;
  std::string out;
};
class Truncate : public testing::TestWithParam<TruncCase> {};
TEST_P(Truncate, CutsToTheLimit) {
  EXPECT_EQ(text::truncate_chars(GetParam().in, GetParam().limit), GetParam().out);
  // Limit 0 still returns the ellipsis, one character over the limit, so the length check applies
  // only from 1 upwards.
  if (GetParam().limit > 0) {
    EXPECT_LE(text::char_count(text::truncate_chars(GetParam().in, GetParam().limit)), GetParam().limit);
  }
}
// The ellipsis counts towards the limit: 121 letters cut to 120 leave 119 plus the ellipsis.
// Spaces before the cut are dropped too, so 117 letters, three spaces and a b end right after the
// letters, giving 118 characters. Text that fits exactly is returned unchanged.
INSTANTIATE_TEST_SUITE_P(Text, Truncate,
                         testing::Values(TruncCase{std::string(120, 'a'), 120, std::string(120, 'a')},
                                         TruncCase{std::string(121, 'a'), 120, std::string(119, 'a') + "\u2026"},
                                         TruncCase{std::string(117, 'a') + "   b", 120,
                                                   std::string(117, 'a') + "\u2026"},
                                         TruncCase{"\u00e9\u00e9\u00e9", 2, "\u00e9\u2026"},  // characters, not bytes
                                         TruncCase{"abc", 0, "\u2026"}, TruncCase{"abc", 3, "abc"}));

struct ReadCase {
  size_t words;
  std::optional<uint64_t> secs;
};
class ReadTime : public testing::TestWithParam<ReadCase> {};
TEST_P(ReadTime, RoundsUpAt230WordsAMinute) {
  std::string t;
  // Each word is followed by a space, so the trailing one must not count as another word.
  for (size_t i = 0; i < GetParam().words; ++i) t += "w ";
  EXPECT_EQ(text::read_time_s(t), GetParam().secs);
}
// The result is words * 60 / 230, rounded up: 3 words take 0.78 s and give 1, 4 take 1.04 s and
// give 2, and 231 take 60.3 s and give 61. No words give nullopt, not 0.
INSTANTIATE_TEST_SUITE_P(Text, ReadTime,
                         testing::Values(ReadCase{0, std::nullopt}, ReadCase{1, 1}, ReadCase{3, 1}, ReadCase{4, 2},
                                         ReadCase{230, 60}, ReadCase{231, 61}, ReadCase{460, 120}));

struct NumberCase {
  // This is JSON source, so an escaped quote makes the value a JSON string and its absence a JSON
  // number or literal.
  const char* json;
  std::optional<double> number;
  std::optional<uint64_t> count;
};
class Numbers : public testing::TestWithParam<NumberCase> {};
TEST_P(Numbers, ReadsNumbersAndCounts) {
  Json v = Json::parse(GetParam().json);
  EXPECT_EQ(text::number(v), GetParam().number) << GetParam().json;
  EXPECT_EQ(text::count(v), GetParam().count) << GetParam().json;
}
// A count needs a whole, non-negative value, so 3.0 passes while 3.5 and -1 are numbers only.
// Counts too large for 64 bits saturate, as 1e30 shows. In strings, a comma before three digits
// separates thousands, so 1,299 is 1299 but 12,99 is 12.99. Surrounding spaces and a plus sign are
// accepted; hex, ranges and a trailing currency sign are not.
INSTANTIATE_TEST_SUITE_P(
    Text, Numbers,
    testing::Values(
        NumberCase{"\"1.5e3\"", 1500, 1500}, NumberCase{"true", std::nullopt, std::nullopt}, NumberCase{"3.0", 3, 3},
        NumberCase{"3.5", 3.5, std::nullopt}, NumberCase{"-1", -1, std::nullopt}, NumberCase{"\" 42 \"", 42, 42},
        NumberCase{"\"1,299.00\"", 1299, 1299},
        // One comma before one or two digits is a decimal comma.
        NumberCase{"\"12,99\"", 12.99, std::nullopt}, NumberCase{"\"1,5\"", 1.5, std::nullopt},
        NumberCase{"\"1,299\"", 1299, 1299}, NumberCase{"\"12 \u20ac\"", std::nullopt, std::nullopt},
        NumberCase{"\"10-20\"", std::nullopt, std::nullopt},
        // Non-finite values are no numbers.
        NumberCase{"\"nan\"", std::nullopt, std::nullopt}, NumberCase{"\"inf\"", std::nullopt, std::nullopt},
        NumberCase{"\"-Infinity\"", std::nullopt, std::nullopt}, NumberCase{"\"1e400\"", std::nullopt, std::nullopt},
        NumberCase{"\"0x10\"", std::nullopt, std::nullopt}, NumberCase{"\"+7\"", 7, 7},
        NumberCase{"1e30", 1e30, UINT64_MAX}, NumberCase{"18446744073709551615", 18446744073709551615.0, UINT64_MAX},
        NumberCase{"null", std::nullopt, std::nullopt}, NumberCase{"\"\"", std::nullopt, std::nullopt}));

class NameId : public testing::TestWithParam<TextCase> {};
TEST_P(NameId, MakesALowerCaseSlug) {
  EXPECT_EQ(text::name_id(GetParam().in), GetParam().out);
}
// Runs of other characters become one hyphen, with none left at either end, so --Ann--Lee-- gives
// ann-lee. A name with nothing usable falls back to unknown. Lower-casing may lengthen the text:
// U+0130 becomes i plus a combining dot. A mark with no letter before it is dropped, and a capital
// sigma at the end of a word becomes the ordinary σ, not the final form.
INSTANTIATE_TEST_SUITE_P(Text, NameId,
                         testing::Values(TextCase{"Jane  Doe!", "name:jane-doe"}, TextCase{"!?", "name:unknown"},
                                         TextCase{"", "name:unknown"}, TextCase{"--Ann--Lee--", "name:ann-lee"},
                                         TextCase{"Zo\u00eb \u00c5sa", "name:zo\u00eb-\u00e5sa"},
                                         TextCase{"\u0130nce", "name:i\u0307nce"}, TextCase{"R2 D2", "name:r2-d2"},
                                         // Combining marks stay inside their word.
                                         TextCase{"हिंदी", "name:हिंदी"}, TextCase{"नमस्ते दुनिया", "name:नमस्ते-दुनिया"},
                                         TextCase{"مُحَمَّد علي", "name:مُحَمَّد-علي"},
                                         TextCase{"Zoe\u0308 Lee", "name:zoe\u0308-lee"},
                                         TextCase{"\u0301Ann \u20DDx", "name:ann-x"},
                                         // Full lower-casing, also of circled letters and Roman numerals.
                                         TextCase{"ⒶⒷⒸ Shop", "name:ⓐⓑⓒ-shop"}, TextCase{"Louis Ⅻ", "name:louis-ⅻ"},
                                         TextCase{"ΣΑΣ", "name:σασ"}, TextCase{"𐐀𐐁", "name:𐐨𐐩"}));

struct LangCase {
  const char* in;
  std::optional<std::string> out;
};
class LangTag : public testing::TestWithParam<LangCase> {};
TEST_P(LangTag, NormalisesOrRefuses) {
  EXPECT_EQ(text::lang_tag(GetParam().in), GetParam().out) << GetParam().in;
}
// Underscores become hyphens, the first part is lower-cased and a later two-letter part
// upper-cased, so en_us gives en-US. The four-letter hant keeps its case. A malformed part refuses
// the whole tag: an empty one after en-, or one of nine letters.
INSTANTIATE_TEST_SUITE_P(Text, LangTag,
                         testing::Values(LangCase{"en_us", "en-US"}, LangCase{"EN", "en"},
                                         LangCase{"zh-hant-tw", "zh-hant-TW"}, LangCase{"de-CH-1901", "de-CH-1901"},
                                         LangCase{" fr ", "fr"}, LangCase{"english", std::nullopt},
                                         LangCase{"e", std::nullopt}, LangCase{"en-", std::nullopt},
                                         LangCase{"en-US.utf8", std::nullopt}, LangCase{"", std::nullopt},
                                         LangCase{"en-abcdefghi", std::nullopt}));

struct DateCase {
  const char* in;
  // Signed, because times before 1970 are valid: the last second of 1969 is -1 and must not be
  // taken for a failure.
  std::optional<int64_t> out;
};
class UnixSeconds : public testing::TestWithParam<DateCase> {};
TEST_P(UnixSeconds, ReadsTheKnownForms) {
  EXPECT_EQ(vtime::unix_seconds(GetParam().in), GetParam().out) << GetParam().in;
}
// A time without a zone is read as UTC, and an offset is subtracted: 03:04:05+02:00 is 01:04:05
// UTC, 7200 seconds less than the Z form. Fractions are dropped, not rounded, so .9 adds nothing.
// Anything left over after a valid date refuses the whole input, as does an offset without
// minutes.
INSTANTIATE_TEST_SUITE_P(
    Time, UnixSeconds,
    testing::Values(DateCase{"2024-01-02", 1704153600}, DateCase{"2024-01-02T03:04:05+02:00", 1704157445},
                    DateCase{"2024-01-02T03:04:05Z", 1704164645}, DateCase{"2024-01-02T03:04:05.678-01:30", 1704170045},
                    DateCase{"2024-01-02T03:04:05", 1704164645}, DateCase{"2024-01-02T03:04:05.9", 1704164645},
                    DateCase{"2024-01-02 03:04:05", 1704164645}, DateCase{"2024-01-02T03:04", 1704164640},
                    DateCase{"  2024-01-02  ", 1704153600}, DateCase{"02/01/2024", std::nullopt},
                    DateCase{"2024-02-30", std::nullopt}, DateCase{"", std::nullopt},
                    DateCase{"2024-01-02T03:04:05+02:00 junk", std::nullopt}, DateCase{"1969-12-31T23:59:59Z", -1},
                    DateCase{"2024-01-02T03:04:05.123456789123Z", 1704164645},
                    DateCase{"2024-01-02T03:04:05.Z", std::nullopt},
                    // Seconds or an earlier field missing: refused without reading an unset value.
                    DateCase{"2024-01-02T03:04:", std::nullopt}, DateCase{"2024-01-02T03:04:x5", std::nullopt},
                    DateCase{"2024-01-02Tab:cd:ef", std::nullopt}, DateCase{"2024-01-02 3:4:5", 1704164645},
                    DateCase{"2024-1-2", 1704153600}, DateCase{"2024-13-01", std::nullopt},
                    DateCase{"2024-01-02T24:00", std::nullopt}, DateCase{"2024-01-02T03:04:05+02", std::nullopt},
                    DateCase{"2024-01-02T03:04:05+24:00", std::nullopt}, DateCase{"2024-01-02T03:04:05+", std::nullopt},
                    // Far years stay in range (no nanosecond overflow).
                    DateCase{"4046-11-20T15:00:00-08:00", 65540271600}, DateCase{"9999-12-31", 253402214400}));

struct DurCase {
  const char* in;
  std::optional<uint64_t> out;
};
class Duration : public testing::TestWithParam<DurCase> {};
TEST_P(Duration, ReadsIso8601) {
  EXPECT_EQ(vtime::duration_seconds(GetParam().in), GetParam().out) << GetParam().in;
}
// M means minutes only after the T, so PT2M is 120 while P1M, a month, is refused like P1Y.
// Repeated units add up, and half a second gives 1. In the last case the weeks already saturate at
// UINT64_MAX, so one more second overflows the sum and gives nullopt.
INSTANTIATE_TEST_SUITE_P(Time, Duration,
                         testing::Values(DurCase{"PT1H30M", 5400}, DurCase{"P1DT2H", 93600}, DurCase{"PT0.5S", 1},
                                         DurCase{"P2W", 1209600}, DurCase{"PT2M", 120}, DurCase{"PT1M1M", 120},
                                         DurCase{"PT", std::nullopt}, DurCase{"P", std::nullopt},
                                         DurCase{"pt5m", std::nullopt}, DurCase{"PT5", std::nullopt},
                                         DurCase{"P1Y", std::nullopt}, DurCase{"P1M", std::nullopt},
                                         DurCase{"PT.S", std::nullopt}, DurCase{"PT-5S", std::nullopt},
                                         // A huge component saturates; only the sum can overflow.
                                         DurCase{"P99999999999999999999W", UINT64_MAX},
                                         DurCase{"P99999999999999999999WT1S", std::nullopt}));

}  // namespace
