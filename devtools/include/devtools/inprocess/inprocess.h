#pragma once
// The chat agent's in-process tool access: one session and one grant per
// chat, 21 of the server's tools as function tools, and one call entry that
// checks the grant, runs the tool, audits it and answers plain text.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "devtools/policy/settings.h"
#include "devtools/server/handler.h"
#include "devtools/server/host.h"

namespace devtools::inprocess {

inline constexpr std::array<std::string_view, 21> kChatTools = {"list_tabs",
                                                                "open_tab",
                                                                "snapshot",
                                                                "snapshot_diff",
                                                                "find",
                                                                "read_page",
                                                                "navigate",
                                                                "back",
                                                                "forward",
                                                                "reload",
                                                                "click",
                                                                "type",
                                                                "select",
                                                                "press_key",
                                                                "scroll",
                                                                "wait_for",
                                                                "verify_text_visible",
                                                                "verify_element",
                                                                "verify_value",
                                                                "verify_url",
                                                                "batch"};

inline constexpr std::string_view kExpired =
    "this chat's permission to use the browser has expired: ask the user to allow it again";

// One chat, by its chat id.
struct Caller {
  std::string chat_id;
  std::string key() const;          // "chat:{}"
  std::string via() const;          // "chat:{}"
  std::string client_name() const;  // "orvane-chat:{}"
};

// What one chat may touch.
struct Grant {
  std::optional<int64_t> expires_at;  // ms since the epoch; none: no expiry
  std::set<std::string> tabs;
  std::set<std::string> allowed;  // origins
  size_t max_tabs = 1;
  policy::Groups groups = chat_groups();

  // read, navigate and interact on, the other seven off.
  static policy::Groups chat_groups();
  // The origins joined by ", ", or "none yet".
  std::string allowed_list() const;
  // Empty and "about:" URLs, any URL while nothing is allowed, else an allowed origin.
  bool page_allowed(std::string_view url) const;
};

struct ChatEntry {
  std::shared_ptr<server::Handler> handler;
  uint64_t session = 0;
  std::string chat_id;
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex); }
  std::mutex mutex;
  Grant grant;         // under lock()
  size_t opening = 0;  // open_tab slots reserved and not yet filled, under lock()
};

struct CallReply {
  std::string text;
  std::optional<std::string> code;  // "expired", "denied", "origin_not_allowed", "tool_error"
  bool ok = false;
  bool operator==(const CallReply&) const = default;
};

// The ASCII origin of an http(s) URL; none otherwise.
std::optional<std::string> origin_of(std::string_view url);
// Both hosts present and equal after dropping one leading "www." and lower-casing.
bool same_site_host(std::string_view a, std::string_view b);
// A refusal {code, text} of a URL the chat wants to open or navigate to.
struct Refusal {
  std::string code;
  std::string text;
};
std::optional<Refusal> check_target(const Grant& grant, std::string_view url);
// snapshot arguments of a chat: compact, interactive unless given, maxChars at most 16000 (else 8000).
base::json::SortedJson compact_snapshot_args(base::json::SortedJson args);
// The model's text of a tool output.
std::string out_text(server::Out out);

class InProcess {
 public:
  InProcess(std::shared_ptr<server::Host> host, std::shared_ptr<InProcessHost> opener,
            std::shared_ptr<const server::AuditLog> audit = nullptr, server::Runner runner = {});

  std::shared_ptr<ChatEntry> entry(const Caller& caller);
  Grant grant(const Caller& caller);
  void forget(const Caller& caller);
  void tab_closed(const std::string& tab);
  std::vector<base::json::SortedJson> openai_tools(const Caller& caller);
  asio::awaitable<CallReply> call(Caller caller, std::string tool, base::json::SortedJson args);

  const std::shared_ptr<server::Shared>& shared() const { return shared_; }

 private:
  // The reply of one call; `audit_error` gets what the audit line records.
  asio::awaitable<CallReply> checked(std::shared_ptr<ChatEntry> entry, const std::string& tool,
                                     base::json::SortedJson args, const std::optional<std::string>& tab_id,
                                     std::optional<std::string>& audit_error);
  asio::awaitable<tl::expected<server::Out, Refusal>> open_tab(std::shared_ptr<ChatEntry> entry,
                                                               const base::json::SortedJson& args);
  // Checks one batch step against the grant as it is at that moment.
  server::StepGuard step_guard(std::shared_ptr<ChatEntry> entry, std::string default_tab);

  std::shared_ptr<server::Shared> shared_;
  std::shared_ptr<InProcessHost> opener_;
  server::Runner runner_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ChatEntry>> chats_;
  uint64_t next_session_ = 0;  // under mutex_
};

}  // namespace devtools::inprocess
