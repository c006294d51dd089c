#pragma once
// The tab registry as the page engine's tab directory.
#include <functional>
#include <memory>
#include <string_view>

#include "engine/tab_directory.h"

namespace tabs {

// Streaming windows are listed when `streaming_knows` knows their label (none: no streaming window).
std::shared_ptr<engine::TabDirectory> tab_directory(std::function<bool(std::string_view label)> streaming_knows = {});

}  // namespace tabs
