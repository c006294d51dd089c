#pragma once
// Guarded page fetch: a public http(s) page as UTF-8 text. Every hop's host
// is checked as written, then resolved; every address is checked and the
// connection is pinned to the checked addresses.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "vexa_client/browse.h"

namespace vexa_client::page_fetch {

inline constexpr size_t kMaxBody = 5242880;
inline constexpr size_t kMaxRedirects = 5;

using Deadline = std::chrono::steady_clock::time_point;
// Every address of `host`, answered by `deadline` or failed.
using Resolver =
    std::function<base::Result<std::vector<browse::IpAddress>>(const std::string& host, Deadline deadline)>;
using AddressPolicy = std::function<bool(const browse::IpAddress&)>;

// getaddrinfo, every address of the name; gives up at the deadline with
// "could not resolve host {}: the request timed out".
base::Result<std::vector<browse::IpAddress>> system_resolve(const std::string& host, Deadline deadline);

struct Options {
  Resolver resolve = system_resolve;
  AddressPolicy allow = browse::is_public_ip;
  // The whole fetch: every name look-up, every hop and the body.
  std::chrono::milliseconds timeout{15000};
};

// The hop checks of `fetch_url` for a request of one's own: every hop's URL
// is checked as written, its name resolved and every address checked; the
// connection is pinned to them. Refusals are the texts of `fetch_url`.
base::http::HopGuard guarded_hops(Options options, Deadline deadline);

// GET of `url` with the nine browser headers.
base::http::Request build_request(const std::string& url, const std::string& accept_language);

// The whole body as text, or one error text ("URL is empty", "Invalid URL: …",
// a refusal of browse::validate_public_url, "Fetch failed: …", "HTTP 404 Not Found",
// "Read body failed: …", "Response too large: over 5 MB", "Invalid UTF-8: …").
base::Result<std::string> fetch_url(const std::string& url, const std::optional<std::string>& language,
                                    const Options& options = {});

// "404 Not Found"; "599 <unknown status code>".
std::string status_text(long code);
// None for valid UTF-8, else "invalid utf-8 sequence of {} bytes from index {}"
// or "incomplete utf-8 byte sequence from index {}".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace vexa_client::page_fetch
