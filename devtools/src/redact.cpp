/*
 * Replaces secrets in free text, URLs, JSON values and config text with markers. Text passes
 * through the URL, auth scheme, key/value and token-shape rules in that order, and again while the
 * result still changes. body_key_rule judges key names for text, query parameters and JSON alike.
 * The scanners in `detail` return views into the text they search, so that text has to outlive the
 * match; the rewriting loops copy the stretches between matches unchanged.
 */
#include "devtools/redact.h"

#include <glib.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "redact_kv.h"

namespace devtools::redact {
namespace {

// RE2 gives \w, \s and \b their ASCII meaning; these classes carry the
// Unicode ones, and the leading word boundaries are checked by hand.
#define WORD_CLASS "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}"
#define SPACE_CLASS \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

struct Patterns {
  // Group 1 is the scheme word, group 2 the space, group 3 the credential. The minimum of eight
  // characters leaves a phrase such as "basic usage" alone.
  RE2 auth_scheme{"(?i)(bearer|basic|token)([" SPACE_CLASS "]+)([A-Za-z0-9._~+/=-]{8,})"};
  // may_hold_prefixed looks for the beginnings of these alternatives before this pattern runs. A
  // new prefix has to be added there too, or text holding just that prefix skips the pass.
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
  // The third part may be empty, so a token that ends in its second dot still matches.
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

bool is_other_word_char(char32_t c);

// ASCII is answered inline, and the GLib lookup is kept for the rest. `c | 0x20` folds case: 'A'
// (0x41) becomes 'a' (0x61), while '@' becomes 0x60 and '[' becomes 0x7B, both just outside the
// letters.
inline bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
  return is_other_word_char(c);
}

// Covers the same categories as WORD_CLASS, so the scanner and the RE2 pattern agree on where a
// key ends; change the two together.
bool is_other_word_char(char32_t c) {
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
  // Steps back over a whole UTF-8 character, not one byte. A byte sequence that does not decode
  // counts as a boundary.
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
  // `pieces` and `g` hold five entries, the whole match and four groups; a pattern with more
  // groups would run past them.
  const int n = 1 + re.NumberOfCapturingGroups();
  Pieces pieces{};
  Groups g{};
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, pieces.data(), n)) {
    for (int i = 0; i < n; ++i) g[i] = std::string_view(pieces[i].data(), pieces[i].size());
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    if (leading_boundary && !boundary_before(text, start)) {
      // Resumes one character after the rejected start instead of after the match, so a valid
      // match that begins inside the rejected one is still found.
      pos = start + base::utf8::decode(text, start).len;
      continue;
    }
    if (auto repl = decide(g)) {
      out.append(text.substr(copied, start - copied));
      out += *repl;
      copied = end;
    }
    // A match that was kept is stepped over like a replaced one. The extra byte for an empty match
    // keeps the loop moving.
    pos = end > start ? end : start + 1;
  }
  // A replacement moves `copied` past the end of its match, so zero here means that nothing was
  // replaced.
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

bool may_hold_scheme(std::string_view t);

std::optional<std::string> decide_auth(const Groups& g) {
  // "token" is also an everyday word, so what follows must mix letters and digits: "token
  // required" stays, "token abc12345" is masked. Bearer and basic need no such proof.
  if (g_ascii_strcasecmp(std::string(g[1]).c_str(), "token") == 0 &&
      (!has_ascii_digit(g[3]) || !has_ascii_letter(g[3])))
    return std::nullopt;
  std::string r(g[1]);
  r += g[2];
  r += kRedacted;
  return r;
}

// next_auth has already checked the word boundary, so this loop just replaces or keeps. A kept
// match is skipped whole, and its text goes out with the next copied stretch.
std::string redact_auth_schemes(std::string_view text) {
  if (!may_hold_scheme(text)) return std::string(text);
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while (auto m = detail::next_auth(text, pos)) {
    Groups g{text.substr(m->start, m->end - m->start), m->scheme, m->space, m->credential, {}};
    if (auto repl = decide_auth(g)) {
      out.append(text.substr(copied, m->start - copied));
      out += *repl;
      copied = m->end;
    }
    pos = m->end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Compared with the normalized key, so entries must be lowercase letters and digits without
// separators: `Set-Cookie` is looked up as `setcookie`. The shortest have three letters, which the
// early return in body_key_rule relies on.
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

// Searched for anywhere in the normalized key, so `userPasswordHint` is caught through `password`.
// The shortest entry has five letters; a shorter one would also need a lower size limit in
// body_key_rule.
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
  // Collects where each character starts, so that the limit of 64 counts characters and not bytes.
  // With 70 characters the search below begins at index 6.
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
  // Chosen by the value's first character, so a value that opened with a quote gets the quoted
  // marker and JSON-like text keeps its form.
  r += !value.empty() && value.front() == '"' ? kRedactedQuoted : kRedacted;
  // The line breaks of the old value are added after the marker, which keeps the line count of the
  // text unchanged.
  r.append(static_cast<size_t>(std::count(value.begin(), value.end(), '\n')), '\n');
  return r;
}

}  // namespace

// Keeps ASCII letters and digits in lower case and drops the rest, so `X-Api-Key`, `x_api_key` and
// `xApiKey` all become `xapikey`.
std::string normalize(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key)
    if (g_ascii_isalnum(c)) out += g_ascii_tolower(c);
  return out;
}

