// The developer-mode object in a process of its own, driven one JSON line at
// a time on standard input, for agents that reach it through orvane-mcp:
//   {"set": {settings}}   {"share": "tab", "shared": true}   {"status": true}   {"disconnect": true}
// Each line is answered with one line: the status, or {"error": text}; a
// share's answer also carries "sharedAtNs", the monotonic clock when the
// sharing call returned.
// Usage: devmode-test-host <folder>; the socket folder is <folder>/dev.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "devmode/devmcp.h"
#include "devmode/settings_file.h"

namespace {

template <class T>
T run(asio::awaitable<T> aw) {
  return asio::co_spawn(base::Runtime::instance().executor(), std::move(aw), asio::use_future).get();
}

base::json::Json answer(devmode::DevMcp& dev, const base::json::Json& line) {
  if (line.contains("set")) {
    auto record = devtools::policy::settings_from_json(line["set"]);
    if (!record) return {{"error", record.error()}};
    auto applied = run(dev.apply_settings(*record));
    if (!applied) return {{"error", applied.error()}};
  } else if (line.contains("share")) {
    auto shared = dev.set_tab_shared(line["share"].get<std::string>(), line.value("shared", true));
    const auto at = std::chrono::steady_clock::now().time_since_epoch();
    if (!shared) return {{"error", shared.error()}};
    auto reply = run(dev.status_now()).to_json();
    reply["sharedAtNs"] = std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
    return reply;
  } else if (line.contains("disconnect")) {
    auto done = run(dev.disconnect());
    if (!done) return {{"error", done.error()}};
  }
  return run(dev.status_now()).to_json();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: devmode-test-host <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  devmode::Places places{dir / "devmcp-settings.json", dir / "devmcp-audit.log",
                         devtools::transport::DevPaths::in(dir / "dev")};
  auto settings = devmode::load_settings(places.settings_path);
  auto dev = std::make_shared<devmode::DevMcp>(places, settings);
  if (settings.enabled) run(dev->apply_server());
  std::cout << "ready" << std::endl;
  std::string text;
  while (std::getline(std::cin, text)) {
    auto line = base::json::Json::parse(text, nullptr, false);
    auto reply = line.is_object() ? answer(*dev, line) : base::json::Json{{"error", "not a JSON object"}};
    std::cout << reply.dump() << std::endl;
  }
  run(dev->apply_settings(devtools::policy::Settings{}));
  return 0;
}
