/*
 * Decides whether a page address may be shared, and in what form: the result is an http or https
 * URL without fragment and tracking parameters, or a refusal that says why. shareable_url drops
 * the tracking pairs first and only then tests the names and values that remain, so a dropped pair
 * cannot cause a refusal. The first pair that fails ends the work, and its key goes into the
 * refusal.
 */
#include "vitrin/cache.h"

#include <algorithm>
#include <array>

namespace vitrin::cache {
namespace {

using Kind = ShareRefusal::Kind;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Entries must be in lower case: tracking_key lowers the key before it searches here.
constexpr std::array<std::string_view, 23> kTracking = {
    "_ga",     "_gl",     "gclid",   "dclid",   "yclid",      "_hsmi",       "msclkid", "srsltid",
    "mkt_tok", "vero_id", "ref_src", "ref_url", "fbclid",     "gclsrc",      "twclid",  "ttclid",
    "igshid",  "mc_cid",  "mc_eid",  "_hsenc",  "oly_enc_id", "oly_anon_id", "wickedid"};

bool tracking_key(const std::string& key) {
  std::string k = ascii_lower(key);
  return k.rfind("utm_", 0) == 0 || std::find(kTracking.begin(), kTracking.end(), k) != kTracking.end();
}

// "key" and "code" count as the last word of a name: after "_" or "-", or
// as a capital after a small letter ("apiKey"); "zipcode" and "sortkey" do not.
bool ends_in_word(std::string_view key, std::string_view word) {
  // A key that is just the word gives false; secret_key handles such short keys by length. The
  // test also makes sure that a character stands before the word.
  if (key.size() <= word.size()) return false;
  const size_t at = key.size() - word.size();
  if (ascii_lower(key.substr(at)) != word) return false;
  const char before = key[at - 1];
  if (before == '_' || before == '-') return true;
  return key[at] >= 'A' && key[at] <= 'Z' && before >= 'a' && before <= 'z';
}

// Keys of three or four characters count only when listed. Longer keys are
// compared by their ending, in lower case with "_" and "-" removed, so
// "access_token" and "session_id" count too.
bool secret_key(const std::string& key) {
  const std::string lower = ascii_lower(key);
  if (lower.size() < 3) return false;
  if (lower.size() == 3) {
    for (std::string_view w : {"key", "pwd", "sid", "sig", "otp", "jwt"})
      if (lower == w) return true;
    return false;
  }
  // Four-character keys end here: "pkey" passes, while "p_key" goes on to the ending tests and
  // counts.
  if (lower.size() == 4) return lower == "auth" || lower == "pass" || lower == "code";
  // These take the key as written, since the capital in "apiKey" marks where the word starts.
  if (ends_in_word(key, "key") || ends_in_word(key, "code")) return true;
  std::string k;
  for (char c : lower)
    if (c != '_' && c != '-') k += c;
  for (std::string_view w : {"token", "authorization", "apikey", "secret", "password", "passwd", "session", "sessionid",
                             "signature", "credential", "nonce", "bearer", "ticket", "email", "phone"})
    if (ends_with(k, w)) return true;
  return false;
}

bool token_value(const std::string& v) {
  // "eyJ" starts the Base64url form of `{"` + a letter: an encoded JSON object.
  if (v.rfind("eyJ", 0) == 0 && v.find('.') != std::string::npos) return true;
  if (v.size() < 40) return false;
  size_t digits = 0, letters = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      ++letters;
    else if (std::string_view("%+-./=_").find(c) == std::string_view::npos)
      return false;
  }
  // Both kinds are needed, so a 40-digit number or a long hyphenated phrase without digits does
  // not count.
  return digits >= 4 && letters >= 4;
}

}  // namespace

base::Result<url::Url, ShareRefusal> shareable_url(std::string_view text) {
  auto refuse = [](Kind k, std::string key = {}) { return tl::unexpected(ShareRefusal{k, std::move(key)}); };
  auto parsed = url::Url::parse(text);
  if (!parsed) return refuse(Kind::NotWeb);
  url::Url u = std::move(*parsed);
  if ((u.scheme() != "http" && u.scheme() != "https") || !u.has_host() || u.host().empty()) return refuse(Kind::NotWeb);
  if (!u.username().empty() || !u.password().empty()) return refuse(Kind::Credentials);
  u.clear_fragment();

  url::FormPairs all = url::parse_form(u.query().value_or(""));
  url::FormPairs kept;
  for (auto& pair : all)
    if (!tracking_key(pair.first)) kept.push_back(std::move(pair));
  // Moving pairs out leaves all.size() unchanged, so the sizes differ only when a pair was
  // skipped.
  bool dropped = kept.size() != all.size();
  if (kept.empty()) {
    u.clear_query();
    return u;
  }
  for (const auto& [key, value] : kept) {
    if (secret_key(key)) return refuse(Kind::SecretKey, key);
    if (token_value(value)) return refuse(Kind::TokenValue, key);
  }
  // An untouched query keeps its own spelling, because serialising it again could change the
  // escapes.
  if (dropped) u.set_search(url::serialize_form(kept));
  return u;
}

}  // namespace vitrin::cache
