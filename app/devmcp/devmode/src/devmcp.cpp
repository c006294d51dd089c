/*
 * Holds developer mode's live state and keeps the settings, the socket server, the capture scripts
 * in the tabs and the interface in step. A settings change is saved, stored, applied to the server
 * and then to the tabs, and ends in a status event. Sharing, watching and the tab hooks change
 * sets that sync_capture() compares with what is installed. Drains start from pump_pass() or
 * drain_later(), and on_feed() and on_errors() turn reports into window events. Asynchronous code
 * waits for server_slot_, while synchronous code only tries it. init() publishes the object that
 * state() hands out.
 */
#include "devmode/devmcp.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "clients/bridge.h"
#include "devmode/deriver.h"
#include "devmode/settings_file.h"
#include "devtools/capture/refresh.h"
#include "devtools/collections/record.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/project/projects.h"
#include "devtools/savedexec/progress.h"
#include "devtools/server/audit.h"
#include "ipc/events.h"

namespace devmode {

using devtools::policy::Settings;

namespace {

constexpr std::string_view kLog = "orvane_desktop::devmcp";

// Called once per object; the result then stays fixed, because installing, reconfiguring and
// draining the script must all use the same key. A failed or short token gives a fixed name, so
// the constructor still gets a key.
std::string make_capture_key() {
  auto token = devtools::transport::new_token();
  if (!token || token->size() < 16) return "__orvane_dev_capture";
  return "__orvane_dev_" + token->substr(0, 16);
}

// Releases an AsyncLock taken by the enclosing scope, also on a throw.
struct Unlock {
  // Takes nothing itself: build it right after lock() or a successful try_lock(). unlock() just
  // empties the channel's single place, so releasing a lock that is not held would end another
  // task's hold.
  AsyncLock& lock;
  ~Unlock() { lock.unlock(); }
};

tl::unexpected<std::string> no_engine() {
  return base::fail(std::string(kNoEngine));
}

struct Slot {
  std::mutex mutex;
  std::shared_ptr<DevMcp> object;
};
// A function-local static is built on first use, and C++ makes that thread-safe, so state() works
// at any time.
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

// Only stores its parts. The server and the pump start later, because both use shared_from_this(),
// which needs a shared_ptr to own the object already.
DevMcp::DevMcp(Places places, Settings settings, std::shared_ptr<Pages> pages, bool platform_supported,
               std::shared_ptr<const identity_broker::keystore::SecretStore> secrets)
    : places_(std::move(places)),
      capture_key_(make_capture_key()),
      pages_(std::move(pages)),
      secrets_(secrets ? std::move(secrets) : identity_broker::keystore::SecretStore::system()),
      platform_supported_(platform_supported),
      settings_(settings),
      server_slot_(base::Runtime::instance().executor()),
      apply_calls_(base::Runtime::instance().executor()) {}

DevMcp::~DevMcp() = default;

void DevMcp::emit(std::string_view event, const base::json::Json& payload) const {
  ipc::emit_main(event, payload);
}

Settings DevMcp::settings() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

bool DevMcp::listening() const {
  std::lock_guard lock(listening_mutex_);
  return listening_;
}

std::vector<std::string> DevMcp::shared_tabs() const {
  std::lock_guard lock(shared_mutex_);
  return {shared_tabs_.begin(), shared_tabs_.end()};
}

// Compares the wanted state with server_: wanted and running sends a notice, wanted and absent
// starts one, unwanted and running stops it, and unwanted and absent does nothing. A failed start
// is not returned to the caller; its text stays in last_error_, where status() finds it.
asio::awaitable<void> DevMcp::apply_server() {
  const bool enabled = settings().enabled;
  auto awaited1 = server_slot_.lock();
  co_await std::move(awaited1);
  Unlock release{server_slot_};
  if (enabled && server_) {
    // The running server is kept, not restarted, so a settings change does not by itself end the
    // connected sessions.
    server_->notify_tools_changed();
  } else if (enabled) {
    if (!places_.paths) {
      std::lock_guard lock(error_mutex_);
      last_error_ = std::string(kNoSocketDir);
      co_return;
    }
    std::shared_ptr<const srv::AuditLog> audit;
    if (places_.audit_path) audit = std::make_shared<const srv::AuditLog>(*places_.audit_path);
    // Tool calls go to the dispatcher, read_page through Vitrin.
    runner_ = devtools::dispatch::Dispatcher::make(vitrin_deriver())->runner();
    auto started = srv::McpServer::start(shared_from_this(), *places_.paths, std::move(audit), runner_);
    if (!started) {
      auto text = started.error().display();
      base::log::error(kLog, "devmcp: could not start the MCP socket", {{"error", text}});
      std::lock_guard lock(error_mutex_);
      last_error_ = std::move(text);
      co_return;
    }
    // Stored before listening_ is set. Each plain mutex below is taken in turn and released before
    // the next, and none is held across a co_await.
    server_ = std::move(*started);
    {
      std::lock_guard lock(listening_mutex_);
      listening_ = true;
    }
    std::lock_guard lock(error_mutex_);
    last_error_.reset();
  } else if (server_) {
    // Moved out first, so the member is already empty while stop() runs. An on_client() call
    // arriving meanwhile finds the slot taken and skips its refresh.
    auto stopping = std::move(server_);
    stopping->stop();
    {
      std::lock_guard lock(listening_mutex_);
      listening_ = false;
    }
    std::lock_guard lock(clients_mutex_);
    // status() reads this cache and not the server, so without the clear it would go on listing
    // clients of a stopped server.
    clients_.clear();
  }
}

asio::awaitable<base::Result<void>> DevMcp::apply_settings(Settings next) {
  // Held to the end of the call. Without it two calls could interleave as save A, save B, store B,
  // store A, leaving B in the file and A in memory.
  auto awaited2 = apply_calls_.lock();
  co_await std::move(awaited2);
  Unlock release{apply_calls_};
  auto path = places_.settings_path;
  auto save = [path, next] { return save_settings(path, next); };
  auto awaited3 = base::blocking(std::move(save));
  auto saved = co_await std::move(awaited3);
  // The file comes first: when the save fails, settings_ and the server stay as they were and no
  // event is sent.
  if (!saved) co_return saved;
  {
    std::unique_lock lock(settings_mutex_);
    settings_ = next;
  }
  auto awaited4 = apply_server();
  co_await std::move(awaited4);
  // Must follow the store above, because the wanted capture setup of every tab is worked out from
  // settings_.
  sync_capture();
  if (server_slot_.try_lock()) {
    Unlock slot_release{server_slot_};
    if (server_) server_->notify_resources_changed();
  }
  base::log::info(
      kLog, "devmcp: settings changed",
      {{"enabled", next.enabled ? "true" : "false"}, {"scope", std::string(devtools::policy::scope_name(next.scope))}});
  emit_status();
  co_return base::Result<void>{};
}

asio::awaitable<std::vector<fs::path>> DevMcp::client_roots() {
  auto awaited = server_slot_.lock();
  co_await std::move(awaited);
  Unlock release{server_slot_};
  if (!server_) co_return std::vector<fs::path>{};
  co_return server_->shared()->all_client_roots();
}

asio::awaitable<std::shared_ptr<srv::Handler>> DevMcp::own_handler() {
  auto awaited = server_slot_.lock();
  co_await std::move(awaited);
  Unlock release{server_slot_};
  // server_ is the test for both members: runner_ keeps its value after a stop or a failed start,
  // so it cannot tell whether a server runs.
  if (!server_) co_return nullptr;
  co_return srv::Handler::without_session(server_->shared(), runner_);
}

asio::awaitable<Status> DevMcp::status_now() {
  auto awaited5 = server_slot_.lock();
  co_await std::move(awaited5);
  {
    // The inner scope frees the slot before status() does its file-system work, so other tasks do
    // not wait for that.
    Unlock release{server_slot_};
    if (server_) {
      auto now = server_->clients();
      std::lock_guard lock(clients_mutex_);
      clients_ = std::move(now);
    }
  }
  co_return status();
}

asio::awaitable<base::Result<void>> DevMcp::disconnect() {
  auto awaited6 = server_slot_.lock();
  co_await std::move(awaited6);
  {
    Unlock release{server_slot_};
    if (server_) {
      auto done = server_->disconnect_all();
      // A failure returns before the cache is cleared and before any event. With no server running
      // the call still clears, reports the status and succeeds.
      if (!done) co_return base::fail(done.error().display());
    }
  }
  {
    std::lock_guard lock(clients_mutex_);
    // Only the MCP clients go. The entries in chat_clients_ leave through chat_turn_ended().
    clients_.clear();
  }
  emit_status();
  co_return base::Result<void>{};
}

Status DevMcp::status() const {
  Status s;
  // File-system work: before any lock.
  const auto bridge = clients::resolve_bridge();
  s.connectCommand = clients::connect_command(bridge);
  if (bridge.path) s.bridgePath = bridge.path->string();
  s.bridgeWarning = bridge.warning;
  // These two locks stay held to the end, so settings and listening are read together. The other
  // mutexes are taken inside them; code that holds one of those must not wait for these two, or
  // the opposite order could deadlock.
  std::shared_lock settings_lock(settings_mutex_);
  std::lock_guard listening_lock(listening_mutex_);
  s.settings = settings_;
  s.listening = listening_;
  s.platformSupported = platform_supported_;
  if (places_.paths) s.socketPath = places_.paths->socket.string();
  if (places_.audit_path) s.auditLogPath = places_.audit_path->string();
  {
    std::lock_guard lock(clients_mutex_);
    s.clients = clients_;
  }
  {
    std::lock_guard lock(chat_mutex_);
    // Chat turns are listed after the MCP clients, so the interface gets both kinds in one array.
    s.clients.insert(s.clients.end(), chat_clients_.begin(), chat_clients_.end());
  }
  {
    std::lock_guard lock(shared_mutex_);
    s.sharedTabs.assign(shared_tabs_.begin(), shared_tabs_.end());  // a set: ascending byte order
  }
  std::lock_guard lock(error_mutex_);
  s.error = last_error_;
  return s;
}

void DevMcp::emit_status() const {
  emit("devmcp:status", status().to_json());
}

base::json::Json Status::to_json() const {
  base::json::Json j = base::json::Json::object();
  j["settings"] = devtools::policy::to_json(settings);
  j["listening"] = listening;
  j["platformSupported"] = platformSupported;
  // An empty optional leaves its key out instead of writing null, so a reader has to test whether
  // the key is there.
  if (socketPath) j["socketPath"] = *socketPath;
  if (auditLogPath) j["auditLogPath"] = *auditLogPath;
  if (bridgePath) j["bridgePath"] = *bridgePath;
  if (bridgeWarning) j["bridgeWarning"] = *bridgeWarning;
  j["connectCommand"] = connectCommand;
  auto list = base::json::Json::array();
  for (const auto& c : clients) list.push_back(c.to_json());
  j["clients"] = std::move(list);
  j["sharedTabs"] = sharedTabs;
  if (error) j["error"] = *error;
  return base::json::sorted(j);
}

void DevMcp::chat_turn_started(uint64_t session) {
  const auto now = srv::now_ms();
  {
    std::lock_guard lock(chat_mutex_);
    // Removing an earlier entry first keeps one entry per session: starting session 7 twice leaves
    // a single row with the later time.
    std::erase_if(chat_clients_, [&](const srv::ClientInfo& c) { return c.sessionId == session; });
    chat_clients_.push_back({session, "Orvane chat", std::nullopt, now});
  }
  emit("devmcp:client", srv::ClientEvent{session, "connected", "Orvane chat", std::nullopt, now}.to_json());
}

void DevMcp::chat_turn_ended(uint64_t session) {
  size_t removed = 0;
  {
    std::lock_guard lock(chat_mutex_);
    removed = std::erase_if(chat_clients_, [&](const srv::ClientInfo& c) { return c.sessionId == session; });
  }
  // A session that is unknown or has already ended sends no second "disconnected" event.
  if (removed == 0) return;
  emit("devmcp:client", srv::ClientEvent{session, "disconnected", std::nullopt, std::nullopt, srv::now_ms()}.to_json());
}

// ---- tab sharing ----

bool DevMcp::is_shared(const std::string& tab) const {
  std::lock_guard lock(shared_mutex_);
  return shared_tabs_.contains(tab);
}

std::optional<std::string> DevMcp::label_of(std::string_view tab) const {
  return label_of_tab(tab, streaming_knows_);
}

// Maps the id to its label and back to learn whether it names a tab and whether that tab is
// streaming; an id that fails either step is out of reach. The settings are copied first, so their
// lock is free again before is_shared() takes another. sync_capture() spells out the same scope
// rule and has to change along with this one.
bool DevMcp::agent_reachable(const std::string& tab) const {
  bool enabled;
  devtools::policy::Scope scope;
  {
    std::shared_lock lock(settings_mutex_);
    enabled = settings_.enabled;
    scope = settings_.scope;
  }
  auto label = label_of(tab);
  if (!label) return false;
  auto kind = tab_of_label(*label, streaming_knows_);
  if (!kind || !enabled) return false;
  switch (scope) {
    case devtools::policy::Scope::Shared:
      // Under this scope a streaming surface stays out of reach even when its id is in
      // shared_tabs_.
      return !kind->streaming && is_shared(tab);
    case devtools::policy::Scope::Browser:
      return !kind->streaming;
    case devtools::policy::Scope::BrowserAndStreaming:
      return true;
  }
  return false;
}

void DevMcp::try_notify_resources() {
  if (!server_slot_.try_lock()) return;
  Unlock release{server_slot_};
  if (server_) server_->notify_resources_changed();
}

base::Result<void> DevMcp::set_tab_shared(const std::string& tab, bool shared) {
  // Applies to both directions, so an unknown id cannot be unshared either; set_watched() is more
  // lenient when turning off.
  if (!label_of(tab)) return base::fail(fmt::format("{} is not a tab", tab));
  {
    std::lock_guard lock(shared_mutex_);
    if (shared)
      shared_tabs_.insert(tab);
    else
      shared_tabs_.erase(tab);
  }
  // Runs after the scope above has closed, because it reads shared_tabs_ under the same mutex, and
  // locking a std::mutex twice on one thread would deadlock.
  sync_capture();
  try_notify_resources();
  emit("devmcp:tab-shared", base::json::Json{{"tabId", tab}, {"shared", shared}});
  emit_status();
  return {};
}

base::Result<void> DevMcp::set_watched(const std::string& tab, bool on) {
  // Turning off skips the test, so a watch can still be removed when the id no longer has a label.
  if (on && !label_of(tab)) return base::fail(fmt::format("{} is not a tab", tab));
  {
    std::lock_guard lock(watched_mutex_);
    if (on)
      watched_tabs_.insert(tab);
    else
      watched_tabs_.erase(tab);
  }
  // Watching can raise a plain tab from errors only to full capture with bodies, and can install
  // the script while developer mode is off.
  sync_capture();
  // The page's URL is read off this thread, before the first drain.
  if (on) drain_later(tab, true);
  return {};
}

void DevMcp::drain_later(const std::string& tab, bool first_mark) {
  // The lambda owns a reference to the object and a copy of the id, since the caller's string may
  // be gone by the time the task runs. Nothing waits for the result.
  asio::co_spawn(
      base::Runtime::instance().executor(),
      [self = shared_from_this(), tab, first_mark]() -> asio::awaitable<void> {
        if (first_mark) {
          auto reading = self->page_state(tab);
          auto state = co_await std::move(reading);
          // A page that cannot be read or has an empty URL gets no mark, but the drain below still
          // runs.
          if (state && !state->url.empty())
            if (auto mark = self->capture_hub_->feed().ensure_nav(tab, state->url, srv::now_ms())) {
              devtools::feed::Activity activity;
              activity.navigations.push_back(std::move(*mark));
              // ensure_nav() writes to the feed only; this call is what tells the drawer about the
              // new mark, ahead of the drained rows.
              self->on_feed(tab, activity);
            }
        }
        auto draining = devtools::server::refresh_capture(*self, tab);
        co_await std::move(draining);
      },
      asio::detached);
}

asio::awaitable<std::vector<std::string>> DevMcp::pump_pass() {
  const bool enabled = settings().enabled;
  std::vector<std::string> tabs;
  {
    // The list is built under both locks and used after they are released, since a drain suspends.
    // Take installed_mutex_ before watched_mutex_ wherever both are needed.
    std::lock_guard installed(installed_mutex_);
    std::lock_guard watched(watched_mutex_);
    if (!enabled && watched_tabs_.empty()) co_return tabs;
    // The counter moves once per counted pass: here with developer mode on, and on the next line
    // with it off. Counts 1 to 7 drain watched tabs only and count 8 drains every tab with a
    // script; at a pause of 250 ms a full round comes about every 2 s, plus the time the drains
    // take.
    const bool every = enabled && ++tick_ % 8 == 0;
    if (!enabled) ++tick_;
    for (const auto& [tab, setup] : capture_installed_)
      if (every || watched_tabs_.contains(tab)) tabs.push_back(tab);
  }
  for (const auto& tab : tabs) {
    auto draining = devtools::server::refresh_capture(*this, tab);
    co_await std::move(draining);
  }
  co_return tabs;
}

void DevMcp::start_pump(std::chrono::milliseconds pause) {
  // exchange() returns the old value, so of several callers exactly one sees false and starts the
  // loop.
  if (pumping_.exchange(true)) return;
  asio::co_spawn(
      base::Runtime::instance().executor(),
      [self = shared_from_this(), pause]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
          // Set anew after each pass has ended, so a slow drain delays the next pass and two
          // passes of this loop cannot overlap.
          timer.expires_after(pause);
          co_await timer.async_wait(asio::use_awaitable);
          auto passing = self->pump_pass();
          co_await std::move(passing);
        }
      },
      asio::detached);
}

