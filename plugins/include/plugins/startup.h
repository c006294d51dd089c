#pragma once
// Local plugins in the application: the one broker of the process, made at
// start-up, its events forwarded to the main window.
#include <optional>

#include "plugins/broker.h"

namespace framework {
class App;
}

namespace plugins {

// Builds the broker, publishes it, forwards its events to "main" and starts
// the discovery loop. Once per process; a second call does nothing.
void init(framework::App& app);
// The published broker; none before init or when it could not start.
std::optional<broker::PluginBroker> published_broker();
// Publishes `b` unless a broker is already published; false then.
bool publish(broker::PluginBroker b);
// Stops the state connections of the published broker, if any.
void shutdown();

}  // namespace plugins
