#pragma once
// The media probe, injected into every frame of a streaming page at document start.
#include <string_view>

namespace streaming {

std::string_view probe_text();

}  // namespace streaming
