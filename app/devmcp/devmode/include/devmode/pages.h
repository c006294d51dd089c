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

class Pages {
 public:
  virtual ~Pages() = default;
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
