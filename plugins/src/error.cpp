/*
 * Gives plugin types, statuses and errors their text form. An error keeps a kind and two strings
 * whose meaning depends on that kind; the code, the message and the JSON object are derived from
 * them on demand. Failures reported by a plugin itself are the exception, as they carry their own
 * code and message.
 */
#include "plugins/error.h"

#include <fmt/format.h>

#include <array>

#include "base/json.h"

namespace plugins {

namespace {
// These tables are indexed by enumerator value, so each has to be kept in the order of its enum.
constexpr std::array<std::string_view, 6> kTypes = {"music", "video", "tasks", "notes", "messaging", "generic"};
constexpr std::array<std::string_view, 6> kStatuses = {"absent",    "discovered",   "pairing",
                                                       "connected", "unauthorized", "unreachable"};
constexpr std::array<std::string_view, 15> kCodes = {
    "unknown_plugin", "not_running",   "not_paired",     "token_invalid", "contract", "unsupported_protocol",
    "unknown_action", "scope_missing", "invalid_params", "rate_limited",  "pairing",  "plugin",
    "unreachable",    "storage",       "launch"};
}  // namespace

PluginType parse_plugin_type(std::string_view text) {
  // Stops one short of the end because the last name, generic, is also the fallback. "tasks"
  // matches at 2 and becomes the third type; "generic" and any unknown text both reach the return
  // below.
  for (size_t i = 0; i + 1 < kTypes.size(); ++i)
    if (text == kTypes[i]) return static_cast<PluginType>(i);
  return PluginType::generic;
}

std::string_view to_string(PluginType type) {
  return kTypes[static_cast<size_t>(type)];
}
std::string_view to_string(PluginStatus status) {
  return kStatuses[static_cast<size_t>(status)];
}

// For this kind the first string holds the plugin's code and the second its message, which code()
// and message() return unchanged.
PluginError PluginError::plugin(uint16_t status, std::string code, std::string message,
                                std::optional<std::string> needed, std::optional<uint32_t> attempts_left,
                                std::optional<uint64_t> retry_after_ms) {
  PluginError e(Kind::plugin, std::move(code), std::move(message));
  e.status_ = status;
  e.needed_ = std::move(needed);
  e.attempts_left_ = attempts_left;
  e.retry_after_ms_ = retry_after_ms;
  return e;
}

std::string PluginError::code() const {
  // The "plugin" entry in the table is therefore not returned here, but it must stay to keep the
  // later codes at their positions.
  if (kind_ == Kind::plugin) return a_;
  return std::string(kCodes[static_cast<size_t>(kind_)]);
}

std::string PluginError::message() const {
  // The first string is usually the plugin, but for scope_missing it is the scope, and for
  // invalid_params and storage it is the detail.
  switch (kind_) {
    case Kind::unknown_plugin:
      return fmt::format("unknown plugin {}", a_);
    case Kind::not_running:
      return fmt::format("{} is not running", a_);
    case Kind::not_paired:
      return fmt::format("{} is not connected to Orvane; pair it in Settings → Plugins", a_);
    case Kind::token_invalid:
      return fmt::format("{} no longer accepts Orvane's token; reconnect it in Settings → Plugins", a_);
    case Kind::unsupported_protocol:
      return fmt::format("{} speaks {}, which this version of Orvane does not support", a_, b_);
    case Kind::unknown_action:
      return fmt::format("{} does not offer {}", a_, b_);
    case Kind::scope_missing:
      return fmt::format("Orvane was not granted {} for this plugin", a_);
    case Kind::invalid_params:
      return fmt::format("invalid parameters: {}", a_);
    case Kind::rate_limited:
      return fmt::format("too many requests to {}; try again in a moment", a_);
    case Kind::unreachable:
      return fmt::format("could not reach {}: {}", a_, b_);
    case Kind::storage:
      return fmt::format("storage error: {}", a_);
    case Kind::plugin:
      return b_;
    case Kind::contract:
    case Kind::pairing:
    case Kind::launch:
      return a_;
  }
  // Reached only if the kind holds a value outside the listed cases.
  return a_;
}

std::string PluginError::to_object() const {
  base::json::SortedJson o = base::json::SortedJson::object();
  o["error"] = code();
  o["message"] = message();
  // The missing scope is stored as the first string for this kind, whereas a plugin's own error
  // brings it in needed_. Both end up under the same key.
  if (kind_ == Kind::scope_missing) o["needed"] = a_;
  if (kind_ == Kind::plugin) {
    if (needed_) o["needed"] = *needed_;
    if (attempts_left_) o["attempts_left"] = *attempts_left_;
    if (retry_after_ms_) o["retry_after_ms"] = *retry_after_ms_;
  }
  // With the replace handler, invalid UTF-8 in a message becomes a replacement character; the
  // default handler would throw while the error is being reported.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Produces the same basic shape for failures that have no PluginError behind them, without the
// extra fields.
std::string error_object(std::string_view code, std::string_view message) {
  base::json::SortedJson o = {{"error", code}, {"message", message}};
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace plugins