bool DevMcp::is_watched(const std::string& tab) const {
  std::lock_guard lock(watched_mutex_);
  return watched_tabs_.contains(tab);
}

std::optional<CaptureSetup> DevMcp::capture_installed(const std::string& tab) const {
  std::lock_guard lock(installed_mutex_);
  auto it = capture_installed_.find(tab);
  if (it == capture_installed_.end()) return std::nullopt;
  return it->second;
}

// Works out the setup each tab webview should have and touches a page only where it differs from
// capture_installed_. With developer mode on and the shared scope, a plain tab that is neither
// shared nor watched gets the errors-only setup, {slow, false, false}; sharing it changes that to
// {slow, network, true}. Turning developer mode off removes the script unless the tab is watched.
// Settings and views are read once at the start, so one run judges all tabs by the same settings.
void DevMcp::sync_capture() {
  if (!pages_) return;
  bool enabled, network;
  devtools::policy::Scope scope;
  uint32_t slow;
  {
    std::shared_lock lock(settings_mutex_);
    enabled = settings_.enabled;
    scope = settings_.scope;
    network = settings_.groups.network;
    slow = settings_.slow_api_ms();
  }
  const auto views = pages_->tab_views();
  std::vector<std::string_view> ids;
  ids.reserve(views.size());
  for (const auto& v : views) ids.push_back(v.id);
  // binary_search below needs sorted ids. The string_views point into `views`, which must outlive
  // them.
  std::sort(ids.begin(), ids.end());
  {
    std::lock_guard lock(installed_mutex_);
    // Forgets tabs whose webview is gone. If one came back under the same id, a stale entry could
    // match its new setup and the script would not be installed.
    std::erase_if(capture_installed_,
                  [&](const auto& entry) { return !std::binary_search(ids.begin(), ids.end(), entry.first); });
  }
  using devtools::policy::Scope;
  for (const auto& view : views) {
    const std::string& tab = view.id;
    const bool browser = !view.streaming;
    // The watched set may hold a streaming id, but watching has no effect on a streaming surface.
    const bool watched = browser && is_watched(tab);
    const bool shared = is_shared(tab);
    const bool reachable = enabled && (scope == Scope::BrowserAndStreaming || (scope == Scope::Browser && browser) ||
                                       (scope == Scope::Shared && browser && shared));
    std::optional<CaptureSetup> next;
    // The order matters: a tab agents can reach keeps bodies when it is watched or the network
    // group is on. A tab that is only watched always keeps them, whatever the settings.
    // Errors-only is the last choice, and a tab matching none of these gets no script.
    if (reachable)
      next = CaptureSetup{slow, watched || network, true};
    else if (watched)
      next = CaptureSetup{slow, true, true};
    else if (enabled && scope == Scope::Shared && browser)
      next = CaptureSetup{slow, false, false};
    auto previous = capture_installed(tab);
    if (!next) {
      // Nothing wanted and nothing installed: the page is left alone.
      if (!previous) continue;
      (void)pages_->uninstall_capture(tab);
      {
        std::lock_guard lock(installed_mutex_);
        capture_installed_.erase(tab);
      }
      capture_hub_->forget(tab);
      {
        std::lock_guard lock(error_emits_mutex_);
        error_emits_.erase(tab);
      }
      // Removing the user script concerns documents loaded later; the one already open is told
      // here to stop capturing.
      pages_->apply_capture(tab, capture_key_, true, std::nullopt);
      continue;
    }
    // Saves a page call when nothing changed, which matters because every created tab and every
    // sharing change runs through all the tabs.
    if (previous == next) continue;
    auto installed = pages_->install_capture(tab, capture_key_, *next);
    if (!installed) {
      base::log::debug(kLog, "devmcp: capture not installed", {{"tab", tab}, {"error", installed.error()}});
      // The failure is not recorded in capture_installed_, so the next sync tries this tab again.
      continue;
    }
    {
      std::lock_guard lock(installed_mutex_);
      capture_installed_[tab] = *next;
    }
    // Covers a tab that keeps a script but that agents may no longer reach, such as one just
    // unshared: what was logged for them goes. A first installation has nothing to drop.
    if (previous && !agent_reachable(tab)) capture_hub_->forget_log(tab);
    // The third argument tells the page engine whether the open document should already have the
    // capture object, to be reconfigured, or still needs the script.
    pages_->apply_capture(tab, capture_key_, previous.has_value(), next);
  }
}

