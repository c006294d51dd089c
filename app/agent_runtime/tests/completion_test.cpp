// The pieces of a completion that need no network, the reply language, the
// argument checks, the tuning values and the model list.
#include "agent_runtime/completion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "agent_runtime/config.h"
#include "agent_runtime/language.h"
#include "agent_runtime/llm/models.h"
#include "support.h"

namespace agent_runtime {
namespace {

using base::log::Level;
using Kind = llm_client::LlmError::Kind;

// A tier counts only when it is a string with something left after trimming. A blank, a number, a
// missing key or an array in place of the object gives orvane_free, so the caller gets a usable
// tier in each of these cases.
TEST(TierOf, TrimmedTextElseTheFreeTier) {
  struct Case {
    const char* answer;
    const char* tier;
  } cases[] = {{R"({"tier": "  operator "})", "operator"},
               {R"({"tier": "   "})", "orvane_free"},
               {R"({"tier": 3})", "orvane_free"},
               {R"({})", "orvane_free"},
               {R"([1])", "orvane_free"}};
  for (const auto& c : cases) EXPECT_EQ(tier_of(Json::parse(c.answer)), c.tier) << c.answer;
}

// The message is trimmed and used unless it is blank; then, as with a null body, the standard
// sentence takes its place. The hint follows unless byok_hint is the boolean false or the message
// already speaks of API Keys. The string "no" is not false, so it keeps the hint.
TEST(QuotaMessage, MessageAndHint) {
  // Starts with a space because it is joined straight onto the message.
  const std::string hint = " Add your own OpenRouter API key in Settings → API Keys to chat without limits.";
  struct Case {
    Json body;
    std::string text;
  } cases[] = {
      {Json::parse(R"({"message": "  Out of juice  ", "byok_hint": false})"), "Out of juice"},
      {Json::parse(R"({"message": "Out of juice"})"), "Out of juice" + hint},
      {Json::parse(R"({"message": "Out of juice", "byok_hint": "no"})"), "Out of juice" + hint},
      {Json::parse(R"({"message": "Out of juice", "byok_hint": true})"), "Out of juice" + hint},
      {Json::parse(R"({"message": "Add one under API Keys"})"), "Add one under API Keys"},
      {Json::parse(R"({"message": "  "})"), "You've used up Orvane's free allowance for now." + hint},
      {Json(nullptr), "You've used up Orvane's free allowance for now." + hint},
  };
  for (const auto& c : cases) EXPECT_EQ(quota_exhausted_message(c.body), c.text) << c.body.dump();
}

// Takes what stands before the first slash, less a leading ~. An empty model or an empty first
// part gives openrouter. "~/x" does not: its first part is ~, which is not empty, so no fallback
// applies and dropping the ~ leaves an empty provider.
TEST(ProviderOf, FirstPartOfTheModel) {
  struct Case {
    const char* model;
    const char* provider;
  } cases[] = {{"anthropic/claude-sonnet-4.5", "anthropic"},
               {"~google/gemini", "google"},
               {"/x", "openrouter"},
               {"~/x", ""},
               {"plain", "plain"},
               {"", "openrouter"}};
  for (const auto& c : cases) EXPECT_EQ(provider_of(c.model), c.provider) << c.model;
}

// A missing total is the sum, 10 + 5 = 15, while a given one stands even if it does not add up, as
// 9 does beside two zeros. Negative or fractional counts become 0, and a cost sent as text becomes
// 0.0. An absent model is replaced by the one asked for, but an empty one is kept. Without a usage
// object there is no record.
TEST(OpenRouterUsage, CountsCostModelAndProvider) {
  struct Case {
    const char* answer;
    const char* record;  // "" for none
  } cases[] = {
      {R"({"model": "openai/gpt-4o-mini", "usage": {"prompt_tokens": 10, "completion_tokens": 5, "cost": 0.00012}})",
       R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cost_usd":0.00012,"model":"openai/gpt-4o-mini","provider":"openai"})"},
      {R"({"usage": {"prompt_tokens": -1, "completion_tokens": 2.5, "total_tokens": 9, "cost": "1"}})",
       R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":9,"cost_usd":0.0,"model":"asked/model","provider":"asked"})"},
      {R"({"model": "", "usage": {}})",
       R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"cost_usd":0.0,"model":"","provider":"openrouter"})"},
      {R"({"model": "m", "choices": []})", ""},
  };
  for (const auto& c : cases) {
    auto record = openrouter_usage(Json::parse(c.answer), "asked/model");
    // No record is shown as "", which no dumped object can equal, so the last case cannot pass by
    // accident. Comparing dumps also fixes the order of the keys.
    EXPECT_EQ(record ? base::json::dump(*record) : "", c.record) << c.answer;
  }
}

TEST(UsageMarks, FallbackAndModelNotUsed) {
  // Stays unmarked through the three calls below, since the later cases copy it and expect only
  // the model in it.
  Json record = Json{{"model", "m1"}};
  EXPECT_EQ(note_byok_fallback(record, llm_client::LlmError::keychain("locked"))->value("byok_fallback", ""),
            "keychain_unavailable");
  // A key that was never stored is not a keychain failure, so the record comes back without the
  // mark. With no record at all, the next call has nothing to mark and returns nothing.
  EXPECT_FALSE(note_byok_fallback(record, llm_client::LlmError::missing_key("openrouter"))->contains("byok_fallback"));
  EXPECT_FALSE(note_byok_fallback(std::nullopt, llm_client::LlmError::keychain("locked")));

  // The requested model is trimmed before it is compared, so " m1 " matches the m1 that answered.
  // Only a model that is neither blank nor the same one is noted, in its trimmed form.
  struct Case {
    std::optional<std::string> requested;
    const char* after;
  } cases[] = {{std::nullopt, R"({"model":"m1"})"},
               {"  ", R"({"model":"m1"})"},
               {" m1 ", R"({"model":"m1"})"},
               {" deepseek/deepseek-chat ", R"({"model":"m1","requested_model":"deepseek/deepseek-chat"})"}};
  for (const auto& c : cases) {
    // The mark is written into the record itself, so each case works on its own copy.
    Json r = record;
    mark_model_not_used(r, c.requested);
    EXPECT_EQ(base::json::dump(r), c.after);
  }
}

// 401 and 403 share one text, while 402 and 429 have their own. The other statuses here quote the
// answer after the code: error.message if there is one, else error as a string, else the raw body.
// A blank body leaves just the code and a full stop. The quoted part is put on one line and is not
// translated, so it reads the same in both languages.
TEST(OwnKeyFailure, NamesTheCauseInBothLanguages) {
  auto status = [](uint16_t code, std::string body) { return llm_client::LlmError::status(code, std::move(body)); };
  std::string long_message(300, 'x');
  struct Case {
    llm_client::LlmError error;
    const char* english;
    const char* spanish;
  } cases[] = {
      {llm_client::LlmError::http("connect refused"), "Could not reach OpenRouter. Please check your connection.",
       "No se ha podido conectar con OpenRouter. Comprueba tu conexión."},
      {status(401, ""), "OpenRouter refused your API key. Check it in Settings → API Keys.",
       "OpenRouter ha rechazado tu clave de API. Revísala en Ajustes → Claves de API."},
      {status(403, "{}"), "OpenRouter refused your API key. Check it in Settings → API Keys.",
       "OpenRouter ha rechazado tu clave de API. Revísala en Ajustes → Claves de API."},
      {status(402, ""), "Your OpenRouter account has run out of credit. Add credit at OpenRouter and try again.",
       "Tu cuenta de OpenRouter se ha quedado sin saldo. Añade saldo en OpenRouter y vuelve a intentarlo."},
      {status(429, ""), "OpenRouter is limiting requests on your key right now. Wait a moment and try again.",
       "OpenRouter está limitando las peticiones de tu clave ahora mismo. Espera un momento y vuelve a intentarlo."},
      {status(500, R"({"error": {"message": "Upstream\n  model\tboom", "code": 500}})"),
       "OpenRouter answered HTTP 500: Upstream model boom", "OpenRouter ha respondido HTTP 500: Upstream model boom"},
      {status(404, R"({"error": "No such model"})"), "OpenRouter answered HTTP 404: No such model",
       "OpenRouter ha respondido HTTP 404: No such model"},
      {status(422, "plain words"), "OpenRouter answered HTTP 422: plain words",
       "OpenRouter ha respondido HTTP 422: plain words"},
      {status(400, "  "), "OpenRouter answered HTTP 400.", "OpenRouter ha respondido HTTP 400."},
      {llm_client::LlmError::unsendable_key("openrouter"),
       "Your stored OpenRouter API key holds characters that cannot be sent. Enter it again in Settings → API Keys.",
       "Tu clave de API de OpenRouter guardada tiene caracteres que no se pueden enviar. Vuelve a introducirla en "
       "Ajustes → Claves de API."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own_key_failure_text(c.error, ReplyLanguage::English), c.english) << c.error.display();
    EXPECT_EQ(own_key_failure_text(c.error, ReplyLanguage::Spanish), c.spanish) << c.error.display();
  }
  // The quoted text is limited to 200 characters, so 200 of the 300 remain; the words before it do
  // not count towards the limit.
  auto cut =
      own_key_failure_text(status(400, R"({"error": {"message": ")" + long_message + R"("}})"), ReplyLanguage::English);
  EXPECT_EQ(cut, "OpenRouter answered HTTP 400: " + std::string(200, 'x'));
  // Characters, not bytes: a cut never splits one.
  auto wide = own_key_failure_text(status(400, std::string(199, 'a') + "ñññ"), ReplyLanguage::English);
  // 199 letters and the first ñ make 200 characters but 201 bytes, so a limit in bytes would have
  // ended in the middle of the ñ.
  EXPECT_EQ(wide, "OpenRouter answered HTTP 400: " + std::string(199, 'a') + "ñ");
}

TEST(OneLine, BlanksCollapseAndTheCutCountsCharacters) {
  // Blanks at both ends go, and each inner run, line breaks and tabs included, becomes a single
  // space.
  EXPECT_EQ(one_line("  a\r\n\tb   c  ", 200), "a b c");
  // Each ñ takes two bytes in UTF-8, so the limit of 2 keeps four bytes.
  EXPECT_EQ(one_line("ñññ", 2), "ññ");
  EXPECT_EQ(char_count("añb"), 3u);
}

// The length limit is inclusive: 128 characters pass and 129 fail. Slash, colon, dot, underscore
// and hyphen are allowed besides letters and digits; blanks and é are not. The value is not
// trimmed first, so " x" fails on its leading blank. The field name passed in opens the error
// text.
TEST(ValidateIdent, FirstFailedRule) {
  struct Case {
    std::string value;
    const char* error;  // "" passes
  } cases[] = {{"", "agent_id must not be empty"},
               {std::string(129, 'a'), "agent_id exceeds maximum length (128)"},
               {std::string(128, 'a'), ""},
               {"a b", "agent_id contains invalid characters"},
               {"agent\u00e9", "agent_id contains invalid characters"},
               {" x", "agent_id contains invalid characters"},
               {"team/agent:1.2_x-y", ""}};
  for (const auto& c : cases) {
    auto r = validate_ident("agent_id", c.value);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.value;
  }
}

TEST(ReplyLanguageTest, CodesAndTags) {
  // The part before the first hyphen or underscore decides, trimmed and without regard to case, so
  // Es-419 is Spanish. "spa" is a different code and "-es" has an empty first part, so both give
  // English. The last code starts with es but is too long to be accepted.
  struct Case {
    const char* code;
    ReplyLanguage language;
  } codes[] = {{"es", ReplyLanguage::Spanish},     {"ES", ReplyLanguage::Spanish},
               {"es-ES", ReplyLanguage::Spanish},  {"es_MX", ReplyLanguage::Spanish},
               {"Es-419", ReplyLanguage::Spanish}, {"en", ReplyLanguage::English},
               {"en-US", ReplyLanguage::English},  {"fr", ReplyLanguage::English},
               {"spa", ReplyLanguage::English},    {"-es", ReplyLanguage::English},
               {" es -x", ReplyLanguage::Spanish}, {"es-aaaaaaaaaaaaaaa", ReplyLanguage::English}};
  for (const auto& c : codes) EXPECT_EQ(language_from_code(c.code), c.language) << c.code;

  // English is the answer both for a tag that cannot be used and for one that names another
  // language, but only the first kind is logged. An empty tag, one of 17 characters or one with a
  // blank inside is unusable; "spa" is well formed and passes silently, as does no tag at all.
  struct Tag {
    std::optional<std::string> tag;
    ReplyLanguage language;
    bool logged;
  } tags[] = {{std::nullopt, ReplyLanguage::English, false},
              {"", ReplyLanguage::English, true},
              {std::string(17, 'e'), ReplyLanguage::English, true},
              {"es ES", ReplyLanguage::English, true},
              {"es-ES", ReplyLanguage::Spanish, false},
              {"es_MX", ReplyLanguage::Spanish, false},
              {"spa", ReplyLanguage::English, false}};
  for (const auto& t : tags) {
    // Made anew for each tag, so the count below covers one call.
    testing::LogCapture logs;
    EXPECT_EQ(resolve_language(t.tag), t.language) << t.tag.value_or("(none)");
    EXPECT_EQ(logs.count_containing("[agent] ignoring unusable language tag, defaulting to English"),
              t.logged ? 1u : 0u)
        << t.tag.value_or("(none)");
  }
  EXPECT_EQ(code(ReplyLanguage::English), "en");
  EXPECT_EQ(code(ReplyLanguage::Spanish), "es");
}

TEST(MindConfigTest, FromTheEnvironment) {
  // A value must parse as a whole and fit, or the default stays: "12x", "-5" and 99999999999,
  // which is more than 32 bits hold, all leave 4096. A leading plus and an exponent are accepted.
  // Each setting is judged by itself, so the bad "-5" does not stop "+1.5" from being used.
  struct Case {
    const char* tokens;  // nullptr: unset
    const char* temperature;
    uint32_t max_tokens;
    float temp;
  } cases[] = {{nullptr, nullptr, 4096, 0.7f}, {"+512", "0.25", 512, 0.25f}, {"12x", "warm", 4096, 0.7f},
               {"-5", "+1.5", 4096, 1.5f},     {"", "", 4096, 0.7f},         {"99999999999", "1e-1", 4096, 0.1f}};
  for (const auto& c : cases) {
    // Both variables must be in place before from_env runs, and a null case has to clear what the
    // previous case left behind.
    c.tokens ? setenv("MIND_LLM_MAX_TOKENS", c.tokens, 1) : unsetenv("MIND_LLM_MAX_TOKENS");
    c.temperature ? setenv("MIND_LLM_TEMPERATURE", c.temperature, 1) : unsetenv("MIND_LLM_TEMPERATURE");
    auto config = MindConfig::from_env();
    EXPECT_EQ(config.max_tokens, c.max_tokens) << (c.tokens ? c.tokens : "unset");
    // Compared without tolerance: "1e-1" has to give the very same float as 0.1f.
    EXPECT_EQ(config.temperature, c.temp) << (c.temperature ? c.temperature : "unset");
    // These four limits stay the same whatever the two variables hold.
    EXPECT_EQ(config.max_input_bytes, 32768u);
    EXPECT_EQ(config.max_services, 20u);
    EXPECT_EQ(config.max_history_chars, 1000u);
    EXPECT_EQ(config.max_history, 10u);
  }
  // The environment belongs to the whole process, so later tests would otherwise see the values of
  // the last case.
  unsetenv("MIND_LLM_MAX_TOKENS");
  unsetenv("MIND_LLM_TEMPERATURE");
}

TEST(MindErrorTest, DisplayTexts) {
  using K = MindError::Kind;
  // The kind chooses the prefix, and the message follows it unchanged.
  struct Case {
    K kind;
    const char* text;
  } cases[] = {{K::Llm, "LLM error: x"},      {K::Gorlen, "Gorlen error: x"}, {K::Execution, "Execution error: x"},
               {K::Emit, "Emit error: x"},    {K::Input, "Input error: x"},   {K::Intent, "Intent error: x"},
               {K::Memory, "Memory error: x"}};
  for (const auto& c : cases) EXPECT_EQ((MindError{c.kind, "x"}.display()), c.text);
}

}  // namespace
}  // namespace agent_runtime
