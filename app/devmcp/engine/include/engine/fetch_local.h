#pragma once
// One GET of a script or source map from a development server on this
// machine. The URL comes from a page, so the host must resolve to loopback
// addresses only, the connection is pinned to them, and redirects are not
// followed.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace engine {

// http(s) with a loopback host: 127.0.0.0/8, ::1, "localhost" or a name
// under ".localhost" (".local" names are other machines); the one rule of
// devtools::sourcemaps::is_local_dev_url.
bool is_local_dev_url(const base::url::Url& url);

// Blocking (call it on the blocking pool). The body, or "not a local URL",
// "HTTP {code} {reason}", "too large", or the client's error text.
base::Result<std::string> fetch_local(const base::url::Url& url, size_t cap);

// "404 Not Found" and the like; the code alone for unknown codes.
std::string status_line(long code);

}  // namespace engine