void DevMcp::tab_created(const std::string& tab) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(waiters_mutex_);
    auto it = tab_waiters_.find(tab);
    if (it != tab_waiters_.end()) {
      // Taken out of the map under the lock, so a second call for the same id finds no waiter and
      // the request is answered once.
      waiter = std::move(it->second);
      tab_waiters_.erase(it);
    }
  }
  // A requester that already gave up has cancelled its channel: no effect.
  if (waiter) waiter->try_send(asio::error_code{}, 0);
  // Runs for every new tab, requested or not, since each may need a capture script.
  sync_capture();
}

// Chooses the tab's id itself, registers a waiter under it, asks the interface to open the tab,
// and sleeps until tab_created() reports that id or the time limit cancels the channel. The id is
// the prefix plus ten characters of a fresh token, and it is also the result.
asio::awaitable<base::Result<std::string>> DevMcp::request_tab(std::string url, std::optional<std::string> chat_id) {
  auto token = devtools::transport::new_token();
  if (!token) co_return base::fail(token.error().display());
  const std::string tab = (chat_id ? "panel-chat-" : "panel-mcp-") + token->substr(0, 10);
  auto executor = co_await asio::this_coro::executor;
  // With room for one message, the answer is kept even when tab_created() runs before the receive
  // below has begun.
  auto waiter = std::make_shared<Waiter>(executor, 1);
  {
    std::lock_guard lock(waiters_mutex_);
    // Must come before the event is sent; otherwise the tab could appear while nobody is
    // registered for it.
    tab_waiters_[tab] = waiter;
  }
  if (!chat_id) {
    std::lock_guard lock(shared_mutex_);
    // Also before the event, so that sync_capture() in tab_created() already sees the tab as
    // shared.
    shared_tabs_.insert(tab);
  }
  base::json::Json request{{"requestId", tab}, {"tabId", tab}, {"url", url}};
  if (chat_id) request["owner"] = base::json::Json{{"kind", "chat"}, {"chatId", *chat_id}};
  emit("devmcp:open-tab-request", request);

  asio::steady_timer limit(executor, open_tab_limit);
  limit.async_wait([waiter](asio::error_code ec) {
    // An empty code means the limit has passed. Cancelling the timer after an answer gives an
    // error code here, and the channel is left alone.
    if (!ec) waiter->cancel();
  });
  asio::error_code ec;
  // redirect_error delivers the cancellation in `ec` instead of throwing, so the cleanup below can
  // run.
  auto receiving = waiter->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(receiving);
  limit.cancel();
  if (ec) {
    {
      std::lock_guard lock(waiters_mutex_);
      auto it = tab_waiters_.find(tab);
      // tab_created() may have removed the entry already; the comparison makes sure this request
      // takes away only its own waiter.
      if (it != tab_waiters_.end() && it->second == waiter) tab_waiters_.erase(it);
    }
    if (!chat_id) {
      std::lock_guard lock(shared_mutex_);
      // Undoes the early sharing, so an id without a tab does not stay in the status.
      shared_tabs_.erase(tab);
    }
    co_return base::fail(std::string(kTabNotOpened));
  }
  // Agents and the interface hear of the sharing only now that the tab exists. A chat's tab was
  // not shared, so it has nothing to announce.
  if (!chat_id) {
    try_notify_resources();
    emit("devmcp:tab-shared", base::json::Json{{"tabId", tab}, {"shared", true}});
    emit_status();
  }
  co_return tab;
}

