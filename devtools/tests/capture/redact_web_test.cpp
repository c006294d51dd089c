#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ascii_run.h"
#include "capture/json_body.h"
#include "devtools/capture/text.h"
#include "devtools/redact.h"
#include "redact_kv.h"

using namespace devtools;
namespace ascii = devtools::ascii;
using capture::redact_body;
using capture::redact_url;

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl";

TEST(SensitiveNames, HeadersAndQueryParams) {
  for (const char* h : {"Cookie", "X-CSRF-Token", "x-api-key", "X-Auth-User", "Set-Cookie2", "Proxy-Authorization"})
    EXPECT_TRUE(capture::is_sensitive_header(h)) << h;
  for (const char* h : {"Content-Type", "Accept", " cookie"}) EXPECT_FALSE(capture::is_sensitive_header(h)) << h;
  for (const char* q : {"code", "sig", "key", "X-Goog-Signature", "access_token", "Password"})
    EXPECT_TRUE(redact::is_sensitive_query_param(q)) << q;
  for (const char* q : {"page", "q", ""}) EXPECT_FALSE(redact::is_sensitive_query_param(q)) << q;
}

TEST(RedactUrl, Table) {
  const Case cases[] = {
      {"user info, token pair and fragment", "https://bob:pw@app.example/p?q=1&token=abc#x=1",
       "https://app.example/p?q=1&token=%5Bredacted%5D#[redacted]"},
      {"every pair is form-encoded", "https://a.example/?q=a%20b&x=%7e", "https://a.example/?q=a+b&x=%7E"},
      {"empty query stays", "https://a.example/p?", "https://a.example/p?"},
      {"fragment with token", "https://a.example/#access_token", "https://a.example/#[redacted]"},
      {"plain fragment stays", "https://a.example/#top", "https://a.example/#top"},
      {"signature parameter", "https://s.example/o?X-Goog-Signature=abc&a=1",
       "https://s.example/o?X-Goog-Signature=%5Bredacted%5D&a=1"},
      {"jwt in a neutral query value", "https://a.example/cb?state=" + kJwt,
       "https://a.example/cb?state=%5Bredacted-jwt%5D"},
      {"jwt as a path segment", "https://a.example/auth/" + kJwt + "/done",
       "https://a.example/auth/[redacted-jwt]/done"},
      {"unparsable url keeps its shape, loses its query secrets", "http://a.example:99999/x?token=abc&q=1",
       "http://a.example:99999/x?token=%5Bredacted%5D&q=1"},
      {"unparsable url with a key in its path", "http://a.example:99999/ghp_abcdefghijklmnopqrstuvwxyz0123",
       "http://a.example:99999/[redacted]"},
      {"relative text", "/api?password=x", "/api?password=%5Bredacted%5D"},
      {"data url", "data:" + std::string(195, 'a'), "data:" + std::string(59, 'a') + "\u2026"},
      {"data url in capitals after a blank", " DATA:" + std::string(195, 'a'), "data:" + std::string(59, 'a') + "\u2026"},
      {"control characters go", "https://a.example/\x01x", "https://a.example/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_url(c.in), c.want) << c.name;
    EXPECT_EQ(redact_url(c.want), c.want) << c.name << ": a second pass changes nothing";
  }
  std::string junk = "::" + std::string(2998, 'x');
  EXPECT_EQ(redact_url(junk), junk.substr(0, 2048) + "\u2026");
}

TEST(RedactBody, Table) {
  const Case cases[] = {
      {"json members sorted, password gone", R"({"password":"hunter2","n":5})", R"({"n":5,"password":"[redacted]"})"},
      {"rule 1 replaces any type", R"({"pin":1234,"otp":true})", R"({"otp":"[redacted]","pin":"[redacted]"})"},
      {"rule 2 leaves numbers", R"({"token_count":3,"my_token":"x"})", R"({"my_token":"[redacted]","token_count":3})"},
      {"object under password decided by its own names", R"({"password":{"hint":"dog","secret":"x"}})",
       R"({"password":{"hint":"dog","secret":"[redacted]"}})"},
      {"rule 3 only secret-looking", R"({"code":"hello","key":"a1b2c3d4e5f6a7b8c9"})",
       R"({"code":"hello","key":"[redacted]"})"},
      {"nested strings through secret values", R"([{"a":"Bearer abcdefgh1234"}])", R"([{"a":"Bearer [redacted]"}])"},
      {"a name given twice keeps its last value", R"({"a":1,"a":2})", R"({"a":2})"},
      {"leading white space", "  \n{\"b\": 1, \"a\": [ ]}", R"({"a":[],"b":1})"},
      {"form body", "user=alice&password=x", "user=alice&password=%5Bredacted%5D"},
      {"form body re-encoded", "a=x+y&b=%41", "a=x+y&b=A"},
      {"form with a line feed is free text", "user=alice&password=x\n", "user=alice&password=[redacted]\n"},
      {"html is free text", "<p>password=x</p> <b>", "<p>password=[redacted] <b>"},
      {"broken json is free text", "{\"password\": \"x\"", "{\"password\": \"[redacted]\""},
      {"free text that became json is written as json", "{\"password\": \"a\nb\", \"n\": 1}",
       R"({"n":1,"password":"[redacted]"})"},
      {"free text that became a form is written as a form", "pass{\"password\":\"x ,\"n\":1}wor=x",
       "pass%7B%22password%22%3A%22%5Bredacted%5D%22n%22%3A1%7Dwor=%5Bredacted%5D"},
      {"empty body", "", ""},
      {"only white space", " \t", " \t"},
  };
  for (const auto& c : cases) {
    auto r = redact_body(c.in);
    EXPECT_EQ(r.text, c.want) << c.name;
    EXPECT_FALSE(r.truncated) << c.name;
    EXPECT_EQ(redact_body(r.text).text, r.text) << c.name << ": a second pass changes it";
  }
}

TEST(RedactBody, DepthAndCut) {
  auto nested = [](int depth) { return std::string(depth, '[') + "\"Bearer abcdefgh1234\"" + std::string(depth, ']'); };
  EXPECT_EQ(redact_body(nested(64)).text, nested(64).replace(64, 21, "\"Bearer [redacted]\""));
  EXPECT_EQ(redact_body(nested(65)).text, nested(65));
  // Too deep for the JSON reader: free text, no crash.
  std::string deep(100000, '[');
  EXPECT_EQ(redact_body(deep).text.size(), 65536u);

  std::string body(65535, 'a');
  body += "\u00e9tail";  // two bytes straddle the 65,536-byte mark
  auto r = redact_body(body);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.text, std::string(65535, 'a'));
  EXPECT_FALSE(redact_body(std::string(65536, 'a')).truncated);
}

