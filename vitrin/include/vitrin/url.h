#pragma once
// The deriver takes its URLs from base: WHATWG parsing and serialising, and
// application/x-www-form-urlencoded pairs.
#include "base/url.h"

namespace vitrin {
namespace url = base::url;
}  // namespace vitrin
