/*
 * Builds an event sink that reads the shared application pointer on each call, so it can be made
 * before the application exists.
 */
#include "agent_events.h"

#include "framework/app.h"

namespace orvane_desktop {

std::function<bool(std::string_view, const base::json::Json&)> agent_events(
    std::shared_ptr<std::atomic<framework::App*>> app) {
  return [app = std::move(app)](std::string_view event, const base::json::Json& payload) {
    framework::App* a = app->load();
    if (a) a->emit_to("main", event, payload, nullptr);
    return a != nullptr;
  };
}

}  // namespace orvane_desktop
