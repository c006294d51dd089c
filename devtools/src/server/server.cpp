/*
 * Runs the local MCP socket server and keeps the table of client sessions shared by its
 * connections. McpServer::start binds the socket and spawns accept_loop, which spawns a
 * serve_connection for each accepted stream; that coroutine checks the handshake, adds a
 * SessionEntry, serves until the session ends and takes the entry out again. Shared owns the table
 * and the current token, and a token rotation is made under the table's lock. Data needed from the
 * table is copied under that lock, which is released before awaiting, notifying or cancelling.
 */
#include "devtools/server/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "base/log.h"
#include "base/runtime.h"
#include "devtools/capture/text.h"
#include "devtools/collections/run.h"
#include "devtools/project/roots.h"
#include "devtools/server/handler.h"
#include "devtools/server/resources.h"

namespace devtools::server {

using base::json::Json;

namespace {
// Counts the paths taken from one answer, before project::qualifies drops some of them, so fewer
// may remain.
constexpr size_t kMaxRoots = 20;
constexpr std::chrono::seconds kRootsWait{5};
constexpr std::chrono::milliseconds kAcceptPause{200};

void log_info(std::string_view message, base::log::Fields fields = {}) {
  base::log::info(kLogTarget, message, std::move(fields));
}
void log_warn(std::string_view message, base::log::Fields fields = {}) {
  base::log::warn(kLogTarget, message, std::move(fields));
}
}  // namespace

// Milliseconds since the Unix epoch, clamped to 0 for a clock before 1970 and to the int64_t
// maximum at the far end. For example, 1 s and 250000000 ns give 1250.
int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The 999 leaves room for the milliseconds added below, so neither the product nor the sum can
  // overflow.
  if (ts.tv_sec > (kMax - 999) / 1000) return kMax;
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Name and version are left out when unset rather than written as null.
Json ClientInfo::to_json() const {
  Json out = {{"sessionId", sessionId}};
  if (name) out["name"] = *name;
  if (version) out["version"] = *version;
  out["connectedAt"] = connectedAt;
  return out;
}

Shared::Shared(std::shared_ptr<Host> host, transport::DevPaths paths, std::shared_ptr<const AuditLog> audit,
               std::string token)
    : host_(std::move(host)), paths_(std::move(paths)), audit_(std::move(audit)), token_(std::move(token)) {}

// Builds the shared state without a socket: the directory is only named here, not created, and
// nothing is bound or written.
std::shared_ptr<Shared> Shared::detached(std::shared_ptr<Host> host, std::shared_ptr<const AuditLog> audit) {
  auto dir = fs::temp_directory_path() / "orvane-inprocess-unused";
  return std::make_shared<Shared>(std::move(host), transport::DevPaths::in(dir), std::move(audit), std::string());
}

// No session id means the call comes from inside the application. Nullopt covers both an unknown
// session and one that has not given a name.
std::optional<std::string> Shared::client_name(std::optional<uint64_t> session) {
  if (!session) return std::string("Orvane");
  auto lock = sessions_.lock();
  auto it = sessions_.map.find(*session);
  if (it == sessions_.map.end()) return std::nullopt;
  return it->second.name;
}

// Joins the roots already stored for each session, in id order and with duplicates kept. Clients
// are not asked: a session whose roots were never fetched adds nothing. The lock is released
// between the two passes, so an id may have vanished by the second and is looked up again.
std::vector<fs::path> Shared::all_client_roots() {
  std::vector<uint64_t> ids;
  {
    auto lock = sessions_.lock();
    for (const auto& [id, entry] : sessions_.map) ids.push_back(id);
  }
  std::vector<fs::path> out;
  auto lock = sessions_.lock();
  for (uint64_t id : ids) {
    auto it = sessions_.map.find(id);
    if (it == sessions_.map.end() || !it->second.roots) continue;
    out.insert(out.end(), it->second.roots->begin(), it->second.roots->end());
  }
  return out;
}

// Returns the stored roots, or asks the client once and stores its answer. An unknown session, or
// one that cannot list roots or has no peer yet, gives an empty list that is not stored.
asio::awaitable<std::vector<fs::path>> Shared::session_roots(uint64_t session) {
  std::optional<mcp::Peer> peer;
  {
    auto lock = sessions_.lock();
    auto it = sessions_.map.find(session);
    if (it == sessions_.map.end()) co_return std::vector<fs::path>{};
    if (it->second.roots) co_return *it->second.roots;
    if (!it->second.roots_capable || !it->second.peer) co_return std::vector<fs::path>{};
    // The peer is copied out so that the lock is not held while the client answers, which can take
    // up to kRootsWait.
    peer = it->second.peer;
  }
  auto awaited1 = fetch_roots(*peer);
  auto roots = co_await std::move(awaited1);
  auto lock = sessions_.lock();
  // The session may have ended during the wait, so it is looked up again instead of reusing the
  // old iterator. An empty result from a failed request is stored too, and later calls return it
  // without asking while roots stays set.
  if (auto it = sessions_.map.find(session); it != sessions_.map.end()) it->second.roots = roots;
  co_return roots;
}

// Collects the matching peers under the lock and sends after releasing it. The pick function runs
// with the table locked, so it must decide from the entry alone and not call back into the table.
void Shared::notify_where(std::string_view method, const Json& params,
                          const std::function<bool(const SessionEntry&)>& pick) {
  std::vector<mcp::Peer> peers;
  {
    auto lock = sessions_.lock();
    for (const auto& [id, entry] : sessions_.map)
      if (entry.peer && pick(entry)) peers.push_back(*entry.peer);
  }
  // Queuing never waits; a peer that has gone refuses silently.
  for (const auto& peer : peers) peer.notify(method, params);
}

void Shared::notify_all(std::string_view method) {
  notify_where(method, nullptr, [](const SessionEntry&) { return true; });
}

void Shared::notify_subscribed(const std::string& uri) {
  notify_where("notifications/resources/updated", Json{{"uri", uri}},
               [&](const SessionEntry& e) { return e.subscriptions.count(uri) > 0; });
}

// Replaces an existing entry as a whole: its peer, roots, subscriptions and cancel token go back
// to their defaults.
void Shared::name_session(uint64_t session, std::string name) {
  SessionEntry entry;
  entry.name = std::move(name);
  entry.connected_at = now_ms();
  auto lock = sessions_.lock();
  sessions_.map.insert_or_assign(session, std::move(entry));
}

// Removes the entry without cancelling its token, so work still running under that token goes on.
void Shared::forget_session(uint64_t session) {
  auto lock = sessions_.lock();
  sessions_.map.erase(session);
}

// Takes the usable paths from a roots/list answer. A malformed answer gives an empty list, and a
// malformed element is skipped without using up the limit: with 25 elements of which the first 3
// lack a uri, the next 20 that convert are kept.
std::vector<fs::path> roots_of_answer(const Json& answer) {
  std::vector<fs::path> out;
  if (!answer.is_object() || !answer.contains("roots") || !answer["roots"].is_array()) return out;
  for (const auto& root : answer["roots"]) {
    if (out.size() >= kMaxRoots) break;
    if (!root.is_object() || !root.contains("uri") || !root["uri"].is_string()) continue;
    if (auto path = project::root_of_uri(root["uri"].get<std::string>())) out.push_back(std::move(*path));
  }
  return out;
}

// Asks the client for its roots and keeps those that qualify as projects. A timeout or an error
// reads the same as a client with no roots.
asio::awaitable<std::vector<fs::path>> fetch_roots(mcp::Peer peer) {
  auto awaited2 = peer.request("roots/list", Json::object(), kRootsWait);
  auto answer = co_await std::move(awaited2);
  if (!answer) co_return std::vector<fs::path>{};
  auto candidates = roots_of_answer(*answer);
  // The check owns its candidates because it is handed to base::blocking instead of running inside
  // this coroutine.
  auto check = [candidates = std::move(candidates)] {
    std::vector<fs::path> kept;
    for (const auto& dir : candidates)
      if (project::qualifies(dir)) kept.push_back(dir);
    return kept;
  };
  auto awaited3 = base::blocking(std::move(check));
  co_return co_await std::move(awaited3);
}

// ---- the server ----

namespace {

// Handles one connection from handshake to disconnect. The token read at the start is the one the
// handshake is checked against, and admit compares it with the current one again.
asio::awaitable<void> serve_connection(std::shared_ptr<Shared> shared, transport::Socket stream,
                                       mcp::CancelToken cancel, Runner runner) {
  std::string token = shared->token().get();
  std::optional<uint64_t> id;
  // Admission happens under the table's lock while the token is still the
  // one this handshake was checked against, so a rotation cannot let it in.
  transport::Admit admit = [&]() -> std::optional<std::string> {
    auto lock = shared->sessions().lock();
    if (shared->token().get() != token) return std::string(transport::kBadToken);
    // Size test and insertion share one lock, so two handshakes finishing together cannot both
    // take the last place.
    if (shared->sessions().map.size() >= kMaxSessions) {
      log_warn("devmcp: too many MCP sessions, refusing another");
      return std::string(transport::kTooManySessions);
    }
    id = ++shared->sessions().next;
    SessionEntry entry;
    // Storing the token in the table is what lets stop and disconnect_all end this session.
    entry.cancel = cancel;
    entry.connected_at = now_ms();
    shared->sessions().map.emplace(*id, std::move(entry));
    return std::nullopt;
  };
  transport::SocketToken checked(token);
  auto awaited4 = transport::accept_handshake(std::move(stream), checked, admit);
  auto admitted = co_await std::move(awaited4);
  if (!admitted) {
    // An id here means that admit had already added the entry and the handshake failed afterwards,
    // so the entry must be taken back or it would hold a place for good.
    if (id) {
      auto lock = shared->sessions().lock();
      shared->sessions().map.erase(*id);
    }
    if (admitted.error().kind() == transport::TransportError::Kind::Auth)
      log_warn("devmcp: refused a bridge", {{"error", admitted.error().display()}});
    co_return;
  }
  auto handler = Handler::for_session(shared, *id, std::move(runner));
  auto awaited5 = mcp::serve(std::move(admitted->stream), std::move(admitted->pending), handler, cancel, *id);
  auto ended = co_await std::move(awaited5);
  if (!ended.initialized) log_warn("devmcp: MCP session failed to start", {{"error", ended.reason}});
  // The entry is moved out so that on_client is called without the lock. The host hears of a
  // disconnect only for a session that had a name.
  std::optional<SessionEntry> removed;
  {
    auto lock = shared->sessions().lock();
    auto it = shared->sessions().map.find(*id);
    if (it != shared->sessions().map.end()) {
      removed = std::move(it->second);
      shared->sessions().map.erase(it);
    }
  }
  if (removed && removed->name)
    shared->host().on_client(ClientEvent{*id, "disconnected", std::nullopt, std::nullopt, now_ms()});
  log_info("devmcp: MCP session ended", {{"session", std::to_string(*id)}});
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared, std::shared_ptr<transport::Acceptor> listener,
                                  mcp::CancelToken cancel, Runner runner) {
  auto ex = co_await asio::this_coro::executor;
  // Closing the listener ends an accept that is already waiting. The close is posted to this
  // coroutine's executor because cancel can be called from another thread, and the callback shares
  // ownership of the listener.
  uint64_t reg = cancel.on_cancel([listener, ex] {
    asio::post(ex, [listener] {
      asio::error_code ec;
      listener->close(ec);
    });
  });
  while (!cancel.cancelled()) {
    auto awaited6 = transport::accept(*listener);
    auto accepted = co_await std::move(awaited6);
    // The accept may have returned because of that close, so cancellation is tested before its
    // result is read.
    if (cancel.cancelled()) break;
    if (accepted.refusal) {
      log_warn("devmcp: refused a connection from another user", {{"peer", *accepted.refusal}});
      continue;
    }
    if (accepted.error) {
      log_warn("devmcp: accept failed", {{"error", accepted.error.message()}});
      // Waiting keeps a lasting failure, such as running out of file descriptors, from turning the
      // loop into a busy spin.
      asio::steady_timer pause(ex, kAcceptPause);
      asio::error_code ec;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Connections run on the runtime's executor, not on this loop's strand. Each gets a child
    // token: disconnect_all cancels those and not the one this loop watches.
    asio::co_spawn(base::Runtime::instance().executor(),
                   serve_connection(shared, std::move(*accepted.stream), cancel.child(), runner), asio::detached);
  }
  // Dropping the callback also releases its reference to the listener.
  cancel.forget(reg);
  asio::error_code ec;
  listener->close(ec);
}

}  // namespace

// Prepares the directory, makes a token, binds, writes the token file, and only then starts
// accepting. The first failing step is returned as the error.
transport::Result<std::unique_ptr<McpServer>> McpServer::start(std::shared_ptr<Host> host, transport::DevPaths paths,
                                                               std::shared_ptr<const AuditLog> audit, Runner runner) {
  auto prepared = transport::prepare_dir(paths);
  if (!prepared) return tl::unexpected(prepared.error());
  auto token = transport::new_token();
  if (!token) return tl::unexpected(token.error());
  auto ex = base::Runtime::instance().executor();
  auto bound = transport::bind(ex, paths);
  if (!bound) return tl::unexpected(bound.error());
  auto listener = std::make_shared<transport::Acceptor>(std::move(*bound));
  // By now the socket exists, so a failure here has to close it and clean up the paths, which the
  // earlier returns do not need to do.
  if (auto written = transport::write_token(paths, *token); !written) {
    asio::error_code ec;
    listener->close(ec);
    transport::cleanup(paths);
    return tl::unexpected(written.error());
  }
  auto shared = std::make_shared<Shared>(std::move(host), paths, std::move(audit), *token);
  std::unique_ptr<McpServer> server(new McpServer(shared));
  // On a strand: the close posted by the cancellation never races an accept.
  asio::co_spawn(asio::make_strand(ex), accept_loop(shared, listener, server->cancel_, std::move(runner)),
                 asio::detached);
  log_info("devmcp: MCP socket listening", {{"socket", paths.socket.string()}});
  return server;
}

McpServer::~McpServer() {
  stop();
}

// Later calls return at once, so the destructor may follow an explicit stop. The server's own
// token is cancelled first to end accepting, then the token of each session in the table.
void McpServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  cancel_.cancel();
  std::vector<mcp::CancelToken> tokens;
  {
    auto lock = shared_->sessions().lock();
    for (auto& [id, entry] : shared_->sessions().map) tokens.push_back(entry.cancel);
  }
  // Cancelled outside the lock, because ending a session leads serve_connection to lock the table.
  // The entries are left for it to remove.
  for (auto& t : tokens) t.cancel();
  // Every replay ends with the server, also one held at a gate.
  shared_->controls().stop_all();
  collections::running().stop_all();
  transport::cleanup(shared_->paths());
  log_info("devmcp: MCP socket closed");
}

// Ends the current sessions and replaces the token, while the listener keeps running. If a new
// token cannot be made or written, the old one stays valid and the sessions are still ended; the
// result then carries that error.
transport::Result<void> McpServer::disconnect_all() {
  transport::Result<void> rotated;
  auto token = transport::new_token();
  if (!token) rotated = tl::unexpected(token.error());
  if (rotated) {
    if (auto written = transport::write_token(shared_->paths(), *token); !written)
      rotated = tl::unexpected(written.error());
  }
  std::vector<mcp::CancelToken> tokens;
  {
    // Under the table's lock: every session admitted from now on has
    // checked the new token (see serve_connection).
    auto lock = shared_->sessions().lock();
    // Suppose a handshake began with token A and this sets B. If its admit took the lock first,
    // its entry is in the table and is cancelled below; if it comes later, A no longer equals B
    // and it is refused.
    if (rotated) shared_->token().set(*token);
    for (auto& [id, entry] : shared_->sessions().map) tokens.push_back(entry.cancel);
  }
  for (auto& t : tokens) t.cancel();
  return rotated;
}

std::vector<ClientInfo> McpServer::clients() {
  std::vector<ClientInfo> out;
  auto lock = shared_->sessions().lock();
  for (const auto& [id, entry] : shared_->sessions().map)
    out.push_back(ClientInfo{id, entry.name, entry.version, entry.connected_at});
  return out;  // the map is ordered by id
}

void McpServer::notify_tools_changed() {
  shared_->notify_all("notifications/tools/list_changed");
}

void McpServer::notify_resources_changed() {
  shared_->notify_all("notifications/resources/list_changed");
}

// Tells the subscribers of a tab's error resource that it changed. One notification is sent
// however many groups there are, and none when the tab is outside the scope the user allows.
void McpServer::notify_errors(const std::string& tab, bool streaming, bool shared,
                              const std::vector<capture::ErrorGroup>& groups) {
  auto settings = shared_->host().settings();
  if (!settings.enabled) return;
  policy::TabFacts facts{streaming ? policy::TabKind::Streaming : policy::TabKind::Browser, shared};
  if (!policy::tab_visible(settings.scope, facts)) return;
  // One group of a permitted kind is enough; an empty list gives false. With console off and
  // network on, a lone exception sends nothing, but an exception together with a failed request
  // does.
  bool any = std::any_of(groups.begin(), groups.end(), [&](const capture::ErrorGroup& g) {
    switch (g.kind) {
      case capture::ErrorKind::Console:
      case capture::ErrorKind::Exception:
      case capture::ErrorKind::Rejection:
        return settings.groups.console;
      default:
        return settings.groups.network;
    }
  });
  if (!any) return;
  shared_->notify_subscribed(errors_resource_uri(tab));
}

}  // namespace devtools::server
