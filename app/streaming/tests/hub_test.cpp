// The now-playing hub on a fake monotonic clock.
#include "streaming/hub.h"

#include <gtest/gtest.h>

namespace {

using streaming::Effects;
using streaming::Hub;
using streaming::LocalState;
using streaming::MediaState;
using streaming::SurfaceKind;

// These are bound during static initialisation, so the service table must be usable before main
// runs, and all three ids must be in it.
const config::StreamingApp& yt = *config::app_for("youtube");
const config::StreamingApp& tw = *config::app_for("twitch");
const config::StreamingApp& nf = *config::app_for("netflix");

// The prefix decides the kind of surface: "orvane-tab-streaming-app-" is mounted in a tab and
// "orvane-app-" is a window. Reports in the tests pass a matching SurfaceKind by hand.
const std::string A = "orvane-tab-streaming-app-youtube";
const std::string B = "orvane-app-twitch";
const std::string C = "orvane-tab-streaming-app-netflix";

// The basic report: playing and, by default, not muted, which is what the hub counts as audible.
// The other makers change one flag of it, so a test that swaps them changes nothing else.
MediaState audible(std::string title = "Song", std::optional<double> pos = 10) {
  MediaState s;
  s.title = std::move(title);
  s.playing = true;
  s.position = pos;
  s.duration = 300;
  return s;
}
MediaState muted() {
  auto s = audible();
  s.muted = true;
  return s;
}
MediaState paused(std::optional<double> pos = 10) {
  auto s = audible("Song", pos);
  s.playing = false;
  return s;
}

std::optional<std::string> emitted_title(const Effects& fx) {
  // Two layers of optional are unpacked. An empty outer one means that no event is sent; an empty
  // inner one means an event that says nothing is playing. Both give nullopt here, so tests that
  // care about the difference look at the field directly.
  if (!fx.nowplaying || !*fx.nowplaying) return std::nullopt;
  return (*fx.nowplaying)->state.title;
}

TEST(Hub, FirstAudibleReportStartsTheSurface) {
  Hub h;
  auto fx = h.report(A, yt, SurfaceKind::Mounted, audible(), 1000);
  EXPECT_TRUE(fx.pause.empty());
  // The checks that guard a dereference are ASSERTs, so a missing value ends the test instead of
  // reading an empty optional.
  ASSERT_TRUE(fx.started);
  // The JSON is compared as text, so key order and number form count too: position is 10.0 and not
  // 10.
  EXPECT_EQ(base::json::dump(*fx.started),
            R"({"source":"streaming","serviceId":"youtube","tabId":"streaming-app-youtube"})");
  ASSERT_TRUE(fx.nowplaying && *fx.nowplaying);
  EXPECT_EQ(base::json::dump((*fx.nowplaying)->to_json()),
            R"({"serviceId":"youtube","serviceName":"YouTube","tabId":"streaming-app-youtube","surface":"mounted",)"
            R"("title":"Song","artist":"","artwork":null,"playing":true,"muted":false,"position":10.0,)"
            R"("duration":300.0,"live":false,"hasVideo":false})");
  EXPECT_TRUE(fx.publish);
  EXPECT_EQ(h.current_label(), A);
  EXPECT_EQ(std::get<std::string>(h.os_owner()), A);
}

TEST(Hub, AnotherAudibleStartPausesTheFirst) {
  Hub h;
  h.report(A, yt, SurfaceKind::Mounted, audible(), 1000);
  auto fx = h.report(B, tw, SurfaceKind::Window, audible("Stream"), 2000);
  // Only the surface that was already audible is paused, not the one that has just started.
  EXPECT_EQ(fx.pause, std::vector<std::string>{A});
  ASSERT_TRUE(fx.started);
  EXPECT_EQ(base::json::dump(*fx.started), R"({"source":"streaming","serviceId":"twitch","tabId":null})");
  EXPECT_EQ(emitted_title(fx), "Stream");
  EXPECT_EQ((*fx.nowplaying)->to_json()["surface"], "window");
  // A window does not live in a tab, so its tabId is null, while a mounted surface gets its label
  // without the "orvane-" and "tab-" parts.
  EXPECT_TRUE((*fx.nowplaying)->to_json()["tabId"].is_null());
  EXPECT_EQ(h.current_label(), B);
}

TEST(Hub, MutedPlaybackIsNotAStartUntilUnmuted) {
  Hub h;
  h.report(A, yt, SurfaceKind::Mounted, audible(), 1000);
  // Muted playback makes no sound to compete with, so the first surface keeps playing and stays
  // current.
  auto fx = h.report(B, tw, SurfaceKind::Window, muted(), 2000);
  EXPECT_TRUE(fx.pause.empty());
  EXPECT_FALSE(fx.started);
  EXPECT_EQ(h.current_label(), A);
  // Nothing but the mute flag differs from the report before, so the change to audible is what
  // counts as the start.
  fx = h.report(B, tw, SurfaceKind::Window, audible(), 3000);
  EXPECT_EQ(fx.pause, std::vector<std::string>{A});
  EXPECT_TRUE(fx.started);
  EXPECT_EQ(h.current_label(), B);
  // Muted while nothing is current: it becomes current without a start.
  Hub g;
  fx = g.report(C, nf, SurfaceKind::Mounted, muted(), 1);
  EXPECT_FALSE(fx.started);
  EXPECT_EQ(g.current_label(), C);
}

TEST(Hub, PositionOnlyChangesAreEmittedAtMostOnceASecond) {
  // The second is counted from the last emission, not from the last report. The first report emits
  // at 1000, so 1500 is too early and 2200 emits; from there 3199 is 999 ms on and silent, while
  // 3200 is exactly 1000 ms and emits.
  struct Step {
    uint64_t now;
    double position;
    bool emits;
  };
  // Paused, so the expected position does not move; 500 ms after an emission nothing, 1,200 ms after one an event.
  const Step steps[] = {{1500, 11, false}, {2200, 12, true}, {2700, 13, false}, {3199, 14, false}, {3200, 15, true}};
  Hub h;
  h.report(A, yt, SurfaceKind::Mounted, paused(10), 1000);
  for (const auto& s : steps) {
    auto fx = h.report(A, yt, SurfaceKind::Mounted, paused(s.position), s.now);
    EXPECT_EQ(fx.nowplaying.has_value(), s.emits) << s.now;
  }
  // Any other change goes at once.
  auto fx = h.report(A, yt, SurfaceKind::Mounted, audible("Other", 15), 3300);
  // This comes 100 ms after the emission at 3200, so the limit does not hold back a change of
  // title or play state.
  EXPECT_EQ(emitted_title(fx), "Other");
}

TEST(Hub, PublishFollowsRealChangesOfTheOwner) {
  Hub h;
  h.report(A, yt, SurfaceKind::Mounted, audible("Song", 10), 10'000);
  // The expected position is the last one plus the time passed. From 10 at 10'000 it is 12 at
  // 12'000, so nothing is published. At 13'000 it would be 13, and 16.5 is 3.5 s off, so that
  // publishes and becomes the new base; 17.5 a second later then fits. Losing the position
  // altogether is a change as well.
  struct Step {
    uint64_t now;
    std::optional<double> position;
    bool publishes;
  };
  // Playing: the expected position moves with the clock; a drift above 3 s is a change.
  const Step steps[] = {{12'000, 12, false}, {13'000, 16.5, true}, {14'000, 17.5, false}, {15'000, std::nullopt, true}};
  for (const auto& s : steps) {
    auto fx = h.report(A, yt, SurfaceKind::Mounted, audible("Song", s.position), s.now);
    EXPECT_EQ(fx.publish, s.publishes) << s.now;
  }
}

TEST(Hub, ForgetMovesCurrentToTheBestRankedEntry) {
  Hub h;
  h.report(B, tw, SurfaceKind::Window, audible("Early"), 1000);
  h.report(C, nf, SurfaceKind::Mounted, paused(), 1500);
  h.report(A, yt, SurfaceKind::Mounted, audible("Late"),
           2000);                                         // pauses B in the page, but B's last report was audible
  h.report(C, nf, SurfaceKind::Mounted, paused(), 3000);  // reported later, paused
  ASSERT_EQ(h.current_label(), A);
  auto fx = h.forget(A, 4000);
  // The last report of B was audible and that of C paused, so B wins although C reported later:
  // being audible ranks above being recent.
  EXPECT_EQ(h.current_label(), B);
  EXPECT_EQ(emitted_title(fx), "Early");
  EXPECT_TRUE(fx.publish);
  EXPECT_EQ(std::get<std::string>(h.os_owner()), B);
  // Forgetting a label without an entry changes nothing.
  fx = h.forget("orvane-app-none", 5000);
  EXPECT_FALSE(fx.nowplaying);
  EXPECT_FALSE(fx.publish);
  h.forget(B, 6000);
  fx = h.forget(C, 7000);
  // An event must be sent, and it must carry no entry. That is how the interface learns that
  // nothing is playing any more, unlike the case of the unknown label above, where no event is
  // sent at all.
  ASSERT_TRUE(fx.nowplaying);
  EXPECT_FALSE(*fx.nowplaying);
  EXPECT_FALSE(h.current_label());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(h.os_owner()));
}

TEST(Hub, LocalPlayerStartPausesEveryAudibleSurface) {
  Hub h;
  h.report(A, yt, SurfaceKind::Mounted, audible(), 1000);
  h.report(B, tw, SurfaceKind::Window, muted(), 1100);
  h.report(B, tw, SurfaceKind::Window, audible(), 1300);  // B starts; A's next report is still audible
  h.report(A, yt, SurfaceKind::Mounted, audible(), 1400);
  LocalState l;
  l.playing = true;
  l.title = "Podcast";
  auto fx = h.local(l);
  // The last report of both surfaces is audible, so both are paused. The comparison fixes the
  // order as well: B comes before A although A reported last.
  EXPECT_EQ(fx.pause, (std::vector<std::string>{B, A}));
  // The local player takes over the OS controls only; the streaming event is unchanged, so none is
  // sent.
  EXPECT_FALSE(fx.nowplaying);
  EXPECT_FALSE(fx.started);
  EXPECT_TRUE(fx.publish);
  EXPECT_TRUE(std::holds_alternative<Hub::LocalOwner>(h.os_owner()));
  EXPECT_EQ(h.os_info()->title, "Podcast");
  // Gone: the controls pass to the current surface.
  LocalState gone;
  // playing is left true on purpose: present = false has to win, so a player that is gone neither
  // pauses a surface nor keeps the controls.
  gone.playing = true;
  gone.present = false;
  fx = h.local(gone);
  EXPECT_TRUE(fx.pause.empty());
  EXPECT_FALSE(h.local_state());
  EXPECT_EQ(std::get<std::string>(h.os_owner()), *h.current_label());
}

TEST(Hub, AbsentLocalPlayerStoresNothing) {
  Hub h;
  h.report(A, yt, SurfaceKind::Mounted, audible(), 1000);
  // The same absent state, but with no earlier local player to remove, so it must not create one
  // either.
  LocalState s;
  s.playing = true;
  s.present = false;
  auto fx = h.local(s);
  EXPECT_TRUE(fx.pause.empty());
  EXPECT_FALSE(h.local_state());
}

TEST(Hub, LabelForServicePrefersCurrentThenNewest) {
  Hub h;
  const std::string yt_window = "orvane-app-youtube";
  h.report(A, yt, SurfaceKind::Mounted, paused(), 1000);
  h.report(yt_window, yt, SurfaceKind::Window, paused(), 2000);
  h.report(B, tw, SurfaceKind::Window, audible(), 3000);  // twitch is current
  // Neither YouTube surface is current, so the newer report at 2000 beats the one at 1000.
  EXPECT_EQ(h.label_for_service("youtube"), yt_window);
  EXPECT_EQ(h.label_for_service("twitch"), B);
  // A service without a reported surface gives no label, even though it is in the service table.
  EXPECT_FALSE(h.label_for_service("netflix"));
}

TEST(Hub, OsInfoUsesTheServiceNameForAnEmptyArtist) {
  Hub h;
  EXPECT_FALSE(h.os_info());
  h.report(A, yt, SurfaceKind::Mounted, audible(), 1000);
  // The report has no artist, so the service name fills the second field and the OS display is not
  // left blank.
  EXPECT_EQ(h.os_info(), (streaming::OsInfo{"Song", "YouTube", std::nullopt, true, 10, 300}));
}

TEST(Hub, ReportThrottleRunsOnTheMonotonicClock) {
  Hub h;
  EXPECT_TRUE(h.admit_report(A, 5000));
  // Reports are admitted 100 ms apart for each label. 5050 is too soon for A but is the first for
  // B, and 5100 is exactly 100 ms after 5000. The refused report at 5050 does not restart the
  // wait.
  EXPECT_FALSE(h.admit_report(A, 5050));
  EXPECT_TRUE(h.admit_report(B, 5050));
  EXPECT_TRUE(h.admit_report(A, 5100));
  // Dropping the stored time makes the next report count as a first one, so 5101 passes only 1 ms
  // after the last.
  h.drop_report_time(A);
  EXPECT_TRUE(h.admit_report(A, 5101));
}

// A label and the surface it should name; an empty kind means that the label must be rejected, and
// service is then not compared.
struct Label {
  const char* label;
  const char* service;
  std::optional<SurfaceKind> kind;
};

class Labels : public testing::TestWithParam<Label> {};

TEST_P(Labels, SurfaceForLabel) {
  auto s = streaming::surface_for_label(GetParam().label);
  EXPECT_EQ(s.has_value(), GetParam().kind.has_value()) << GetParam().label;
  // Both sides are tested because the EXPECT above does not stop the test, and a mismatch would
  // otherwise dereference an empty optional.
  if (s && GetParam().kind) {
    EXPECT_EQ(s->app->id, GetParam().service);
    EXPECT_EQ(s->kind, *GetParam().kind);
  }
}

// A prefix alone is not enough: the rest must be an exact id from the table. An unknown id, an
// empty one and "YouTube" with capitals are all rejected, as are ordinary tabs and "main".
INSTANTIATE_TEST_SUITE_P(Hub, Labels,
                         testing::Values(Label{"orvane-tab-streaming-app-youtube", "youtube", SurfaceKind::Mounted},
                                         Label{"orvane-app-hbo-max", "hbo-max", SurfaceKind::Window},
                                         Label{"orvane-app-unknown-tv", "", std::nullopt},
                                         Label{"orvane-tab-streaming-app-", "", std::nullopt},
                                         Label{"orvane-tab-1", "", std::nullopt}, Label{"main", "", std::nullopt},
                                         Label{"orvane-app-YouTube", "", std::nullopt}));

}  // namespace
