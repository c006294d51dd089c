#pragma once
// Internals of free-text redaction, shared with the tests.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace devtools::redact::detail {

// One key/separator/value pair of free text: an optional quote, a key of an
// ASCII letter or "_" and up to 63 word characters, dots or hyphens, ":" or
// "=" with optional quote and white space around it, and a quoted or bare value.
struct KvMatch {
  size_t start = 0, end = 0;
  std::string_view quote, key, sep, value;
};

// The leftmost pair at or after byte `from`, scanned by hand in one pass. A
// "[redacted]" or "[redacted-jwt]" inside a bare value is kept whole.
std::optional<KvMatch> next_kv(std::string_view text, size_t from);
// The same through the regular-expression engine (markers aside); slower,
// kept for tests.
std::optional<KvMatch> next_kv_re2(std::string_view text, size_t from);

// A scheme word ("bearer", "basic", "token" in any case) at a word start,
// white space, and a credential of 8 or more of A-Z a-z 0-9 . _ ~ + / = -.
struct AuthMatch {
  size_t start = 0, end = 0;
  std::string_view scheme, space, credential;
};
// The leftmost one at or after byte `from`, scanned by hand.
std::optional<AuthMatch> next_auth(std::string_view text, size_t from);
// The same through the regular-expression engine; kept for tests.
std::optional<AuthMatch> next_auth_re2(std::string_view text, size_t from);

// A URL's query values under sensitive names become the form-encoded marker;
// path segments and other values pass through redact_secret_values; a
// fragment holding "token" or "=" becomes "[redacted]". Works on text that
// need not parse.
std::string redact_url_text(std::string_view url);

// \w and \s with their Unicode meaning.
bool word_char(char32_t c);
bool space_char(char32_t c);

}  // namespace devtools::redact::detail

namespace devtools::redact {
// Every "scheme://…" run of free text through detail::redact_url_text.
std::string redact_urls_in_text(std::string_view text);
}  // namespace devtools::redact