void DevMcp::page_load_started(const std::string& tab) {
  // Without an installed script there is nothing to drain.
  if (!capture_installed(tab)) return;
  // What the script collected while the load begins.
  drain_later(tab, false);
}

// Drops the per-tab state kept under this id: watch, captured data, error timing, installed setup
// and sharing. It makes no page call, unlike the removal in sync_capture(), because the webview is
// going away.
void DevMcp::tab_closed(const std::string& tab) {
  if (auto tools = chat_tools()) tools->tab_closed(tab);
  {
    std::lock_guard lock(watched_mutex_);
    watched_tabs_.erase(tab);
  }
  capture_hub_->forget(tab);
  {
    std::lock_guard lock(error_emits_mutex_);
    error_emits_.erase(tab);
  }
  {
    std::lock_guard lock(installed_mutex_);
    capture_installed_.erase(tab);
  }
  try_notify_resources();
  size_t was_shared = 0;
  {
    std::lock_guard lock(shared_mutex_);
    was_shared = shared_tabs_.erase(tab);
  }
  // erase() gives 1 when the tab was shared and 0 otherwise, so closing a tab that was not shared
  // sends no status event.
  if (was_shared) emit_status();
}

// ---- Host: page operations go to the page engine ----

asio::awaitable<std::vector<srv::TabInfo>> DevMcp::list_tabs() {
  if (!pages_) co_return std::vector<srv::TabInfo>{};
  auto awaited7 = pages_->list_tabs();
  auto tabs = co_await std::move(awaited7);
  // Sharing is known to this object and not to the page engine, so the flag is filled in here.
  for (auto& t : tabs) t.shared = is_shared(t.id);
  co_return tabs;
}
asio::awaitable<base::Result<srv::PageState>> DevMcp::page_state(std::string tab) {
  if (!pages_) co_return no_engine();
  auto awaited8 = pages_->page_state(std::move(tab));
  co_return co_await std::move(awaited8);
}
asio::awaitable<base::Result<std::string>> DevMcp::call_isolated(std::string tab, std::string op, std::string args_json,
                                                                 std::chrono::milliseconds timeout) {
  if (!pages_) co_return no_engine();
  auto awaited9 = pages_->call_isolated(std::move(tab), std::move(op), std::move(args_json), timeout);
  co_return co_await std::move(awaited9);
}
asio::awaitable<base::Result<devtools::input::NativeReport>> DevMcp::native_input(std::string tab,
                                                                                  devtools::input::NativeInput input) {
  if (!pages_) co_return no_engine();
  auto awaited10 = pages_->native_input(std::move(tab), std::move(input));
  co_return co_await std::move(awaited10);
}
asio::awaitable<base::Result<std::string>> DevMcp::screenshot(std::string tab, bool full_page) {
  if (!pages_) co_return no_engine();
  auto awaited11 = pages_->screenshot(std::move(tab), full_page);
  co_return co_await std::move(awaited11);
}
asio::awaitable<base::Result<std::string>> DevMcp::fetch_dev_resource(std::string url) {
  if (!pages_) co_return no_engine();
  auto awaited12 = pages_->fetch_dev_resource(std::move(url));
  co_return co_await std::move(awaited12);
}
asio::awaitable<base::Result<std::string>> DevMcp::open_tab(std::string url) {
  auto requesting = request_tab(std::move(url), std::nullopt);
  co_return co_await std::move(requesting);
}
asio::awaitable<base::Result<std::string>> DevMcp::open_tab_for(std::string url, std::string chat_id) {
  auto requesting = request_tab(std::move(url), std::move(chat_id));
  co_return co_await std::move(requesting);
}
asio::awaitable<base::Result<void>> DevMcp::navigate(std::string tab, srv::NavAction action) {
  if (!pages_) co_return no_engine();
  auto awaited13 = pages_->navigate(std::move(tab), std::move(action));
  co_return co_await std::move(awaited13);
}
asio::awaitable<base::Result<std::optional<std::string>>> DevMcp::drain_page(std::string tab) {
  // An empty success instead of kNoEngine: without an engine a tab reads like one that carries no
  // script.
  if (!pages_) co_return std::optional<std::string>{};
  auto draining = pages_->drain_page(std::move(tab), capture_key_);
  co_return co_await std::move(draining);
}
asio::awaitable<base::Result<std::optional<std::string>>> DevMcp::secret_get(std::string key) {
  // A locked keychain may block for long: never on a runtime thread.
  auto read = [store = secrets_, key = std::move(key)]() -> base::Result<std::optional<std::string>> {
    // The lambda holds its own reference to the store and does not use this object, so the read
    // does not depend on the object's lifetime.
    auto value = store->get("orvane-test", key);
    if (!value) return base::fail(fmt::format("could not read the keychain: {}", value.error().display()));
    return *value;
  };
  auto awaited14 = base::blocking(std::move(read));
  co_return co_await std::move(awaited14);
}
bool DevMcp::capture_full(const std::string& tab) const {
  auto installed = capture_installed(tab);
  // An errors-only script rules full capture out. Without a recorded script the answer rests on
  // reachability alone.
  if (installed && !installed->full) return false;
  return agent_reachable(tab);
}
// Asks only about the installed script and not about agents: a watched tab counts while developer
// mode is off, when capture_full() is false for it.
bool DevMcp::feed_full(const std::string& tab) const {
  auto installed = capture_installed(tab);
  return installed && installed->full;
}
std::optional<fs::path> DevMcp::test_runs_dir() const {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "test-runs";
}
std::optional<fs::path> DevMcp::tests_dir() const {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "tests";
}
std::vector<devtools::project::UserProject> DevMcp::user_projects() const {
  auto dir = base::paths::app_data_dir();
  if (!dir) return {};
  std::vector<devtools::project::UserProject> out;
  for (auto& e : devtools::project::load_projects(*dir / "projects.json")) out.push_back({std::move(e.root)});
  return out;
}
std::shared_ptr<devtools::capture::DevHub> DevMcp::hub() {
  return capture_hub_;
}

