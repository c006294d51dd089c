/*
 * Checks how Settings are read from text and from a parsed JSON value, how they are written back,
 * and how two accessors clamp what is stored. One table runs through both readers, which have to
 * agree on the result and on the error. Reading is all or nothing: a known key with a wrong value
 * refuses the whole record, while an unknown key is skipped. Duplicate keys and syntax errors are
 * tested on the text reader alone.
 */
#include "devtools/policy/settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace devtools::policy {
namespace {

// Returns a default record with one edit applied, so an expectation names just the fields that
// differ from the defaults.
Settings with(std::function<void(Settings&)> edit) {
  Settings s;
  edit(s);
  return s;
}

// A row either has a record in want or is a refusal, in which case error gives the beginning of
// the message.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<Settings> want;  // none: refused
  const char* error = "";        // the refusal's text starts with this
};

// Limits are tested on both sides: 4294967295 is the largest u32 and is accepted, and one more is
// refused. Values outside the accessors' ranges, such as slowApiMs 50 and testRunsKeep 0, are
// stored as given, since clamping happens on use and not on reading. Known keys are not repeated
// here because a parsed value could not show the repeat.
const ReadCase kReads[] = {
    {"empty object is the default record", "{}", Settings{}},
    {"empty groups are the default groups", R"({"groups":{}})", Settings{}},
    {"all six keys",
     R"({"enabled":true,"scope":"browser_and_streaming","groups":{"evaluate":true,"read":false},"slowApiMs":50,"compactTools":true,"testRunsKeep":0})",
     with([](Settings& s) {
       s.enabled = true;
       s.scope = Scope::BrowserAndStreaming;
       s.groups.evaluate = true;
       s.groups.read = false;
       s.slowApiMs = 50;
       s.compactTools = true;
       s.testRunsKeep = 0;
     })},
    {"scope browser", R"({"scope":"browser"})", with([](Settings& s) { s.scope = Scope::Browser; })},
    {"unknown key skipped whatever its value", R"({"theme":{"dark":[1,{"x":null}]},"enabled":true})",
     with([](Settings& s) { s.enabled = true; })},
    {"unknown key twice is still skipped", R"({"theme":1,"theme":2})", Settings{}},
    {"known names inside an unknown value do not count", R"({"x":{"enabled":1,"enabled":2}})", Settings{}},
    {"unknown key inside groups", R"({"groups":{"script":true,"colour":"red"}})",
     with([](Settings& s) { s.groups.script = true; })},
    {"largest u32", R"({"slowApiMs":4294967295})", with([](Settings& s) { s.slowApiMs = 4294967295u; })},
    {"scope with a capital letter", R"({"scope":"Browser"})", std::nullopt,
     "unknown variant `Browser`, expected one of `shared`, `browser`, `browser_and_streaming`"},
    {"enabled null", R"({"enabled":null})", std::nullopt, "invalid type: null, expected a boolean"},
    {"enabled as a string", R"({"enabled":"true"})", std::nullopt, "invalid type: string \"true\", expected a boolean"},
    {"negative testRunsKeep", R"({"testRunsKeep":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
    {"fraction", R"({"slowApiMs":2.5})", std::nullopt, "invalid type: floating point `2.5`, expected u32"},
    {"above u32", R"({"slowApiMs":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
    {"group switch as a number", R"({"groups":{"read":1}})", std::nullopt,
     "invalid type: integer `1`, expected a boolean"},
    {"not an object", "[]", std::nullopt, "invalid type: sequence, expected struct Settings"},
    {"a number", "7", std::nullopt, "invalid type: integer `7`, expected struct Settings"},
    {"groups not an object", R"({"groups":[true]})", std::nullopt, "invalid type: sequence, expected struct Groups"},
    {"scope not a string", R"({"scope":1})", std::nullopt, "invalid type: integer `1`, expected one of"},
};

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, FromTextAndFromValueAgree) {
  const auto& c = GetParam();
  auto from_text = settings_from_text(c.text);
  auto from_value = settings_from_json(base::json::Json::parse(c.text));
  // Pointers let both results go through the same checks without being copied.
  for (const auto* got : {&from_text, &from_value}) {
    if (c.want) {
      ASSERT_TRUE(*got) << got->error();
      EXPECT_EQ(**got, *c.want);
    } else {
      ASSERT_FALSE(*got);
      // Searching backwards from position 0 can match at the very start and nowhere else, which
      // makes this a prefix test.
      EXPECT_EQ(got->error().rfind(c.error, 0), 0u) << got->error();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRead, ::testing::ValuesIn(kReads), [](const auto& info) {
  std::string n = info.param.name;
  // GoogleTest accepts only letters, digits and underscores in these names, so "scope browser"
  // becomes scope_browser. The names must stay distinct after this replacement.
  for (auto& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Duplicates only exist in text; the first repeated known key refuses the record.
TEST(SettingsText, DuplicateKnownFieldsRefuseTheRecord) {
  // The message names the key that repeats, at the top level or inside groups. In the third row
  // another key stands between the two "groups", so a repeat need not be adjacent.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"groups":{"read":false,"read":true}})", "duplicate field `read`"},
      {R"({"groups":{},"slowApiMs":1,"groups":{}})", "duplicate field `groups`"},
      // Members are read in order: the type error comes first.
      {R"({"enabled":null,"enabled":true})", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto got = settings_from_text(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(SettingsText, SyntaxErrorsAndBadUtf8AreRefused) {
  // Covers an unclosed object, a trailing comma, a byte that is not valid UTF-8, empty input, and
  // a second value after a complete one.
  for (std::string text : {std::string("{"), std::string(R"({"enabled":true,})"), std::string("{\"x\":\"\xff\"}"),
                           std::string(""), std::string("{} {}")}) {
    auto got = settings_from_text(text);
    EXPECT_FALSE(got) << text;
    if (!got) {
      // Some explanation is required, but its wording is left open.
      EXPECT_FALSE(got.error().empty());
    }
  }
}

TEST(Settings, AccessorsClampWithoutChangingTheRecord) {
  // The used value is held between 100 and 120000, both included: a stored 0 is used as 100, and
  // 500000 as 120000.
  const std::pair<uint32_t, uint32_t> slow[] = {{0, 100},         {100, 100},       {101, 101},      {1500, 1500},
                                                {119999, 119999}, {120000, 120000}, {500000, 120000}};
  for (auto [stored, used] : slow) {
    Settings s;
    s.slowApiMs = stored;
    EXPECT_EQ(s.slow_api_ms(), used) << stored;
    // Writing takes the stored number, not the clamped one, so a stored 0 is still 0 after a round
    // trip.
    EXPECT_EQ(settings_from_text(settings_compact(s))->slowApiMs, stored);
  }
  // The same pattern with the limits 1 and 1000, so a stored 0 still keeps one run.
  const std::pair<uint32_t, uint32_t> keep[] = {{0, 1}, {1, 1}, {50, 50}, {999, 999}, {1000, 1000}, {4000, 1000}};
  for (auto [stored, used] : keep) {
    Settings s;
    s.testRunsKeep = stored;
    EXPECT_EQ(s.test_runs_keep(), used) << stored;
  }
}

TEST(Settings, WrittenInDeclaredOrderAndUnknownKeysDisappear) {
  // The keys are given out of order and one is unknown, so the output shows both the fixed order
  // and the loss of "theme". Fields that were not given are written with their defaults.
  auto read = settings_from_text(R"({"theme":"dark","testRunsKeep":7,"enabled":true})");
  ASSERT_TRUE(read);
  EXPECT_EQ(settings_compact(*read),
            R"({"enabled":true,"scope":"shared","groups":{"read":true,"navigate":true,"interact":true,"network":true,)"
            R"("console":true,"screenshot":true,"evaluate":false,"passwordFields":false,"script":false,"tests":true},)"
            R"("slowApiMs":1500,"compactTools":false,"testRunsKeep":7})");
  const std::string pretty = settings_pretty(*read);
  // The first 22 characters end one blank into the third line, enough to pin the line breaks and
  // the two-space indent.
  EXPECT_EQ(pretty.substr(0, 22), "{\n  \"enabled\": true,\n ");
  EXPECT_NE(pretty.find("\n  \"groups\": {\n    \"read\": true,\n"), std::string::npos);
  // The indented form has to read back as an equal record.
  EXPECT_EQ(settings_from_text(pretty).value(), *read);
}

}  // namespace
}  // namespace devtools::policy
