/*
 * Builds a session report for platforms where the cookie store cannot be asked. Each given domain
 * is normalized, paired with the unsupported-platform evidence and checked against the one domain
 * whose auth cookie is known. That check works on the text alone and reads no browser data.
 */
#include "tabs/session_probe.h"

#include "base/unicode.h"

namespace tabs::web_session {
namespace {

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// True for a strict subdomain: with parent "example.com" (11 characters), "a.example.com" (13) has
// its dot at index 1, while "badexample.com" has a 'd' at index 2. The size test comes first so
// the index cannot wrap below zero.
bool dot_suffix(std::string_view s, std::string_view parent) {
  return s.size() > parent.size() && s.ends_with(parent) && s[s.size() - parent.size() - 1] == '.';
}

}  // namespace

std::string_view evidence_name(SessionEvidence e) {
  switch (e) {
    case SessionEvidence::KnownAuthCookie:
      return "known_auth_cookie";
    case SessionEvidence::NoData:
      return "no_data";
    case SessionEvidence::DataRecordsOnly:
      return "data_records_only";
    case SessionEvidence::UnsupportedPlatform:
      return "unsupported_platform";
    case SessionEvidence::LookupFailed:
      return "lookup_failed";
  }
  return "lookup_failed";
}

std::string normalize_domain(std::string_view text) {
  std::string s(base::unicode::trim(text));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (auto p = s.find("://"); p != std::string::npos) s = s.substr(p + 3);
  if (auto p = s.find('@'); p != std::string::npos) s = s.substr(p + 1);
  if (auto p = s.find_first_of("/?#"); p != std::string::npos) s.resize(p);
  // A port is cut when there is exactly one colon and it is not the first character; "::1" has
  // several and stays whole. "Shop.Example.:8080/Cart" is by now "shop.example.:8080" and ends as
  // "shop.example".
  if (auto p = s.rfind(':'); p != std::string::npos && p > 0 && s.substr(0, p).find(':') == std::string::npos)
    s.resize(p);
  return std::string(trim_dots(s));
}

bool auth_cookie_known(std::string_view domain) {
  std::string_view d = trim_dots(domain);
  std::string_view known = trim_dots(kAuthCookieDomain);
  if (d.empty() || known.empty()) return false;
  // Matches in both directions, parent or subdomain. The comparison is case-sensitive, so callers
  // pass normalized text.
  return d == known || dot_suffix(d, known) || dot_suffix(known, d);
}

SessionProbe unanswered(std::string domain, SessionEvidence evidence) {
  // Worked out before the move below, which would leave domain without its text.
  bool known = auth_cookie_known(domain);
  return SessionProbe{std::move(domain), evidence, known};
}

base::json::Json probe_report(const std::vector<std::string>& domains, uint64_t now_ms) {
  using base::json::Json;
  Json probes = Json::array();
  for (const auto& entry : domains) {
    SessionProbe p = unanswered(normalize_domain(entry), SessionEvidence::UnsupportedPlatform);
    Json j;
    j["domain"] = p.domain;
    // Null means not asked, as opposed to a false that would claim an answer.
    j["has_data"] = nullptr;
    j["signed_in"] = nullptr;
    j["evidence"] = evidence_name(p.evidence);
    j["data_types"] = Json::array();
    j["auth_cookie_known"] = p.auth_cookie_known;
    probes.push_back(std::move(j));
  }
  Json report;
  report["probes"] = std::move(probes);
  report["probed_at_ms"] = now_ms;
  report["store"] = "unavailable";
  report["cookie_names_read"] = false;
  return report;
}

}  // namespace tabs::web_session
