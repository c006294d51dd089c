#pragma once
// Where the assistant's events go: the interface's own webview, labelled
// "main", and nothing else. A tab, a streaming surface or another view of the
// main window that listens never reads the chat.
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/json.h"

namespace framework {
class App;
}

namespace orvane_desktop {

// Delivers to the "main" webview of the application `app` holds once it
// exists; until then the event is dropped and the sink answers false.
std::function<bool(std::string_view event, const base::json::Json& payload)> agent_events(
    std::shared_ptr<std::atomic<framework::App*>> app);

}  // namespace orvane_desktop
