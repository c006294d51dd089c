#pragma once
// The bodies of the media commands over the hub: the report from a probe, a
// control sent to a service's surface, the current record and the local
// player's state. Display-free: the webviews are reached through Surfaces.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "streaming/hub.h"

namespace streaming {

// "streaming_media_report" from the webview `label` showing `page_url` (none:
// the reason it could not be had). `now` is monotonic milliseconds.
base::Result<void> handle_report(const Surfaces& s, std::string_view label, const base::Result<std::string>& page_url,
                                 const base::json::Json& report, uint64_t now);

enum class MediaAction { Toggle, Play, Pause, Next, Prev, Seek, SeekBy };
// The argument reader's check: the variant, or the standard mismatch text.
base::Result<MediaAction> parse_action(const base::json::Json& value);
// The probe call for an action ("seek(604800)"), or the command's error text.
base::Result<std::string> probe_call(MediaAction action, std::optional<double> value);
// Shortest decimal that reads back to the same number, never with an exponent.
std::string plain_decimal(double v);

base::Result<void> control(const Surfaces& s, std::string_view service_id, MediaAction action,
                           std::optional<double> value);
base::json::Json current();

// The argument reader of LocalMediaState (object or array form).
base::Result<LocalState> parse_local_state(const base::json::Json& value);
// Cleans the texts and clamps the times of a local state.
LocalState clean_local(LocalState state);
void local_state(const Surfaces& s, LocalState state);

}  // namespace streaming
