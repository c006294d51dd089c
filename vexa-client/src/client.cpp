/*
 * Puts a language preference onto an outgoing request, leaving the request untouched when there is
 * none.
 */
#include "vexa_client/client.h"

#include <strings.h>

#include <algorithm>

namespace vexa_client::client {

base::http::Request with_accept_language(base::http::Request request,
                                         const std::optional<language::LanguagePreference>& preference,
                                         const std::vector<language::LangTag>& declared) {
  if (!preference) return request;
  auto& h = request.headers;
  // Header names ignore case, so every spelling is removed first; otherwise the request could
  // carry two competing values.
  h.erase(std::remove_if(h.begin(), h.end(),
                         [](const auto& kv) { return strcasecmp(kv.first.c_str(), "Accept-Language") == 0; }),
          h.end());
  h.emplace_back("Accept-Language", preference->header_value(declared));
  return request;
}

}  // namespace vexa_client::client
