// The service table's host policy: verdicts, the way back and the hand-off limit.
#include "streaming/host_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/log.h"

namespace {

using streaming::Verdict;

const config::StreamingApp& app(std::string_view id) {
  // The lookup gives null for an id outside the table, so callers must pass a known id.
  return *config::app_for(id);
}

base::url::Url url(std::string_view text) {
  // The parse result is used unchecked, so the text must be a valid URL.
  return *base::url::Url::parse(text);
}

// One page load and what the policy should make of it; warns says whether exactly one warning is
// expected, since an allowed page may still be logged.
struct VerdictCase {
  const char* service;
  const char* url;
  Verdict verdict;
  bool warns;
};

class Verdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, JudgeThePage) {
  const auto& c = GetParam();
  int warns = 0;
  base::log::set_observer([&](const base::log::Record& r) {
    // Filtering by level and target keeps unrelated log lines out of the count.
    if (r.level == base::log::Level::Warn && r.target == streaming::kAppTarget) ++warns;
  });
  EXPECT_EQ(streaming::verdict_for(app(c.service), url(c.url)), c.verdict) << c.url;
  // The observer holds a reference to the local counter, so it is removed before the test body
  // ends.
  base::log::set_observer(nullptr);
  EXPECT_EQ(warns, c.warns ? 1 : 0) << c.url;
}

// The pairs mark the edges of the policy. Case, a trailing dot and deeper subdomains still match a
// listed host, but "notnetflix.com" does not. An off-list page passes with a warning when its path
// or query looks like sign-in: "/Login" counts but a "login." host does not, and redirect_uri
// counts in the query but not in the fragment. "/rapidpay" and "/summfa" pass too, though neither
// is a sign-in word as a whole segment. Listed sign-in hosts pass without a warning.
INSTANTIATE_TEST_SUITE_P(
    HostPolicy, Verdicts,
    testing::Values(VerdictCase{"netflix", "https://NETFLIX.COM./browse", Verdict::Allow, false},
                    VerdictCase{"netflix", "https://a.b.c.netflix.com/x", Verdict::Allow, false},
                    VerdictCase{"netflix", "https://notnetflix.com/", Verdict::HandOff, false},
                    VerdictCase{"netflix", "http://example.org/", Verdict::HandOff, false},
                    VerdictCase{"netflix", "https://example.org/Login", Verdict::Allow, true},
                    VerdictCase{"netflix", "https://example.org/x?redirect_uri=https://a", Verdict::Allow, true},
                    VerdictCase{"netflix", "https://example.org/x#redirect_uri=https://a", Verdict::HandOff, false},
                    VerdictCase{"netflix", "https://example.org/rapidpay", Verdict::Allow, true},
                    VerdictCase{"netflix", "https://example.org/summfa", Verdict::Allow, true},
                    VerdictCase{"netflix", "https://login.example.org/", Verdict::HandOff, false},
                    VerdictCase{"netflix", "about:blank", Verdict::Allow, false},
                    VerdictCase{"netflix", "data:text/html,hi", Verdict::Allow, false},
                    VerdictCase{"youtube", "https://accounts.google.com/signin", Verdict::Allow, false},
                    VerdictCase{"twitch", "https://www.amazon.com/", Verdict::Allow, false}));

TEST(HostPolicy, TableShape) {
  const auto& apps = config::streaming_apps();
  // The count is exact, so a new service has to be added here and to the id list expected in the
  // next test.
  ASSERT_EQ(apps.size(), 8u);
  for (const auto& a : apps) {
    // Four means the three shared sign-in hosts plus at least one of the service's own. This has
    // to be an ASSERT, because n - 3 would wrap around for a shorter list.
    ASSERT_GE(a.hosts.size(), 4u) << a.id;
    auto n = a.hosts.size();
    EXPECT_EQ(a.hosts[n - 3], "accounts.google.com");
    EXPECT_EQ(a.hosts[n - 2], "appleid.apple.com");
    EXPECT_EQ(a.hosts[n - 1], "facebook.com");
    // Home is where a surface is sent when it has no allowed page yet; if home itself were handed
    // off, going back would trigger the policy again.
    EXPECT_EQ(streaming::verdict_for(a, url(a.home)), Verdict::Allow) << a.home;
  }
  // Lookup is exact: neither case nor surrounding spaces are forgiven.
  EXPECT_EQ(config::app_for("Netflix"), nullptr);
  EXPECT_EQ(config::app_for(" netflix"), nullptr);
}

TEST(HostPolicy, UnknownServiceTextListsTheIdsInOrder) {
  std::vector<base::log::Fields> warns;
  base::log::set_observer([&](const base::log::Record& r) {
    // The warning is picked out by its full text, so rewording it leaves this list empty and fails
    // the size check below.
    if (r.message == "refused a streaming surface for an unknown service id") warns.push_back(r.fields);
  });
  auto text = streaming::unknown_service("unknown-tv", "mount");
  base::log::set_observer(nullptr);
  EXPECT_TRUE(text.starts_with("unknown streaming service: unknown-tv.")) << text;
  EXPECT_NE(text.find("netflix, prime-video, disney-plus, hbo-max, apple-tv-plus, crunchyroll, youtube, twitch"),
            std::string::npos)
      << text;
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], (base::log::Fields{{"service_id", "unknown-tv"}, {"surface", "mount"}}));
}

// Writes down the calls the policy makes, in order, as "stop", "go <url>" and "open <url>". Each
// call succeeds, so only the normal path is exercised. The callbacks capture this, so the
// Navigator must not outlive its Recorder.
struct Recorder {
  std::vector<std::string> events;
  streaming::Navigator nav() {
    return {[this] { events.push_back("stop"); },
            [this](const std::string& u) -> base::Result<void> {
              events.push_back("go " + u);
              return {};
            },
            [this](const std::string& u) -> base::Result<void> {
              events.push_back("open " + u);
              return {};
            }};
  }
};

