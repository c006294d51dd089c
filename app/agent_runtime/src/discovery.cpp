/*
 * Works out where services are to be looked for, when a new try is due and whether an answer is a
 * usable manifest. Base addresses come from the environment first and from build-time values
 * second, and are joined with the built-in names to form targets. A caller fetches the probe
 * address itself and hands status and body back for judgement. For a service outside the built-in
 * list, the domain gives a slug, which is replaced by the id the manifest declares if that id
 * passes the checks.
 */
#include "agent_runtime/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "base/unicode.h"
#include "vexa_client/page_fetch.h"

#ifndef ORVANE_VEXA_REFERENCE_BASE
// Can be set at build time; a usable VEXA_BASE_URL at run time still takes precedence.
#define ORVANE_VEXA_REFERENCE_BASE "https://services.orvane.app"
#endif
#ifndef ORVANE_VEXA_LANDING_ORIGIN
#define ORVANE_VEXA_LANDING_ORIGIN ""
#endif

namespace agent_runtime {

namespace {
constexpr const char* kDiscoveryTarget = "orvane_desktop::agent_runtime::discovery";
constexpr std::array<std::chrono::seconds, 5> kBackOff = {std::chrono::seconds(0), std::chrono::seconds(0),
                                                          std::chrono::seconds(5), std::chrono::seconds(15),
                                                          std::chrono::seconds(60)};
// The length is part of the return type of reference_names, so adding or removing a name means
// changing that type as well.
constexpr std::array<std::string_view, 14> kReferenceNames = {"daily",  "weather", "sports", "markets", "recipes",
                                                              "movies", "music",   "travel", "books",   "events",
                                                              "jobs",   "health",  "cars",   "homes"};

// An unset variable, a blank one and one made only of slashes all lead to the fallback. Trailing
// slashes are removed from either source because callers add their own slash before a name.
std::string trimmed_env(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  std::string_view value = raw ? base::unicode::trim(raw) : std::string_view();
  while (value.ends_with('/')) value.remove_suffix(1);
  if (value.empty()) {
    value = base::unicode::trim(fallback);
    while (value.ends_with('/')) value.remove_suffix(1);
  }
  return std::string(value);
}
}  // namespace

bool DiscoveryState::may_retry(Clock::time_point now) const {
  if (!last_attempt) return true;
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt);
  // The index is capped at the last entry, so 7 attempts read position 4 instead of running past
  // the array.
  return waited >= kBackOff[std::min<uint64_t>(attempts, kBackOff.size() - 1)];
}

const std::array<std::string_view, 14>& reference_names() {
  return kReferenceNames;
}

bool is_reference_name(std::string_view id) {
  return std::find(kReferenceNames.begin(), kReferenceNames.end(), id) != kReferenceNames.end();
}

std::string reference_base() {
  return trimmed_env("VEXA_BASE_URL", ORVANE_VEXA_REFERENCE_BASE);
}

std::string service_base_url(std::string_view name) {
  return fmt::format("{}/{}", reference_base(), name);
}

std::vector<Target> reference_targets() {
  std::vector<Target> out;
  // Read once before the loop, so all targets share the same base.
  auto base = reference_base();
  for (auto name : kReferenceNames) out.push_back({std::string(name), fmt::format("{}/{}", base, name)});
  return out;
}

std::vector<std::string> bootstrap_targets() {
  auto origin = trimmed_env("ORVANE_LANDING_URL", ORVANE_VEXA_LANDING_ORIGIN);
  // An empty list means there is no origin to start from, which callers must expect.
  if (origin.empty()) return {};
  return {origin};
}

// Removes the scheme and trailing slashes, then makes the rest usable as an id: "A.b:80/x/"
// becomes "a-b-80-x". The slashes at the end have to go first, or they would turn into trailing
// hyphens.
std::string domain_slug(std::string_view domain) {
  auto text = base::unicode::trim(domain);
  while (text.starts_with("https://")) text.remove_prefix(8);
  while (text.starts_with("http://")) text.remove_prefix(7);
  while (text.ends_with('/')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out)
    if (c == ':' || c == '.' || c == '/') c = '-';
  return lower(out);
}

// Prefers the id the manifest declares, in lower case, over the slug derived by the caller. It
// must have 1 to 64 bytes, start with an ASCII letter or digit and otherwise hold only those,
// hyphens and underscores. Built-in names are refused so that an external service cannot register
// under one of them. The slug is returned as given, without these checks.
std::string resolve_external_service_id(const Json& manifest, const std::string& slug) {
  std::string declared;
  if (manifest.is_object())
    if (auto it = manifest.find("service_id"); it != manifest.end() && it->is_string())
      declared = lower(base::unicode::trim(it->get_ref<const std::string&>()));
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  bool usable =
      !declared.empty() && declared.size() <= 64 && alnum(declared[0]) &&
      std::all_of(declared.begin(), declared.end(), [&](char c) { return alnum(c) || c == '-' || c == '_'; }) &&
      !is_reference_name(declared);
  if (usable) return declared;
  // Logs only when a declared id was turned down; a manifest without one is an ordinary case.
  if (!declared.empty())
    base::log::debug(
        kDiscoveryTarget,
        fmt::format("[discovery] ignoring declared service_id '{}' — registering as '{}'", declared, slug));
  return slug;
}

std::string probe_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}/.well-known/vexa.json", base_url);
}

// Gives a manifest only for a 2xx status, a body that parses and an object with a category or
// endpoints member. One of the two is enough, and their types are not examined here.
std::optional<Json> manifest_in_answer(std::string_view base_url, long status, std::string_view body) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  if (status < 200 || status > 299) {
    base::log::debug(kDiscoveryTarget, fmt::format("[discovery] {} → {}", probe_url(base_url),
                                                   vexa_client::page_fetch::status_text(status)));
    return std::nullopt;
  }
  // A body that is not JSON ends the probe without a log line, unlike the other refusals.
  auto json = base::json::parse(body);
  if (!json) return std::nullopt;
  if (json->is_object() && (json->contains("category") || json->contains("endpoints"))) {
    base::log::debug(kDiscoveryTarget, fmt::format("[discovery] ✓ {} — valid VEXA manifest", base_url));
    return std::move(*json);
  }
  base::log::debug(kDiscoveryTarget,
                   fmt::format("[discovery] {} → invalid manifest (no category/endpoints)", base_url));
  return std::nullopt;
}

}  // namespace agent_runtime
