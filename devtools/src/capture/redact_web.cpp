#include <glib.h>

#include <algorithm>
#include <array>

#include "../ascii_run.h"
#include "../redact_kv.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "devtools/capture/text.h"
#include "devtools/redact.h"
#include "json_body.h"

namespace devtools::capture {
namespace {

constexpr size_t kBodyCap = 65536;
constexpr size_t kUnlimited = static_cast<size_t>(-1) / 8;
constexpr std::string_view kEncodedMarker = "%5Bredacted%5D";
// redact_secret_values changes no text shorter than this.
constexpr size_t kShortestSecret = 12;

bool has_unicode_space(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    i += ascii::run<0x21>(t.data() + i, t.data() + t.size());
    if (i >= t.size()) break;
    unsigned char b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return true;
      ++i;
      continue;
    }
    auto st = base::utf8::decode(t, i);
    if (st.valid && base::unicode::is_white_space(st.c)) return true;
    i += st.len;
  }
  return false;
}

// A form body: name=value pairs with no white space, not markup.
bool looks_form(std::string_view t) {
  return !t.empty() && t.front() != '<' && t.find('=') != std::string_view::npos && !has_unicode_space(t);
}

std::string_view trim_leading_space(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    auto st = base::utf8::decode(t, i);
    if (!st.valid || !base::unicode::is_white_space(st.c)) break;
    i += st.len;
  }
  return t.substr(i);
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
size_t cut_at_boundary(std::string_view t, size_t max) {
  if (t.size() <= max) return t.size();
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

inline bool form_plain_char(char c) {
  return g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

bool form_plain(std::string_view s) {
  return std::all_of(s.begin(), s.end(), form_plain_char);
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view s) {
  if (form_plain(s)) return std::string(s);
  std::string t(s);
  std::replace(t.begin(), t.end(), '+', ' ');
  return base::utf8::sanitize(base::url::percent_decode(t));
}

void form_encode(std::string& out, std::string_view s) {
  if (form_plain(s)) {
    out += s;
    return;
  }
  out += base::url::serialize_form({{std::string(s), ""}});
  out.pop_back();  // the "=" of the one pair
}

// The pairs decoded, redacted and written back in order. Once the output
// passes the body cap nothing later can change what is kept, so it stops.
std::string redact_form(std::string_view t) {
  std::string out;
  out.reserve(std::min(t.size(), kBodyCap) + 64);
  size_t i = 0;
  while (i <= t.size() && out.size() <= kBodyCap) {
    // One scan finds the piece's end, its first "=" and whether it needs decoding.
    size_t amp = i, eq = std::string_view::npos;
    bool plain = true;
    for (; amp < t.size() && t[amp] != '&'; ++amp) {
      char c = t[amp];
      if (c == '=' && eq == std::string_view::npos)
        eq = amp - i;
      else if (!form_plain_char(c))
        plain = false;
    }
    std::string_view piece = t.substr(i, amp - i);
    i = amp + 1;
    if (piece.empty()) continue;
    std::string_view raw_name = piece.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (plain) {
      // Nothing to decode or encode: the pair is written as it stands.
      uint8_t rule = redact::body_key_rule(raw_name);
      if (!out.empty()) out += '&';
      if (rule == 1 || rule == 2 || (rule == 3 && redact::looks_secret(raw_value))) {
        out.append(raw_name).append("=").append(kEncodedMarker);
      } else if (raw_value.size() < kShortestSecret) {
        out += piece;
        if (eq == std::string_view::npos) out += '=';
      } else {
        out.append(raw_name).append("=");
        form_encode(out, redact::redact_secret_values(raw_value));
      }
      continue;
    }
    std::string name = form_decode(raw_name);
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(raw_value);
    uint8_t rule = redact::body_key_rule(name);
    if (rule == 1 || rule == 2 || (rule == 3 && redact::looks_secret(value)))
      value = std::string(redact::kRedacted);
    else
      value = redact::redact_secret_values(value);
    if (!out.empty()) out += '&';
    form_encode(out, name);
    out += '=';
    form_encode(out, value);
  }
  return out;
}

}  // namespace

bool is_sensitive_header(std::string_view name) {
  std::string n(name);
  for (char& c : n) c = g_ascii_tolower(c);
  for (std::string_view exact : {"cookie", "set-cookie", "set-cookie2", "authorization", "proxy-authorization"})
    if (n == exact) return true;
  for (std::string_view word : {"token", "key", "secret", "session", "password", "signature", "csrf", "xsrf", "auth"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

RedactedBody redact_body(std::string_view body) {
  // Control characters go first as well as last, so none can split a key
  // from the redaction and join it up again afterwards.
  const std::string cleaned = clean_text(body, kUnlimited, true);
  std::string_view t = trim_leading_space(cleaned);
  std::string r;
  if (t.empty()) {
    r = redact::redact_text(cleaned);
  } else if (t.front() == '{' || t.front() == '[') {
    auto v = detail::redact_json_text(t);
    if (!v) {
      // Free text; when redacting made it JSON (a raw line break inside a
      // string gone), it is written as JSON, so a second pass changes nothing.
      r = redact::redact_text(cleaned);
      v = detail::redact_json_text(trim_leading_space(r));
    }
    if (v) r = std::move(*v);
  } else if (looks_form(t)) {
    r = redact_form(t);
  } else {
    r = redact::redact_text(cleaned);
    // Redacting can take out the only space and leave a form, which is then
    // redacted as one, so a second pass changes nothing.
    std::string_view rt = trim_leading_space(r);
    if (looks_form(rt) && rt.front() != '{' && rt.front() != '[') r = redact_form(rt);
  }
  RedactedBody out;
  size_t cut = cut_at_boundary(r, kBodyCap);
  out.truncated = cut < r.size();
  out.text = clean_text(std::string_view(r).substr(0, cut), kBodyCap, true);
  return out;
}

std::string redact_url(std::string_view text) {
  std::string c = clean_text(text, 4096, false);
  if (c.size() >= 5 && c.compare(0, 5, "data:") == 0) return clean_text(c, 64, false);
  auto parsed = base::url::Url::parse(c);
  if (!parsed) {
    // Redacting can make the text a URL (a marker where a slash stood), and a
    // second pass must not then find user information the first one left.
    std::string red = redact::detail::redact_url_text(c);
    if (red != c && base::url::Url::parse(red)) return redact_url(red);
    return clean_text(red, 2048, false);
  }
  base::url::Url url = std::move(*parsed);
  // Parsing drops leading blanks and lowers the scheme: " DATA:" is a data URL too.
  if (url.scheme() == "data") return clean_text(url.href(), 64, false);
  if (url.has_credentials()) {
    // Rebuilt without user information: scheme, host, port, path, query, fragment.
    std::string href = url.scheme() + "://" + url.host();
    if (url.port()) href += ":" + std::to_string(*url.port());
    href += url.path();
    if (url.query()) href += "?" + *url.query();
    if (url.fragment()) href += "#" + *url.fragment();
    if (auto again = base::url::Url::parse(href)) url = std::move(*again);
  }
  // Secret-shaped path segments (a JWT, a vendor key) go as in free text.
  if (!url.has_opaque_path()) {
    std::string path = redact::redact_secret_values(url.path());
    if (path != url.path()) url.set_pathname(path);
  }
  if (url.query()) {
    auto pairs = base::url::parse_form(*url.query());
    for (auto& [name, value] : pairs)
      value =
          redact::is_sensitive_query_param(name) ? std::string(redact::kRedacted) : redact::redact_secret_values(value);
    std::string q = base::url::serialize_form(pairs);
    url.set_search("?" + q);
  }
  if (const auto& f = url.fragment(); f && (f->find("token") != std::string::npos || f->find('=') != std::string::npos))
    url.set_hash(std::string(redact::kRedacted));
  return clean_text(url.href(), 2048, false);
}

}  // namespace devtools::capture
