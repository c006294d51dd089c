/*
 * Decides from one environment variable whether OS media controls are on, and logs from init when
 * they are off.
 */
#include "streaming/os_media.h"

#include <cstdlib>

#include "base/log.h"
#include "base/unicode.h"

namespace streaming::os_media {

bool enabled() {
  const char* v = std::getenv("ORVANE_OS_MEDIA_CONTROLS");
  if (!v || !base::unicode::is_valid_utf8(v)) return true;
  auto t = base::unicode::trim(v);
  // The comparison is exact after trimming, so "off" disables the controls but "OFF", an empty
  // value or any other text leaves them on.
  return !(t == "0" || t == "no" || t == "off" || t == "false");
}

void init() {
  if (!enabled()) base::log::info("orvane_desktop::os_media", "OS media controls disabled by ORVANE_OS_MEDIA_CONTROLS");
}

void publish(const std::optional<OsInfo>&) {
  (void)enabled();
}

}  // namespace streaming::os_media
