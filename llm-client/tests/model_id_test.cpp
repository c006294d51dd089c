/*
 * Table-driven test of validate_model_id: each case gives an input and either the cleaned id or
 * the exact error text. Since several rules share a message, the case names tell which rule is
 * meant.
 */
#include "llm_client/model_id.h"

#include <gtest/gtest.h>

namespace llm_client {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;  // the id, or the error text
  bool ok;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ModelId : public testing::TestWithParam<Case> {};

TEST_P(ModelId, Validates) {
  auto r = validate_model_id(GetParam().input);
  if (GetParam().ok) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, GetParam().expected);
  } else {
    // If a bad id is accepted, the failure message prints the value that came back.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), GetParam().expected);
  }
}

// 120 letters plus the 8 characters of "/b:c_d~e" make exactly 128 bytes, and the tail brings in
// the permitted punctuation.
const std::string k128 = std::string(120, 'a') + "/b:c_d~e";

// 128 bytes pass and 129 fail. The 129 exclamation marks break both the length and the character
// rule, and the expected text shows that length is checked first. Trimming covers Unicode spaces
// such as U+00A0 and U+3000, but a space inside the id is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelId,
    testing::Values(Case{"Plain", "llama-3.1-8b-instant", "llama-3.1-8b-instant", true},
                    Case{"Trimmed", "  gpt-4o-mini\t\n", "gpt-4o-mini", true},
                    Case{"UnicodeSpaceTrimmed", "\u00a0gpt-4o\u3000", "gpt-4o", true},
                    Case{"SlashColon", "meta/llama3:70b", "meta/llama3:70b", true},
                    Case{"Exactly128", k128, k128, true}, Case{"Too129", k128 + "x", "model id is too long", false},
                    Case{"TooLongBeatsBadChars", std::string(129, '!'), "model id is too long", false},
                    Case{"Empty", "", "a model id is required", false},
                    Case{"Blank", " \t\r\n ", "a model id is required", false},
                    Case{"DoubleDot", "a..b", "model id contains invalid characters", false},
                    Case{"SingleDots", "a.b.c", "a.b.c", true},
                    Case{"NonAscii", "mod\u00e8le", "model id contains invalid characters", false},
                    Case{"InnerSpace", "gpt 4", "model id contains invalid characters", false},
                    Case{"HeaderInjection", "m\r\nX: y", "model id contains invalid characters", false},
                    Case{"Quote", "m\"", "model id contains invalid characters", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace llm_client
