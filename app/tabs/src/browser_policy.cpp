/*
 * Holds the rules the tab commands apply before they touch a webview: typed text becomes a URL or
 * a search, pop-up addresses are admitted by scheme, and tab ids are checked. The search host is
 * the one piece of state kept here, a string behind a mutex that normalize_url reads through
 * search_host on each call, so a change applies from the next address on. Tab bookkeeping is
 * passed straight to the registry.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "tabs/browser.h"
#include "tabs/registry.h"

namespace tabs::browser {
namespace {

constexpr const char* kTarget = "orvane_desktop::browser";
constexpr size_t kMaxTabId = 128;

// Held around each use of search_host_slot. search_host returns a copy, so no reference to the
// string is used outside the lock.
std::mutex g_search_mu;
std::string& search_host_slot() {
  static std::string host(kDefaultSearchHost);
  return host;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Schemes compare without regard to ASCII case ("HTTPS://" is https).
bool has_web_scheme(std::string_view t) {
  for (std::string_view scheme : {"http://", "https://"})
    if (t.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), t.begin(), [](char a, char b) {
          // Only the typed character is lowered, since the schemes in the list are lower case
          // already.
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        }))
      return true;
  return false;
}

// Dumping as JSON adds the quotes and escapes control characters, so a rejected value stays
// readable inside an error message.
std::string quoted(std::string_view s) {
  return base::json::dump(base::json::Json(std::string(s)));
}

}  // namespace

std::string search_host() {
  std::lock_guard lock(g_search_mu);
  return search_host_slot();
}

base::Result<void> set_search_host(std::string_view host) {
  // The host is put into a URL and must come back unchanged. "a.b/c" parses to the host a.b, which
  // differs from the input and is refused; a numeric address fails the Domain test.
  auto parsed = base::url::Url::parse(fmt::format("https://{}/", host));
  if (!parsed || parsed->host_kind() != base::url::HostKind::Domain || parsed->host() != host || parsed->port())
    return base::fail(fmt::format("{} is not a search engine host name", quoted(host)));
  std::lock_guard lock(g_search_mu);
  search_host_slot() = std::string(host);
  return {};
}

std::string search_home() {
  return "https://" + search_host();
}

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: "a b" becomes
// a%20b and "é" becomes %C3%A9.
std::string encode_query_value(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// After trimming, empty text gives the search home and text with a web scheme is kept. A dot
// without a space counts as a host, so "a.b" gets https, while "what is 3.5" and "localhost" are
// searched for.
base::Result<base::url::Url> normalize_url(std::string_view text) {
  std::string_view t = base::unicode::trim(text);
  std::string candidate;
  if (t.empty())
    candidate = search_home();
  else if (has_web_scheme(t))
    candidate = std::string(t);
  else if (t.find('.') != std::string_view::npos && t.find(' ') == std::string_view::npos)
    candidate = fmt::format("https://{}", t);
  else
    candidate = fmt::format("https://{}/search?q={}", search_host(), encode_query_value(t));
  auto url = base::url::Url::parse(candidate);
  if (!url) return base::fail(fmt::format("Invalid URL: {}", url.error()));
  return url;
}

// An address that does not parse leaves the scheme empty and is refused, as is about:blank.
bool decide_new_window(std::string_view requested_url) {
  auto url = base::url::Url::parse(requested_url);
  std::string scheme = url ? url->scheme() : std::string();
  if (scheme == "https" || scheme == "http") {
    base::log::info(kTarget, fmt::format("browser: opening popup window for {}", url->host()));
    return true;
  }
  base::log::warn(kTarget, fmt::format("browser: refused popup with scheme {}", scheme));
  return false;
}

namespace browser_ua {
const std::string& UA() {
  static const std::string ua =
      fmt::format("{} Version/{} Safari/605.1.15",
                  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", "17.6");
  return ua;
}
}  // namespace browser_ua

// The limit counts bytes, so 128 pass and 129 do not. Letters outside ASCII fail, because their
// UTF-8 bytes match none of the ranges.
base::Result<void> check_tab_id(std::string_view id) {
  bool safe = !id.empty() && id.size() <= kMaxTabId;
  for (unsigned char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      safe = false;
  if (!safe)
    return base::fail(
        fmt::format("invalid tab id {}: a tab id is 1 to {} letters, digits, '.', '_' or '-'", quoted(id), kMaxTabId));
  if (id.starts_with(kAppWindowPrefix))
    return base::fail(
        fmt::format("invalid tab id {}: ids beginning with {} name streaming windows", quoted(id), kAppWindowPrefix));
  return {};
}

base::Result<void> refuse_if_mounted_service(std::string_view tab_id, std::string_view command) {
  if (!tab_id.starts_with(kMountedPrefix)) return {};
  base::log::warn(kTarget, "refused a URL-bearing browser command on a mounted service",
                  {{"tab_id", std::string(tab_id)}, {"command", std::string(command)}});
  constexpr std::string_view gap = "          ";  // ten spaces, part of the text
  return base::fail(fmt::format(
      "{0} refused: {1} is a mounted streaming service, and the URL of a{2}mounted service is owned by the core "
      "(commands/streaming_app). Use{2}streaming_app_mount with a serviceId; browser_tab_set_bounds, browser_tab_hide,"
      "{2}browser_tabs_hide_all, browser_tab_close and browser_tab_toggle_devtools all{2}work on it as they do on a "
      "panel",
      command, tab_id, gap));
}

// NaN is tested by name because v < 1 is false for it; 0.4 and -20 both become 1.
double floor_size(double v) {
  return std::isnan(v) || v < 1 ? 1 : v;
}

void remember_tab(std::string_view tab_id, std::string_view label) {
  registry().remember(tab_id, label);
}

void forget_tab(std::string_view tab_id) {
  registry().forget(tab_id);
}

std::vector<std::string> registered_labels() {
  std::vector<std::string> out;
  for (const auto& t : registry().tabs()) out.push_back(t.label);
  return out;
}

}  // namespace tabs::browser