TEST(RedactText, MarkersStayAndUrlsInTextLoseQuerySecrets) {
  const Case cases[] = {
      {"bare marker", "password=[redacted]", "password=[redacted]"},
      {"jwt marker under a sensitive key", "jwt=[redacted-jwt]", "jwt=[redacted-jwt]"},
      {"quoted jwt marker", R"("id_token": "[redacted-jwt]")", R"("id_token": "[redacted-jwt]")"},
      {"url after a scheme key", "see https://a.example/cb?token=abc now",
       "see https://a.example/cb?token=%5Bredacted%5D now"},
      {"url inside a value", "url=https://a.example/cb?code=zz9&sig=1 x",
       "url=https://a.example/cb?code=%5Bredacted%5D&sig=%5Bredacted%5D x"},
      {"url with a jwt segment", "GET http://h.example/t/" + kJwt + " 200",
       "GET http://h.example/t/[redacted-jwt] 200"},
      {"url fragment", "open https://a.example/#access_token=abc", "open https://a.example/#[redacted]"},
      {"neutral url stays", "see https://a.example/p?q=1.", "see https://a.example/p?q=1."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact::redact_text(c.in), c.want) << c.name;
    EXPECT_EQ(redact::redact_text(c.want), c.want) << c.name << " (twice)";
  }
}

TEST(RedactTwice, EqualsOnce) {
  const std::string inputs[] = {
      "password=hunter2 and token=abc123def",
      "Authorization: Bearer abcdefgh1234",
      "{\"password\": \"a\nb\", \"key\": \"" + kJwt + "\"}",
      "secret=\"unclosed",
      "https://u:p@a.example/" + kJwt + "?token=1&sig=" + kJwt + "#token",
      "x pass\x01word=abc",
      "https:'/u:p@a.example/" + kJwt + "?token=x&q=1",
      // A key ending in a token swallows the pair after it until the token becomes a marker.
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In5.sigcces:_token=y",
      // Not a URL until the token before "/" becomes a marker; then "…:p@" reads as user information.
      "htspt://u.ey Authorization: Bearer abple/ey:p@a.example/gyJhcces+_token0y",
  };
  for (const auto& in : inputs) {
    std::string once = redact::redact_text(in);
    EXPECT_EQ(redact::redact_text(once), once) << in;
    EXPECT_EQ(once.find("]]"), std::string::npos) << once;
    std::string url = redact_url(in);
    EXPECT_EQ(redact_url(url), url) << in;
    auto body = redact_body(in).text;
    EXPECT_EQ(redact_body(body).text, body) << in;
  }
}

