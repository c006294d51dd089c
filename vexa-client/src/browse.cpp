/*
 * Decides which hosts may be requested and supplies browser-like request headers. An address is
 * held as one 32-bit number or as eight 16-bit pieces, and is_public_ip hands IPv6 forms that
 * embed an IPv4 address to is_public_ipv4. validate_public_url judges an already parsed URL by
 * scheme, name and literal address; it looks up no names, so the addresses behind a name need a
 * separate pass through is_public_ip. public_domain_base takes loose text instead and returns the
 * https origin, and validate_public_domain keeps just its error.
 */
#include "vexa_client/browse.h"

#include <fmt/format.h>

#include <algorithm>

#include "vexa_client/language.h"

namespace vexa_client::browse {
namespace {

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

bool in_block(uint32_t addr, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (addr & mask) == (net & mask);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Accepts exactly four decimal parts and nothing around them; short, hex or octal forms give
// nullopt.
std::optional<uint32_t> parse_dotted(std::string_view s) {
  uint32_t out = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + (s[i++] - '0');
    size_t len = i - start;
    // A leading zero is refused because other readers take 010 as octal. A part longer than three
    // digits fails at the separator test below, since the digit loop stops after three.
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out = out << 8 | v;
    if (++parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// ASCII lower case, trailing dots removed.
std::string normalize_host(std::string_view host) {
  std::string h(host);
  for (auto& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  while (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

bool is_local_name(std::string_view h) {
  return h == "localhost" || ends_with(h, ".localhost") || ends_with(h, ".local") || ends_with(h, ".internal") ||
         ends_with(h, ".localdomain");
}

bool is_local_domain(std::string_view h) {
  return h == "localhost" || ends_with(h, ".localhost") || ends_with(h, ".local");
}

// The prefix must not be empty, or the loop would never end.
std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
  while (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (auto v4 = parse_dotted(text)) return ipv4(*v4);
  // Without a colon the text cannot be IPv6, so names and malformed dotted forms stop here.
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  if (auto v6 = base::url::parse_ipv6(text)) return ipv6(*v6);
  return std::nullopt;
}

std::string IpAddress::text() const {
  return v6 ? base::url::serialize_ipv6(v6_pieces) : base::url::serialize_ipv4(v4);
}

bool is_public_ipv4(uint32_t a) {
  static constexpr struct {
    uint32_t net;
    int bits;
  } blocks[] = {
      {ip4(0, 0, 0, 0), 8},       {ip4(10, 0, 0, 0), 8},     {ip4(100, 64, 0, 0), 10},  {ip4(127, 0, 0, 0), 8},
      {ip4(169, 254, 0, 0), 16},  {ip4(172, 16, 0, 0), 12},  {ip4(192, 0, 0, 0), 24},   {ip4(192, 0, 2, 0), 24},
      {ip4(198, 51, 100, 0), 24}, {ip4(203, 0, 113, 0), 24}, {ip4(192, 168, 0, 0), 16}, {ip4(198, 18, 0, 0), 15},
      {ip4(224, 0, 0, 0), 4},     {ip4(240, 0, 0, 0), 4},
  };
  // The address is public only if it lies in none of the listed blocks, so a further reserved
  // range needs just another row in the table.
  return std::none_of(std::begin(blocks), std::end(blocks), [a](const auto& b) { return in_block(a, b.net, b.bits); });
}

bool is_public_ip(const IpAddress& ip) {
  if (!ip.v6) return is_public_ipv4(ip.v4);
  const auto& p = ip.v6_pieces;
  auto zero_until = [&](size_t n) { return std::all_of(p.begin(), p.begin() + n, [](uint16_t x) { return x == 0; }); };
  // The last two pieces joined in ip4 order, which is where the compatible, mapped and NAT64 forms
  // carry their IPv4 address.
  auto low32 = static_cast<uint32_t>(p[6]) << 16 | p[7];
  if (zero_until(7) && (p[7] == 0 || p[7] == 1)) return false;                       // :: and ::1
  if (p[0] >= 0xFF00) return false;                                                  // multicast
  if (zero_until(5) && (p[5] == 0 || p[5] == 0xFFFF)) return is_public_ipv4(low32);  // compatible, mapped
  if (p[0] == 0x0064 && p[1] == 0xFF9B && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0)
    return is_public_ipv4(low32);                                                       // NAT64
  if (p[0] == 0x2002) return is_public_ipv4(static_cast<uint32_t>(p[1]) << 16 | p[2]);  // 6to4
  // The mask keeps the top seven bits, so both fc00 and fd00 prefixes match; the next one keeps
  // ten, covering fe80 to febf.
  if ((p[0] & 0xFE00) == 0xFC00) return false;                                          // unique local
  if ((p[0] & 0xFFC0) == 0xFE80) return false;                                          // link-local
  return true;
}

std::string accept_language(const std::optional<std::string>& tag) {
  if (tag) {
    if (auto pref = language::LanguagePreference::create(*tag)) {
      // With no declared tags the chain is the tag and its parents. The loop then drops the space
      // after each comma, so "es-419, es;q=0.9" leaves as "es-419,es;q=0.9". A tag that does not
      // parse falls through to the default value.
      auto value = pref->header_value({});
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        out += value[i];
        if (value[i] == ',' && i + 1 < value.size() && value[i + 1] == ' ') ++i;
      }
      return out;
    }
  }
  return "en-US,en;q=0.9";
}

base::http::Headers browser_headers(const std::string& accept_language) {
  return {
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
      {"Accept-Language", accept_language},
      {"Cache-Control", "no-cache"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

// Returns the refusal text, or nullopt when the URL passes.
std::optional<std::string> validate_public_url(const base::url::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return fmt::format("Unsupported scheme: {}", url.scheme());
  if (!url.has_host() || url.host().empty()) return "URL has no host";
  auto h = normalize_host(url.host());
  if (is_local_name(h)) return fmt::format("Refusing to fetch local address: {}", h);
  // The parser has already read every IPv4 number form and the IPv6 text.
  std::optional<IpAddress> ip;
  if (auto v4 = url.ipv4()) ip = IpAddress::ipv4(*v4);
  if (auto v6 = url.ipv6()) ip = IpAddress::ipv6(*v6);
  // A host that is a name leaves ip unset and passes here; page_fetch checks its addresses after
  // resolving it.
  if (ip && !is_public_ip(*ip)) return fmt::format("Refusing to fetch private address: {}", h);
  return std::nullopt;
}

base::Result<base::url::Url> public_domain_base(std::string_view domain) {
  if (domain.empty()) return base::fail("domain must not be empty");
  if (domain.size() > 253) return base::fail(fmt::format("{} exceeds maximum length ({})", "domain", 253));
  auto rest = strip_repeated(strip_repeated(domain, "https://"), "http://");
  auto name = rest.substr(0, rest.find('/'));
  name = name.substr(0, name.find(':'));
  if (name.empty()) return base::fail("domain must not be empty");
  std::string lowered(name);
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (is_local_domain(lowered)) return base::fail("domain must be public");
  if (IpAddress::parse(lowered)) return base::fail("domain must be a public DNS name, not an IP literal");
  bool dot = lowered.find('.') != std::string::npos;
  bool letter = std::any_of(lowered.begin(), lowered.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!dot || !letter) return base::fail("domain must be a valid DNS name");

  // The text above is cut by hand; what is requested is what the URL parser
  // reads from the same text, so that is checked too.
  auto url = base::url::Url::parse(fmt::format("https://{}", rest));
  if (!url) return base::fail("domain must be a valid DNS name");
  if (url->has_credentials()) return base::fail("domain must not carry user information");
  if (url->host_kind() == base::url::HostKind::Ipv4 || url->host_kind() == base::url::HostKind::Ipv6)
    return base::fail("domain must be a public DNS name, not an IP literal");
  // The parsed host is tested again without trailing dots: "localhost." gets past the first local
  // test and contains a dot, but is recognised here.
  auto host = normalize_host(url->host());
  if (is_local_domain(host)) return base::fail("domain must be public");
  if (host.find('.') == std::string::npos) return base::fail("domain must be a valid DNS name");
  // Reparsing the serialized origin drops path, query and fragment, so callers get scheme, host
  // and port only.
  auto origin = base::url::Url::parse(url->origin().serialize());
  if (!origin) return base::fail("domain must be a valid DNS name");
  return *origin;
}

std::optional<std::string> validate_public_domain(std::string_view domain) {
  auto r = public_domain_base(domain);
  if (!r) return r.error();
  return std::nullopt;
}

}  // namespace vexa_client::browse
