#pragma once
// Whether a page URL may be handed on, and in which form.
#include <string>
#include <variant>

#include "base/result.h"
#include "vitrin/url.h"

namespace vitrin::cache {

struct ShareRefusal {
  enum class Kind { NotWeb, Credentials, SecretKey, TokenValue } kind;
  std::string key;  // SecretKey / TokenValue: the pair's key, decoded
};

// The http(s) URL without its fragment and tracking pairs; refused when it
// carries credentials or a kept query pair looks secret or personal.
base::Result<url::Url, ShareRefusal> shareable_url(std::string_view text);

}  // namespace vitrin::cache
