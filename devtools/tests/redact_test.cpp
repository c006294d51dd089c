#include "devtools/redact.h"

#include <gtest/gtest.h>

using namespace devtools::redact;

namespace {

TEST(Redact, KeyRules) {
  const std::pair<const char*, int> cases[] = {
      {"X-API-Key", 1}, {"client_secret_hash", 2}, {"Sig", 3},           {"client_id", 0},
      {"___", 0},       {"password", 1},           {"my_password_2", 2}, {"Code", 3}};
  for (auto [key, rule] : cases) EXPECT_EQ(body_key_rule(key), rule) << key;
  EXPECT_EQ(normalize("X-Api_Key"), "xapikey");
}

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

TEST(Redact, SecretValues) {
  const Case cases[] = {
      {"bearer keeps its case", "Authorization: Bearer abcdefgh1234", "Authorization: Bearer [redacted]"},
      {"token with a plain word stays", "token abcdefghij", "token abcdefghij"},
      {"token with letters and digits goes", "token abc123def456", "token [redacted]"},
      {"basic", "basic dXNlcjpwYXNz", "basic [redacted]"},
      {"no boundary before bearer", "xbearer abcdefgh1234", "xbearer abcdefgh1234"},
      {"jwt inside a word", "xxeyJhbGciOi.eyJzdWIiOj.sigpartyy", "xx[redacted-jwt]"},
      {"stripe", "key sk_live_abcdEFGH1234 end", "key [redacted] end"},
      {"stripe webhook", "whsec_abcdefghijklmnop1", "[redacted]"},
      {"openai project", "sk-proj-abcdefghijklmnopqrstuvwx", "[redacted]"},
      {"anthropic", "sk-ant-api03abcdefghijklmnopqrstu", "[redacted]"},
      {"github classic", "ghp_abcdefghijklmnopqrstuvwxyz0123", "[redacted]"},
      {"github fine-grained", "github_pat_11ABCDEFG0123456789_abc", "[redacted]"},
      {"slack", "xoxb-1234567890-abc", "[redacted]"},
      {"aws fixed length keeps the rest", "AKIAABCDEFGHIJKLMNOPXYZ", "[redacted]XYZ"},
      {"google", "AIza" + std::string(35, 'a') + "!", "[redacted]!"},
      {"gitlab", "glpat-abcdefghijklmnopqrst", "[redacted]"},
      {"npm", "npm_" + std::string(36, 'A') + "B", "[redacted]B"},
      {"prefix needs a boundary", "xsk_live_abcdEFGH1234", "xsk_live_abcdEFGH1234"},
      {"unicode letter is a word character", "\u00e9ghp_abcdefghijklmnopqrstuvwxyz0123",
       "\u00e9ghp_abcdefghijklmnopqrstuvwxyz0123"},
      {"plain text", "hello world", "hello world"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secret_values(c.in), c.want) << c.name;
}

TEST(Redact, Text) {
  const Case cases[] = {
      {"rule 2 digits stay", "token_count=42", "token_count=42"},
      {"rule 2 quoted number goes", "\"token_count\": \"42\"", "\"token_count\": \"[redacted]\""},
      {"password bare", "password=hunter2", "password=[redacted]"},
      {"password json", "{\"password\": \"hunter2\"}", "{\"password\": \"[redacted]\"}"},
      {"authorization header", "Authorization: Bearer abcdefgh1234", "Authorization: [redacted] [redacted]"},
      {"rule 3 plain stays", "code=hello", "code=hello"},
      {"rule 3 secret goes", "key=a1b2c3d4e5f6a7b8c9d0", "key=[redacted]"},
      {"rule 0 untouched", "user=alice&page=2", "user=alice&page=2"},
      {"env member in a config line", "      \"API_KEY\": \"sk-abcdefghijklmnopqrstuvwx\"",
       "      \"API_KEY\": \"[redacted]\""},
      {"open quote is closed by the marker", "secret=\"abc", "secret=\"[redacted]\""},
      {"line breaks kept", "a\npassword=x\nb", "a\npassword=[redacted]\nb"},
      {"unclosed quote keeps the line break", "\"api_key\": \"sk-ab\nnext", "\"api_key\": \"[redacted]\"\n"},
      {"key over 64 characters uses its last 64", std::string(70, 'x') + "password=abc",
       std::string(70, 'x') + "password=[redacted]"},
      {"quote before an over-long key stays outside", "\"" + std::string(70, 'x') + "_token\": \"v\"",
       "\"" + std::string(70, 'x') + "_token\": \"[redacted]\""},
      {"a quote that ended a URL goes with its value, then the fragment goes",
       "https://h.example/p&password=x'&=1#access_token=y", "https://h.example/p&password=[redacted]&=1#[redacted]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in), c.want) << c.name;
    EXPECT_EQ(redact_text(c.want), c.want) << c.name << ": a second pass changes nothing";
  }
}

TEST(Redact, ConfigText) {
  const Case cases[] = {
      {"URL password", "    \"DATABASE_URL\": \"postgres://admin:S3cretPw@db/app\",",
       "    \"DATABASE_URL\": \"postgres://admin:[redacted]@db/app\","},
      {"URL password in an argument", "+        \"--db=mysql://u:p%40ss:w@db:3306/x\"",
       "+        \"--db=mysql://u:[redacted]@db:3306/x\""},
      {"URL without password stays", "\"url\": \"https://user@example.com/x?a=b\"",
       "\"url\": \"https://user@example.com/x?a=b\""},
      {"name ending in pass", "+      \"DB_PASS\": \"hunter2\"", "+      \"DB_PASS\": \"[redacted]\""},
      {"bare TOML value", "+DB_PASS = hunter2", "+DB_PASS = [redacted]"},
      {"digits under a token name", "SERVICE_TOKEN=123456", "SERVICE_TOKEN=[redacted]"},
      {"names ending in password and secret", "{\"smtpPassword\": \"x\", \"app-secret\": \"y\"}",
       "{\"smtpPassword\": \"[redacted]\", \"app-secret\": \"[redacted]\"}"},
      {"a nested object stays", "    \"db_pass\": {", "    \"db_pass\": {"},
      {"other names stay", "\"passenger\": \"x\", \"tokens_used\": 3", "\"passenger\": \"x\", \"tokens_used\": 3"},
      {"redact_text still applies", "\"API_KEY\": \"sk-abcdefghijklmnopqrstuvwx\"", "\"API_KEY\": \"[redacted]\""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_config_text(c.in), c.want) << c.name;
}

TEST(Redact, LooksSecret) {
  const std::pair<std::string, bool> cases[] = {
      {"2024-01-15", false},
      {"hello-world", false},
      {"v1.2.3-beta", false},
      {"0123456789abcdef0123456789abcdef", true},
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"release-2024.01.15-build7x", true},
      {"  ghp_abcdefghijklmnopqrstuvwxyz0123  ", true},
      {"", false},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(looks_secret(v), want) << v;
}

TEST(Redact, LargeTextStaysFast) {
  // Linear-time patterns: a 64 KiB body of pairs passes in well under a test timeout.
  std::string body;
  while (body.size() < 65536)
    body += "k\u00e9y_" + std::to_string(body.size()) + "=v" + std::to_string(body.size()) + " ";
  std::string out = redact_text(body);
  EXPECT_EQ(out.size(), body.size());
}

}  // namespace
