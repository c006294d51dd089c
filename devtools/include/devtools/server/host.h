#pragma once
// Everything the MCP core needs of the desktop application, behind one
// interface. Asynchronous operations are awaited on the async runtime; the
// others return at once and never block on the GTK thread. A failure is a
// whole sentence the tools pass on unchanged.
#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devtools/input/keys.h"
#include "devtools/policy/settings.h"
#include "devtools/server/records.h"

namespace devtools::server {

class Host {
 public:
  virtual ~Host() = default;

  // ---- page and tab operations ----

  // A copy of the current settings, taken under the host's lock.
  virtual policy::Settings settings() const = 0;
  // Every browser tab and streaming surface, sorted by id; never fails.
  virtual asio::awaitable<std::vector<TabInfo>> list_tabs() = 0;
  // Within 2 s; "tab {} does not exist or is not shared with AI", "could not
  // reach the tab: {}", "the page did not answer within 2 s", "the tab went away".
  virtual asio::awaitable<base::Result<PageState>> page_state(std::string tab) = 0;
  // The agent library's answer text for one operation in the isolated world;
  // also "the page did not answer within {} s" (whole seconds) and "the page returned nothing".
  virtual asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op,
                                                                   std::string args_json,
                                                                   std::chrono::milliseconds timeout) = 0;
  // Within 20 s; also "the tab's view is not realized (it has no GDK window)"
  // and "the point to click is outside the tab's view".
  virtual asio::awaitable<base::Result<input::NativeReport>> native_input(std::string tab,
                                                                          input::NativeInput input) = 0;
  // PNG bytes of the viewport, or of the document up to 16384 CSS pixels.
  virtual asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) = 0;
  // Local development servers only ("not a local URL", "HTTP {}").
  virtual asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) = 0;
  // Opens a tab for a coding agent at a URL checked by agent_url; its id.
  virtual asio::awaitable<base::Result<std::string>> open_tab(std::string url) = 0;
  virtual asio::awaitable<base::Result<void>> navigate(std::string tab, NavAction action) = 0;
  // The capture script's drain text; none without a capture script.
  virtual asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string tab) = 0;

  // ---- secrets, capture flags and folders ----

  // From the secret store's "orvane-test" namespace, on the blocking pool;
  // "could not read the keychain: {}".
  virtual asio::awaitable<base::Result<std::optional<std::string>>> secret_get(std::string key) = 0;
  virtual bool capture_full(const std::string& tab) const = 0;
  virtual bool feed_full(const std::string& tab) const = 0;
  virtual std::optional<std::filesystem::path> test_runs_dir() const = 0;
  virtual std::optional<std::filesystem::path> tests_dir() const = 0;
  virtual std::vector<project::UserProject> user_projects() const = 0;
  virtual std::shared_ptr<capture::DevHub> hub() = 0;

  // ---- notifications (delivery failures are dropped) ----

  // "could not reach Orvane's window: {}".
  virtual base::Result<void> show_devtools(const ui::DevtoolsShow& show) = 0;
  virtual void on_activity(const Activity& activity) = 0;
  virtual void on_client(const ClientEvent& event) = 0;
  virtual void on_errors(const std::string& tab, const std::vector<capture::ErrorGroup>& groups) = 0;
  virtual void on_feed(const std::string& tab, const feed::Activity& activity) = 0;
  virtual void on_test_open(const savedexec::TestOpen& open) = 0;
  virtual void on_test_progress(const savedexec::TestProgress& progress) = 0;
  virtual void on_test_finished(const savedexec::TestFinished& finished) = 0;
  virtual void on_collection_progress(const collections::CollectionRun& run) = 0;

  // ---- long work ----

  // Runs the job on the blocking pool.
  using VideoJob = std::function<base::Result<void>()>;
  virtual asio::awaitable<base::Result<void>> encode_video(VideoJob job) = 0;
};

// The tab-id prefixes of tabs opened for agents; ten token characters follow.
inline constexpr std::string_view kMcpTabPrefix = "panel-mcp-";
inline constexpr std::string_view kChatTabPrefix = "panel-chat-";
inline constexpr std::chrono::seconds kOpenTabWait{15};
inline constexpr std::string_view kOpenTabTimeout =
    "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does not handle agent tab "
    "requests yet)";

}  // namespace devtools::server

namespace devtools::inprocess {

// The one host operation the chat's tool access needs.
class InProcessHost {
 public:
  virtual ~InProcessHost() = default;
  // Opens a tab owned by the chat ("panel-chat-" and ten token characters).
  virtual asio::awaitable<base::Result<std::string>> open_tab_for(std::string url, std::string chat_id) = 0;
};

}  // namespace devtools::inprocess