TEST(HostPolicy, HandOffStopsTheLoadThenGoesBackToTheLastAllowedPage) {
  const auto& yt = app("youtube");
  const std::string label = "orvane-tab-streaming-app-youtube-back";
  // The policy remembers pages and hand-off times by label outside the test, so the label is
  // cleared first to start from a known state.
  streaming::forget_surface(label);
  Recorder r;
  // No allowed page yet: home.
  streaming::apply_host_policy(label, yt, url("https://example.org/a"), r.nav(), 10'000);
  // The off-list load is stopped before anything else, then opened in the browser, and only then
  // is the surface sent back. The calls in this test are 10 seconds apart, so the hand-off limit
  // never hides an "open".
  EXPECT_EQ(r.events, (std::vector<std::string>{"stop", "open https://example.org/a", "go https://www.youtube.com/"}));
  // A sign-in step on an unlisted host is remembered and is the way back.
  r.events.clear();
  EXPECT_EQ(streaming::apply_host_policy(label, yt, url("https://idp.example.net/login"), r.nav(), 20'000),
            Verdict::Allow);
  EXPECT_TRUE(r.events.empty());
  streaming::apply_host_policy(label, yt, url("https://example.org/b"), r.nav(), 30'000);
  EXPECT_EQ(r.events,
            (std::vector<std::string>{"stop", "open https://example.org/b", "go https://idp.example.net/login"}));
  // about:blank becomes the last allowed page too.
  streaming::apply_host_policy(label, yt, url("about:blank"), r.nav(), 40'000);
  EXPECT_EQ(streaming::retreat_target(label, yt), "about:blank");
  streaming::forget_surface(label);
  // Once the surface is forgotten, its remembered page is gone and the way back is home again.
  EXPECT_EQ(streaming::retreat_target(label, yt), "https://www.youtube.com/");
}

TEST(HostPolicy, HandsOffAtMostOnceASecondPerSurface) {
  const auto& tw = app("twitch");
  const std::string a = "orvane-app-twitch-loop", b = "orvane-tab-streaming-app-twitch-loop";
  streaming::forget_surface(a);
  streaming::forget_surface(b);
  // The limit counts from the last hand-off that went through, for each label on its own. After
  // 5000, 5999 is 999 ms on and refused, while 6000 is exactly 1000 ms and opens. The refused
  // tries do not extend the wait, or 6000 would be refused as well. The step for b at 5999 opens
  // because only a has used its turn. After 6000, 6500 is too soon and 7100 is 1100 ms on.
  struct Step {
    const std::string* label;
    uint64_t now;
    bool opens;
  };
  // A redirect loop: every load is judged and sent back, the browser starts once a second.
  const Step steps[] = {{&a, 5'000, true}, {&a, 5'010, false}, {&a, 5'999, false}, {&b, 5'999, true},
                        {&a, 6'000, true}, {&a, 6'500, false}, {&a, 7'100, true}};
  int warns = 0;
  base::log::set_observer([&](const base::log::Record& r) {
    if (r.level == base::log::Level::Warn && r.target == streaming::kAppTarget) ++warns;
  });
  int expected_warns = 0;
  for (const auto& s : steps) {
    // A fresh Recorder for each step makes front and back refer to this load alone.
    Recorder r;
    streaming::apply_host_policy(*s.label, tw, url("https://example.org/loop"), r.nav(), s.now);
    bool opened = std::find(r.events.begin(), r.events.end(), "open https://example.org/loop") != r.events.end();
    EXPECT_EQ(opened, s.opens) << *s.label << " at " << s.now;
    // Only the browser start is limited; the load is still stopped and the surface still sent home
    // on the refused steps.
    EXPECT_EQ(r.events.front(), "stop");
    EXPECT_EQ(r.events.back(), "go https://www.twitch.tv/");
    // Each refused hand-off should leave one warning in its place.
    if (!s.opens) ++expected_warns;
  }
  base::log::set_observer(nullptr);
  EXPECT_EQ(warns, expected_warns);
}

TEST(HostPolicy, OpenerAndNavigationFailuresAreLoggedAndTheRestRuns) {
  const auto& nf = app("netflix");
  const std::string label = "orvane-app-netflix-fail";
  streaming::forget_surface(label);
  std::vector<std::string> errors;
  base::log::set_observer([&](const base::log::Record& r) {
    if (r.level == base::log::Level::Error) errors.push_back(r.message);
  });
  bool went = false;
  // The stop callback is empty here, and calling an empty std::function throws, so this also
  // checks that the policy tests it first. The other two callbacks fail on purpose.
  streaming::Navigator nav{
      nullptr,
      [&](const std::string&) -> base::Result<void> {
        went = true;
        return base::fail(std::string("view gone"));
      },
      [](const std::string&) -> base::Result<void> { return base::fail(std::string("no opener")); }};
  // A time of 1 ms checks that a surface without an earlier hand-off is not mistaken for one that
  // handed off at time zero; that would make this call too early and lose the opener error.
  streaming::apply_host_policy(label, nf, url("https://example.org/"), nav, 1);
  base::log::set_observer(nullptr);
  EXPECT_TRUE(went);
  // The order of the messages shows that the browser is tried first and that its failure does not
  // keep the surface from being sent back.
  EXPECT_EQ(errors, (std::vector<std::string>{"could not hand the off-list page to the system browser: no opener",
                                              "could not send the surface back: view gone"}));
}

}  // namespace
