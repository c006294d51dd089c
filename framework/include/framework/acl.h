#pragma once
// The runtime authority: decides from (command key, window label, webview
// label, origin) whether an IPC call may run. The table is built once at
// start and never changes.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace framework {

// A whole-label pattern in which "*" stands for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// "https://example.com" (that host only) or "https://*.example.com" (any
// sub-domain at any depth, not the domain itself); any path, query, fragment.
class UrlPattern {
 public:
  static std::optional<UrlPattern> compile(std::string_view pattern);
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_, scheme_, host_;
  bool subdomains_ = false;
};

struct Origin {
  bool local = false;   // served by the application from its embedded assets
  std::string url;      // the calling frame's URL
};

struct Grant {
  std::optional<UrlPattern> remote;  // none: the grant fits local pages only
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<uint64_t> scope_id;
};

struct Scope {
  std::vector<base::json::Json> allow;
  std::vector<base::json::Json> deny;
};

class AccessTable {
 public:
  void add(std::string key, Grant grant) { grants_[std::move(key)].push_back(std::move(grant)); }
  void set_command_scope(uint64_t id, Scope scope) { command_scopes_[id] = std::move(scope); }
  void set_global_scope(std::string module, Scope scope) { global_scopes_[std::move(module)] = std::move(scope); }
  void set_has_app_manifest(bool v) { has_app_manifest_ = v; }

  // The grants of `key` that fit the call, or none when the call is refused.
  // A grant fits when its context fits the origin and the calling webview's
  // label matches one of its webview patterns (the hosting window's label
  // alone is not enough: a tab inside "main" is not the interface).
  std::optional<std::vector<const Grant*>> check(std::string_view key, std::string_view window, std::string_view webview,
                                                 const Origin& origin) const;

  // The scope values a call may use: the command scopes of the fitting grants
  // followed by the module's global scope.
  Scope scope_for(std::string_view module, const std::vector<const Grant*>& fitting) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& grants() const { return grants_; }
  const std::map<uint64_t, Scope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, Scope, std::less<>>& global_scopes() const { return global_scopes_; }
  bool has_app_manifest() const { return has_app_manifest_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
  std::map<uint64_t, Scope> command_scopes_;
  std::map<std::string, Scope, std::less<>> global_scopes_;
  bool has_app_manifest_ = false;
};

std::string refused_text(std::string_view key);  // "Command {} not allowed by ACL"

// Scope glob over a URL: "*" is any run of characters.
bool url_scope_matches(const Scope& scope, std::string_view url);

}  // namespace framework