// ---- Host: notifications ----

base::Result<void> DevMcp::show_devtools(const devtools::ui::DevtoolsShow& show) {
  // Uses try_emit_to because the caller needs to know about a failed send, which emit() would
  // drop.
  auto sent = ipc::try_emit_to("main", "devmcp:devtools-show", show.to_json());
  if (!sent) return base::fail(fmt::format("could not reach Orvane's window: {}", sent.error()));
  return {};
}
void DevMcp::on_activity(const srv::Activity& activity) {
  emit("devmcp:activity", activity.to_json());
}
void DevMcp::on_client(const srv::ClientEvent& event) {
  // Only tried, because this callback cannot wait and apply_server() or disconnect() may hold the
  // slot. When they do, the status sent below lists the clients cached so far.
  if (server_slot_.try_lock()) {
    Unlock release{server_slot_};
    if (server_) {
      auto now = server_->clients();
      std::lock_guard lock(clients_mutex_);
      clients_ = std::move(now);
    }
  }
  base::log::Fields fields{{"session", std::to_string(event.sessionId)}, {"state", event.state}};
  if (event.clientName) fields.emplace_back("client", *event.clientName);
  base::log::info(kLog, "devmcp: MCP client", std::move(fields));
  emit("devmcp:client", event.to_json());
  emit_status();
}
// Passes all groups to the server but limits window events per tab, with one at once and one at
// the end of each 250 ms window. Reports at 0, 100 and 200 ms send the first immediately; the
// second sets a 150 ms timer, the third replaces its group, and one event goes out at 250 ms. A
// report at 400 ms then waits another 100 ms.
void DevMcp::on_errors(const std::string& tab, const std::vector<devtools::capture::ErrorGroup>& groups) {
  if (groups.empty()) return;
  const devtools::capture::ErrorGroup latest = groups.back();
  auto label = label_of(tab);
  auto kind = label ? tab_of_label(*label, streaming_knows_) : std::nullopt;
  // An id that is not a tab is not reported to agents, and a busy slot skips the notice; the
  // window event below happens either way.
  if (kind && server_slot_.try_lock()) {
    Unlock release{server_slot_};
    if (server_) server_->notify_errors(tab, kind->streaming, is_shared(tab), groups);
  }
  using Clock = std::chrono::steady_clock;
  constexpr auto kWindow = std::chrono::milliseconds(250);
  const auto now = Clock::now();
  std::optional<Clock::duration> wait;
  {
    std::lock_guard lock(error_emits_mutex_);
    auto it = error_emits_.find(tab);
    if (it != error_emits_.end() && now - it->second.last < kWindow) {
      // Only the first report held back in a window starts a timer. Later ones find `pending`
      // filled, replace it and return.
      if (!it->second.pending) wait = kWindow - (now - it->second.last);
      it->second.pending = latest;
      if (!wait) return;
    } else {
      error_emits_[tab] = ErrorEmit{now, std::nullopt};
    }
  }
  if (!wait) {
    emit_errors(tab, latest);
    return;
  }
  asio::co_spawn(
      base::Runtime::instance().executor(),
      [weak = weak_from_this(), tab, wait = *wait]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        co_await timer.async_wait(asio::use_awaitable);
        // The task holds only a weak reference while it sleeps, so a delayed event does not keep
        // the object alive.
        auto self = weak.lock();
        if (!self) co_return;
        std::optional<devtools::capture::ErrorGroup> group;
        {
          std::lock_guard lock(self->error_emits_mutex_);
          auto it = self->error_emits_.find(tab);
          // The entry is gone when the tab was closed during the wait; then nothing is sent.
          if (it != self->error_emits_.end()) {
            // The delayed event opens a new window, which keeps the spacing when errors go on
            // arriving. Emptying `pending` lets the next held report start its own timer.
            it->second.last = Clock::now();
            group = std::exchange(it->second.pending, std::nullopt);
          }
        }
        if (group) self->emit_errors(tab, *group);
      },
      asio::detached);
}
void DevMcp::emit_errors(const std::string& tab, const devtools::capture::ErrorGroup& group) const {
  // Counted when the event is sent, so the totals also cover groups whose own event was replaced.
  auto [total, unseen] = capture_hub_->errors().counts(tab);
  // The whole group as the inbox holds it; the summary when it has gone.
  base::json::Json latest;
  if (auto detail = capture_hub_->errors().detail(tab, group.id))
    latest = devtools::errors::to_json(detail->group);
  else
    latest = base::json::Json{{"id", group.id}, {"count", group.count}, {"message", group.message}};
  emit("devtools:errors", base::json::Json{{"tabId", tab}, {"total", total}, {"unseen", unseen}, {"latest", latest}});
}
void DevMcp::on_feed(const std::string& tab, const devtools::feed::Activity& activity) {
  // The feed goes to the drawer, so tabs that nobody watches cause no window traffic.
  if (!is_watched(tab)) return;
  base::json::Json event{{"tabId", tab}};
  activity.write_into(event);
  emit("devtools:activity", event);
}
void DevMcp::on_test_open(const devtools::savedexec::TestOpen& open) {
  emit("tests:open", open.to_json());
}
void DevMcp::on_test_progress(const devtools::savedexec::TestProgress& progress) {
  emit("tests:progress", progress.to_json());
}
void DevMcp::on_test_finished(const devtools::savedexec::TestFinished& finished) {
  emit("tests:finished", finished.to_json());
}
void DevMcp::on_collection_progress(const devtools::collections::CollectionRun& run) {
  emit("tests:collection", run.to_json());
}
asio::awaitable<base::Result<void>> DevMcp::encode_video(VideoJob job) {
  // The job is run off the runtime's threads, so encoding does not hold up other coroutines.
  auto awaited15 = base::blocking(std::move(job));
  co_return co_await std::move(awaited15);
}

