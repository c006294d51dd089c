#pragma once
// The request handler of one MCP session (or of the application's own
// caller, without a session): initialize and client roots, tools, resources
// and the prompt, and the record of every finished tool call.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/mcp/session.h"
#include "devtools/policy/tools.h"
#include "devtools/server/out.h"
#include "devtools/server/server.h"

namespace devtools::server {

inline constexpr std::string_view kServerName = "orvane";
inline constexpr std::string_view kServerVersion = "0.2.1";
inline constexpr std::string_view kLatestProtocol = "2025-11-25";
// The one paragraph sent in every initialize answer.
extern const std::string_view kInstructions;

// The protocol version to answer: the requested one when supported, else the newest.
std::string_view negotiate_version(std::string_view requested);

// Asked before each step of a batch: a refusal text stops the batch there.
using StepGuard =
    std::function<asio::awaitable<std::optional<std::string>>(std::string tool, base::json::SortedJson args)>;

// Set on a type call that types a project credential: the origin the tab
// must still show, and whether only a sensitive field may take the value.
struct CredentialTyping {
  std::string origin;
  bool secret = false;
};

// One admitted tool call as the dispatcher receives it.
struct ToolCall {
  const policy::ToolSpec* spec = nullptr;
  std::string tab_id;  // empty when none
  std::optional<TabInfo> tab;
  std::vector<TabInfo> tabs;
  policy::Settings settings;
  base::json::SortedJson args;
  // Set when the request carried a progress token; see report_progress.
  std::shared_ptr<Progress> progress;
  // Set for the chat's calls: a batch asks it before every step (tool name and
  // arguments) and stops at the first refusal text.
  StepGuard before_step;
  // Cancelled when the client cancels the request or its session ends.
  mcp::CancelToken cancel;
  std::optional<CredentialTyping> credential;
};

// Reports one progress text of a call; nothing without a progress token.
void report_progress(const ToolCall& call, std::string_view text);

class Handler : public mcp::ServiceHandler, public std::enable_shared_from_this<Handler> {
 public:
  static std::shared_ptr<Handler> for_session(std::shared_ptr<Shared> shared, uint64_t session, Runner runner);
  // The application's own caller: client name "Orvane", session id 0.
  static std::shared_ptr<Handler> without_session(std::shared_ptr<Shared> shared, Runner runner);

  Shared& shared() const { return *shared_; }
  std::optional<uint64_t> session() const { return session_; }

  asio::awaitable<mcp::Reply> on_request(mcp::Request request, mcp::RequestContext ctx) override;
  void on_notification(const mcp::Notification& notification, const mcp::Peer& peer) override;

  base::json::Json initialize(const base::json::Json& params, const mcp::Peer& peer);
  // A tool result {"content":[...],"isError":bool}; refusals included.
  asio::awaitable<base::json::Json> call_tool(const base::json::Json& params, const mcp::Peer& peer,
                                              mcp::CancelToken cancel = {});
  base::json::Json list_tools() const;
  asio::awaitable<base::json::Json> list_resources();
  asio::awaitable<mcp::Reply> read_resource(const base::json::Json& params);
  asio::awaitable<mcp::Reply> subscribe(const base::json::Json& params);
  base::json::Json unsubscribe(const base::json::Json& params);

  // The admitted tab id and settings of an errors-resource URI, or -32602.
  struct ErrorsTab {
    std::string tab;
    policy::Settings settings;
  };
  asio::awaitable<tl::expected<ErrorsTab, mcp::RpcError>> errors_resource_tab(std::string_view uri);

  // One audit line (when a log is configured) and one activity for the host.
  asio::awaitable<void> record_via(std::string tool, std::optional<std::string> tab,
                                   std::optional<std::string> error, std::optional<std::string> via);

  // Runs one agent-library operation on a tab within `timeout`: its value, the
  // host's failure unchanged, or the library's failure (wrapped as untrusted
  // unless it is one of the library's own fixed sentences).
  // The arguments are taken by value: the awaitable runs after the caller's
  // full expression, so a reference to a temporary would dangle.
  asio::awaitable<base::Result<base::json::SortedJson>> page(std::string tab, std::string op,
                                                             base::json::SortedJson args,
                                                             std::chrono::milliseconds timeout);

  // Waits up to 10 s for a new tab to load: page_state every 150 ms plus the
  // "info" operation (1.5 s); true once loaded, false when the time ran out,
  // none when the page could not be asked.
  asio::awaitable<std::optional<bool>> wait_loaded(std::string tab);

  // The dispatcher's seam.
  asio::awaitable<base::Result<Out>> run(ToolCall call);

 private:
  Handler(std::shared_ptr<Shared> shared, std::optional<uint64_t> session, Runner runner)
      : shared_(std::move(shared)), session_(session), runner_(std::move(runner)) {}
  void initialized(const mcp::Peer& peer);
  void refresh_roots();

  std::shared_ptr<Shared> shared_;
  std::optional<uint64_t> session_;
  Runner runner_;
};

// The text of a library failure that is one of its fixed sentences (no page
// content in it): unknown op, malformed result, and the like.
bool is_fixed_library_error(std::string_view error);

}  // namespace devtools::server
