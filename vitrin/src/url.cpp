/*
 * Parses absolute URLs into encoded parts and a normalised `href_`, and reads and writes
 * form-encoded query strings. `Url::parse` takes off the scheme, fragment, query and authority in
 * that order and treats what remains as the path, so each step sees only what the earlier ones
 * left. Schemes in `is_special` have backslashes turned into slashes, and those other than `file`
 * also need a slash and a host. `href_` is derived from the other fields, so code that changes one
 * must call `rebuild` afterwards.
 */
#include "vitrin/url.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

namespace vitrin::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Percent-encodes controls, space, non-ASCII and the extra bytes given.
std::string encode(std::string_view in, std::string_view extra) {
  // '%' is encoded only if listed in `extra`, and no caller here lists it, so existing escapes
  // survive: "a b%20c" gives "a%20b%20c".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (c <= 0x20 || c >= 0x7F || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An incomplete or non-hex escape is kept as it stands: "%41%zz" gives "A%zz".
std::string percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// An empty string means an empty host and no value means an invalid one; the caller decides
// whether empty is allowed for the scheme.
std::optional<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return std::string();
  if (raw.front() == '[') {
    if (raw.size() < 3 || raw.back() != ']') return std::nullopt;
    std::string inner(raw.substr(1, raw.size() - 2));
    for (char& c : inner) {
      c = lower(c);
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return std::nullopt;
    }
    if (inner.find(':') == std::string::npos) return std::nullopt;
    return "[" + inner + "]";
  }
  std::string host = percent_decode(raw, false);
  bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    if (!g_utf8_validate(host.data(), static_cast<gssize>(host.size()), nullptr)) return std::nullopt;
    // Internationalised names become their ASCII form. The validation above refuses NUL bytes, so
    // `c_str` passes the whole name; the result is allocated by GLib and must be freed.
    gchar* a = g_hostname_to_ascii(host.c_str());
    if (!a) return std::nullopt;
    host = a;
    g_free(a);
  }
  for (char& c : host) {
    c = lower(c);
    unsigned char u = static_cast<unsigned char>(c);
    // Checked after decoding, so an encoded delimiter is caught too: "a%2Fb" becomes "a/b" and is
    // refused, as is a '%' that didn't decode.
    if (u <= 0x20 || u == 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
  }
  return host;
}

