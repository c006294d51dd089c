#pragma once
// The developer-mode object: the settings, the MCP socket server's slot, the
// tabs shared with AI, the connected clients, and the host the MCP core calls
// back into. One per process, published once in STATE by init().
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "devmode/labels.h"
#include "devmode/pages.h"
#include "devtools/hub/hub.h"
#include "devtools/inprocess/inprocess.h"
#include "devtools/policy/settings.h"
#include "devtools/server/host.h"
#include "devtools/server/server.h"
#include "devtools/transport.h"
#include "identity_broker/keystore.h"

namespace devmode {

namespace fs = std::filesystem;
namespace srv = devtools::server;

inline constexpr std::string_view kNotInitialised = "Developer mode is not initialised yet";
inline constexpr std::string_view kMainOnly = "Developer mode commands are only available to Orvane's main window";
inline constexpr std::string_view kNoSocketDir = "no data directory for the MCP socket";
inline constexpr std::string_view kNoEngine = "the page engine is not available in this build";
inline constexpr std::string_view kNoChatTools = "the browser tools are not initialised yet";
inline constexpr std::string_view kTabNotOpened =
    "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does not handle agent tab "
    "requests yet)";

// An asynchronous lock: a task waits for it without blocking its thread.
class AsyncLock {
 public:
  explicit AsyncLock(asio::any_io_executor ex) : channel_(std::move(ex), 1) {}
  asio::awaitable<void> lock() { co_await channel_.async_send(asio::error_code{}, 0, asio::use_awaitable); }
  bool try_lock() { return channel_.try_send(asio::error_code{}, 0); }
  void unlock() {
    channel_.try_receive([](asio::error_code, int) {});
  }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel_;
};

// Where the object finds its files; computed by init() from the environment.
struct Places {
  std::optional<fs::path> settings_path;
  std::optional<fs::path> audit_path;
  std::optional<devtools::transport::DevPaths> paths;
};

// The developer-mode status the interface shows.
struct Status {
  devtools::policy::Settings settings;
  bool listening = false;
  bool platformSupported = true;
  std::optional<std::string> socketPath;
  std::optional<std::string> auditLogPath;
  std::optional<std::string> bridgePath;
  std::optional<std::string> bridgeWarning;
  std::string connectCommand;
  std::vector<srv::ClientInfo> clients;
  std::vector<std::string> sharedTabs;
  std::optional<std::string> error;
  // Keys sorted (an IPC answer).
  base::json::Json to_json() const;
};

class DevMcp : public srv::Host,
               public devtools::inprocess::InProcessHost,
               public std::enable_shared_from_this<DevMcp> {
 public:
  // `pages` answers the page and tab operations (none: they fail with
  // kNoEngine); `secrets` the secret store (none: the system's).
  DevMcp(Places places, devtools::policy::Settings settings, std::shared_ptr<Pages> pages = nullptr,
         bool platform_supported = true,
         std::shared_ptr<const identity_broker::keystore::SecretStore> secrets = nullptr);
  ~DevMcp() override;

  const Places& places() const { return places_; }
  // How long an open-tab request waits for the interface's tab.
  std::chrono::milliseconds open_tab_limit{15'000};
  const std::string& capture_key() const { return capture_key_; }

  // Emits one event to the window "main"; failures are dropped.
  void emit(std::string_view event, const base::json::Json& payload) const;

  // ---- server control (async; they wait for the server slot) ----

  // Starts, stops or refreshes the socket server to match the settings.
  asio::awaitable<void> apply_server();
  // Saves, stores and applies a record; whole calls run one at a time.
  asio::awaitable<base::Result<void>> apply_settings(devtools::policy::Settings settings);
  // Tells connected agents the resource list changed, when the slot is free.
  void try_notify_resources();
  // The clients cache refreshed from the server, then the status.
  asio::awaitable<Status> status_now();
  // The roots the connected MCP clients reported; empty when no server runs.
  asio::awaitable<std::vector<fs::path>> client_roots();
  // Ends every session and rotates the token; the transport error's text.
  asio::awaitable<base::Result<void>> disconnect();
  // A handler of the running server for the application's own replays (no
  // session, the server's tool runner); none when no server runs.
  asio::awaitable<std::shared_ptr<srv::Handler>> own_handler();

  // ---- synchronous; never waits for the server slot ----

  Status status() const;
  void emit_status() const;
  bool listening() const;
  std::vector<std::string> shared_tabs() const;
  void chat_turn_started(uint64_t session);

  // ---- tab sharing; synchronous, never waits for a page or the server slot ----

  bool is_shared(const std::string& tab) const;
  // Whether agents may reach the tab under the current settings.
  bool agent_reachable(const std::string& tab) const;
  // The label of a tab id under this object's streaming surfaces.
  std::optional<std::string> label_of(std::string_view tab) const;
  // "{} is not a tab" for an id without a label.
  base::Result<void> set_tab_shared(const std::string& tab, bool shared);
  // The DevTools drawer's watch; "{} is not a tab" only when turning it on.
  base::Result<void> set_watched(const std::string& tab, bool on);
  bool is_watched(const std::string& tab) const;
  // Puts the capture script on every tab webview that agents may reach or
  // the drawer watches (errors only on other tabs under the shared scope),
  // and takes it off the others. Never waits for a page or the GTK thread.
  void sync_capture();
  // The setup installed on a tab, none without the script.
  std::optional<CaptureSetup> capture_installed(const std::string& tab) const;
  // Hooks of the tab code.
  void tab_created(const std::string& tab);
  void tab_closed(const std::string& tab);
  void page_load_started(const std::string& tab);
  void chat_turn_ended(uint64_t session);

  // ---- the capture pump ----

  // One pass: with developer mode on, every eighth pass drains every tab
  // carrying the capture script and the others the watched ones; with it off
  // only watched tabs, and nothing (the pass not counted) while none is
  // watched. Drains run one after another; the tabs drained, in order.
  asio::awaitable<std::vector<std::string>> pump_pass();
  // The passes counted so far.
  uint32_t pump_tick() const { return tick_.load(); }
  // Starts the pump on the runtime, a pass `pause` after the previous one
  // ended; a second call does nothing.
  void start_pump(std::chrono::milliseconds pause = std::chrono::milliseconds(250));

  // ---- Host ----
  devtools::policy::Settings settings() const override;
  asio::awaitable<std::vector<srv::TabInfo>> list_tabs() override;
  asio::awaitable<base::Result<srv::PageState>> page_state(std::string tab) override;
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) override;
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(
      std::string tab, devtools::input::NativeInput input) override;
  asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) override;
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) override;
  asio::awaitable<base::Result<std::string>> open_tab(std::string url) override;
  asio::awaitable<base::Result<void>> navigate(std::string tab, srv::NavAction action) override;
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string tab) override;
  asio::awaitable<base::Result<std::optional<std::string>>> secret_get(std::string key) override;
  bool capture_full(const std::string& tab) const override;
  bool feed_full(const std::string& tab) const override;
  std::optional<fs::path> test_runs_dir() const override;
  std::optional<fs::path> tests_dir() const override;
  std::vector<devtools::project::UserProject> user_projects() const override;
  std::shared_ptr<devtools::capture::DevHub> hub() override;
  base::Result<void> show_devtools(const devtools::ui::DevtoolsShow& show) override;
  void on_activity(const srv::Activity& activity) override;
  void on_client(const srv::ClientEvent& event) override;
  void on_errors(const std::string& tab, const std::vector<devtools::capture::ErrorGroup>& groups) override;
  void on_feed(const std::string& tab, const devtools::feed::Activity& activity) override;
  void on_test_open(const devtools::savedexec::TestOpen& open) override;
  void on_test_progress(const devtools::savedexec::TestProgress& progress) override;
  void on_test_finished(const devtools::savedexec::TestFinished& finished) override;
  void on_collection_progress(const devtools::collections::CollectionRun& run) override;
  asio::awaitable<base::Result<void>> encode_video(VideoJob job) override;
  // The chat's tab: not shared with coding agents.
  asio::awaitable<base::Result<std::string>> open_tab_for(std::string url, std::string chat_id) override;

  // The capture hub: every tab's agent-side log and the Error Inbox.
  const std::shared_ptr<devtools::hub::DevHub>& capture_hub() const { return capture_hub_; }

  // The chat agent's tool access; none until init() sets it.
  std::shared_ptr<devtools::inprocess::InProcess> chat_tools() const;
  void set_chat_tools(std::shared_ptr<devtools::inprocess::InProcess> tools);

 private:
  using Waiter = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
  // Asks the interface for a tab and waits for its webview; `chat_id` none:
  // a coding agent's tab, shared from its first moment.
  asio::awaitable<base::Result<std::string>> request_tab(std::string url, std::optional<std::string> chat_id);

  const Places places_;
  const std::string capture_key_;
  const std::shared_ptr<Pages> pages_;
  const std::shared_ptr<const identity_broker::keystore::SecretStore> secrets_;
  const bool platform_supported_;
  const std::shared_ptr<devtools::hub::DevHub> capture_hub_ = std::make_shared<devtools::hub::DevHub>();
  const StreamingKnows streaming_knows_;  // none until streaming surfaces land
  // A drain of one tab in the background; `first_mark`: a navigation mark for
  // the page's URL first when the feed has none.
  void drain_later(const std::string& tab, bool first_mark);
  std::atomic<uint32_t> tick_{0};
  std::atomic<bool> pumping_{false};

  mutable std::shared_mutex settings_mutex_;
  devtools::policy::Settings settings_;

  AsyncLock server_slot_;                   // taken before any plain mutex
  std::unique_ptr<srv::McpServer> server_;  // under server_slot_
  srv::Runner runner_;                      // the server's tool runner, under server_slot_
  AsyncLock apply_calls_;                   // one devmcp_set_settings at a time

  mutable std::mutex listening_mutex_;
  bool listening_ = false;
  mutable std::mutex clients_mutex_;
  std::vector<srv::ClientInfo> clients_;
  mutable std::mutex chat_mutex_;
  std::vector<srv::ClientInfo> chat_clients_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
  mutable std::mutex shared_mutex_;
  std::set<std::string> shared_tabs_;
  mutable std::mutex watched_mutex_;
  std::set<std::string> watched_tabs_;
  mutable std::mutex installed_mutex_;
  std::map<std::string, CaptureSetup> capture_installed_;
  mutable std::mutex waiters_mutex_;
  std::map<std::string, std::shared_ptr<Waiter>> tab_waiters_;
  // "devtools:errors" per tab: the last emit and a group waiting for the end
  // of its 250 ms window.
  struct ErrorEmit {
    std::chrono::steady_clock::time_point last;
    std::optional<devtools::capture::ErrorGroup> pending;
  };
  void emit_errors(const std::string& tab, const devtools::capture::ErrorGroup& group) const;
  std::mutex error_emits_mutex_;
  std::map<std::string, ErrorEmit> error_emits_;
  mutable std::mutex chat_tools_mutex_;
  std::shared_ptr<devtools::inprocess::InProcess> chat_tools_;
};

// The process-wide object; none before init().
std::shared_ptr<DevMcp> state();

// Reads the settings, builds and publishes the object, and starts the server
// when developer mode is on. A second call changes nothing. `places` none:
// computed from the environment (XDG data folder, ORVANE_DEV_DIR).
void init(std::optional<Places> places = std::nullopt, std::shared_ptr<Pages> pages = nullptr,
          bool platform_supported = true);

// The chat agent's tool access: "Developer mode is not initialised yet"
// before init(), kNoChatTools while the endpoint is missing.
base::Result<std::shared_ptr<devtools::inprocess::InProcess>> in_process();

// What stops every running browser-agent turn of the in-app chat; the browser
// agent installs it. Without one, stopping does nothing.
void set_chat_stopper(std::function<void()> stop);
void stop_chat_turns();

// The locations init() would use.
Places default_places();

}  // namespace devmode
