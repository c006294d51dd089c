#pragma once
// Whether the browser holds sign-in data for a list of sites. This platform
// does not read the engine's cookie store, so every answer says so.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tabs::web_session {

// The streaming service whose sign-in cookie the program knows.
inline constexpr std::string_view kAuthCookieDomain = "netflix.com";

enum class SessionEvidence { KnownAuthCookie, NoData, DataRecordsOnly, UnsupportedPlatform, LookupFailed };
std::string_view evidence_name(SessionEvidence e);

struct SessionProbe {
  std::string domain;
  SessionEvidence evidence = SessionEvidence::UnsupportedPlatform;
  bool auth_cookie_known = false;
};

std::string normalize_domain(std::string_view text);
bool auth_cookie_known(std::string_view domain);
SessionProbe unanswered(std::string domain, SessionEvidence evidence);

// The command's answer for these entries at `now_ms`.
base::json::Json probe_report(const std::vector<std::string>& domains, uint64_t now_ms);

}  // namespace tabs::web_session
