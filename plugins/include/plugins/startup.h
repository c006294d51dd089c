#pragma once
// Local plugins in the application: the one broker of the process, made at
// start-up, its events forwarded to the main window.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "plugins/broker.h"

namespace plugins {

// Where the broker's events go: the main window's event, its payload.
using EventSink = std::function<void(std::string_view event, const base::json::Json& payload)>;

// Makes the plugins folder `dir` (mode 0700) when it is missing; fails with
// `storage` when it cannot be made, is not a folder or cannot be written.
PResult<void> prepare_folder(const std::filesystem::path& dir);

// Builds the broker, publishes it, hands its events to `emit` and starts the
// discovery loop. Once per process; a second call does nothing. Without a
// usable plugins folder it logs why and publishes nothing.
void init(EventSink emit);
// The published broker; none before init or when it could not start.
std::optional<broker::PluginBroker> published_broker();
// Publishes `b` unless a broker is already published; false then.
bool publish(broker::PluginBroker b);
// Stops the state connections of the published broker, if any.
void shutdown();

}  // namespace plugins
