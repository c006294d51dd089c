/*
 * Fetches a page over http or https and returns its body as text, checking each hop before it
 * connects. checked_url judges the URL as written, and pin_for then resolves the host and applies
 * the address policy, giving the pin the connection is held to. fetch_url does both for the first
 * hop itself and hands the same steps to the HTTP layer as callbacks for redirects. One deadline,
 * fixed at the start, covers look-ups and transfer alike. guarded_hops offers the same checks for
 * requests built elsewhere.
 */
#include "vexa_client/page_fetch.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "base/url.h"
#include "base/utf8.h"

namespace vexa_client::page_fetch {
namespace {

using browse::IpAddress;

// Returns null for a code not in the list; status_text supplies the placeholder.
const char* reason_phrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// Resolves the host of a checked URL and checks every address it has.
base::Result<base::http::Pin> pin_for(const base::url::Url& url, const Options& options, Deadline deadline) {
  std::vector<IpAddress> addresses;
  // A literal address needs no look-up but still goes through the address policy below.
  if (auto v4 = url.ipv4())
    addresses.push_back(IpAddress::ipv4(*v4));
  else if (auto v6 = url.ipv6())
    addresses.push_back(IpAddress::ipv6(*v6));
  else
    addresses = TRY(options.resolve(url.host(), deadline));
  if (addresses.empty()) return base::fail(fmt::format("could not resolve host {}", url.host()));
  base::http::Pin pin{url.host(), url.port_or_default().value_or(0), {}};
  for (const auto& a : addresses) {
    // One refused address refuses the whole host, even if others pass; merely skipping it would
    // hide that the name also points somewhere private.
    if (!options.allow(a))
      return base::fail(fmt::format("Refusing to fetch private address: {} (resolves to {})", url.host(), a.text()));
    pin.addresses.push_back(a.text());
  }
  return pin;
}

// The URL as the fetch will request it, checked as written.
base::Result<base::url::Url> checked_url(const std::string& text) {
  auto url = base::url::Url::parse(text);
  if (!url) return base::fail("Invalid URL: " + url.error());
  if (auto refusal = browse::validate_public_url(*url)) return base::fail(*refusal);
  return *url;
}

}  // namespace

base::Result<std::vector<IpAddress>> system_resolve(const std::string& host, Deadline deadline) {
  // getaddrinfo has no time-out of its own: the look-up runs asynchronously
  // and is waited for until the deadline.
  struct Lookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};
  };
  // The request keeps pointers to the name and hints, so all three share one heap object whose
  // address stays fixed and which can outlive this call.
  auto lookup = std::make_unique<Lookup>();
  lookup->name = host;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) return base::fail(fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
  while ((rc = gai_error(&lookup->request)) == EAI_INPROGRESS) {
    // The time left is worked out anew each round, so an early wake-up does not extend the wait. A
    // look-up that has already finished is accepted even at the deadline, because the loop
    // condition is tested first.
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A look-up already under way cannot be stopped and still writes into
      // its request when it ends: the request stays allocated (a few hundred
      // bytes per such time-out) rather than being freed under it.
      int cancel = gai_cancel(&lookup->request);
      if (cancel == EAI_NOTCANCELED) (void)lookup.release();
      // The look-up can finish between the status test and the cancel; its result list then
      // belongs to us and must be freed here.
      if (cancel == EAI_ALLDONE && lookup->request.ar_result) freeaddrinfo(lookup->request.ar_result);
      return base::fail(fmt::format("could not resolve host {}: the request timed out", host));
    }
    // Splits nanoseconds into seconds and remainder: 2.5 s gives 2 and 500000000.
    timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    const gaicb* pending[] = {&lookup->request};
    // The return value is not needed, since the loop asks for the status again.
    gai_suspend(pending, 1, &wait);
  }
  if (rc != 0) return base::fail(fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
  addrinfo* res = lookup->request.ar_result;
  // Frees the result list on every way out; the addresses are copied into out before that.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  std::vector<IpAddress> out;
  for (auto* p = res; p; p = p->ai_next) {
    IpAddress a;
    if (p->ai_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      // Network order becomes host order, the layout the block table in browse.cpp compares
      // against.
      a = IpAddress::ipv4(ntohl(in->sin_addr.s_addr));
    } else if (p->ai_family == AF_INET6) {
      auto* in = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      base::url::Ipv6Address pieces{};
      for (size_t i = 0; i < 8; ++i)
        pieces[i] = static_cast<uint16_t>(in->sin6_addr.s6_addr[2 * i] << 8 | in->sin6_addr.s6_addr[2 * i + 1]);
      a = IpAddress::ipv6(pieces);
    } else {
      continue;
    }
    // Drops repeats and keeps the resolver's order. If no IPv4 or IPv6 entry exists the list is
    // empty, which pin_for turns into an error.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

// The guard owns its copy of the options, so it may outlive the caller's. The deadline is a fixed
// point in time, so further hops do not renew it. The hop index is ignored: the first hop is
// resolved like the others.
base::http::HopGuard guarded_hops(Options options, Deadline deadline) {
  return [options = std::move(options), deadline](const std::string& hop_url,
                                                  size_t) -> base::Result<std::optional<base::http::Pin>> {
    auto u = TRY(checked_url(hop_url));
    return TRY(pin_for(u, options, deadline));
  };
}

// Sets method, URL and headers only; time-out, size limit and redirect rules are up to the caller.
base::http::Request build_request(const std::string& url, const std::string& accept_language) {
  base::http::Request r;
  r.method = "GET";
  r.url = url;
  for (auto& h : browse::browser_headers(accept_language)) r.headers.push_back(std::move(h));
  return r;
}

std::string status_text(long code) {
  const char* phrase = reason_phrase(code);
  return fmt::format("{} {}", code, phrase ? phrase : "<unknown status code>");
}

// The message follows the fault found first; a truncated sequence is reported by its index alone,
// without a length.
std::optional<std::string> utf8_error(std::string_view s) {
  auto f = base::utf8::first_fault(s);
  if (!f) return std::nullopt;
  if (f->truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", f->index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", f->length, f->index);
}

base::Result<std::string> fetch_url(const std::string& text, const std::optional<std::string>& language,
                                    const Options& options) {
  if (text.empty()) return base::fail("URL is empty");
  auto url = TRY(checked_url(text));
  // Set before the first look-up, so a slow resolver uses up the time left for the transfer.
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  auto first = pin_for(url, options, deadline);
  if (!first) {
    // Policy refusals pass through unchanged, while look-up failures get the prefix. The test
    // depends on the wording in pin_for, so the two must change together.
    if (first.error().starts_with("Refusing")) return base::fail(first.error());
    return base::fail("Fetch failed: " + first.error());
  }

  auto request = build_request(url.href(), browse::accept_language(language));
  // Only the remainder goes to the transfer: of 15000 ms, a 2000 ms look-up leaves 13000. The cast
  // truncates, so less than a full millisecond counts as time run out.
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (request.timeout.count() <= 0) return base::fail("Fetch failed: the request timed out");
  request.max_body = kMaxBody;
  request.max_redirects = kMaxRedirects + 1;  // the policy below refuses first, with its own reason
  request.skip_error_body = true;
  request.redirect_policy = [](const std::string& target,
                               const std::vector<std::string>& visited) -> std::optional<std::string> {
    // Five visited entries still pass and six are refused.
    if (visited.size() > kMaxRedirects) return fmt::format("Too many redirects (> {})", kMaxRedirects);
    // A redirect target meets the same check as the first URL, and its refusal text is handed on
    // as the reason.
    auto checked = checked_url(target);
    if (!checked) return checked.error();
    return std::nullopt;
  };
  // Every hop connects only to addresses checked for it just now.
  request.hop_guard = [&options, deadline, pinned = std::move(*first)](
                          const std::string& hop_url, size_t hop) -> base::Result<std::optional<base::http::Pin>> {
    // The first hop reuses the pin made above, so its host is not looked up twice and the
    // connection goes to the very addresses that were checked.
    if (hop == 0) return pinned;
    auto u = TRY(checked_url(hop_url));
    return TRY(pin_for(u, options, deadline));
  };

  auto response = base::http::fetch(request);
  if (!response) {
    const auto& e = response.error();
    if (e.kind == base::http::ErrorKind::TooLarge)
      return base::fail(fmt::format("Response too large: over {} MB", kMaxBody >> 20));
    // Whether headers had arrived decides if the failure is blamed on the body or on the request.
    return base::fail((e.headers_received ? "Read body failed: " : "Fetch failed: ") + e.message);
  }
  // Checked before the body is looked at; anything outside 200 to 299 is an error, including a 3xx
  // that ends up as the final response.
  if (response->status < 200 || response->status > 299) return base::fail("HTTP " + status_text(response->status));
  if (auto bad = utf8_error(response->body)) return base::fail("Invalid UTF-8: " + *bad);
  // The body is a member of the response, not a local variable, so without the explicit move it
  // would be copied.
  return std::move(response->body);
}

}  // namespace vexa_client::page_fetch
