#pragma once
// A streaming world for tests and benchmarks in real WebKit: https pages on
// ".localhost" names at 127.0.0.1:443 (a certificate made at start and trusted
// by the browsing context), the harness service row "harness" (name "Service",
// home "https://stream.localhost/") and an application with the tab and
// streaming commands, whose interface "main" records the streaming events it
// gets in `window.got` ([name, payload] pairs). Main thread.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "framework/app.h"
#include "ipc/table.h"

namespace streaming_harness {

inline constexpr const char* kLabel = "orvane-tab-streaming-app-harness";
inline constexpr const char* kHome = "https://stream.localhost/";

struct World {
  std::filesystem::path root;  // a private folder; XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME under it
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  ipc::CommandTable table;
  framework::App* app = nullptr;
};

// `routes` adds the pages; `prepare` runs once the XDG folders are set, before
// anything reads them. Fails with the reason.
base::Result<void> start(World& w, const std::function<void(httplib::SSLServer&)>& routes,
                         const std::function<void(const std::filesystem::path& root)>& prepare = {});
void stop(World& w);
// A six-second WebM with sound (VP8 and Opus), made now with gst-launch-1.0.
base::Result<std::string> make_clip(const World& w);
// Runs one command as "main" would, spinning the main loop until it answers.
ipc::Reply run(World& w, const std::string& name, base::json::Json args);

}  // namespace streaming_harness
