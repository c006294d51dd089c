// Playback ownership on a fake monotonic clock: answers, events (each to one
// surface) and the hand-off slot.
#include "media/playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using media::Json;
using media::PipState;
using media::PlaybackOwner;
using media::Surface;

// The effects and the clock capture `this`, so a Rig has to stay at the address where it was
// built. The state reads `now` through the clock lambda, so a test moves time by assigning to it.
struct Rig {
  // Starts high enough that a test can take 500'000 off without the unsigned value wrapping.
  uint64_t now = 1'000'000;
  std::vector<std::string> sent;  // "label event payload"
  int pip_closes = 0;
  std::unique_ptr<PipState> state;
  Rig() {
    media::Effects fx;
    fx.emit = [this](Surface s, std::string_view e, const Json& p, std::function<void(const std::string&)>) {
      sent.push_back(std::string(media::label(s)) + " " + std::string(e) + " " + base::json::dump(p));
    };
    fx.close_pip = [this] { ++pip_closes; };
    state = std::make_unique<PipState>(fx, [this] { return now; });
  }
  // Folds both outcomes into one string, the answer's JSON or the error text, so that a test
  // compares either with a literal.
  std::string claim(Surface s, bool peer = true) {
    auto c = state->claim(s, peer);
    return c ? base::json::dump(c->to_json()) : c.error();
  }
  // Empties the log as it returns it, so each check sees just the events sent since the previous
  // call.
  std::vector<std::string> take() { return std::exchange(sent, {}); }
  // value() needs a good result, so the poisoned-lock test asks the state directly instead.
  PlaybackOwner owner() { return state->owner().value(); }
};

using V = std::vector<std::string>;
constexpr auto Main = Surface::Main;
constexpr auto Pip = Surface::Pip;

// An uncontested claim is granted at once. A contested one changes no owner: it asks the holder to
// yield and waits until the holder answers with the generation it was given.
TEST(PlaybackClaim, FirstClaimAndAYieldedHandOver) {
  Rig r;
  EXPECT_EQ(r.claim(Main), R"({"status":"granted"})");
  EXPECT_EQ(r.take(), (V{R"(main playback:granted {"owner":"main"})"}));
  EXPECT_EQ(r.claim(Pip), R"({"status":"awaiting_yield","from":"main","generation":0})");
  EXPECT_EQ(r.take(), (V{R"(main playback:yield {"to":"pip","generation":0})"}));
  // Stale yields: wrong generation, the claimant instead of the holder.
  ASSERT_TRUE(r.state->yielded(Main, 1));
  // A stale yield is still a successful call; it just sends nothing and leaves main as the owner.
  ASSERT_TRUE(r.state->yielded(Pip, 0));
  EXPECT_TRUE(r.take().empty());
  EXPECT_EQ(r.owner(), PlaybackOwner::Main);
  ASSERT_TRUE(r.state->yielded(Main, 0));
  EXPECT_EQ(r.take(), (V{R"(pip playback:granted {"owner":"pip"})"}));
  EXPECT_EQ(r.owner(), PlaybackOwner::Pip);
  // The same yield again is stale.
  ASSERT_TRUE(r.state->yielded(Main, 0));
  EXPECT_TRUE(r.take().empty());
}

// Pip first claims at 1'000'000 and repeats at 1'000'400. At 1'001'499 it still waits and at
// 1'001'500 it is granted. Had the repeat restarted the wait, just 1100 ms would have passed by
// then and the third case would fail.
TEST(PlaybackClaim, TheDeadlineCountsFromTheFirstClaim) {
  struct Case {
    // Counted from the first claim, not from the repeat.
    uint64_t after_ms;
    const char* answer;
    V events;
  };
  for (const Case& c : {
           Case{500,
                R"({"status":"awaiting_yield","from":"main","generation":0})",
                {R"(main playback:yield {"to":"pip","generation":0})"}},
           Case{1499,
                R"({"status":"awaiting_yield","from":"main","generation":0})",
                {R"(main playback:yield {"to":"pip","generation":0})"}},
           Case{1500, R"({"status":"granted"})", {R"(pip playback:granted {"owner":"pip"})"}},
           Case{9000, R"({"status":"granted"})", {R"(pip playback:granted {"owner":"pip"})"}},
       }) {
    Rig r;
    r.claim(Main);
    r.claim(Pip);
    r.take();
    r.now += 400;
    if (c.after_ms > 400) r.claim(Pip);  // a repeat in between does not refresh the deadline
    r.take();
    // Set outright rather than added to, so the 400 ms already passed are not counted twice.
    r.now = 1'000'000 + c.after_ms;
    // A repeat inside the wait sends the holder another yield request under the same generation,
    // 0, so an answer to either request fits.
    EXPECT_EQ(r.claim(Pip), c.answer) << c.after_ms;
    EXPECT_EQ(r.take(), c.events) << c.after_ms;
    // The displaced owner is main, so there is no pip window to close.
    EXPECT_EQ(r.pip_closes, 0);
  }
}

