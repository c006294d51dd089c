#pragma once
// URL parsing and serialising after the WHATWG URL Standard: special schemes
// (http, https, ws, wss, ftp, file) and opaque ones (mailto:, about:, data:),
// every IPv4 number form, IPv6, IDNA (UTS #46 through libidn2), relative
// resolution, origins, and application/x-www-form-urlencoded.
//
// A Url is a plain value; its text (`href`) is kept in canonical form, so two
// URLs that mean the same thing compare equal as texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::url {

enum class HostKind { None, Empty, Domain, Ipv4, Ipv6, Opaque };

using Ipv6Address = std::array<uint16_t, 8>;

// A tuple origin ("https://example.com:8443") or an opaque one ("null").
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;              // serialised
  std::optional<uint16_t> port;  // none when it is the scheme's default
  std::string serialize() const;
  friend bool operator==(const Origin&, const Origin&) = default;
};

class Url {
 public:
  // Parses `input` (UTF-8; invalid sequences count as U+FFFD), against `base`
  // when given. Errors are short fixed texts such as "relative URL without a
  // base", "invalid IPv4 address", "invalid port number".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // Resolves a reference against this URL.
  Result<Url> join(std::string_view reference) const { return parse(reference, this); }

  const std::string& href() const { return href_; }
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // Serialised host: lower-case ASCII domain (punycode), dotted IPv4,
  // bracketed compressed IPv6, or the opaque host text. Empty when none.
  const std::string& host() const { return host_; }
  std::optional<uint32_t> ipv4() const;
  std::optional<Ipv6Address> ipv6() const;

  // The port written in the URL; none when absent or the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The port written, else the scheme's default (none for opaque schemes).
  std::optional<uint16_t> port_or_default() const;

  // Serialised path: segments joined by "/" (each starting with "/"), or the
  // opaque path of a URL such as "mailto:a@b".
  const std::string& path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::vector<std::string>& path_segments() const { return segments_; }

  // Without the leading "?" / "#". Absent differs from empty ("http://a/?").
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  Origin origin() const;

  // Setters with the behaviour of the standard's pathname, search and hash
  // setters (the input is percent-encoded as the component requires; an
  // empty search or hash removes it; `set_pathname` is ignored for an
  // opaque path).
  void set_pathname(std::string_view path);
  void set_search(std::string_view search);
  void set_hash(std::string_view hash);
  void clear_query() { set_search(""); }
  void clear_fragment() { set_hash(""); }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void rebuild();
  void set_component(std::optional<std::string>& field, char lead, std::string_view text, int state);

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  uint32_t ipv4_ = 0;
  Ipv6Address ipv6_{};
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// Default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss"
// 443, "ftp" 21); none for "file" and every other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Host parsing on its own, as the URL parser does it for special schemes.
struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialised
  uint32_t ipv4 = 0;
  Ipv6Address ipv6{};
};
Result<Host> parse_host(std::string_view input, bool special = true);
// IPv4 in any of the standard's number forms ("127.1", "0x7f.1", "2130706433").
std::optional<uint32_t> parse_ipv4(std::string_view input);
// IPv6 text without brackets, "::ffff:1.2.3.4" included.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);  // compressed, no brackets
// Domain to ASCII: lower-case, IDNA (UTS #46 non-transitional) for non-ASCII
// or "xn--" labels. Fails on an invalid name.
Result<std::string> domain_to_ascii(std::string_view domain);

// Percent-encode sets of the standard.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };
std::string percent_encode(std::string_view bytes, EncodeSet set);
// Decodes every valid "%XX"; anything else is kept as written.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: "+" is a space, pairs in order,
// duplicates kept.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form(std::string_view query);
std::string serialize_form(const FormPairs& pairs);
// The value of the first pair named `name`.
std::optional<std::string> form_get(const FormPairs& pairs, std::string_view name);

}  // namespace base::url
