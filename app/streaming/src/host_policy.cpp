/*
 * Decides whether a streaming surface may load an address and, when it may not, turns the surface
 * back. apply_host_policy asks verdict_for; an allowed address can be remembered as the surface's
 * way back, while an off-list one is stopped, offered to the system browser through the gate and
 * replaced by the remembered page or the app's home. The remembered addresses and the gate's times
 * are both keyed by webview label, each behind its own mutex, and forget_surface clears the two
 * together.
 */
#include "streaming/host_policy.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "base/log.h"

namespace streaming {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A trailing dot marks a fully qualified name of the same host, so "Example.com." and
// "example.com" must compare equal.
std::string trimmed_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return ascii_lower(host);
}

// The character before the suffix must be a dot: "music.example.com" is under "example.com", while
// "notexample.com" is not. Both arguments must already be lower case.
bool on_or_under(std::string_view host, std::string_view listed) {
  if (host == listed) return true;
  return host.size() > listed.size() && host.ends_with(listed) && host[host.size() - listed.size() - 1] == '.';
}

constexpr std::array<std::string_view, 15> kSignInMarkers = {
    "oauth", "openid", "/auth",        "authorize", "login", "signin",     "sign-in", "sign_in",
    "/sso",  "saml",   "redirect_uri", "callback",  "idp",   "two-factor", "mfa"};

struct Last {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> urls;
};
Last& last() {
  static Last l;
  return l;
}

}  // namespace

// The allow-list is tried before the sign-in markers, so the warning is logged for unlisted hosts
// and not for listed ones. Addresses without a web scheme or a host pass at once, since there is
// no host to judge.
Verdict verdict_for(const StreamingApp& app, const base::url::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return Verdict::Allow;
  if (!url.has_host() || url.host().empty()) return Verdict::Allow;
  const std::string host = trimmed_host(url.host());
  for (auto listed : app.hosts)
    if (on_or_under(host, ascii_lower(listed))) return Verdict::Allow;
  // Path and query are searched as one lower-case text. The host is left out, so a marker inside a
  // host name does not count.
  std::string marker = ascii_lower(url.path()) + "?" + ascii_lower(url.query().value_or(""));
  for (auto m : kSignInMarkers) {
    if (marker.find(m) == std::string::npos) continue;
    base::log::warn(kAppTarget,
                    fmt::format("a sign-in step landed on a host that is not on {}'s allow-list. It was allowed "
                                "through because bouncing a login to the system browser is worse than loading an "
                                "unlisted page — but this host belongs in `STREAMING_APPS`, and this line is the "
                                "evidence for adding it",
                                app.id),
                    {{"service", std::string(app.id)}, {"host", url.host()}});
    return Verdict::Allow;
  }
  return Verdict::HandOff;
}

std::string unknown_service(std::string_view id, std::string_view surface) {
  base::log::warn(kAppTarget, "refused a streaming surface for an unknown service id",
                  {{"service_id", std::string(id)}, {"surface", std::string(surface)}});
  std::string ids;
  for (const auto& a : config::streaming_apps()) {
    if (!ids.empty()) ids += ", ";
    ids += a.id;
  }
  return fmt::format("unknown streaming service: {}. The native side knows the streaming services: {}", id, ids);
}

void remember_allowed(std::string_view label, const base::url::Url& url) {
  auto& l = last();
  std::lock_guard lock(l.mu);
  l.urls.insert_or_assign(std::string(label), url.href());
}

// Falls back to the app's home when no allowed page has been remembered for the label.
std::string retreat_target(std::string_view label, const StreamingApp& app) {
  auto& l = last();
  std::lock_guard lock(l.mu);
  auto it = l.urls.find(label);
  return it != l.urls.end() ? it->second : std::string(app.home);
}

// The inner block releases the address lock before the gate takes its own, so the two are not held
// together.
void forget_surface(std::string_view label) {
  {
    auto& l = last();
    std::lock_guard lock(l.mu);
    if (auto it = l.urls.find(label); it != l.urls.end()) l.urls.erase(it);
  }
  hand_off_gate().forget(label);
}

// A refused call leaves the stored time alone, so the interval runs from the last admitted
// hand-off and repeated attempts cannot extend it. A time earlier than the stored one is admitted,
// which also keeps the unsigned subtraction from wrapping.
bool HandOffGate::admit(std::string_view label, uint64_t now_ms) {
  std::lock_guard lock(mu_);
  auto it = last_.find(label);
  if (it != last_.end() && now_ms >= it->second && now_ms - it->second < kIntervalMs) return false;
  last_.insert_or_assign(std::string(label), now_ms);
  return true;
}

void HandOffGate::forget(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto it = last_.find(label); it != last_.end()) last_.erase(it);
}

HandOffGate& hand_off_gate() {
  static HandOffGate gate;
  return gate;
}

// The gate limits just the opening of the system browser; the surface is sent back whether or not
// the page was handed over. A failure to open the browser is logged and does not stop the retreat.
Verdict apply_host_policy(std::string_view label, const StreamingApp& app, const base::url::Url& url,
                          const Navigator& nav, uint64_t now_ms, bool remember) {
  const Verdict v = verdict_for(app, url);
  if (v == Verdict::Allow) {
    if (remember) remember_allowed(label, url);
    return v;
  }
  const std::string target = retreat_target(label, app);
  const std::string host = url.host().empty() ? "?" : url.host();
  // The off-list load must not run on while the way back is sent.
  if (nav.stop) nav.stop();
  if (hand_off_gate().admit(label, now_ms)) {
    base::log::info(kAppTarget, "off-list page handed to the system browser; the surface goes back",
                    {{"service", std::string(app.id)}, {"label", std::string(label)}, {"host", host}});
    if (nav.open_external) {
      if (auto r = nav.open_external(url.href()); !r)
        base::log::error(kAppTarget,
                         fmt::format("could not hand the off-list page to the system browser: {}", r.error()),
                         {{"service", std::string(app.id)}});
    }
  } else {
    base::log::warn(kAppTarget,
                    "off-list page not handed to the system browser: the surface handed one off less than a second ago",
                    {{"service", std::string(app.id)}, {"label", std::string(label)}, {"host", host}});
  }
  if (auto parsed = base::url::Url::parse(target); parsed && nav.go) {
    if (auto r = nav.go(parsed->href()); !r)
      base::log::error(kAppTarget, fmt::format("could not send the surface back: {}", r.error()),
                       {{"service", std::string(app.id)}});
  }
  return v;
}

// Uses the steady clock so that a change of the wall clock cannot stretch or shorten an interval.
uint64_t monotonic_ms() {
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace streaming
