#pragma once
// The check of every URL an agent asks the browser to open.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace devtools::urls {

inline constexpr size_t kMaxAgentUrlBytes = 4096;

// Trims, refuses empty, over-long, spaced or control-laden texts, adds
// "http://" only for a bare exactly-local host (localhost, [::1], an IPv4
// address in 127.0.0.0/8) and "https://" otherwise, then parses. Refusals:
// "empty URL", "URL longer than 4096 characters", "URL contains whitespace or
// control characters", "only http and https URLs can be opened", "not a URL: {}",
// "only http and https URLs can be opened, not {}:", "the URL has no host",
// "URLs with embedded credentials are refused".
base::Result<base::url::Url> agent_url(std::string_view text);

// Whether the text before the first ":" / "/" / "?" / "#" (port excluded) is
// a host that may be reached over plain http: localhost, [::1] or 127.x.y.z.
bool bare_local_host(std::string_view text);

}  // namespace devtools::urls
