#pragma once
// Clearing chosen kinds of stored web data for the site a tab shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tabs::browser_site_data {

enum class SiteDataKind { Cookies, LocalStorage, SessionStorage, IndexedDB, Cache, ServiceWorkers, All };

std::string_view kind_name(SiteDataKind kind);
// The engine's website data type flags of a kind.
uint32_t kind_flags(SiteDataKind kind);
uint32_t flags_of(const std::vector<SiteDataKind>& kinds);
base::Result<SiteDataKind> decode_kind(const base::json::Json& value);

// Missing, empty or holding "all": [all]; otherwise distinct, in first-seen order.
std::vector<SiteDataKind> normalize_kinds(const std::optional<std::vector<SiteDataKind>>& kinds);
// The host of an http(s) page URL.
base::Result<std::string> host_of(std::string_view url);
// The record names the host itself or one of its parent domains.
bool record_matches(std::string_view host, std::string_view record_name);

}  // namespace tabs::browser_site_data