std::shared_ptr<devtools::inprocess::InProcess> DevMcp::chat_tools() const {
  std::lock_guard lock(chat_tools_mutex_);
  return chat_tools_;
}
void DevMcp::set_chat_tools(std::shared_ptr<devtools::inprocess::InProcess> tools) {
  std::lock_guard lock(chat_tools_mutex_);
  chat_tools_ = std::move(tools);
}

// ---- the process-wide object ----

std::shared_ptr<DevMcp> state() {
  std::lock_guard lock(slot().mutex);
  // Returns a counted copy made under the lock, so the caller can go on using the object after the
  // lock is released.
  return slot().object;
}

base::Result<std::shared_ptr<devtools::inprocess::InProcess>> in_process() {
  auto object = state();
  if (!object) return base::fail(std::string(kNotInitialised));
  auto tools = object->chat_tools();
  if (!tools) return base::fail(std::string(kNoChatTools));
  return tools;
}

namespace {
// Kept apart from the published object, so the stopper can be installed before init() and works
// without it.
struct Stopper {
  std::mutex mutex;
  std::function<void()> stop;
};
Stopper& stopper() {
  static Stopper s;
  return s;
}
}  // namespace

void set_chat_stopper(std::function<void()> stop) {
  std::lock_guard lock(stopper().mutex);
  stopper().stop = std::move(stop);
}

