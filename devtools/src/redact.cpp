#include "devtools/redact.h"

#include <glib.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::redact {
namespace {

// RE2 gives \w, \s and \b their ASCII meaning; these classes carry the
// Unicode ones, and the leading word boundaries are checked by hand.
#define WORD_CLASS "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}"
#define SPACE_CLASS \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

struct Patterns {
  RE2 auth_scheme{"(?i)(bearer|basic|token)([" SPACE_CLASS "]+)([A-Za-z0-9._~+/=-]{8,})"};
  RE2 prefixed_key{
      "((?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{8,}"
      "|whsec_[A-Za-z0-9]{16,}"
      "|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}"
      "|gh[pousr]_[A-Za-z0-9]{20,}"
      "|github_pat_[A-Za-z0-9_]{20,}"
      "|xox[abprs]-[A-Za-z0-9-]{10,}"
      "|(?:AKIA|ASIA)[0-9A-Z]{16}"
      "|AIza[0-9A-Za-z_-]{35}"
      "|glpat-[A-Za-z0-9_-]{20,}"
      "|npm_[A-Za-z0-9]{36})"};
  RE2 jwt{"eyJ[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]*"};
  // scheme://user:password@ — the password runs to the last "@" of the authority.
  RE2 url_password{"([A-Za-z][A-Za-z0-9+.-]*://[^/?#" SPACE_CLASS "\"':@]*:)([^/?#" SPACE_CLASS "\"']+)@"};
  // The key is at most 64 characters; a {0,63} repeat of the Unicode class
  // would blow up the automaton, so longer keys are cut in `key_window`.
  RE2 text_kv{"(\"?)([A-Za-z_][" WORD_CLASS ".-]*)(\"?[" SPACE_CLASS "]*[:=][" SPACE_CLASS
              "]*)(\"(?:[^\"\\\\]|\\\\.)*\"?|[^" SPACE_CLASS ",&;}\\]\"]+)",
              quiet()};

  static RE2::Options quiet() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
};

const Patterns& patterns() {
  static const Patterns p;  // thread-safe first use
  return p;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return g_ascii_isalnum(static_cast<char>(c)) || c == '_';
  if (c == 0x200C || c == 0x200D) return true;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// A word boundary before byte `at`, given that the text there starts with a word character.
bool boundary_before(std::string_view text, size_t at) {
  if (at == 0) return true;
  size_t prev = base::utf8::back(text, at);
  base::utf8::Step st = base::utf8::decode(text, prev);
  return !(st.valid && is_word_char(st.c));
}

// Walks the non-overlapping matches of `re` left to right. `decide` returns
// the replacement of a match, or none to keep it.
using Groups = std::array<std::string_view, 5>;
using Pieces = std::array<re2::StringPiece, 5>;
std::string replace_each(std::string_view text, const RE2& re, bool leading_boundary,
                         const std::function<std::optional<std::string>(const Groups&)>& decide) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  const int n = 1 + re.NumberOfCapturingGroups();
  Pieces pieces{};
  Groups g{};
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, pieces.data(), n)) {
    for (int i = 0; i < n; ++i) g[i] = std::string_view(pieces[i].data(), pieces[i].size());
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    if (leading_boundary && !boundary_before(text, start)) {
      pos = start + base::utf8::decode(text, start).len;
      continue;
    }
    if (auto repl = decide(g)) {
      out.append(text.substr(copied, start - copied));
      out += *repl;
      copied = end;
    }
    pos = end > start ? end : start + 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

bool has_ascii_digit(std::string_view s) {
  for (char c : s)
    if (c >= '0' && c <= '9') return true;
  return false;
}
bool has_ascii_letter(std::string_view s) {
  for (char c : s)
    if (g_ascii_isalpha(c)) return true;
  return false;
}

std::optional<std::string> decide_auth(const Groups& g) {
  if (g_ascii_strcasecmp(std::string(g[1]).c_str(), "token") == 0 &&
      (!has_ascii_digit(g[3]) || !has_ascii_letter(g[3])))
    return std::nullopt;
  std::string r(g[1]);
  r += g[2];
  r += kRedacted;
  return r;
}

std::string redact_auth_schemes(std::string_view text) {
  return replace_each(text, patterns().auth_scheme, true, decide_auth);
}

constexpr std::array<std::string_view, 44> kExactNames = {"password",
                                                          "passwd",
                                                          "pwd",
                                                          "passcode",
                                                          "passphrase",
                                                          "secret",
                                                          "token",
                                                          "accesstoken",
                                                          "refreshtoken",
                                                          "idtoken",
                                                          "authtoken",
                                                          "bearertoken",
                                                          "sessiontoken",
                                                          "apikey",
                                                          "xapikey",
                                                          "apisecret",
                                                          "clientsecret",
                                                          "privatekey",
                                                          "secretkey",
                                                          "accesskey",
                                                          "secretaccesskey",
                                                          "authorization",
                                                          "proxyauthorization",
                                                          "auth",
                                                          "cookie",
                                                          "setcookie",
                                                          "session",
                                                          "sessionid",
                                                          "sid",
                                                          "otp",
                                                          "totp",
                                                          "mfacode",
                                                          "pin",
                                                          "cvv",
                                                          "cvc",
                                                          "csrf",
                                                          "csrftoken",
                                                          "xsrf",
                                                          "xsrftoken",
                                                          "codeverifier",
                                                          "signature",
                                                          "credential",
                                                          "credentials",
                                                          "jwt"};

constexpr std::array<std::string_view, 11> kWords = {"password",  "passwd",        "secret",     "token",
                                                     "apikey",    "privatekey",    "credential", "cookie",
                                                     "sessionid", "authorization", "accesskey"};

bool digits_and_dots(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Where a matched key starts once cut to 64 characters: 0 when it fits,
// npos when no letter or "_" can begin the last 64.
size_t key_window(std::string_view key) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < key.size(); i += base::utf8::decode(key, i).len) starts.push_back(i);
  if (starts.size() <= 64) return 0;
  for (size_t k = starts.size() - 64; k < starts.size(); ++k) {
    char c = key[starts[k]];
    if (g_ascii_isalpha(c) || c == '_') return starts[k];
  }
  return std::string_view::npos;
}

