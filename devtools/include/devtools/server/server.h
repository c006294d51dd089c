#pragma once
// The developer-mode MCP server: the accept loop on the developer socket, one
// MCP session per admitted connection (at most four), the state every
// session shares, and notifications fanned out to the sessions.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "devtools/mcp/cancel.h"
#include "devtools/mcp/session.h"
#include "devtools/savedexec/control.h"
#include "devtools/server/audit.h"
#include "devtools/server/host.h"
#include "devtools/server/out.h"
#include "devtools/transport.h"

namespace devtools::server {

namespace fs = std::filesystem;

inline constexpr size_t kMaxSessions = 4;
inline constexpr size_t kMaxSubscriptions = 256;
inline constexpr std::string_view kLogTarget = "orvane_mcp::server";
class Handler;
struct ToolCall;
// The dispatcher: runs one admitted tool call. Without one every call fails
// with "the {} tool is not available in this build".
using Runner = std::function<asio::awaitable<base::Result<Out>>(Handler&, ToolCall)>;

// Session ids of the chat's in-process sessions start here.
inline constexpr uint64_t kInProcessBase = uint64_t{1} << 40;

struct SessionEntry {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::vector<fs::path>> roots;  // none until fetched
  bool roots_capable = false;
  mcp::CancelToken cancel;
  std::set<std::string> subscriptions;
  std::optional<mcp::Peer> peer;  // set once initialize was answered
  int64_t connected_at = 0;
};

// The session table. Take `lock()` for one lookup or update, never across a wait.
class Sessions {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  std::atomic<uint64_t> next{0};
  std::map<uint64_t, SessionEntry> map;  // under lock()

 private:
  std::mutex mutex_;
};

// One connected client as the interface lists it.
struct ClientInfo {
  uint64_t sessionId = 0;
  std::optional<std::string> name;
  std::optional<std::string> version;
  int64_t connectedAt = 0;
  // {"sessionId","name"?,"version"?,"connectedAt"}.
  base::json::Json to_json() const;
  bool operator==(const ClientInfo&) const = default;
};

// The state all sessions of one server share.
class Shared {
 public:
  Shared(std::shared_ptr<Host> host, transport::DevPaths paths, std::shared_ptr<const AuditLog> audit,
         std::string token);

  // A state with no socket behind it (the chat's in-process access): empty
  // token, placeholder paths in the temporary folder, nothing on disk.
  static std::shared_ptr<Shared> detached(std::shared_ptr<Host> host, std::shared_ptr<const AuditLog> audit);

  Host& host() const { return *host_; }
  const std::shared_ptr<Host>& host_ptr() const { return host_; }
  const transport::DevPaths& paths() const { return paths_; }
  const std::shared_ptr<const AuditLog>& audit() const { return audit_; }
  transport::SocketToken& token() { return token_; }
  Sessions& sessions() { return sessions_; }
  // The replays the user may pause, step and stop, by run id.
  savedexec::RunControls& controls() { return controls_; }

  // "Orvane" without a session; else the session's recorded client name.
  std::optional<std::string> client_name(std::optional<uint64_t> session);
  // The roots of every session, in ascending session order; duplicates kept.
  std::vector<fs::path> all_client_roots();
  // The session's roots: the stored ones, else asked once from a client that
  // declared the roots capability (5 s) and stored; empty without the
  // capability or the session (not stored).
  asio::awaitable<std::vector<fs::path>> session_roots(uint64_t session);
  // Sends "notifications/resources/updated" to the sessions subscribed to `uri`.
  void notify_subscribed(const std::string& uri);
  // The in-process caller chooses the id; an entry under it is replaced.
  void name_session(uint64_t session, std::string name);
  void forget_session(uint64_t session);

  // Sends a notification to every session whose initialize was answered;
  // send errors are ignored.
  void notify_all(std::string_view method);

 private:
  void notify_where(std::string_view method, const base::json::Json& params,
                    const std::function<bool(const SessionEntry&)>& pick);

  std::shared_ptr<Host> host_;
  transport::DevPaths paths_;
  std::shared_ptr<const AuditLog> audit_;
  transport::SocketToken token_;
  Sessions sessions_;
  savedexec::RunControls controls_;
};

// Milliseconds since the Unix epoch; 0 before it, the largest int64 past it.
int64_t now_ms();

// The client's usable root folders: roots/list within 5 s, the first 20 that
// `project::root_of_uri` accepts, then (on the blocking pool) those that
// `project::qualifies`. Any failure gives an empty list.
asio::awaitable<std::vector<fs::path>> fetch_roots(mcp::Peer peer);
// Folders of a roots/list answer: the first 20 file URIs that name a local
// path, in the client's order (no file-system check).
std::vector<fs::path> roots_of_answer(const base::json::Json& answer);

class McpServer {
 public:
  // prepare_dir, new_token, bind, write_token in this order: the first error
  // is returned and nothing keeps running. A live socket at the path is never
  // replaced: "{} is in use by another running Orvane".
  static transport::Result<std::unique_ptr<McpServer>> start(std::shared_ptr<Host> host, transport::DevPaths paths,
                                                             std::shared_ptr<const AuditLog> audit, Runner runner = {});
  ~McpServer();

  // Ends every session, closes the socket, removes the socket and the token.
  void stop();
  // Rotates the token first, then ends every session admitted before; the
  // sessions end also when the rotation fails (its error is returned).
  transport::Result<void> disconnect_all();
  std::vector<ClientInfo> clients();
  void notify_tools_changed();
  void notify_resources_changed();
  // Tells the subscribers of the tab's errors resource, when the settings
  // let agents see the tab and one group's kind is switched on.
  void notify_errors(const std::string& tab, bool streaming, bool shared,
                     const std::vector<capture::ErrorGroup>& groups);

  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  McpServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  mcp::CancelToken cancel_;
  bool stopped_ = false;
};

}  // namespace devtools::server
