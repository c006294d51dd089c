// The media commands over the process-wide hub, with the webviews stood in by a recorder.
#include "streaming/media_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/log.h"
#include "streaming/os_media.h"

namespace {

using base::json::Json;
using streaming::MediaAction;

// Stands in for the webviews by recording what the commands do to them. surfaces() hands out
// callbacks that capture this object's address, so a Views must outlive, and must not move under,
// the Surfaces made from it.
struct Views {
  std::set<std::string> open;
  std::vector<std::pair<std::string, std::string>> evals;
  std::vector<std::pair<std::string, Json>> events;
  int publishes = 0;
  // While this is non-empty each script evaluation fails with this text and nothing is added to
  // evals.
  std::string eval_error;
  streaming::Surfaces surfaces() {
    return {[this](std::string_view l) { return open.count(std::string(l)) > 0; },
            [this](std::string_view l, const std::string& script) -> base::Result<void> {
              if (!eval_error.empty()) return base::fail(eval_error);
              evals.emplace_back(l, script);
              return {};
            },
            [this](std::string_view target, std::string_view event, const Json& payload) {
              // The check sits inside the callback, so an event sent to another target fails
              // whichever test caused it.
              EXPECT_EQ(target, "main");
              events.emplace_back(event, payload);
            },
            [this](const std::optional<streaming::OsInfo>&) { ++publishes; }};
  }
};

class MediaCommands : public testing::Test {
 protected:
  void SetUp() override {
    // The hub is shared by the whole process, so entries, throttle times and the unusable flag
    // would otherwise carry over from one test to the next. Both fields are reset under the hub's
    // own mutex.
    auto& h = streaming::hub();
    std::lock_guard lock(h.mu);
    h.hub = streaming::Hub{};
    h.unusable = false;
  }
  Views views;
};

const std::string kYtTab = "orvane-tab-streaming-app-youtube";
const std::string kYtWindow = "orvane-app-youtube";
const std::string kPage = "https://www.youtube.com/watch?v=x";

// The smallest report that counts as audible playback: it has media, is playing and is not muted.
// Tests vary the title to tell which report was taken.
Json playing(const char* title) {
  return {{"has", true}, {"title", title}, {"playing", true}, {"muted", false}, {"position", 1}};
}

TEST_F(MediaCommands, ProbeCalls) {
  struct Case {
    MediaAction action;
    std::optional<double> value;
    const char* call;  // or the error
    bool ok;
  };
  // Seek values are clamped to 0..604800 and seekBy values to -604800..604800, so 1e9 becomes
  // 604800 and -5 becomes 0 for seek. A missing, NaN or infinite value is an error rather than a
  // clamp. Actions without an argument ignore a value: Toggle with 5 still gives "toggle()".
  const Case cases[] = {
      {MediaAction::Seek, 1e9, "seek(604800)", true},
      {MediaAction::Seek, -5, "seek(0)", true},
      {MediaAction::Seek, 90.25, "seek(90.25)", true},
      {MediaAction::Seek, 12.5, "seek(12.5)", true},
      {MediaAction::Seek, 1e-7, "seek(0.0000001)", true},
      {MediaAction::Seek, std::nullopt, "seek needs a finite value in seconds", false},
      {MediaAction::Seek, std::nan(""), "seek needs a finite value in seconds", false},
      {MediaAction::SeekBy, -1e9, "seekBy(-604800)", true},
      {MediaAction::SeekBy, 30, "seekBy(30)", true},
      {MediaAction::SeekBy, INFINITY, "seekBy needs a finite value in seconds", false},
      {MediaAction::Toggle, 5, "toggle()", true},
      {MediaAction::Prev, std::nullopt, "prev()", true},
  };
  for (const auto& c : cases) {
    auto r = streaming::probe_call(c.action, c.value);
    ASSERT_EQ(r.has_value(), c.ok) << c.call;
    EXPECT_EQ(c.ok ? *r : r.error(), c.call);
  }
  // Numbers go into script text without an exponent, however large or small: the 1e-7 case above
  // has to come out as 0.0000001.
  EXPECT_EQ(streaming::plain_decimal(123456789012345680000.0), "123456789012345680000");
  EXPECT_EQ(streaming::plain_decimal(-0.5), "-0.5");
}

TEST_F(MediaCommands, ActionNames) {
  EXPECT_EQ(*streaming::parse_action("seekBy"), MediaAction::SeekBy);
  auto bad = streaming::parse_action("stop");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown variant `stop`, expected one of `toggle`, `play`, `pause`, `next`, `prev`, `seek`, `seekBy`");
  // A JSON value that is not a string is refused as well, not converted.
  EXPECT_FALSE(streaming::parse_action(3));
}

TEST_F(MediaCommands, ControlTargets) {
  auto s = views.surfaces();
  // Neither hub entry nor webview.
  auto r = streaming::control(s, "youtube", MediaAction::Play, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "YouTube is not open");
  // An id that is not in the service list gets its own error quoting the id, while a known service
  // that is closed is named by its display name.
  EXPECT_EQ(streaming::control(s, "unknown-tv", MediaAction::Play, {}).error(),
            "unknown streaming service: unknown-tv");
  // The app window, then the mounted surface when both exist.
  views.open = {kYtWindow};
  // With just the window open the script goes there. Once the tab label is inserted too, the next
  // call picks the tab, which gives evals[0] and evals[1] their different labels.
  ASSERT_TRUE(streaming::control(s, "youtube", MediaAction::Pause, {}));
  views.open.insert(kYtTab);
  ASSERT_TRUE(streaming::control(s, "youtube", MediaAction::Seek, 1e9));
  ASSERT_EQ(views.evals.size(), 2u);
  EXPECT_EQ(views.evals[0], std::make_pair(kYtWindow, streaming::probe_script("pause()")));
  // The script is written out in full here to pin the wrapper: it looks up the probe first, so a
  // page that has none yet does nothing instead of throwing.
  EXPECT_EQ(views.evals[1],
            std::make_pair(kYtTab, std::string("(function(){var m=window.__orvaneMedia;if(m){m.seek(604800);}})();")));
  // The hub's most recently updated surface of the service wins over the fixed labels.
  ASSERT_TRUE(streaming::handle_report(s, kYtWindow, kPage, playing("Song"), 1000));
  views.evals.clear();
  // The tab is still open and would win by the fixed order, so reaching the window shows that the
  // hub entry was consulted first.
  ASSERT_TRUE(streaming::control(s, "youtube", MediaAction::Toggle, 3));
  EXPECT_EQ(views.evals.at(0).first, kYtWindow);
  views.eval_error = "page closed";
  EXPECT_EQ(streaming::control(s, "youtube", MediaAction::Toggle, {}).error(), "could not reach YouTube: page closed");
}

TEST_F(MediaCommands, ReportRefusals) {
  auto s = views.surfaces();
  struct Case {
    std::string label;
    base::Result<std::string> url;
    Json report;
    const char* error;
  };
  const Case cases[] = {
      {"orvane-tab-1", kPage, playing("x"), "not a streaming surface"},
      {"orvane-app-unknown-tv", kPage, playing("x"), "not a streaming surface"},
      {kYtTab, base::fail(std::string("view gone")), playing("x"), "no page url: view gone"},
      {kYtTab, std::string("http://www.youtube.com/"), playing("x"), "not on the service's own host"},
      {kYtTab, std::string("https://accounts.google.com/"), playing("x"), "not on the service's own host"},
      {kYtTab, std::string("https://www.youtube.com.evil.test/"), playing("x"), "not on the service's own host"},
      {kYtTab, kPage, Json::array({1}), "a media report must be an object"},
      {kYtTab, kPage, Json("has"), "a media report must be an object"},
  };
  for (const auto& c : cases) {
    // A throttled report is answered with success, so a failure at the same time 1000 in each case
    // also shows that no case was swallowed by the throttle.
    auto r = streaming::handle_report(s, c.label, c.url, c.report, 1000);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(views.events.empty());
  EXPECT_EQ(streaming::current(), Json());
}

TEST_F(MediaCommands, ReportsReachTheHubThroughTheThrottle) {
  auto s = views.surfaces();
  views.open = {kYtTab, kYtWindow};
  // The title is cleaned on the way in: the "(3) " counter and the " - YouTube" suffix are cut,
  // leaving "Song". The first audible report also announces a started source before the
  // now-playing event.
  ASSERT_TRUE(streaming::handle_report(s, kYtTab, kPage, playing("(3) Song - YouTube"), 1000));
  ASSERT_EQ(views.events.size(), 2u);
  EXPECT_EQ(views.events[0].first, "media:source-started");
  EXPECT_EQ(views.events[1].first, "streaming:nowplaying");
  EXPECT_EQ(views.events[1].second["title"], "Song");
  EXPECT_EQ(streaming::current()["title"], "Song");
  // 50 ms later: answered with success, dropped.
  ASSERT_TRUE(streaming::handle_report(s, kYtTab, kPage, playing("Other"), 1050));
  EXPECT_EQ(streaming::current()["title"], "Song");
  // A second surface starts: the first one's probe is paused.
  ASSERT_TRUE(streaming::handle_report(s, kYtWindow, kPage, playing("Window"), 1060));
  EXPECT_EQ(views.evals.back(), std::make_pair(kYtTab, streaming::probe_script("pause()")));
  // A report whose `has` is the string "true" forgets the entry.
  ASSERT_TRUE(streaming::handle_report(s, kYtWindow, kPage, Json{{"has", "true"}}, 1200));
  EXPECT_EQ(streaming::current()["serviceId"], "youtube");
  EXPECT_EQ(streaming::current()["surface"], "mounted");
  // Forgetting the surface clears its throttle time too.
  streaming::forget(s, kYtTab, 1210);
  EXPECT_EQ(streaming::current(), Json());
  EXPECT_EQ(views.events.back(), std::make_pair(std::string("streaming:nowplaying"), Json()));
  ASSERT_TRUE(streaming::handle_report(s, kYtTab, kPage, playing("Back"), 1220));
  EXPECT_EQ(streaming::current()["title"], "Back");
}

TEST_F(MediaCommands, LocalState) {
  struct Case {
    Json in;
    bool ok;
  };
  // The state may be an object or a positional array. Unknown keys and a null title are accepted,
  // wrong types are not, and an array may stop early but may not exceed seven elements.
  const Case cases[] = {
      {Json::object(), true},
      {{{"playing", true}, {"title", nullptr}, {"position", 3}}, true},
      {{{"playing", "yes"}}, false},
      {{{"title", 3}}, false},
      {{{"position", "3"}}, false},
      {Json::array({true, "t", "a", nullptr, 1, 2, true}), true},
      {Json::array({true, "t", "a", nullptr, 1, 2, true, 8}), false},
      {Json::array({true}), true},
      {Json("state"), false},
      {{{"other", 1}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(streaming::parse_local_state(c.in).has_value(), c.ok) << c.in.dump();
  auto st = *streaming::parse_local_state(Json::array({true}));
  // The one-element array sets just the playing flag; present defaults to true when it is left
  // out.
  EXPECT_TRUE(st.playing && st.present);

  // Cleaning repairs values instead of refusing them: a blank title becomes empty, artwork that is
  // not https is dropped, position -3 rises to 0 and duration 1e9 falls to 604800.
  auto cleaned = streaming::clean_local(*streaming::parse_local_state(
      {{"title", "  "}, {"artwork", "http://x.example.com/a"}, {"position", -3}, {"duration", 1e9}}));
  EXPECT_EQ(cleaned.title, "");
  EXPECT_FALSE(cleaned.artwork);
  EXPECT_EQ(cleaned.position, 0);
  EXPECT_EQ(cleaned.duration, 604800);
}

TEST_F(MediaCommands, LocalPlayerPausesAudibleSurfacesAndEmitsNothing) {
  auto s = views.surfaces();
  views.open = {kYtTab};
  ASSERT_TRUE(streaming::handle_report(s, kYtTab, kPage, playing("Song"), 1000));
  // The report above emitted events of its own; clearing them leaves the later emptiness check to
  // judge local_state alone.
  views.events.clear();
  streaming::local_state(s, *streaming::parse_local_state({{"playing", true}}));
  EXPECT_EQ(views.evals.back(), std::make_pair(kYtTab, streaming::probe_script("pause()")));
  EXPECT_TRUE(views.events.empty());
  // Absent and "playing": nothing is paused again.
  views.evals.clear();
  streaming::local_state(s, *streaming::parse_local_state({{"playing", true}, {"present", false}}));
  EXPECT_TRUE(views.evals.empty());
}

TEST_F(MediaCommands, AnUnusableHubAnswersNullAndDropsReports) {
  auto s = views.surfaces();
  ASSERT_TRUE(streaming::handle_report(s, kYtTab, kPage, playing("Song"), 1000));
  // An exception thrown inside the callback does not leave with_hub; it yields a false result and
  // marks the hub unusable. From then on current() answers null although the report above was
  // stored.
  EXPECT_FALSE(streaming::with_hub([](streaming::Hub&) -> streaming::Effects { throw std::runtime_error("half"); }));
  EXPECT_EQ(streaming::current(), Json());
  // Reports are still answered with success, so a page sees no error, and control still works
  // because it falls back to the fixed labels.
  EXPECT_TRUE(streaming::handle_report(s, kYtTab, kPage, playing("Later"), 5000));
  views.open = {kYtTab};
  ASSERT_TRUE(streaming::control(s, "youtube", MediaAction::Play, {}));
  EXPECT_EQ(views.evals.back().first, kYtTab);
}

TEST(OsMedia, Switch) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value is trimmed but compared with case, so " off " disables the controls and "OFF" does
  // not. A null value stands for an unset variable, which leaves them on, as does an empty one.
  const Case cases[] = {{" off ", false}, {"0", false}, {"no", false}, {"false", false},
                        {"OFF", true},    {"", true},   {"1", true},   {nullptr, true}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("ORVANE_OS_MEDIA_CONTROLS", c.value, 1);
    else
      unsetenv("ORVANE_OS_MEDIA_CONTROLS");
    EXPECT_EQ(streaming::os_media::enabled(), c.on) << (c.value ? c.value : "unset");
    int lines = 0;
    // The observer holds a reference to this iteration's counter and has to be removed before the
    // counter goes out of scope.
    base::log::set_observer([&](const base::log::Record& r) {
      if (r.message == "OS media controls disabled by ORVANE_OS_MEDIA_CONTROLS") ++lines;
    });
    streaming::os_media::init();
    streaming::os_media::publish(std::nullopt);
    streaming::os_media::publish(streaming::OsInfo{"t", "a", std::nullopt, true, 1, 2});
    base::log::set_observer(nullptr);
    // One init and two publishes log a single line when disabled, so the notice is not repeated
    // per publish.
    EXPECT_EQ(lines, c.on ? 0 : 1);
  }
  unsetenv("ORVANE_OS_MEDIA_CONTROLS");
}

}  // namespace