// Returns how a key's value is to be treated: 0 for no rule, 1 for a known secret name, 2 for a
// name that contains a secret word, 3 for a vague name whose value has to decide. Exact names are
// tried first, so `password` gets 1 although it also contains a word of the second list.
uint8_t body_key_rule(std::string_view key) {
  // Most keys are short: their normal form is built on the stack.
  char buf[128];
  std::string heap;
  size_t len = 0;
  // The normal form is no longer than the key, so a key that fits the buffer cannot overflow it.
  if (key.size() <= sizeof buf) {
    for (char c : key)
      if (g_ascii_isalnum(c)) buf[len++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  } else {
    heap = normalize(key);
  }
  const std::string_view n = key.size() <= sizeof buf ? std::string_view(buf, len) : std::string_view(heap);
  if (n.size() < 3) return 0;  // no name or word is shorter
  for (auto name : kExactNames)
    if (n.size() == name.size() && n == name) return 1;
  if (n.size() >= 5)
    for (auto word : kWords)
      if (n.find(word) != std::string::npos) return 2;
  if (n == "key" || n == "sig" || n == "code") return 3;
  return 0;
}

namespace {

// Cheap tests for the literal text every match of a pattern must hold; a
// text without it skips that pattern's pass.
bool may_hold_jwt(std::string_view t) {
  // The shortest match of the pattern has 15 bytes (3 + 5 + 1 + 5 + 1), so this limit turns no
  // match away.
  return t.size() >= 13 && t.find("eyJ") != std::string_view::npos;
}

bool may_hold_scheme(std::string_view t) {
  // The shortest match has 14 characters: a five-letter word, one space and eight of credential.
  if (t.size() < 13) return false;
  for (size_t i = 0; i + 5 <= t.size(); ++i) {
    // Setting the bit 0x20 folds an ASCII capital to its small letter, so 'B' and 'b' both pass
    // the test below.
    char c = static_cast<char>(t[i] | 0x20);
    if (c != 'b' && c != 't') continue;
    // Inline ASCII folding: a library call per candidate letter dominated long bodies.
    auto word = [&](std::string_view w) {
      if (t.size() - i < w.size()) return false;
      for (size_t k = 1; k < w.size(); ++k)
        if (static_cast<char>(t[i + k] | 0x20) != w[k]) return false;
      return true;
    };
    // The second letter picks the one word that can start here.
    char next = static_cast<char>(t[i + 1] | 0x20);
    if (c == 't' ? next == 'o' && word("token") : next == 'e' ? word("bearer") : next == 'a' && word("basic"))
      return true;
  }
  return false;
}

bool may_hold_prefixed(std::string_view t) {
  // Below the length of the shortest alternative in the pattern, which is 15: `xox`, one letter, a
  // hyphen and ten characters.
  if (t.size() < 12) return false;
  // One walk, looking for the prefixes only where their first letter is.
  auto at = [&](size_t i, std::string_view p) { return t.compare(i, p.size(), p) == 0; };
  for (size_t i = 0; i + 2 <= t.size(); ++i) {
    switch (t[i]) {
      case 'k':
        // One test serves the keys that begin with `sk_`, `rk_` and `pk_`, since they share the
        // letter k and what follows it.
        if (at(i, "k_live_") || at(i, "k_test_")) return true;
        break;
      case 'w':
        if (at(i, "whsec_")) return true;
        break;
      case 's':
        if (at(i, "sk-")) return true;
        break;
      case 'g':
        // Any "gh" is enough here. A false alarm costs one run of the pattern, which then decides.
        if (t[i + 1] == 'h' || at(i, "github_pat_") || at(i, "glpat-")) return true;
        break;
      case 'x':
        if (at(i, "xox")) return true;
        break;
      case 'A':
        if (at(i, "AKIA") || at(i, "ASIA") || at(i, "AIza")) return true;
        break;
      case 'n':
        if (at(i, "npm_")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::string redact_secret_values(std::string_view text) {
  const auto& p = patterns();
  std::string s(text);
  // Runs before the scheme rule: "Bearer" with a JWT first becomes "Bearer [redacted-jwt]", and
  // the bracket is no credential character, so the scheme rule then leaves the more telling marker
  // in place.
  if (may_hold_jwt(s)) RE2::GlobalReplace(&s, p.jwt, "[redacted-jwt]");
  if (may_hold_scheme(s)) s = redact_auth_schemes(s);
  if (!may_hold_prefixed(s)) return s;
  // The boundary check keeps `risk_test_abcdefgh` whole: its `sk_test_` part follows the letter i
  // and is therefore not the start of a key.
  return replace_each(s, p.prefixed_key, true, [](const Groups&) { return std::string(kRedacted); });
}

// Guesses from the value alone. Readable names and dates should stay, while long mixed strings and
// known token shapes count as secret.
bool looks_secret(std::string_view value) {
  std::string_view v = base::unicode::trim(value);
  bool plain = true;
  size_t start = 0;
  // Runs one step past the end, so that the last piece is judged like those that end at a
  // separator.
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && std::string_view("-./_~").find(v[i]) == std::string_view::npos) continue;
    std::string_view piece = v.substr(start, i - start);
    start = i + 1;
    // A piece is plain if it is all letters or at most four digits. `checkout-page-2024` has 18
    // characters but splits into plain pieces, so the length test below does not apply to it.
    bool letters = !piece.empty(), digits = !piece.empty() && piece.size() <= 4;
    for (char c : piece) {
      letters = letters && g_ascii_isalpha(c);
      digits = digits && c >= '0' && c <= '9';
    }
    if (!(piece.empty() || letters || digits)) plain = false;
  }
  // `a1b2c3d4e5f6g7h8` passes: 16 characters, one piece that is not plain, and both letters and
  // digits. A character outside the permitted set, such as a space, rules this test out.
  if (!plain && v.size() >= 16 && has_ascii_digit(v) && has_ascii_letter(v)) {
    bool shape = true;
    for (char c : v)
      if (!(g_ascii_isalnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos)) shape = false;
    if (shape) return true;
  }
  // Otherwise the value counts as secret if one of the token rules would change it.
  return redact_secret_values(v) != v;
}

namespace {

bool starts_with(std::string_view s, size_t at, std::string_view prefix) {
  // `at` must not lie past the end of `s`, or the unsigned subtraction wraps round to a huge
  // length.
  return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

// A value that already is a marker stays, so redacting twice equals once.
bool is_marker_value(std::string_view text, size_t at) {
  // Steps over an opening quote, so a quoted marker is recognised as well. The percent-encoded
  // forms in the list stand for markers inside URLs.
  if (at < text.size() && text[at] == '"') ++at;
  for (std::string_view m :
       {kRedacted, kRedactedJwt, std::string_view("%5Bredacted%5D"), std::string_view("%5Bredacted-jwt%5D")})
    if (starts_with(text, at, m)) {
      return true;
    }
  return false;
}

std::optional<std::string> decide_kv(std::string_view text, const detail::KvMatch& m) {
  std::string_view value = m.value;
  // The value is a view into `text`, so subtracting the pointers gives its offset. This holds only
  // if the match came from this same text.
  if (is_marker_value(text, static_cast<size_t>(value.data() - text.data()))) return std::nullopt;
  bool quoted = !value.empty() && value.front() == '"';
  std::string_view bare = value;
  while (!bare.empty() && bare.front() == '"') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == '"') bare.remove_suffix(1);
  bool redact = false;
  switch (body_key_rule(m.key)) {
    case 1:
      redact = true;
      break;
    case 2:
      // A bare number under such a key is more likely a count: `max_tokens: 4096` stays, while
      // `max_tokens: "4096"` is masked.
      redact = quoted || !digits_and_dots(bare);
      break;
    case 3:
      redact = looks_secret(bare);
      break;
    default:
      break;
  }
  if (!redact) return std::nullopt;
  return masked_pair(m.quote, m.key, m.sep, value);
}

}  // namespace

namespace {
using KvDecide = std::function<std::optional<std::string>(std::string_view, const detail::KvMatch&)>;
// The key/value counterpart of redact_auth_schemes. `decide` also receives the whole text, because
// decide_kv looks at it around the value's offset.
std::string redact_kv_pairs(std::string_view text, const KvDecide& decide) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while (auto m = detail::next_kv(text, pos)) {
    if (auto repl = decide(text, *m)) {
      out.append(text.substr(copied, m->start - copied));
      out += *repl;
      copied = m->end;
    }
    pos = m->end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}
}  // namespace

namespace {

// One pass of every rule.
std::string redact_text_once(std::string_view text) {
  std::string step0 = redact_urls_in_text(text);
  // Must come before the pairs. "Authorization: Bearer abcdefgh1" first loses its credential, then
  // the word Bearer as the pair's value. The other way round, the pair rule would mask just
  // "Bearer", and the credential would stay without its scheme word.
  std::string step1 = redact_auth_schemes(step0);
  std::string step2 = redact_kv_pairs(step1, decide_kv);
  return redact_secret_values(step2);
}

}  // namespace

std::string redact_text(std::string_view text) {
  std::string out = redact_text_once(text);
  // A pass can open what bounded an earlier match: a secret value that was the key
  // of a pair that swallowed the next one, or a quote that ended a URL before its
  // fragment. Pass again until nothing changes.
  bool changed = out != text;
  // The cap limits the work to four passes in all; text that settles earlier stops earlier.
  for (int i = 0; i < 3 && changed; ++i) {
    std::string again = redact_text_once(out);
    changed = again != out;
    out = std::move(again);
  }
  return out;
}

// Goes further than redact_text, which it applies first: it also masks passwords inside URLs, and
// values whose key merely ends in one of four words.
std::string redact_config_text(std::string_view text) {
  const auto& p = patterns();
  std::string s = redact_text(text);
  s = replace_each(s, p.url_password, false, [](const Groups& g) -> std::optional<std::string> {
    return std::string(g[1]) + std::string(kRedacted) + "@";
  });
  return redact_kv_pairs(s, [](std::string_view, const detail::KvMatch& g) -> std::optional<std::string> {
    std::string_view value = g.value;
    // The bracket test also leaves a marker from redact_text alone, since that begins with '[' as
    // well.
    if (value.empty() || value.front() == '{' || value.front() == '[') return std::nullopt;  // a nested value
    const std::string n = normalize(g.key);
    bool named = false;
    // Compares the end of the normalized key: `DB_PASS` becomes `dbpass` and is masked, although
    // body_key_rule has no rule for it. The value plays no part, so a bare number is masked too.
    for (std::string_view end : {"pass", "password", "secret", "token"})
      named = named || (n.size() >= end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0);
    if (!named) return std::nullopt;
    return masked_pair(g.quote, g.key, g.sep, value);
  });
}

bool is_sensitive_query_param(std::string_view name) {
  // A non-zero rule is enough, so a parameter named `code` is masked whatever its value. The extra
  // search finds longer names such as `X-Amz-Signature`, which body_key_rule matches only as the
  // exact word.
  return body_key_rule(name) != 0 || normalize(name).find("signature") != std::string::npos;
}

// Changes the value in place. A string without a key, at the top or in an array, is judged by its
// shape; a member of an object is judged by its key first.
void redact_json_at(base::json::SortedJson& value, unsigned depth) {
  if (depth > 64) return;
  if (value.is_string()) {
    value = redact_secret_values(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (auto& child : value) redact_json_at(child, depth + 1);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto& child = it.value();
      // Containers are entered before the key is looked at, so their structure survives and the
      // inner keys decide.
      if (child.is_array() || child.is_object()) {
        redact_json_at(child, depth + 1);
        continue;
      }
      if (child.is_null()) continue;
      switch (body_key_rule(it.key())) {
        case 1:
          // Numbers and booleans are replaced too, so `"pin": 1234` turns into a string.
          child = std::string(kRedacted);
          break;
        case 2:
          // Just strings are replaced, so a count such as `"max_tokens": 4096` keeps its type and
          // value.
          if (child.is_string()) child = std::string(kRedacted);
          break;
        case 3:
          if (child.is_string() && looks_secret(child.get_ref<const std::string&>()))
            child = std::string(kRedacted);
          else
            redact_json_at(child, depth + 1);
          break;
        default:
          redact_json_at(child, depth + 1);
          break;
      }
    }
  }
}

namespace detail {
namespace {

// The same set as SPACE_CLASS, which the RE2 patterns use; the two have to change together.
inline bool is_space_char(char32_t c) {
  if (c < 0x80) return c == '\t' || c == '\n' || c == 0x0B || c == '\f' || c == '\r' || c == ' ';
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Ch {
  char32_t c;
  size_t len;
};
// `i` must be inside the text. ASCII bytes skip the decoder, which matters because the scanners
// call this for nearly each character.
inline Ch at(std::string_view t, size_t i) {
  unsigned char b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) return {b, 1};
  auto st = base::utf8::decode(t, i);
  return {st.c, st.len};
}
inline bool key_start(char c) {
  return g_ascii_isalpha(c) || c == '_';
}
size_t skip_spaces(std::string_view t, size_t i) {
  while (i < t.size()) {
    Ch ch = at(t, i);
    if (!is_space_char(ch.c)) break;
    i += ch.len;
  }
  return i;
}

}  // namespace

bool word_char(char32_t c) {
  return is_word_char(c);
}
bool space_char(char32_t c) {
  return is_space_char(c);
}

// Finds the first `key: value` or `key=value` at or after `p`, in one walk and without a regular
// expression. The key may be quoted, white space may surround the separator, and the value is
// either a quoted string or a run up to a delimiter.
std::optional<KvMatch> next_kv(std::string_view t, size_t p) {
  const size_t n = t.size();
  while (p < n) {
    // `q` marks the key itself, while `p` stays on an opening quote if there is one; both are
    // needed for the match's start and quote.
    size_t q = p;
    if (t[p] == '"') {
      if (p + 1 >= n || !key_start(t[p + 1])) {
        ++p;
        continue;
      }
      q = p + 1;
    } else if (!key_start(t[p])) {
      // No word boundary is asked for: in `1password=x` the digit is skipped and the key
      // `password` is found after it.
      p += at(t, p).len;
      continue;
    }
    // The key runs as far as word characters, dots and hyphens go; no shorter
    // key could be followed by a separator, so a failure skips the whole run.
    size_t k = q + 1, chars = 1;
    while (k < n) {
      Ch ch = at(t, k);
      if (!(ch.c == '.' || ch.c == '-' || is_word_char(ch.c))) break;
      k += ch.len;
      ++chars;
    }
    const size_t key_end = k;
    size_t s = key_end;
    if (s < n && t[s] == '"') ++s;
    s = skip_spaces(t, s);
    if (s >= n || (t[s] != ':' && t[s] != '=')) {
      p = key_end;
      continue;
    }
    s = skip_spaces(t, s + 1);
    size_t v = s;
    if (v < n && t[v] == '"') {
      ++v;
      while (v < n) {
        char c = t[v];
        if (c == '"') {
          ++v;
          break;
        }
        if (c == '\\') {
          // A backslash before a line break or at the end of the text ends the value in front of
          // it, as in the pattern, where the dot does not match a line break.
          if (v + 1 >= n || t[v + 1] == '\n') break;
          // Takes the backslash and the character after it together, so an escaped quote does not
          // close the value.
          v += 1 + at(t, v + 1).len;
          continue;
        }
        v += at(t, v).len;
      }
    } else {
      while (v < n) {
        // A marker an earlier pass wrote is one piece of the value: its "]"
        // must not end the value, or a second pass would split it differently.
        if (t[v] == '[') {
          if (t.compare(v, kRedacted.size(), kRedacted) == 0) {
            v += kRedacted.size();
            continue;
          }
          if (t.compare(v, kRedactedJwt.size(), kRedactedJwt) == 0) {
            v += kRedactedJwt.size();
            continue;
          }
        }
        Ch ch = at(t, v);
        if (is_space_char(ch.c) || ch.c == ',' || ch.c == '&' || ch.c == ';' || ch.c == '}' || ch.c == ']' ||
            ch.c == '"')
          break;
        v += ch.len;
      }
      // An unquoted value must have at least one character. For `a=, b=2` the scan goes on after
      // `a` and finds `b`.
      if (v == s) {
        p = key_end;
        continue;
      }
    }
    // A key of more than 64 characters matches with its last 64, from a
    // letter or "_" on, and without the quote.
    size_t start = q;
    if (chars > 64) {
      // With 70 characters the first six are skipped, and then further ones until a letter or "_"
      // can begin the key.
      size_t i = q, skip = chars - 64;
      while (skip > 0) {
        i += at(t, i).len;
        --skip;
      }
      while (i < key_end && !key_start(t[i])) i += at(t, i).len;
      if (i == key_end) {
        p = key_end;
        continue;
      }
      start = i;
    }
    KvMatch m;
    // For a shortened key the match begins at the cut, so the skipped characters and the quote
    // stay in the output as ordinary text.
    m.start = start == q ? p : start;
    m.end = v;
    m.quote = start == q ? t.substr(p, q - p) : std::string_view();
    m.key = t.substr(start, key_end - start);
    m.sep = t.substr(key_end, s - key_end);
    m.value = t.substr(s, v - s);
    return m;
  }
  return std::nullopt;
}

namespace {

// One letter of a scheme word without regard to case: the ASCII letter in
// either case, and the two non-ASCII letters that fold to "k" and "s".
size_t fold_letter(std::string_view t, size_t i, char lower) {
  unsigned char b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) return (b | 0x20) == static_cast<unsigned char>(lower) ? 1 : 0;
  if (lower == 'k' && t.compare(i, 3, "\u212A") == 0) return 3;
  if (lower == 's' && t.compare(i, 2, "\u017F") == 0) return 2;
  return 0;
}

// The credential's letters fold like the scheme word's, so "\u212A" and "\u017F" count too.
bool credential_char(char c) {
  // Looks at one byte, so the folding letters outside ASCII are not covered here; auth_at adds
  // them through fold_letter.
  return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
}

// The match of a scheme word, white space and credential that starts at `i`.
std::optional<AuthMatch> auth_at(std::string_view t, size_t i) {
  const size_t n = t.size();
  for (std::string_view word : {std::string_view("bearer"), std::string_view("basic"), std::string_view("token")}) {
    size_t j = i;
    for (char letter : word) {
      size_t len = j < n ? fold_letter(t, j, letter) : 0;
      if (len == 0) {
        j = std::string_view::npos;
        break;
      }
      j += len;
    }
    if (j == std::string_view::npos) continue;
    size_t s = skip_spaces(t, j);
    // No scheme word is a prefix of another, so once one has matched, a failure after it is final
    // and the remaining words need no try.
    if (s == j) return std::nullopt;
    size_t c = s, chars = 0;
    while (c < n) {
      // At most one of the two calls can match at a position, so the sum is the length of that
      // letter, or 0 at the end of the credential.
      size_t len = credential_char(t[c]) ? 1 : fold_letter(t, c, 'k') + fold_letter(t, c, 's');
      if (len == 0) break;
      c += len;
      ++chars;
    }
    // Counts characters and not bytes, in line with the {8,} of the pattern.
    if (chars < 8) return std::nullopt;
    AuthMatch m;
    m.start = i;
    m.end = c;
    m.scheme = t.substr(i, j - i);
    m.space = t.substr(j, s - j);
    m.credential = t.substr(s, c - s);
    return m;
  }
  return std::nullopt;
}

}  // namespace

// The hand-written search behind redact_auth_schemes. Two cheap letter tests reject most positions
// before auth_at does the full comparison.
std::optional<AuthMatch> next_auth(std::string_view t, size_t p) {
  for (size_t i = p; i < t.size(); ++i) {
    char c = static_cast<char>(t[i] | 0x20);
    if (c != 'b' && c != 't') continue;
    // The second letters ("e", "a", "o") fold to nothing outside ASCII.
    char next = i + 1 < t.size() ? static_cast<char>(t[i + 1] | 0x20) : 0;
    if (c == 'b' ? next != 'e' && next != 'a' : next != 'o') continue;
    // The boundary is tested last, as it matters just for a real match. After a rejection the loop
    // moves on by one byte, so a later start can still match.
    if (auto m = auth_at(t, i); m && boundary_before(t, i)) return m;
  }
  return std::nullopt;
}

// Gives the same kind of result as next_auth, but through the RE2 pattern. After a failed boundary
// check it retries one character further on.
std::optional<AuthMatch> next_auth_re2(std::string_view text, size_t from) {
  const RE2& re = patterns().auth_scheme;
  std::array<re2::StringPiece, 4> g{};
  while (from <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, g.data(), 4)) {
    auto view = [](const re2::StringPiece& sp) { return std::string_view(sp.data(), sp.size()); };
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    if (!boundary_before(text, start)) {
      from = start + base::utf8::decode(text, start).len;
      continue;
    }
    AuthMatch m;
    m.start = start;
    m.end = start + g[0].size();
    m.scheme = view(g[1]);
    m.space = view(g[2]);
    m.credential = view(g[3]);
    return m;
  }
  return std::nullopt;
}

// The RE2 counterpart of next_kv. The pattern sets no limit on the key, so the cut to 64
// characters is made afterwards.
std::optional<KvMatch> next_kv_re2(std::string_view text, size_t from) {
  const RE2& re = patterns().text_kv;
  std::array<re2::StringPiece, 5> g{};
  if (from > text.size() ||
      !re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, g.data(), 5))
    return std::nullopt;
  auto view = [](const re2::StringPiece& sp) { return std::string_view(sp.data(), sp.size()); };
  KvMatch m;
  m.quote = view(g[1]);
  m.key = view(g[2]);
  m.sep = view(g[3]);
  m.value = view(g[4]);
  m.start = static_cast<size_t>(g[0].data() - text.data());
  m.end = m.start + g[0].size();
  if (size_t w = key_window(m.key); w != 0) {
    size_t key_end = static_cast<size_t>(m.key.data() - text.data()) + m.key.size();
    // Nothing in the last 64 characters can begin a key, so the search starts again after it, as
    // next_kv does.
    if (w == std::string_view::npos) return next_kv_re2(text, key_end);
    m.key.remove_prefix(w);
    m.start = static_cast<size_t>(m.key.data() - text.data());
    m.quote = {};
  }
  return m;
}

// Splits the URL into path, query and fragment and treats each by its own rule. Separators and
// parameter names are copied as they were written.
std::string redact_url_text(std::string_view url) {
  std::string out;
  size_t hash = url.find('#');
  std::string_view before = url.substr(0, hash);
  size_t q = before.find('?');
  out += redact_secret_values(before.substr(0, q));
  if (q != std::string_view::npos) {
    out += '?';
    std::string_view query = before.substr(q + 1);
    size_t i = 0;
    while (true) {
      size_t amp = query.find('&', i);
      std::string_view piece = query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out += redact_secret_values(piece);
      } else {
        std::string name(piece.substr(0, eq));
        // Works on a copy, so the output keeps the original spelling. Decoding the name lets
        // `%74oken` be recognised as `token`.
        std::replace(name.begin(), name.end(), '+', ' ');
        out.append(piece.substr(0, eq + 1));
        // The marker is written percent-encoded here, since bare brackets do not belong in a
        // query.
        if (is_sensitive_query_param(base::url::percent_decode(name)))
          out += "%5Bredacted%5D";
        else
          out += redact_secret_values(piece.substr(eq + 1));
      }
      // Tested after the piece has been written, so empty pieces keep their place: `a&&b` comes
      // out with both ampersands.
      if (amp == std::string_view::npos) break;
      out += '&';
      i = amp + 1;
    }
  }
  if (hash != std::string_view::npos) {
    std::string_view fragment = url.substr(hash + 1);
    out += '#';
    // A fragment that may carry parameters is masked as a whole, while a plain anchor such as
    // `#section-2` stays.
    if (fragment.find("token") != std::string_view::npos || fragment.find('=') != std::string_view::npos)
      out += kRedacted;
    else
      out += fragment;
  }
  return out;
}

}  // namespace detail

