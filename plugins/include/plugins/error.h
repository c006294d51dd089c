#pragma once
// The one error of the plugin support, the plugin type and the plugin status.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace plugins {

enum class PluginType { music, video, tasks, notes, messaging, generic };
enum class PluginStatus { absent, discovered, pairing, connected, unauthorized, unreachable };

// Exactly one of the five named types, byte for byte; anything else is generic.
PluginType parse_plugin_type(std::string_view text);
std::string_view to_string(PluginType type);
std::string_view to_string(PluginStatus status);

class PluginError {
 public:
  enum class Kind {
    unknown_plugin,
    not_running,
    not_paired,
    token_invalid,
    contract,
    unsupported_protocol,
    unknown_action,
    scope_missing,
    invalid_params,
    rate_limited,
    pairing,
    plugin,
    unreachable,
    storage,
    launch,
  };

  static PluginError unknown_plugin(std::string id) { return {Kind::unknown_plugin, std::move(id)}; }
  static PluginError not_running(std::string id) { return {Kind::not_running, std::move(id)}; }
  static PluginError not_paired(std::string id) { return {Kind::not_paired, std::move(id)}; }
  static PluginError token_invalid(std::string id) { return {Kind::token_invalid, std::move(id)}; }
  static PluginError contract(std::string message) { return {Kind::contract, std::move(message)}; }
  static PluginError unsupported_protocol(std::string id, std::string protocol) {
    return {Kind::unsupported_protocol, std::move(id), std::move(protocol)};
  }
  static PluginError unknown_action(std::string id, std::string action) {
    return {Kind::unknown_action, std::move(id), std::move(action)};
  }
  static PluginError scope_missing(std::string scope) { return {Kind::scope_missing, std::move(scope)}; }
  static PluginError invalid_params(std::string detail) { return {Kind::invalid_params, std::move(detail)}; }
  static PluginError rate_limited(std::string id) { return {Kind::rate_limited, std::move(id)}; }
  static PluginError pairing(std::string message) { return {Kind::pairing, std::move(message)}; }
  static PluginError unreachable(std::string id, std::string reason) {
    return {Kind::unreachable, std::move(id), std::move(reason)};
  }
  static PluginError storage(std::string detail) { return {Kind::storage, std::move(detail)}; }
  static PluginError launch(std::string message) { return {Kind::launch, std::move(message)}; }
  // An error the plugin reported in a non-success reply.
  static PluginError plugin(uint16_t status, std::string code, std::string message,
                            std::optional<std::string> needed = std::nullopt,
                            std::optional<uint32_t> attempts_left = std::nullopt,
                            std::optional<uint64_t> retry_after_ms = std::nullopt);

  Kind kind() const { return kind_; }
  // The stable code; for a plugin's own error, its code.
  std::string code() const;
  std::string message() const;
  // The first and second carried texts (plugin id, scope, detail ...).
  const std::string& first() const { return a_; }
  const std::string& second() const { return b_; }

  uint16_t http_status() const { return status_; }
  const std::optional<std::string>& needed() const { return needed_; }
  const std::optional<uint32_t>& attempts_left() const { return attempts_left_; }
  const std::optional<uint64_t>& retry_after_ms() const { return retry_after_ms_; }

  // The compact JSON object, keys in byte order, that a plugin command fails with.
  std::string to_object() const;

  bool operator==(const PluginError&) const = default;

 private:
  PluginError(Kind kind, std::string a, std::string b = {}) : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::string a_;
  std::string b_;
  uint16_t status_ = 0;
  std::optional<std::string> needed_;
  std::optional<uint32_t> attempts_left_;
  std::optional<uint64_t> retry_after_ms_;
};

// The plugin error object built from a code and a message alone.
std::string error_object(std::string_view code, std::string_view message);

template <class T>
using PResult = base::Result<T, PluginError>;

}  // namespace plugins
