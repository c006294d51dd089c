// The session probe: domain normalisation and the unanswered report.
#include "tabs/session_probe.h"

#include <gtest/gtest.h>

namespace {

namespace ws = tabs::web_session;
using base::json::Json;

TEST(SessionProbe, NormalizeDomain) {
  struct Case {
    const char* in;
    const char* out;
  };
  // User info is cut before the path, so abc.def/u@v gives v and not abc.def. A port goes only
  // when a host stands before it, which leaves :80 whole. Lowercasing touches ASCII letters alone,
  // so À stays, while trimming also covers the wide space U+3000.
  for (const Case& c : {
           Case{" HTTPS://Abc.Def:8443/x?y#z ", "abc.def"},
           Case{"@abc.def", "abc.def"},
           Case{"abc.def/u@v", "v"},
           Case{".abc.def.", "abc.def"},
           Case{"[::1]:8080", "[::1]:8080"},
           Case{":80", ":80"},
           Case{"", ""},
           Case{"\u3000", ""},
           Case{"user:pw@Host.example:1/p", "host.example"},
           Case{"ÀB.example", "Àb.example"},
           Case{"a.b?c", "a.b"},
       })
    EXPECT_EQ(ws::normalize_domain(c.in), c.out) << c.in;
}

TEST(SessionProbe, KnownAuthCookieDomain) {
  // The match runs both ways along label borders: a.b.netflix.com lies below netflix.com, and com
  // lies above it. In the refused list notnetflix.com shares the ending but not a whole label.
  for (const char* yes : {"netflix.com", "www.netflix.com", ".netflix.com.", "a.b.netflix.com", "com"})
    EXPECT_TRUE(ws::auth_cookie_known(yes)) << yes;
  for (const char* no : {"", "...", "notnetflix.com", "netflix.co", "etflix.com", "netflix.com.evil"})
    EXPECT_FALSE(ws::auth_cookie_known(no)) << no;
}

TEST(SessionProbe, EveryProbeIsUnanswered) {
  EXPECT_EQ(
      ws::probe_report({}, 42),
      (Json{{"probes", Json::array()}, {"probed_at_ms", 42}, {"store", "unavailable"}, {"cookie_names_read", false}}));
  // Blank and repeated domains keep their place, so entry i of the report answers entry i of the
  // request. Null means not known, which is different from false.
  auto report = ws::probe_report({"WWW.Netflix.com", " ", "example.org", "example.org"}, 7);
  ASSERT_EQ(report["probes"].size(), 4u);
  const char* domains[] = {"www.netflix.com", "", "example.org", "example.org"};
  bool known[] = {true, false, false, false};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(report["probes"][i], (Json{{"domain", domains[i]},
                                         {"has_data", nullptr},
                                         {"signed_in", nullptr},
                                         {"evidence", "unsupported_platform"},
                                         {"data_types", Json::array()},
                                         {"auth_cookie_known", known[i]}}));
  }
  EXPECT_EQ(ws::evidence_name(ws::SessionEvidence::KnownAuthCookie), "known_auth_cookie");
  EXPECT_EQ(ws::evidence_name(ws::SessionEvidence::DataRecordsOnly), "data_records_only");
}

}  // namespace