// Finds each "://" and widens it in both directions to the whole URL, which redact_url_text then
// treats.
std::string redact_urls_in_text(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  while (true) {
    size_t mark = text.find("://", from);
    if (mark == std::string_view::npos) break;
    size_t start = mark;
    while (start > 0 && (g_ascii_isalnum(text[start - 1]) || text[start - 1] == '+' || text[start - 1] == '.' ||
                         text[start - 1] == '-'))
      --start;
    while (start < mark && !g_ascii_isalpha(text[start])) ++start;
    size_t end = mark + 3;
    while (end < text.size()) {
      auto ch = detail::at(text, end);
      // White space, quotes, angle brackets and backticks end the URL; a comma or a closing
      // parenthesis still belongs to it.
      if (detail::is_space_char(ch.c) || ch.c == '"' || ch.c == '\'' || ch.c == '<' || ch.c == '>' || ch.c == '`')
        break;
      end += ch.len;
    }
    // Skips a "://" without a scheme. The second test keeps `start - copied` below from going
    // negative.
    if (start == mark || copied > start) {
      from = mark + 3;
      continue;
    }
    std::string_view url = text.substr(start, end - start);
    std::string red = detail::redact_url_text(url);
    if (red != url) {
      out.append(text.substr(copied, start - copied));
      out += red;
      copied = end;
    }
    from = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace devtools::redact
