/*
 * Decides whether a page's call may run and with which scope. A command key is looked up in the
 * grants, which are then narrowed by the caller's origin and webview label; the grants that
 * survive pick the scope entries handed to the command. Two matchers sit underneath: a star glob
 * for labels and URL scope entries, and a parsed scheme-and-host pattern for remote origins. The
 * default is refusal: an unknown key or an empty result yields no permission, and a denial
 * outweighs an allowance.
 */
#include "framework/acl.h"

#include <glib.h>

#include <fmt/format.h>

namespace framework {

// Matches the whole of `s`, not a part. With pattern "a*c" and text "abcc", the star first takes
// nothing, then "b", then "bc" after the early "c" leaves text over, and the match succeeds.
bool label_matches(std::string_view p, std::string_view s) {
  // Iterative glob with backtracking on the last star.
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it.
      // Earlier stars need no second try, because the last one can absorb whatever they would
      // have.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Accepts a scheme, "://" and a host with an optional lone "/" behind it. A host of "*.a.test" is
// stored as "a.test" with the subdomain flag set; a star elsewhere, an empty host or a longer path
// gives no pattern.
std::optional<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlPattern u;
  u.text_ = std::string(pattern);
  u.scheme_ = std::string(pattern.substr(0, sep));
  std::string_view host = pattern.substr(sep + 3);
  if (auto slash = host.find('/'); slash != std::string_view::npos) {
    if (host.substr(slash) != "/") return std::nullopt;  // only empty or "/" paths are used
    host = host.substr(0, slash);
  }
  if (host.substr(0, 2) == "*.") {
    u.subdomains_ = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host.find('*') != std::string_view::npos) return std::nullopt;
  u.host_ = std::string(host);
  return u;
}

// Compares parsed parts rather than text, so a host name inside a path or user part cannot count.
// An unparsable URL matches nothing.
bool UrlPattern::matches(std::string_view url) const {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const char* h = g_uri_get_host(uri);
  std::string host = h ? h : "";
  int port = g_uri_get_port(uri);
  bool has_user = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != scheme_ || has_user) return false;
  // An absent port reads as -1. The one explicit port accepted is 443 on https, which names the
  // same origin as leaving it out.
  if (port != -1 && !(scheme == "https" && port == 443)) return false;
  if (!subdomains_) return host == host_;
  // For "a.test", "x.a.test" passes, while "xa.test" fails for want of the dot and the bare
  // "a.test" is too short.
  return host.size() > host_.size() + 1 && host.compare(host.size() - host_.size(), host_.size(), host_) == 0 &&
         host[host.size() - host_.size() - 1] == '.';
}

// The returned pointers refer to grants inside this table, so they hold as long as the table is
// unchanged.
std::optional<std::vector<const Grant*>> AccessTable::check(std::string_view key, std::string_view window,
                                                            std::string_view webview, const Origin& origin) const {
  (void)window;
  if (denied_.count(key)) return std::nullopt;
  auto it = grants_.find(key);
  if (it == grants_.end()) return std::nullopt;
  std::vector<const Grant*> kept;
  for (const Grant& g : it->second) {
    // A remote grant needs a non-local caller whose URL matches; a grant without a remote pattern
    // needs a local one. A subframe, given as non-local with an empty URL, fits neither.
    if (g.remote ? (origin.local || !g.remote->matches(origin.url)) : !origin.local) continue;
    bool fits = false;
    for (const auto& p : g.webviews) fits = fits || label_matches(p, webview);
    if (fits) kept.push_back(&g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Joins the command scopes of the fitting grants with the module's global scope. Entries are
// appended without merging, so a scope id shared by two grants appears twice, which does not alter
// a match.
Scope AccessTable::scope_for(std::string_view module, const std::vector<const Grant*>& fitting) const {
  Scope out;
  for (const Grant* g : fitting) {
    if (!g->scope_id) continue;
    if (auto s = command_scopes_.find(*g->scope_id); s != command_scopes_.end()) {
      out.allow.insert(out.allow.end(), s->second.allow.begin(), s->second.allow.end());
      out.deny.insert(out.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  if (auto s = global_scopes_.find(module); s != global_scopes_.end()) {
    out.allow.insert(out.allow.end(), s->second.allow.begin(), s->second.allow.end());
    out.deny.insert(out.deny.end(), s->second.deny.begin(), s->second.deny.end());
  }
  return out;
}

std::string refused_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

// Deny is tried first and wins. Entries without a string "url" are passed over, and an empty allow
// list refuses every URL.
bool url_scope_matches(const Scope& scope, std::string_view url) {
  auto hit = [&](const std::vector<base::json::Json>& list) {
    for (const auto& v : list)
      if (v.is_object() && v.contains("url") && v["url"].is_string() && label_matches(v["url"].get<std::string>(), url))
        return true;
    return false;
  };
  return !hit(scope.deny) && hit(scope.allow);
}

}  // namespace framework
