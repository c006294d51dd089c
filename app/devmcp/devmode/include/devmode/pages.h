#pragma once
// What developer mode needs of the page engine, addressed by tab id. The
// desktop program answers it over the engine's PageHost; asynchronous calls
// never block a runtime thread on the GTK main thread.
#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devtools/input/keys.h"
#include "devtools/server/records.h"

namespace devmode {

// What a tab's capture script is told: its slow-request threshold, whether it
// keeps bodies, and full capture or errors only.
struct CaptureSetup {
  uint32_t slow_api_ms = 1500;
  bool bodies = false;
  bool full = true;
  friend bool operator==(const CaptureSetup&, const CaptureSetup&) = default;
};

// A tab webview: its id and whether it is a streaming surface.
struct TabView {
  std::string id;
  bool streaming = false;
};

class Pages {
 public:
  virtual ~Pages() = default;
  // Any thread, never waiting for the GTK main thread: every tab webview.
  virtual std::vector<TabView> tab_views() const = 0;
  // The capture script (page world, under `key`) and the agent library
  // (isolated world) as the tab's user scripts; posted, not awaited.
  virtual base::Result<void> install_capture(const std::string& tab, const std::string& key,
                                             const CaptureSetup& setup) = 0;
  virtual base::Result<void> uninstall_capture(const std::string& tab) = 0;
  // In the loaded document, in the background: the script itself when the
  // tab had none, else the capture object reconfigured; `setup` none stops it.
  virtual void apply_capture(const std::string& tab, const std::string& key, bool had_script,
                             std::optional<CaptureSetup> setup) = 0;
  // Ends once the tab's page calls asked for so far have run.
  virtual asio::awaitable<void> capture_applied(std::string /*tab*/) { co_return; }
  virtual asio::awaitable<std::vector<devtools::server::TabInfo>> list_tabs() = 0;
  virtual asio::awaitable<base::Result<devtools::server::PageState>> page_state(std::string tab) = 0;
  virtual asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op,
                                                                   std::string args_json,
                                                                   std::chrono::milliseconds timeout) = 0;
  virtual asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(
      std::string tab, devtools::input::NativeInput input) = 0;
  virtual asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) = 0;
  virtual asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) = 0;
  // The tab's capture drain in the page world under the capture object's key;
  // none when the tab carries no capture script.
  virtual asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string tab, std::string key) = 0;
  // The webview step only: load, history, reload; refused on streaming tabs.
  virtual asio::awaitable<base::Result<void>> navigate(std::string tab, devtools::server::NavAction action) = 0;
};

}  // namespace devmode
