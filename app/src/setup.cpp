#include "setup.h"

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "devmode/devmcp.h"
#include "devtools/transport.h"
#include "tabs/profiles.h"
#include "window_keys.h"

namespace orvane_desktop {
namespace {

constexpr const char* kTarget = "orvane_desktop";

// Subsystems that have not landed in this build keep their place in the order as no-ops.
void pip_init(framework::App&) {}

void os_media_init(framework::App&) {
  const char* v = std::getenv("ORVANE_OS_MEDIA_CONTROLS");
  if (!v) return;
  std::string s(v);
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  if (s == "0" || s == "no" || s == "off" || s == "false")
    base::log::info("orvane_desktop::os_media", "OS media controls disabled by ORVANE_OS_MEDIA_CONTROLS");
}

void browser_profile_init(framework::App&) {
  tabs::browser_profile::init();
}
void plugins_init(framework::App&) {}

}  // namespace

void setup_hook(framework::App& app, std::shared_ptr<devmode::Pages> pages) {
  pip_init(app);
  os_media_init(app);
  devmode::init(std::nullopt, std::move(pages));
  browser_profile_init(app);
  plugins_init(app);
  window_keys::install(app);
}

void on_run_event(framework::App&, framework::RunEvent event) {
  if (event == framework::RunEvent::Ready) base::log::debug(kTarget, "ready");
  if (event != framework::RunEvent::Exit) return;
  // The developer socket and token go only when this process created them, so a
  // second instance never breaks the first one's developer mode.
  if (auto dev = devmode::state(); dev && dev->places().paths) devtools::transport::cleanup(*dev->places().paths);
  // The plugin broker's streams stop here once local plugins land.
  base::log::debug(kTarget, "exit");
}

}  // namespace orvane_desktop
