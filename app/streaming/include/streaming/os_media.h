#pragma once
// The operating-system media switch. Linux has no media-controls
// integration: published values are discarded.
#include <optional>

#include "streaming/hub.h"

namespace streaming::os_media {

// Off for "0", "no", "off" or "false" in ORVANE_OS_MEDIA_CONTROLS (trimmed,
// case-sensitive); on otherwise. Read at each call.
bool enabled();
// Start-up step: logs when the switch is off.
void init();
void publish(const std::optional<OsInfo>& info);

}  // namespace streaming::os_media
