#pragma once
// Where discovery looks for services, the ids it gives them, what counts as
// a manifest, and the back-off between rounds that reach nothing.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_runtime/entry.h"

namespace agent_runtime {

using Clock = std::chrono::steady_clock;

struct DiscoveryState {
  std::optional<Clock::time_point> last_attempt;
  uint64_t attempts = 0;
  bool discovered = false;
  bool registry_loaded = false;

  // Waits 0, 0, 5, 15, 60 s after `attempts` failed rounds (whole seconds).
  bool may_retry(Clock::time_point now) const;
};

// The 14 reference service names, in table order.
const std::array<std::string_view, 14>& reference_names();
bool is_reference_name(std::string_view id);

struct Target {
  std::string name;
  std::string base_url;
};

// VEXA_BASE_URL trimmed, without trailing '/'; the built-in base when unset or empty.
std::string reference_base();
// "{reference base}/{name}".
std::string service_base_url(std::string_view name);
std::vector<Target> reference_targets();
// ORVANE_LANDING_URL trimmed without trailing '/', else the built-in origin;
// none when both are empty.
std::vector<std::string> bootstrap_targets();

// "https://News.Test:8443/" -> "news-test-8443".
std::string domain_slug(std::string_view domain);
// The manifest's "service_id" when usable (1 to 64 bytes of [a-z0-9_-],
// starting with a letter or digit, not a reference name), else `slug`.
std::string resolve_external_service_id(const Json& manifest, const std::string& slug);

// "{base without trailing '/'}/.well-known/vexa.json".
std::string probe_url(std::string_view base_url);
// The manifest in a 2xx answer body: a JSON value with a "category" or an
// "endpoints" key. Logs as a probe does.
std::optional<Json> manifest_in_answer(std::string_view base_url, long status, std::string_view body);

}  // namespace agent_runtime
