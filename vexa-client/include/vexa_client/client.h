#pragma once
// Request helpers of the service protocol client.
#include <optional>
#include <vector>

#include "base/http.h"
#include "vexa_client/language.h"

namespace vexa_client::client {

// Sets "Accept-Language" from the preference and the service's declared
// content tags; without a preference the request is left as it is.
base::http::Request with_accept_language(base::http::Request request,
                                         const std::optional<language::LanguagePreference>& preference,
                                         const std::vector<language::LangTag>& declared);

}  // namespace vexa_client::client
