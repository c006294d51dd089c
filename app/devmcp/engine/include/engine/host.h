#pragma once
// The host operations of the MCP server core that the page engine answers,
// addressed by tab id: page state, agent-library calls in the isolated
// world, tab listing, native input, screenshots and the developer resource fetch.
#include <webkit2/webkit2.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "engine/engine.h"
#include "engine/tab_directory.h"
#include "engine/tabs_list.h"

namespace engine {

class PageHost {
 public:
  // Sharing from `is_shared` (none: nothing is shared).
  explicit PageHost(std::shared_ptr<const TabDirectory> tabs,
                    std::function<bool(std::string_view tab_id)> is_shared = {});

  // The tab's webview, or "tab {} does not exist or is not shared with AI" when it is reached.
  engine::View webview(std::string_view tab_id) const;

  asio::awaitable<base::Result<engine::server::PageState>> page_state(std::string tab_id) const;
  // One agent-library operation; the answer text for parse_op_result.
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab_id, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) const;
  // What the capture object under `key` returned from drain() in the page
  // world within 3 s; none when the page has no capture object.
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string tab_id, std::string key) const;
  // Every tab and streaming window, sorted by id; never fails. What the GTK
  // main thread cannot answer in time (address, title) is left empty.
  asio::awaitable<std::vector<engine::server::TabInfo>> list_tabs() const;
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(std::string tab_id,
                                                                            devtools::input::NativeInput input) const;
  asio::awaitable<base::Result<engine::Png>> screenshot(std::string tab_id, bool full_page) const;
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url, size_t cap) const;

 private:
  std::shared_ptr<const TabDirectory> tabs_;
  std::function<bool(std::string_view)> is_shared_;
};

}  // namespace engine