// The hand scanner finds exactly the pairs the regular expression finds.
TEST(KvScanner, AgreesWithRegex) {
  const std::vector<std::string> atoms = {"a",
                                          "_k",
                                          "x.y",
                                          "-",
                                          "\"",
                                          "\\",
                                          ":",
                                          "=",
                                          " ",
                                          "\t",
                                          "\n",
                                          ",",
                                          "&",
                                          ";",
                                          "}",
                                          "]",
                                          "9",
                                          "é",
                                          "\u2003",
                                          "ß",
                                          "key",
                                          "password",
                                          std::string(70, 'q'),
                                          "\u00a0",
                                          "\u0301",
                                          "\"\\n",
                                          "'"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
    size_t pos = 0;
    while (true) {
      auto a = redact::detail::next_kv(text, pos);
      auto b = redact::detail::next_kv_re2(text, pos);
      ASSERT_EQ(a.has_value(), b.has_value()) << text;
      if (!a) break;
      ASSERT_EQ(a->start, b->start) << text;
      ASSERT_EQ(a->end, b->end) << text;
      ASSERT_EQ(a->quote, b->quote) << text;
      ASSERT_EQ(a->key, b->key) << text;
      ASSERT_EQ(a->sep, b->sep) << text;
      ASSERT_EQ(a->value, b->value) << text;
      pos = a->end;
    }
  }
}

// Random texts of scheme words, white space and credential pieces: the hand
// scanner finds the same matches, groups and boundaries as the pattern.
TEST(AuthScanner, AgreesWithRegex) {
  const std::vector<std::string> atoms = {
      "bearer", "BeArEr", "basic",  "BASIC",  "token",    "Token",  "to\u212Aen", "ba\u017Fic", "b",      "t",   " ",
      "\t",     "\n",     "\u2003", "\u00a0", "abcd1234", "x",      "9",          "_",          ".",      "/",   "=",
      "+",      "~",      "-",      ":",      "\"",       "\u00e9", "\u0301",     "\u0131",     "\u0130", "\xff"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
    size_t pos = 0;
    while (true) {
      auto a = redact::detail::next_auth(text, pos);
      auto b = redact::detail::next_auth_re2(text, pos);
      ASSERT_EQ(a.has_value(), b.has_value()) << text;
      if (!a) break;
      ASSERT_EQ(a->start, b->start) << text;
      ASSERT_EQ(a->end, b->end) << text;
      ASSERT_EQ(a->scheme, b->scheme) << text;
      ASSERT_EQ(a->space, b->space) << text;
      ASSERT_EQ(a->credential, b->credential) << text;
      pos = a->end;
    }
  }
}

