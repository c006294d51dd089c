// The agent URL check: every accepted URL is an http(s) URL with a host and
// no credentials, and checking its own text again gives the same URL.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devtools/urls/agent_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = devtools::urls::agent_url(text);
  if (!url) {
    if (url.error().empty()) std::abort();
    return 0;
  }
  if (url->scheme() != "http" && url->scheme() != "https") std::abort();
  if (url->host().empty() || url->has_credentials()) std::abort();
  if (url->href().size() <= devtools::urls::kMaxAgentUrlBytes) {
    auto again = devtools::urls::agent_url(url->href());
    if (!again || again->href() != url->href()) std::abort();
  }
  return 0;
}