TEST(PlaybackClaim, ATakeOverFromPipClosesItsWindow) {
  Rig r;
  r.claim(Pip);
  EXPECT_EQ(r.claim(Main), R"({"status":"awaiting_yield","from":"pip","generation":0})");
  // Pip never answers the yield request, so main's next claim takes over by the deadline.
  r.now += 1500;
  r.take();
  EXPECT_EQ(r.claim(Main), R"({"status":"granted"})");
  EXPECT_EQ(r.pip_closes, 1);
  EXPECT_EQ(r.take(), (V{R"(main playback:granted {"owner":"main"})"}));
  // Its destruction then tells main, and grants nothing more.
  r.state->on_surface_gone(Pip);
  // Main was already granted playback by the take-over, so the log must hold no second grant.
  EXPECT_EQ(r.take(), (V{"main pip:closed null"}));
}

TEST(PlaybackClaim, AClockThatWouldGoBackCannotHoldAClaim) {
  // The state keeps monotonic time: a clock that reads earlier counts as no time passed.
  Rig r;
  r.claim(Main);
  r.claim(Pip);
  // The clock now reads 500'000 against a claim made at 1'000'000. A plain unsigned difference
  // would wrap to a huge wait and grant pip at once.
  r.now -= 500'000;
  EXPECT_EQ(r.claim(Pip), R"({"status":"awaiting_yield","from":"main","generation":0})");
  // Brings the clock to 1'001'500, which is 1500 past the first claim, so the backward step has
  // not lengthened the wait either.
  r.now += 500'000 + 1500;
  EXPECT_EQ(r.claim(Pip), R"({"status":"granted"})");
}

// Each row prepares a state, drops the events this caused, then makes one claim and checks its
// answer, its events and the resulting owner.
TEST(PlaybackClaim, RulesTable) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> before;
    Surface claimant;
    // False means there is nobody left to answer a yield request, so the claim is granted without
    // any wait.
    bool peer_alive;
    const char* answer;
    V events;
    PlaybackOwner owner;
  };
  for (const Case& c : {
           Case{"peer window gone",
                [](Rig& r) { r.claim(Main); },
                Pip,
                false,
                R"({"status":"granted"})",
                {R"(pip playback:granted {"owner":"pip"})"},
                PlaybackOwner::Pip},
           Case{"owner claims again while the other waits",
                [](Rig& r) { r.claim(Main), r.claim(Pip); },
                Main,
                true,
                R"({"status":"granted"})",
                {R"(main playback:granted {"owner":"main"})"},
                PlaybackOwner::Main},
           Case{"released owner: the waiting claim is granted",
                [](Rig& r) { r.claim(Main), r.claim(Pip), (void)r.state->release(Main); },
                Pip,
                true,
                R"({"status":"granted"})",
                {R"(pip playback:granted {"owner":"pip"})"},
                PlaybackOwner::Pip},
           Case{"a new pending claim after a transfer takes the next generation",
                [](Rig& r) { r.claim(Main), r.claim(Pip), (void)r.state->yielded(Main, 0); },
                Main,
                true,
                R"({"status":"awaiting_yield","from":"pip","generation":1})",
                {R"(pip playback:yield {"to":"main","generation":1})"},
                PlaybackOwner::Pip},
       }) {
    Rig r;
    c.before(r);
    r.take();
    EXPECT_EQ(r.claim(c.claimant, c.peer_alive), c.answer) << c.name;
    EXPECT_EQ(r.take(), c.events) << c.name;
    EXPECT_EQ(r.owner(), c.owner) << c.name;
  }
}

// Releasing clears the owner but keeps the other surface's pending claim, so the yield that was
// already under way still completes the transfer under generation 0.
TEST(PlaybackClaim, ReleasedThenLateYieldStillTransfers) {
  Rig r;
  r.claim(Main);
  r.claim(Pip);
  ASSERT_TRUE(r.state->release(Main));
  EXPECT_EQ(r.owner(), PlaybackOwner::None);
  r.take();
  ASSERT_TRUE(r.state->yielded(Main, 0));
  EXPECT_EQ(r.take(), (V{R"(pip playback:granted {"owner":"pip"})"}));
  // A release by the claimant drops its pending claim.
  r.claim(Main);
  ASSERT_TRUE(r.state->release(Main));
  r.take();
  // Main's claim against pip was the second to wait, hence generation 1. Its release removed that
  // claim, so even the right holder and generation find nothing to grant.
  ASSERT_TRUE(r.state->yielded(Pip, 1));
  EXPECT_TRUE(r.take().empty());
}