void stop_chat_turns() {
  std::function<void()> stop;
  {
    std::lock_guard lock(stopper().mutex);
    // Copied out and called without the lock, so a stopper that itself calls set_chat_stopper()
    // does not deadlock.
    stop = stopper().stop;
  }
  if (stop) stop();
}

Places default_places() {
  Places p;
  // Without a data folder both paths stay empty: settings load as defaults, saving them fails, and
  // no audit log is opened. The socket location is found separately.
  if (auto dir = base::paths::app_data_dir()) {
    p.settings_path = *dir / kSettingsFile;
    p.audit_path = *dir / "devmcp-audit.log";
  }
  p.paths = devtools::transport::DevPaths::default_location();
  return p;
}

// Builds the object completely and then publishes it under the lock, so state() cannot hand out a
// half-built one. A later call builds its own object but leaves the published one in place, and
// starts neither server nor pump.
void init(std::optional<Places> places, std::shared_ptr<Pages> pages, bool platform_supported) {
  Places where = places ? std::move(*places) : default_places();
  auto settings = load_settings(where.settings_path);
  auto object = std::make_shared<DevMcp>(std::move(where), settings, std::move(pages), platform_supported);
  std::shared_ptr<const srv::AuditLog> audit;
  if (object->places().audit_path) audit = std::make_shared<const srv::AuditLog>(*object->places().audit_path);
  // Set before publishing, so in_process() finds the tools as soon as it finds the object. They
  // get their own audit log and dispatcher and therefore do not depend on the socket server
  // running.
  object->set_chat_tools(std::make_shared<devtools::inprocess::InProcess>(
      object, object, std::move(audit), devtools::dispatch::Dispatcher::make(vitrin_deriver())->runner()));
  {
    std::lock_guard lock(slot().mutex);
    // Tested and stored under one lock, so of two calls at the same time a single object wins.
    if (slot().object) return;
    slot().object = object;
  }
  // The start runs as a separate task, so init() does not wait for the socket. The task's own
  // reference keeps the object alive.
  if (settings.enabled)
    base::spawn([object]() -> asio::awaitable<void> {
      auto start = object->apply_server();
      co_await std::move(start);
    });
  // Runs even with developer mode off, because watched tabs are drained then too.
  object->start_pump();
}

}  // namespace devmode
