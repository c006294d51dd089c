// The replay control: its gates driven on a private io_context, the
// registry of live controls and the replay-to-report pairs.
#include "devtools/savedexec/control.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <regex>
#include <set>
#include <thread>

namespace devtools::savedexec {
namespace {

using namespace std::chrono_literals;

// A script's side of a run: it passes `steps` step gates in turn, each followed by one action gate.
struct Runner {
  // Nothing runs on this loop by itself: the coroutine moves only while run_until is driving it,
  // so between those calls a test can change the control with no race.
  asio::io_context io;
  std::shared_ptr<RunControl> control;
  int passed_steps = 0;
  // Counts the calls of both gates' callbacks together, so a hold at a step and a hold at an
  // action each add one.
  int paused_told = 0;
  std::optional<std::string> error;
  bool done = false;

  explicit Runner(std::shared_ptr<RunControl> c) : control(std::move(c)) {}
  // Only queues the coroutine; the first gate is reached in the next run_until or settle. It
  // captures this, so the Runner must stay in place while the run is going.
  void start(int steps) {
    asio::co_spawn(
        io,
        [this, steps]() -> asio::awaitable<void> {
          for (int i = 0; i < steps; ++i) {
            // An asio awaitable is move-only, hence the std::move into co_await on the next line.
            auto stepping = control->step_gate([this] { ++paused_told; });
            auto step = co_await std::move(stepping);
            if (!step) {
              error = step.error();
              break;
            }
            // Counted between the two gates: a run held or delayed at its action gate has already
            // counted that step.
            ++passed_steps;
            auto acting = control->action_gate([this] { ++paused_told; });
            auto act = co_await std::move(acting);
            if (!act) {
              error = act.error();
              break;
            }
          }
          // Reached after a refusal too, so waiting for done covers both endings and error tells
          // them apart.
          done = true;
        },
        asio::detached);
  }
  // Runs the loop until `until` holds, at most `limit` of wall time.
  void run_until(const std::function<bool()>& until, std::chrono::milliseconds limit = 5s) {
    // The condition is checked between slices of 10 ms. A timeout is not reported here, so the
    // caller has to check the state afterwards.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!until() && std::chrono::steady_clock::now() < end) io.run_for(10ms);
  }
  // Always runs the full 400 ms, to show that something does not happen. It must stay longer than
  // the 300 ms slow motion used below.
  void settle() {
    run_until([] { return false; }, 400ms);
  }
};

// 9000 ms is cut to 5000, while 300 is under the cap and comes back unchanged, with step mode on
// as well.
TEST(RunControl, SlowMotionIsCappedAndStateStartsClear) {
  auto c = RunControl::make("play-0123456789ab", "login", 9000, false);
  EXPECT_EQ(c->slow_mo_ms(), 5000u);
  EXPECT_FALSE(c->paused() || c->step_mode() || c->stopped() || c->stop_flag()->load());
  EXPECT_EQ(RunControl::make("p", "t", 300, true)->slow_mo_ms(), 300u);
}

TEST(RunControl, StepModeHoldsAtTheFirstStepAndStepPassesExactlyOne) {
  Runner r(RunControl::make("play-0123456789ab", "t", 0, true));
  r.start(3);
  r.settle();
  EXPECT_EQ(r.passed_steps, 0);
  EXPECT_TRUE(r.control->waiting_at_step());
  // The callback fires once per hold: 400 ms of waiting at the same gate still gives 1.
  EXPECT_EQ(r.paused_told, 1);
  // One step() lets step 1 and its action through, then the run holds at step 2. The settle
  // afterwards would expose a second step slipping past.
  r.control->step();
  r.run_until([&] { return r.passed_steps == 1; });
  r.settle();
  EXPECT_EQ(r.passed_steps, 1);  // held again at the next step start
  EXPECT_TRUE(r.control->waiting_at_step());
  r.control->resume();  // clears step mode: the rest runs
  r.run_until([&] { return r.done; });
  EXPECT_EQ(r.passed_steps, 3);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.control->step_mode() || r.control->paused());
}

TEST(RunControl, StopEndsAHeldGate) {
  struct Case {
    std::string what;
    bool step_mode;
    uint64_t slow_mo;
    // Applied before the run starts, so a paused run meets the pause at its very first gate.
    std::function<void(RunControl&)> hold;
  } cases[] = {
      {"held at a step", true, 0, [](RunControl&) {}},
      {"paused", false, 0, [](RunControl& c) { c.pause(); }},
      {"inside a slow-motion delay", false, 5000, [](RunControl&) {}},
  };
  for (const auto& c : cases) {
    Runner r(RunControl::make("play-0123456789ab", "t", c.slow_mo, c.step_mode));
    c.hold(*r.control);
    r.start(2);
    r.settle();
    EXPECT_FALSE(r.done) << c.what;
    r.control->stop();
    // The 2 s limit matters for the slow-motion case: with 400 ms already spent, a delay of 5000
    // ms could not end by itself in time, so finishing here proves that stop() cuts it short.
    r.run_until([&] { return r.done; }, 2s);
    EXPECT_TRUE(r.done) << c.what;
    EXPECT_EQ(r.error, std::string(kStoppedByUser)) << c.what;
    EXPECT_TRUE(r.control->stopped());
    EXPECT_FALSE(r.control->waiting_at_step());
  }
}

TEST(RunControl, StopFromAnotherThreadWakesTheWaiter) {
  Runner r(RunControl::make("play-0123456789ab", "t", 0, true));
  r.start(1);
  r.settle();
  // stop() is called off the loop's thread while this thread is driving the loop. The join comes
  // after run_until so that the two can really overlap.
  std::thread t([&] { r.control->stop(); });
  r.run_until([&] { return r.done; }, 2s);
  t.join();
  EXPECT_EQ(r.error, std::string(kStoppedByUser));
}

TEST(RunControl, OnlyAStopAskedThroughTheControlCountsAsStopped) {
  auto c = RunControl::make("play-0123456789ab", "t", 0, false);
  c->stop_flag()->store(true);  // what the engine does to every job that ends
  // The flag alone is not enough: stopped() has to tell a user's stop from a job that simply
  // ended.
  EXPECT_FALSE(c->stopped());
  c->stop();
  EXPECT_TRUE(c->stopped());
}

TEST(RunControl, APauseDuringTheDelayLetsTheDelayRunOut) {
  Runner r(RunControl::make("play-0123456789ab", "t", 300, false));
  r.start(2);
  r.run_until([&] { return r.passed_steps == 1; });
  r.control->pause();  // the first action is in its delay: the delay runs out, then the action holds
  // 400 ms outlasts the 300 ms delay, so by now the action is past its delay and held by the
  // pause, which makes the first paused_told.
  r.settle();
  EXPECT_EQ(r.passed_steps, 1);
  EXPECT_EQ(r.paused_told, 1);
  // Tells this hold from one at a step gate; passed_steps is 1 in both situations.
  EXPECT_FALSE(r.control->waiting_at_step());
  r.control->step();  // paused → stepping: the action goes, the next step start holds
  r.run_until([&] { return r.control->waiting_at_step(); });
  EXPECT_EQ(r.passed_steps, 1);
  EXPECT_EQ(r.paused_told, 2);
  r.control->resume();
  r.run_until([&] { return r.done; });
  EXPECT_EQ(r.passed_steps, 2);
  EXPECT_FALSE(r.error);
}

TEST(RunControls, RegisteredWhileInScopeAndAllStoppedAtOnce) {
  RunControls controls;
  auto a = RunControl::make("play-00000000000a", "login", 0, false);
  auto b = RunControl::make("play-00000000000b", "cart", 0, false);
  {
    // Registration lasts as long as the Registered object. Lookup by run id and the running check
    // by test id both go through it.
    Registered ra(controls, a);
    Registered rb(controls, b);
    EXPECT_EQ(controls.find("play-00000000000a"), a);
    EXPECT_TRUE(controls.test_running("cart"));
    EXPECT_FALSE(controls.test_running("checkout"));
    controls.stop_all();
    EXPECT_TRUE(a->stopped() && b->stopped());
  }
  EXPECT_EQ(controls.size(), 0u);
  // The control is still alive in `a`, so it is the end of the scope that removes the entry, not
  // the end of the control.
  EXPECT_EQ(controls.find("play-00000000000a"), nullptr);
}

TEST(RunIds, ReplayIdsAndTheirReports) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    std::string id = new_run_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("play-[0-9a-f]{12}"))) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
  // An id without the replay prefix is taken as a report id already and returned as it is; an
  // unknown replay id gives nothing.
  EXPECT_EQ(report_of_run("20261104-153012-login"), "20261104-153012-login");
  EXPECT_EQ(report_of_run("play-ffffffffffff"), std::nullopt);
  remember_report("play-000000000000", "20261104-153012-first");
  remember_report("play-000000000001", "20261104-153013-old");
  remember_report("play-000000000001", "20261104-153014-new");
  EXPECT_EQ(report_of_run("play-000000000001"), "20261104-153014-new");
  // Two ids are remembered above, the second one twice but as one pair. 499 more make 501, one
  // past the limit, so just the oldest is dropped.
  for (int i = 0; i < 499; ++i) remember_report(fmt::format("play-1{:011x}", i), "20261104-153015-x");
  EXPECT_EQ(report_of_run("play-000000000000"), std::nullopt);  // past 500 pairs the oldest are gone
  EXPECT_EQ(report_of_run("play-000000000001"), "20261104-153014-new");
}

}  // namespace
}  // namespace devtools::savedexec
