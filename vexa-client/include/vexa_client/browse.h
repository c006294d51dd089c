#pragma once
// Keeping page fetches off the user's machine and network, and making them
// look like a desktop browser's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/url.h"

namespace vexa_client::browse {

struct IpAddress {
  bool v6 = false;
  uint32_t v4 = 0;
  base::url::Ipv6Address v6_pieces{};

  static IpAddress ipv4(uint32_t a) { return {false, a, {}}; }
  static IpAddress ipv6(const base::url::Ipv6Address& a) { return {true, 0, a}; }
  // Dotted-decimal IPv4 ("10.0.0.1") or IPv6 text ("::1"), without brackets.
  static std::optional<IpAddress> parse(std::string_view text);
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

bool is_public_ipv4(uint32_t address);
// IPv6 forms that carry an IPv4 address (mapped, compatible, NAT64
// 64:ff9b::/96, 6to4 2002::/16) are judged by that address.
bool is_public_ip(const IpAddress& address);

// Accept-Language for an optional tag: "es-419,es;q=0.9"; "en-US,en;q=0.9"
// without a usable tag.
std::string accept_language(const std::optional<std::string>& tag);

// The nine headers of a desktop browser's navigation, in order.
base::http::Headers browser_headers(const std::string& accept_language);

// None when the URL may be fetched, else the refusal text. Looks at the URL
// only; `page_fetch` checks the addresses a name resolves to.
std::optional<std::string> validate_public_url(const base::url::Url& url);

// None when the user's domain text may be registered, else the refusal.
std::optional<std::string> validate_public_domain(std::string_view domain);
// The base URL ("https://host[:port]") that registration must probe: parsed
// from the very text that was checked. Fails with the refusal text.
base::Result<base::url::Url> public_domain_base(std::string_view domain);

}  // namespace vexa_client::browse
