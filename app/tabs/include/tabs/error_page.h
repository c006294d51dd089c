#pragma once
// The page a tab shows in place of one that could not be loaded.
#include <string>
#include <string_view>

namespace tabs::error_page {

// What went wrong with a certificate, one flag per fault (the engine's TLS error bits).
enum TlsFault : unsigned {
  kUnknownCa = 1u << 0,
  kBadIdentity = 1u << 1,
  kNotActivated = 1u << 2,
  kExpired = 1u << 3,
  kRevoked = 1u << 4,
  kInsecure = 1u << 5,
  kGenericError = 1u << 6,
};

// "the certificate is not trusted; it has expired": the faults set in `faults`,
// in a fixed order; "the certificate could not be checked" when none is known.
std::string describe_tls_faults(unsigned faults);

// A whole HTML document naming the address and the reason; every outside text is escaped.
// `secure_failure` titles it as an insecure connection rather than an unreachable site.
std::string render(std::string_view url, std::string_view reason, bool secure_failure);

// The host of `url`, or the whole text when it has none.
std::string host_of(std::string_view url);

}  // namespace tabs::error_page
