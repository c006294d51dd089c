/*
 * Checks the provider table through its public functions and the text of LlmError values. The
 * table tests walk kProviders, so a new provider is covered by the general rules, but the expected
 * id list must be extended by hand.
 */
#include "llm_client/provider.h"

#include <gtest/gtest.h>

#include "llm_client/error.h"

namespace llm_client {
namespace {

// Reading the ids in kProviders order exposes rows that were swapped in the table, which its size
// check cannot notice.
TEST(ProviderTable, ElevenProvidersInOrder) {
  std::vector<std::string_view> ids;
  for (Provider p : kProviders) ids.push_back(id(p));
  EXPECT_EQ(ids, (std::vector<std::string_view>{"groq", "cerebras", "gemini", "openai", "mistral", "deepseek", "xai",
                                                "openrouter", "anthropic", "nvidia", "ollama"}));
}

TEST(ProviderTable, EndpointsAndKeys) {
  for (Provider p : kProviders) {
    std::string_view url = base_url(p);
    // A path starting with "/" is added to the base URL, so a trailing slash here would double it.
    EXPECT_NE(url.back(), '/') << id(p);
    if (p == Provider::Ollama) {
      EXPECT_EQ(url.substr(0, 17), "http://127.0.0.1:");
      EXPECT_FALSE(needs_key(p));
    } else {
      EXPECT_EQ(url.substr(0, 8), "https://") << id(p);
      EXPECT_TRUE(needs_key(p));
    }
    // Round trip: the id of a provider must lead back to that same provider, which also rules out
    // duplicate ids.
    EXPECT_EQ(from_str(id(p)).value(), p);
  }
  // Compares the last 10, 14 and 7 characters, the lengths of the expected path endings.
  EXPECT_EQ(base_url(Provider::Groq).substr(base_url(Provider::Groq).size() - 10), "/openai/v1");
  EXPECT_EQ(base_url(Provider::Gemini).substr(base_url(Provider::Gemini).size() - 14), "/v1beta/openai");
  EXPECT_EQ(base_url(Provider::OpenRouter).substr(base_url(Provider::OpenRouter).size() - 7), "/api/v1");
}

class UnknownProvider : public testing::TestWithParam<std::string> {};

TEST_P(UnknownProvider, CarriesTheTextUnchanged) {
  auto r = from_str(GetParam());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LlmError::Kind::UnknownProvider);
  EXPECT_EQ(r.error().display(), "unknown provider '" + GetParam() + "'");
}

// Near misses in case or spacing must fail like a wholly unknown name, and the error quotes them
// unaltered.
INSTANTIATE_TEST_SUITE_P(Texts, UnknownProvider, testing::Values("Groq", " groq", "groq ", "", "OLLAMA", "local"));

TEST(LlmErrorText, OneTextPerCase) {
  using K = LlmError::Kind;
  // E2 80 94 is the UTF-8 form of U+2014, the dash in the message.
  EXPECT_EQ(LlmError::missing_key("groq").display(),
            "no API key stored for provider 'groq' \xE2\x80\x94 set it via BYOK settings");
  EXPECT_EQ(LlmError::unknown_provider("").display(), "unknown provider ''");
  EXPECT_EQ(LlmError::http("x").display(), "HTTP error: x");
  EXPECT_EQ(LlmError::status(401, "").display(), "provider returned HTTP 401: ");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((LlmError{K::Json, "x"}.display()), "JSON error: x");
  EXPECT_EQ(LlmError::keychain("keyring error: y").display(), "keychain error: keyring error: y");
  EXPECT_EQ((LlmError{K::StreamingNotImplemented, "groq"}.display()),
            "streaming not yet implemented for provider 'groq'");
}

}  // namespace
}  // namespace llm_client
