/*
 * Fetches one resource over HTTP from this machine and refuses any other target. fetch_local first
 * applies the shared URL rule, then turns the host into a list of loopback addresses, and finally
 * gives that list to the HTTP client as the pin for the connection. Size, time and status limits
 * end in short error texts.
 */
#include "engine/fetch_local.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include "base/http.h"
#include "devtools/sourcemaps/lookup.h"

namespace engine {
namespace {

constexpr std::chrono::milliseconds kLimit{2000};
constexpr const char* kNotLocal = "not a local URL";

// ".localhost" is ten characters long, so "a.localhost" passes and the bare suffix with nothing
// before it does not.
bool loopback_name(const std::string& host) {
  return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

// The loopback addresses a host stands for, or an error; a name with any
// address that is not loopback is refused.
base::Result<std::vector<std::string>> loopback_addresses(const base::url::Url& url) {
  switch (url.host_kind()) {
    case base::url::HostKind::Ipv4:
      // The top byte of the address decides: 127 covers the whole loopback block, while 128 is
      // already refused.
      if ((*url.ipv4() >> 24) != 127) return base::fail(kNotLocal);
      return std::vector<std::string>{url.host()};
    case base::url::HostKind::Ipv6: {
      auto a = *url.ipv6();
      // The IPv6 loopback is seven zero groups followed by a 1; an address with any other group
      // set is refused.
      bool one = a[7] == 1;
      for (int i = 0; i < 7; ++i) one = one && a[i] == 0;
      if (!one) return base::fail(kNotLocal);
      return std::vector<std::string>{"::1"};
    }
    case base::url::HostKind::Domain:
      break;
    default:
      return base::fail(kNotLocal);
  }
  // Checked before the lookup, so other names are never sent to the resolver.
  if (!loopback_name(url.host())) return base::fail(kNotLocal);
  addrinfo hints{};
  // Asking for one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(url.host().c_str(), nullptr, &hints, &found); rc != 0)
    return base::fail(fmt::format("could not resolve {}: {}", url.host(), gai_strerror(rc)));
  std::vector<std::string> out;
  bool all_loopback = true;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (a->ai_family == AF_INET) {
      auto in = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      // The address is in network byte order, so it is converted before the top byte is taken.
      all_loopback = all_loopback && (ntohl(in.s_addr) >> 24) == 127;
      inet_ntop(AF_INET, &in, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      auto in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      all_loopback = all_loopback && IN6_IS_ADDR_LOOPBACK(&in);
      inet_ntop(AF_INET6, &in, text, sizeof text);
    } else {
      // Other address families are passed over without affecting the verdict.
      continue;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  freeaddrinfo(found);
  // One outside address spoils the whole name: a result with a loopback and a LAN address is
  // refused, not reduced to the loopback one. A result with no usable address is refused too.
  if (out.empty() || !all_loopback) return base::fail(kNotLocal);
  return out;
}

}  // namespace

bool is_local_dev_url(const base::url::Url& url) {
  return devtools::sourcemaps::is_local_dev_url(url);
}

std::string status_line(long code) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  // Code 404 gives "404 Not Found"; a code that is not in the table, such as 299, gives just
  // "299".
  for (const auto& [c, r] : kReasons)
    if (c == code) return fmt::format("{} {}", code, r);
  return fmt::format("{}", code);
}

base::Result<std::string> fetch_local(const base::url::Url& url, size_t cap) {
  if (!is_local_dev_url(url)) return base::fail(kNotLocal);
  auto addresses = TRY(loopback_addresses(url));
  base::http::Request req;
  req.url = url.href();
  req.timeout = kLimit;
  req.connect_timeout = kLimit;
  req.max_redirects = 0;
  req.decode_content = false;
  req.skip_error_body = true;
  req.max_body = cap;
  bool announced_too_large = false;
  // Stops as soon as the announced size is over the cap, without reading the rest: with a cap of
  // 1000, a total of 1001 stops and 1000 goes on. When no size is announced, max_body is the
  // limit. Capturing by reference works because the fetch below finishes before these locals go
  // away.
  req.on_chunk = [&](std::string_view, std::optional<uint64_t> total) {
    if (total && *total > cap) {
      announced_too_large = true;
      return false;
    }
    return true;
  };
  std::string host = url.host();
  uint16_t port = url.port_or_default().value_or(80);
  // Hands the client the addresses that were checked above, under the same host and port. The
  // captures are copies, so the guard does not depend on locals.
  req.hop_guard = [host, port, addresses](const std::string&, size_t) -> base::Result<std::optional<base::http::Pin>> {
    return base::http::Pin{host, port, addresses};
  };
  auto resp = base::http::fetch(req);
  if (!resp) {
    // The callback's stop and the client's own limit are two ways to exceed the cap; the flag lets
    // both give the same text.
    if (announced_too_large || resp.error().kind == base::http::ErrorKind::TooLarge) return base::fail("too large");
    return base::fail(resp.error().message);
  }
  // Anything outside 200 to 299 is an error, redirects included: a 302 that comes back here
  // becomes "HTTP 302 Found".
  if (resp->status < 200 || resp->status > 299) return base::fail("HTTP " + status_line(resp->status));
  return std::move(resp->body);
}

}  // namespace engine
