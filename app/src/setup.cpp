#include "setup.h"

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "devmode/devmcp.h"
#include "devtools/transport.h"
#include "ipc/events.h"
#include "media/pip.h"
#include "plugins/startup.h"
#include "saved_tests/saved_tests.h"
#include "streaming/os_media.h"
#include "tabs/profiles.h"
#include "window_keys.h"

namespace orvane_desktop {
namespace {

constexpr const char* kTarget = "orvane_desktop";

void pip_init(framework::App& app) { media::init(app); }

// Subsystems that have not landed in this build keep their place in the order as no-ops.

void os_media_init(framework::App&) {
  streaming::os_media::init();
}

void browser_profile_init(framework::App&) {
  tabs::browser_profile::init();
}

}  // namespace

void setup_hook(framework::App& app, std::shared_ptr<devmode::Pages> pages) {
  pip_init(app);
  os_media_init(app);
  devmode::init(std::nullopt, std::move(pages));
  // Expired temporary saved tests go once per start.
  saved_tests::prune_on_startup();
  browser_profile_init(app);
  plugins::init([](std::string_view event, const base::json::Json& payload) { ipc::emit_main(event, payload); });
  window_keys::install(app);
}

void on_run_event(framework::App&, framework::RunEvent event) {
  if (event == framework::RunEvent::Ready) base::log::debug(kTarget, "ready");
  if (event != framework::RunEvent::Exit) return;
  // The developer socket and token go only when this process created them, so a
  // second instance never breaks the first one's developer mode.
  if (auto dev = devmode::state(); dev && dev->places().paths) devtools::transport::cleanup(*dev->places().paths);
  plugins::shutdown();
  base::log::debug(kTarget, "exit");
}

}  // namespace orvane_desktop