// Resolves dot segments and encodes the others: "/a/./b/../c" gives "/a/c". An empty last segment
// stands for a trailing slash, so "/a/b/.." gives "/a/", and empty input gives "/".
std::string normalise_path(std::string_view raw, bool special) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!raw.empty() && raw[0] == '/') i = 1;
  while (true) {
    size_t j = raw.find('/', i);
    std::string seg(raw.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    std::string low = seg;
    for (char& c : low) c = lower(c);
    bool last = j == std::string_view::npos;
    if (low == "." || low == "%2e") {
      if (last) out.emplace_back();
    } else if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
      // With nothing left to remove, ".." has no effect, so the path can't climb above the root.
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(seg, "\"<>`{}"));
    }
    if (last) break;
    i = j + 1;
  }
  std::string path;
  for (const auto& s : out) path += "/" + s;
  if (path.empty() && special) path = "/";
  return path;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  // Leading/trailing C0 controls and spaces go, and tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string in;
  in.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  Url u;
  size_t colon = in.find(':');
  // The text before the first colon must be a scheme starting with a letter, so relative
  // references are refused.
  if (colon == std::string::npos || colon == 0 || !is_alpha(in[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = in[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    u.scheme_ += lower(c);
  }
  bool special = is_special(u.scheme_);
  std::string rest = in.substr(colon + 1);
  // Fragment and query first, so that their text is never mistaken for a path.
  if (size_t h = rest.find('#'); h != std::string::npos) {
    u.fragment_ = encode(std::string_view(rest).substr(h + 1), "\"<>`");
    rest.resize(h);
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    u.query_ = encode(std::string_view(rest).substr(q + 1), special ? "\"#<>'" : "\"#<>");
    rest.resize(q);
  }
  // Done once the query and fragment are cut off, so backslashes in those stay.
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  bool has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  if (special && u.scheme_ != "file") {
    size_t n = 0;
    while (n < rest.size() && rest[n] == '/') ++n;
    if (n == 0) return std::nullopt;  // "http:foo" without a base
    rest.erase(0, n);
    has_authority = true;
  } else if (has_authority) {
    rest.erase(0, 2);
  }

  if (has_authority) {
    size_t end = rest.find('/');
    std::string authority = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    // The last '@' ends the user part, so earlier ones belong to it and get encoded: "u:p@q@h"
    // gives the password "p%40q" and the host "h".
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
      std::string userinfo = authority.substr(0, at);
      authority.erase(0, at + 1);
      size_t c = userinfo.find(':');
      u.username_ = encode(std::string_view(userinfo).substr(0, c), "\"#<>?`{}/:;=@[\\]^|");
      if (c != std::string::npos) {
        u.password_ = encode(std::string_view(userinfo).substr(c + 1), "\"#<>?`{}/:;=@[\\]^|");
        // An empty password is dropped along with its colon: "u:@h" is written as "u@h".
        u.has_password_ = !u.password_.empty();
      }
    }
    std::string_view hp = authority;
    size_t port_colon = std::string_view::npos;
    if (!hp.empty() && hp.front() == '[') {
      size_t close = hp.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < hp.size()) {
        if (hp[close + 1] != ':') return std::nullopt;
        port_colon = close + 1;
      }
    } else {
      // If the host holds another colon, that one stays in `hp` and `parse_host` refuses it.
      port_colon = hp.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
      std::string_view port = hp.substr(port_colon + 1);
      hp = hp.substr(0, port_colon);
      if (!port.empty()) {
        // Leading zeros don't count towards the five digits, so "000080" is read as 80.
        if (port.size() > 5 && port.find_first_not_of('0') != std::string_view::npos &&
            port.size() - port.find_first_not_of('0') > 5)
          return std::nullopt;
        uint32_t value = 0;
        for (char c : port) {
          if (!is_digit(c)) return std::nullopt;
          value = value * 10 + static_cast<uint32_t>(c - '0');
          if (value > 65535) return std::nullopt;
        }
        std::string p = std::to_string(value);
        // A default port isn't stored, so port 80 on http gives the same `href_` as no port at
        // all.
        if (default_port(u.scheme_) != std::optional<std::string_view>(p)) u.port_ = p;
      }
    }
    auto host = parse_host(hp);
    if (!host) return std::nullopt;
    if (special && u.scheme_ != "file" && host->empty()) return std::nullopt;
    u.host_ = *host;
    u.has_host_ = true;
    u.path_ = normalise_path(rest, special);
  } else if (special) {
    u.path_ = normalise_path(rest, true);
  } else {
    u.path_ = encode(rest, "");  // opaque path, as in "mailto:a@b"
  }
  u.rebuild();
  return u;
}

void Url::rebuild() {
  href_ = scheme_ + ":";
  if (has_host_) {
    href_ += "//";
    if (!username_.empty() || has_password_) {
      href_ += username_;
      if (has_password_) href_ += ":" + password_;
      href_ += "@";
    }
    href_ += host_;
    if (port_) href_ += ":" + *port_;
  }
  href_ += path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

void Url::clear_fragment() {
  fragment_.reset();
  rebuild();
}

// `query` is stored as given, so it must already be encoded, as `serialize_form` returns it. No
// value removes the "?", while an empty string keeps it.
void Url::set_query(std::optional<std::string> query) {
  query_ = std::move(query);
  rebuild();
}

// Splits before decoding, so an encoded "%26" stays inside its value. Only the first '='
// separates: "a=b=c" gives "a" and "b=c". A bare "x" gets an empty value, and empty pieces between
// '&' signs are skipped.
FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    std::string_view piece = query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(percent_decode(name, true), percent_decode(value, true));
    }
    if (amp == std::string_view::npos) break;
    i = amp + 1;
  }
  return pairs;
}

// `parse_form` reads the result back into the same pairs, though the text may differ from what was
// first parsed: a bare "x" comes back as "x=". The pair "q" and "a b&c" gives "q=a+b%26c".
std::string serialize_form(const FormPairs& pairs) {
  static const char* hex = "0123456789ABCDEF";
  auto enc = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
          c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += enc(k) + "=" + enc(v);
  }
  return out;
}

}  // namespace vitrin::url
