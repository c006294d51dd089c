/*
 * Translates site data kinds between their JSON names, the enum and WebKit's flag bits, and
 * decides which stored records belong to a page's host. One table, kKinds, drives the name and
 * flag lookups. A clearing request decodes its kinds, normalizes the list and folds it into one
 * mask, while host_of and record_matches settle whose data is meant.
 */
#include "tabs/site_data.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "base/url.h"

namespace tabs::browser_site_data {
namespace {

struct KindRow {
  SiteDataKind kind;
  std::string_view name;
  uint32_t flags;
};

// The engine's WEBKIT_WEBSITE_DATA_* values, in the type's order.
constexpr KindRow kKinds[] = {
    {SiteDataKind::Cookies, "cookies", 256},
    {SiteDataKind::LocalStorage, "localStorage", 16},
    {SiteDataKind::SessionStorage, "sessionStorage", 8},
    {SiteDataKind::IndexedDB, "indexedDB", 64},
    {SiteDataKind::Cache, "cache", 1 | 2 | 4 | 8192},
    {SiteDataKind::ServiceWorkers, "serviceWorkers", 4096},
    {SiteDataKind::All, "all", 16383},
};

// Brings hosts and record names to one form: "[::1]" becomes "::1" and "Example.com." becomes
// "example.com". Leading dots are cut on request only, which record_matches asks for on the record
// side.
std::string normalized(std::string_view s, bool trim_leading_dots) {
  s = base::unicode::trim(s);
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  while (trim_leading_dots && !s.empty() && s.front() == '.') s.remove_prefix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view kind_name(SiteDataKind kind) {
  for (const auto& r : kKinds)
    if (r.kind == kind) return r.name;
  return "all";
}

uint32_t kind_flags(SiteDataKind kind) {
  for (const auto& r : kKinds)
    if (r.kind == kind) return r.flags;
  return 16383;
}

// Cookies with LocalStorage give 256 | 16 = 272. An empty list gives 0, which normalize_kinds
// prevents by never returning one.
uint32_t flags_of(const std::vector<SiteDataKind>& kinds) {
  uint32_t out = 0;
  for (auto k : kinds) out |= kind_flags(k);
  return out;
}

base::Result<SiteDataKind> decode_kind(const base::json::Json& v) {
  if (!v.is_string()) return base::fail(fmt::format("invalid type: {}, expected a string", base::json::describe(v)));
  const auto& s = v.get_ref<const std::string&>();
  for (const auto& r : kKinds)
    if (r.name == s) return r.kind;
  // The names are spelled out here apart from kKinds, so a new kind has to be added in both
  // places.
  return base::fail(fmt::format(
      "unknown variant `{}`, expected one of `cookies`, `localStorage`, `sessionStorage`, `indexedDB`, `cache`, "
      "`serviceWorkers`, `all`",
      s));
}

// No list, an empty list or one containing All becomes just All. Otherwise duplicates go and
// first-seen order stays: cache, cookies, cache gives cache, cookies.
std::vector<SiteDataKind> normalize_kinds(const std::optional<std::vector<SiteDataKind>>& kinds) {
  if (!kinds || kinds->empty() || std::find(kinds->begin(), kinds->end(), SiteDataKind::All) != kinds->end())
    return {SiteDataKind::All};
  std::vector<SiteDataKind> out;
  for (auto k : *kinds)
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  return out;
}

base::Result<std::string> host_of(std::string_view text) {
  auto url = base::url::Url::parse(text);
  if (!url) return base::fail(fmt::format("could not read the tab's URL: {}", url.error()));
  if (url->scheme() != "http" && url->scheme() != "https")
    return base::fail(
        fmt::format("this tab is not on a web page ({}:), so it has no site data to clear", url->scheme()));
  if (url->host().empty()) return base::fail("this tab's page has no host");
  return url->host();
}

bool record_matches(std::string_view host, std::string_view record_name) {
  std::string h = normalized(host, false);
  std::string r = normalized(record_name, true);
  if (h.empty() || r.empty()) return false;
  if (h == r) return true;
  // A record also covers subdomains of its name: host "shop.example.com" (16) against
  // "example.com" (11) finds the dot at index 4. The reverse does not match, and a record without
  // a dot, such as "com", matches by equality alone.
  return r.find('.') != std::string::npos && h.size() > r.size() && h.ends_with(r) && h[h.size() - r.size() - 1] == '.';
}

}  // namespace tabs::browser_site_data