// Random JSON-like texts, valid and not: the one-pass body writer gives the
// library's parse, redact_json_at and compact sorted dump, or refuses alike.
TEST(JsonBodyWriter, AgreesWithLibrary) {
  const std::vector<std::string> atoms = {"{",
                                          "}",
                                          "[",
                                          "]",
                                          ",",
                                          ":",
                                          " ",
                                          "\n",
                                          "\t",
                                          "\"password\"",
                                          "\"Key\"",
                                          "\"sig\"",
                                          "\"token_count\"",
                                          "\"a\"",
                                          "\"b\"",
                                          "\"\\u00e9\"",
                                          "\"\u00e9\"",
                                          "\"z\\\"q\"",
                                          "\"\\ud83d\\ude00\"",
                                          "\"\\ud800\"",
                                          "\"\\udc00\"",
                                          "\"\\u0001\\/\\b\"",
                                          "\"" + kJwt + "\"",
                                          "\"abcdef0123456789abcdef\"",
                                          "\"Bearer abcdefgh123\"",
                                          "0",
                                          "-0",
                                          "12",
                                          "-7",
                                          "1.5",
                                          "1e400",
                                          "2E-3",
                                          "01",
                                          "1.",
                                          "-",
                                          "12345678901234567890",
                                          "-9223372036854775809",
                                          "true",
                                          "false",
                                          "null",
                                          "nul",
                                          "\"",
                                          "\\",
                                          "\x7f"};
  std::mt19937 rng(5);
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
    ASSERT_EQ(capture::detail::redact_json_text(text), capture::detail::redact_json_text_dom(text)) << text;
  }
  // Nested documents with repeated and non-ASCII names, then one piece
  // inserted or removed somewhere.
  const std::vector<std::string> keys = {"\"password\"", "\"Key\"", "\"sig\"",    "\"token_count\"",
                                         "\"a\"",        "\"b\"",   "\"\u00e9\"", "\"\\u00e9\"",
                                         "\"Z\"",        "\"\"",    "\"a\\\"\""};
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    int pick = static_cast<int>(rng() % 10);
    if (depth > 4 || pick < 5) return atoms[5 + rng() % (atoms.size() - 5)];
    std::string out(1, pick < 8 ? '{' : '[');
    int members = static_cast<int>(rng() % 8 == 0 ? 20 : rng() % 5);
    for (int i = 0; i < members; ++i) {
      if (i) out += rng() % 4 ? "," : ", ";
      if (pick < 8) out += keys[rng() % keys.size()] + (rng() % 3 ? ":" : " : ");
      out += gen(depth + 1);
    }
    return out + (pick < 8 ? '}' : ']');
  };
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = gen(0);
    if (rng() % 4 == 0) {
      size_t at = rng() % (text.size() + 1);
      if (rng() % 2)
        text.insert(at, atoms[rng() % atoms.size()]);
      else
        text.erase(at, 1);
    }
    auto want = capture::detail::redact_json_text_dom(text);
    ASSERT_EQ(capture::detail::redact_json_text(text), want) << text;
    parsed += want.has_value();
  }
  EXPECT_GT(parsed, 5000);  // a good share of the documents are JSON
}

// Names of one length with the same first and last letters, one sensitive
// and one not, alternating through a body: each keeps its own rule.
TEST(JsonBodyWriter, LookalikeNamesKeepTheirOwnRules) {
  const std::pair<const char*, const char*> pairs[] = {
      {"passwd", "pxxxwd"}, {"token", "tapen"}, {"key", "kay"}, {"apiKey", "alleyy"}, {"secret", "sxxxxt"}};
  for (auto [sensitive, plain] : pairs) {
    std::string text = "[";
    for (int i = 0; i < 6; ++i) {
      const char* name = i % 2 ? plain : sensitive;
      text += std::string(i ? "," : "") + "{\"" + name + "\":\"" + kJwt + "\",\"" + name + "x\":\"v\"}";
    }
    text += "]";
    auto got = capture::detail::redact_json_text(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got, capture::detail::redact_json_text_dom(text)) << text;
    const std::string plain_member = std::string("\"") + plain + "\":";
    EXPECT_EQ(got->find(plain_member + "\"[redacted]\""), std::string::npos) << *got;
  }
}

TEST(JsonBodyWriter, DepthLimitsAgreeWithLibrary) {
  // Redaction stops below 64 levels; parsing refuses past 512.
  for (size_t depth : {63, 64, 65, 66, 511, 512, 513, 514}) {
    for (const std::string& inner : {std::string(), "\"" + kJwt + "\"", std::string("{\"password\":1}")}) {
      std::string text = std::string(depth, '[') + inner + std::string(depth, ']');
      EXPECT_EQ(capture::detail::redact_json_text(text), capture::detail::redact_json_text_dom(text))
          << depth << " " << inner;
    }
  }
}

// The word-at-a-time runs stop at the first byte outside them, wherever it is.
TEST(AsciiRuns, StopAtTheFirstOtherByte) {
  const std::string base(20, 'a');
  struct Byte {
    char c;
    bool in_text, in_string;  // inside ascii::run<0x20>, inside ascii::string_run
  };
  const Byte bytes[] = {{'"', true, false},     {'\\', true, false},    {'\x1f', false, false}, {'\x7f', false, false},
                        {'\x80', false, false}, {'\xff', false, false}, {' ', true, true},      {'~', true, true},
                        {'!', true, true},      {'#', true, true},      {'\x01', false, false}, {'\x00', false, false}};
  for (const auto& b : bytes)
    for (size_t pos = 0; pos < base.size(); ++pos) {
      std::string t = base;
      t[pos] = b.c;
      const char* p = t.data();
      EXPECT_EQ(ascii::run<0x20>(p, p + t.size()), b.in_text ? t.size() : pos) << pos << " " << int(b.c);
      EXPECT_EQ(ascii::string_run(p, p + t.size()), b.in_string ? t.size() : pos) << pos << " " << int(b.c);
    }
}

}  // namespace
