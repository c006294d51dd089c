#pragma once
// Local plugins in the application: the one broker of the process, made at
// start-up, its events forwarded to the main window.
#include <functional>
#include <optional>
#include <string_view>

#include "plugins/broker.h"

namespace plugins {

// Where the broker's events go: the main window's event, its payload.
using EventSink = std::function<void(std::string_view event, const base::json::Json& payload)>;

// Builds the broker, publishes it, hands its events to `emit` and starts the
// discovery loop. Once per process; a second call does nothing.
void init(EventSink emit);
// The published broker; none before init or when it could not start.
std::optional<broker::PluginBroker> published_broker();
// Publishes `b` unless a broker is already published; false then.
bool publish(broker::PluginBroker b);
// Stops the state connections of the published broker, if any.
void shutdown();

}  // namespace plugins
