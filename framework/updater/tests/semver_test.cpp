/*
 * Pins version parsing and ordering. Tables drive the strict parser, and a sorted chain of
 * versions drives the comparison operators. The last test separates precedence, which leaves build
 * metadata out, from full equality, which counts it.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

struct ParseCase {
  const char* text;
  bool valid;
  // What to_string() must return; not looked at when valid is false.
  const char* normalised;
};

class SemverParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SemverParse, StrictForm) {
  const auto& c = GetParam();
  auto v = Version::parse(c.text);
  // An assertion, so a wrong verdict ends the case before the texts are compared.
  ASSERT_EQ(v.has_value(), c.valid) << c.text;
  if (v) {
    EXPECT_EQ(v->to_string(), c.normalised);
  }
}

// 18446744073709551616 is 2^64, one more than 64 bits can hold, and must be refused instead of
// wrapping to 0. Leading zeros are refused in the core numbers and in numeric pre-release parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemverParse,
    ::testing::Values(ParseCase{"0.2.1", true, "0.2.1"}, ParseCase{"1.0.0-alpha.1", true, "1.0.0-alpha.1"},
                      ParseCase{"1.0.0+20130313144700", true, "1.0.0+20130313144700"},
                      ParseCase{"1.0.0-beta+exp.sha.5114f85", true, "1.0.0-beta+exp.sha.5114f85"},
                      ParseCase{"1.0.0+001", true, "1.0.0+001"},  // leading zeros are fine in build metadata
                      ParseCase{"1.0.0-x-y-z.--", true, "1.0.0-x-y-z.--"}, ParseCase{"1.0", false, ""},
                      ParseCase{"1.0.0.0", false, ""}, ParseCase{"01.0.0", false, ""}, ParseCase{"1.00.0", false, ""},
                      ParseCase{"1.0.0-01", false, ""}, ParseCase{"1.0.0-", false, ""},
                      ParseCase{"1.0.0-a..b", false, ""}, ParseCase{"1.0.0+", false, ""},
                      ParseCase{"1.0.0+a_b", false, ""}, ParseCase{"v1.0.0", false, ""}, ParseCase{"", false, ""},
                      ParseCase{" 1.0.0", false, ""}, ParseCase{"18446744073709551616.0.0", false, ""},
                      ParseCase{"1.0.0-é", false, ""}));

// parse() refuses the prefix altogether; parse_loose() drops exactly one, so "vv0.2.1" still
// fails.
TEST(Semver, LooseRemovesOneLowercaseV) {
  EXPECT_EQ(Version::parse_loose("v0.2.1")->to_string(), "0.2.1");
  EXPECT_FALSE(Version::parse_loose("V0.2.1"));
  EXPECT_FALSE(Version::parse_loose("vv0.2.1"));
}

// Each version is lower than the next one; pre-release and build-metadata cases together.
TEST(Semver, OrderFollowsPrecedenceThenBuildMetadata) {
  // The neighbours are picked to fail under simpler orderings: 1.0.0-9 before 1.0.0-10 breaks
  // plain text comparison, numeric parts come before words, and 1.0.0-rc.1+build.1 stays below
  // 1.0.0. A new entry must go in its sorted place.
  const char* chain[] = {"0.9.99",       "1.0.0-0",       "1.0.0-9",          "1.0.0-10",
                         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0-rc.1+build.1",
                         "1.0.0",        "1.0.0+1",       "1.0.0+01",         "1.0.0+2",
                         "1.0.0+2.a",    "1.0.0+a",       "1.0.0+b",          "1.0.1-alpha",
                         "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  // Compares neighbours only, so 24 versions give 23 pairs, each checked in both directions.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = *Version::parse(chain[i]), b = *Version::parse(chain[i + 1]);
    EXPECT_LT(a, b) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(b, a) << chain[i + 1] << " > " << chain[i];
    EXPECT_NE(a, b);
  }
}

// The update check uses precedence(), so a rebuild that differs only after the plus sign is not
// offered as an update.
TEST(Semver, PrecedenceIgnoresBuildMetadata) {
  EXPECT_EQ(precedence(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(precedence(*Version::parse("1.0.0-rc.1+x"), *Version::parse("1.0.0-rc.1")), std::strong_ordering::equal);
  EXPECT_EQ(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+a"));
}

}  // namespace
}  // namespace updater
