#pragma once
// Events from the core to the interface. The framework installs the sink at
// start; before that (and in unit tests without one) events are dropped.
#include <functional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ipc {

// target: a window label ("main", "pip") or "*" for every window.
using EventSink = std::function<void(std::string_view target, std::string_view event, const base::json::Json& payload)>;

// Returns once no call of the sink it replaces is under way, so whatever that
// sink holds may go then. Not to be called from inside a sink.
void set_event_sink(EventSink sink);
void emit_to(std::string_view target, std::string_view event, const base::json::Json& payload);
inline void emit_main(std::string_view event, const base::json::Json& payload) {
  emit_to("main", event, payload);
}
// As emit_to, but fails when no window can receive events at all.
base::Result<void> try_emit_to(std::string_view target, std::string_view event, const base::json::Json& payload);

}  // namespace ipc
