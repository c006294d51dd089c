#pragma once
// An application for the assistant's event tests and benchmarks: every window
// shows index.html, whose script `script` runs beside a `calls` helper over the
// IPC channel. Launched; null when it could not be built.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"

namespace listening_app {

inline constexpr const char* kCalls =
    "window.calls = (cmd, payload) => new Promise((resolve) => window.__orvaneIpc(cmd, payload, "
    "(ok, text) => resolve(JSON.stringify({ok, value: JSON.parse(text)}))));\n";

inline framework::App* launch(std::vector<framework::WindowSpec> windows, std::string script,
                              framework::AccessTable access) {
  static std::map<std::string, std::string> files;
  files = {{"/index.html", "<!doctype html><title>t</title><script type=\"module\" src=\"/app.js\"></script>"},
           {"/app.js", std::string(kCalls) + script}};
  framework::AppConfig cfg;
  cfg.identifier = "org.orvane.test";
  cfg.windows = std::move(windows);
  cfg.assets.get = [](std::string_view k) -> std::optional<std::string> {
    auto it = files.find(std::string(k));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  cfg.assets.media_type = [](std::string_view k) -> std::string_view {
    return k.ends_with(".js") ? "text/javascript" : "text/html";
  };
  cfg.access = std::move(access);
  cfg.web_extension_dir = ORVANE_WEBEXT_BUILD_DIR;
  cfg.sandbox = false;
  auto app = framework::App::build(std::move(cfg));
  if (!app) return nullptr;
  framework::App* a = app->release();
  a->launch();
  return a;
}

}  // namespace listening_app
