#pragma once
// The tool dispatcher: routes one admitted tool call to its arm and keeps what
// the arms remember between calls (each tab's last action, shared by every
// session of a server, and each session's last whole-page snapshot per tab).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "devtools/nav/watch.h"
#include "devtools/server/handler.h"
#include "devtools/server/server.h"

namespace devtools::dispatch {

// A remembered whole-page snapshot: its document id, its tree and the exact
// arguments the page was asked with (never a ref).
struct SnapState {
  std::string doc;
  std::string tree;
  base::json::SortedJson options;
};

// The page-structure record of a captured page, from the application's
// deriver: the record, and whether it is more than a plain web page.
struct PageRecord {
  base::json::SortedJson record;
  bool structured = false;
};
// Runs on the blocking pool; a refused capture is its error text.
using Deriver = std::function<base::Result<PageRecord>(std::string url, std::string html, int64_t ts_seconds)>;

// How a credential is typed; all off for the type tool. With an origin or the
// sensitive requirement the text is set in one page call that checks both in
// the same turn, never with native keys.
struct TypeOptions {
  std::optional<std::string> expect_origin;  // scheme://host[:port] the tab must still show
  bool require_sensitive = false;            // only into a field the page never reads back
  bool hide_length = false;                  // "typed": true instead of the count
};

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // Without a deriver, read_page says it needs one.
  static std::shared_ptr<Dispatcher> make(Deriver deriver = {}) {
    return std::shared_ptr<Dispatcher>(new Dispatcher(std::move(deriver)));
  }
  const Deriver& deriver() const { return deriver_; }

  // The runner the server core calls for every admitted tool call; it keeps
  // this dispatcher alive.
  server::Runner runner();

  // One call: its arm's output or failure text; "{} is not implemented" for
  // a name without an arm. Re-entered by batch steps.
  asio::awaitable<base::Result<server::Out>> run(server::Handler& handler, server::ToolCall call);

  // The type tool's typing with `options`, for the call's tab, arguments
  // (a type call's) and settings.
  asio::awaitable<base::Result<server::Out>> type_text_with(server::Handler& handler, server::ToolCall call,
                                                            TypeOptions options);

  // The tab's last action, replacing the earlier one; a copy of it.
  void remember(const std::string& tab, nav::Before before);
  std::optional<nav::Before> last_action(const std::string& tab) const;

  // The session's remembered snapshot of a tab (session none: the
  // application's own caller).
  void remember_snapshot(std::optional<uint64_t> session, const std::string& tab, SnapState state);
  std::optional<SnapState> snapshot_of(std::optional<uint64_t> session, const std::string& tab) const;

 private:
  explicit Dispatcher(Deriver deriver) : deriver_(std::move(deriver)) {}

  const Deriver deriver_;

  mutable std::mutex mutex_;
  std::map<std::string, nav::Before> before_;
  std::map<std::pair<uint64_t, std::string>, SnapState> snapshots_;
};

// "{tool} is not available in this build of Orvane yet: it needs {what}".
std::string not_available(std::string_view tool, std::string_view needs);
inline constexpr std::string_view kNeedsCapture = "the page capture";
inline constexpr std::string_view kNeedsSandbox = "the script sandbox";
inline constexpr std::string_view kNeedsTestRuns = "test runs";
inline constexpr std::string_view kNeedsDeriver = "the page-structure deriver";

}  // namespace devtools::dispatch