// The two surfaces are not treated alike. Losing an owning pip gives playback to main although
// main never claimed it, while losing main gives it to pip just when pip was waiting; otherwise
// nobody owns it. Where main gets both events, the grant comes before the closing notice.
TEST(SurfaceGone, SettlesForTheSurfaceThatRemains) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> before;
    Surface gone;
    V events;
    PlaybackOwner owner;
  };
  for (const Case& c : {
           Case{"pip owns",
                [](Rig& r) { r.claim(Pip); },
                Pip,
                {R"(main playback:granted {"owner":"main"})", "main pip:closed null"},
                PlaybackOwner::Main},
           Case{"main holds, pip waits",
                [](Rig& r) { r.claim(Main), r.claim(Pip); },
                Pip,
                {"main pip:closed null"},
                PlaybackOwner::Main},
           Case{"pip waits for main",
                [](Rig& r) { r.claim(Main), r.claim(Pip); },
                Main,
                {R"(pip playback:granted {"owner":"pip"})"},
                PlaybackOwner::Pip},
           Case{"main owns", [](Rig& r) { r.claim(Main); }, Main, {}, PlaybackOwner::None},
           Case{"nobody owns", [](Rig&) {}, Pip, {"main pip:closed null"}, PlaybackOwner::None},
       }) {
    Rig r;
    c.before(r);
    r.take();
    r.state->on_surface_gone(c.gone);
    EXPECT_EQ(r.take(), c.events) << c.name;
    EXPECT_EQ(r.owner(), c.owner) << c.name;
  }
}

// Taking from the slot also empties it, and an empty slot reads as JSON null rather than as an
// error.
TEST(PipState, HandOffSlotAndPoisonedLocks) {
  Rig r;
  EXPECT_EQ(r.state->handoff_take().value(), Json(nullptr));
  ASSERT_TRUE(r.state->handoff_put(Json{{"a", 1}}));
  EXPECT_EQ(base::json::dump(r.state->handoff_take().value()), R"({"a":1})");
  EXPECT_EQ(r.state->handoff_take().value(), Json(nullptr));
  r.state->poison_handoff();
  EXPECT_EQ(r.state->handoff_put(Json(1)).error(), "pip state poisoned");
  EXPECT_EQ(r.state->handoff_take().error(), "pip state poisoned");
  // The slot and the claims are poisoned separately. Main is made owner first, so the errors below
  // replace answers that a healthy state would give.
  r.claim(Main);
  r.take();
  r.state->poison_claims();
  EXPECT_EQ(r.claim(Pip), "pip state poisoned");
  EXPECT_EQ(r.state->yielded(Main, 0).error(), "pip state poisoned");
  EXPECT_EQ(r.state->release(Main).error(), "pip state poisoned");
  EXPECT_EQ(r.state->owner().error(), "pip state poisoned");
  r.state->on_surface_gone(Pip);  // no change, not even "pip:closed"
  EXPECT_TRUE(r.take().empty());
}

// Names match by exact case, and a value of the wrong type gets a different message from an
// unknown name.
TEST(Surface, DecodingGivesTheRoutersReasons) {
  struct Case {
    Json v;
    const char* error;
  };
  for (const Case& c :
       {Case{"main", ""}, Case{"pip", ""}, Case{"Main", "unknown variant `Main`, expected `main` or `pip`"},
        Case{1, "invalid type: integer `1`, expected `main` or `pip`"}}) {
    auto s = media::decode_surface(c.v);
    EXPECT_EQ(s ? "" : s.error(), c.error) << base::json::dump(c.v);
  }
}

// Both limits are excluded: 0.1 and 10 are refused while 0.1000001 and 9.999 pass. The text form
// drops a needless fraction, so 12.0 becomes "12".
TEST(Aspect, UsableRatiosAndTheirShortestForm) {
  struct Case {
    double r;
    bool usable;
    const char* text;
  };
  for (const Case& c :
       {Case{0.1, false, "0.1"}, Case{10, false, "10"}, Case{12.0, false, "12"}, Case{std::nan(""), false, "NaN"},
        Case{INFINITY, false, "inf"}, Case{0.1000001, true, "0.1000001"}, Case{9.999, true, "9.999"}}) {
    EXPECT_EQ(media::usable_ratio(c.r), c.usable) << c.text;
    EXPECT_EQ(media::shortest(c.r), c.text);
  }
  Rig r;
  // This is the ratio before anything has been set.
  EXPECT_DOUBLE_EQ(r.state->aspect(), 16.0 / 9.0);
  r.state->set_aspect(4.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.state->usable_aspect(), 4.0 / 3.0);
}

// Runs on the real clock: ten requests 50 ms apart, each replacing the one before, so the single
// correction is timed from the last.
TEST(PipState, ABurstOfResizesGivesOneCorrection) {
  Rig r;
  // The test thread only sleeps, so the correction runs on another thread and its results have to
  // cross over in atomics.
  std::atomic<int> corrections{0};
  std::atomic<int64_t> at{0};
  auto now = [] { return std::chrono::steady_clock::now(); };
  auto t0 = now();
  for (int i = 0; i < 10; ++i) {
    r.state->schedule_correction([&] {
      ++corrections;
      at = std::chrono::duration_cast<std::chrono::milliseconds>(now() - t0).count();
    });
    // No sleep follows the tenth request, so `last` is read right after it.
    if (i < 9) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto last = std::chrono::duration_cast<std::chrono::milliseconds>(now() - t0).count();
  // The callback refers to locals of this test, so it has to finish before they go out of scope.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(corrections.load(), 1);
  EXPECT_GE(at.load(), last + media::kCorrectionDebounceMs);
}

}  // namespace