// The pair with its value replaced by the marker. A quoted value may run
// over line ends (an unclosed quote); its line breaks stay.
std::string masked_pair(std::string_view quote, std::string_view key, std::string_view separator,
                        std::string_view value) {
  std::string r(quote);
  r.append(key).append(separator);
  r += !value.empty() && value.front() == '"' ? kRedactedQuoted : kRedacted;
  r.append(static_cast<size_t>(std::count(value.begin(), value.end(), '\n')), '\n');
  return r;
}

}  // namespace

std::string normalize(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key)
    if (g_ascii_isalnum(c)) out += g_ascii_tolower(c);
  return out;
}

uint8_t body_key_rule(std::string_view key) {
  std::string n = normalize(key);
  if (n.empty()) return 0;
  for (auto name : kExactNames)
    if (n == name) return 1;
  for (auto word : kWords)
    if (n.find(word) != std::string::npos) return 2;
  if (n == "key" || n == "sig" || n == "code") return 3;
  return 0;
}

std::string redact_secret_values(std::string_view text) {
  const auto& p = patterns();
  std::string s(text);
  RE2::GlobalReplace(&s, p.jwt, "[redacted-jwt]");
  s = redact_auth_schemes(s);
  return replace_each(s, p.prefixed_key, true, [](const Groups&) { return std::string(kRedacted); });
}

bool looks_secret(std::string_view value) {
  std::string_view v = base::unicode::trim(value);
  bool plain = true;
  size_t start = 0;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && std::string_view("-./_~").find(v[i]) == std::string_view::npos) continue;
    std::string_view piece = v.substr(start, i - start);
    start = i + 1;
    bool letters = !piece.empty(), digits = !piece.empty() && piece.size() <= 4;
    for (char c : piece) {
      letters = letters && g_ascii_isalpha(c);
      digits = digits && c >= '0' && c <= '9';
    }
    if (!(piece.empty() || letters || digits)) plain = false;
  }
  if (!plain && v.size() >= 16 && has_ascii_digit(v) && has_ascii_letter(v)) {
    bool shape = true;
    for (char c : v)
      if (!(g_ascii_isalnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos)) shape = false;
    if (shape) return true;
  }
  return redact_secret_values(v) != v;
}

std::string redact_text(std::string_view text) {
  std::string step1 = redact_auth_schemes(text);
  std::string step2 = replace_each(step1, patterns().text_kv, false, [](const Groups& g) -> std::optional<std::string> {
    // A key longer than 64 characters matches only with its last 64 (from a letter or "_"), without the quote.
    std::string_view quote = g[1], key = g[2], before;
    if (auto start = key_window(key); start != 0) {
      if (start == std::string_view::npos) return std::nullopt;
      before = std::string_view(quote.data(), quote.size() + start);
      quote = {};
      key.remove_prefix(start);
    }
    std::string_view value = g[4];
    bool quoted = !value.empty() && value.front() == '"';
    std::string_view bare = value;
    while (!bare.empty() && bare.front() == '"') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == '"') bare.remove_suffix(1);
    bool redact = false;
    switch (body_key_rule(key)) {
      case 1:
        redact = true;
        break;
      case 2:
        redact = quoted || !digits_and_dots(bare);
        break;
      case 3:
        redact = looks_secret(bare);
        break;
      default:
        break;
    }
    if (!redact) return std::nullopt;
    return std::string(before) + masked_pair(quote, key, g[3], value);
  });
  return redact_secret_values(step2);
}

std::string redact_config_text(std::string_view text) {
  const auto& p = patterns();
  std::string s = redact_text(text);
  s = replace_each(s, p.url_password, false, [](const Groups& g) -> std::optional<std::string> {
    return std::string(g[1]) + std::string(kRedacted) + "@";
  });
  return replace_each(s, p.text_kv, false, [](const Groups& g) -> std::optional<std::string> {
    std::string_view value = g[4];
    if (value.empty() || value.front() == '{' || value.front() == '[') return std::nullopt;  // a nested value
    const std::string n = normalize(g[2]);
    bool named = false;
    for (std::string_view end : {"pass", "password", "secret", "token"})
      named = named || (n.size() >= end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0);
    if (!named) return std::nullopt;
    return masked_pair(g[1], g[2], g[3], value);
  });
}

}  // namespace devtools::redact
