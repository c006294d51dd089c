// Replays of saved tests in real WebKit, steered as the Tests panel steers
// them: step mode holds at the first step, step lets exactly one step run,
// stop wakes a held run, and every replay ends with one "tests:finished".
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../../dispatch_tests/page_backed_host.h"
#include "../../engine/tests/harness.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/history/history.h"
#include "devtools/saved/saved.h"
#include "devtools/savedexec/execute.h"
#include "devtools/testrun/storage.h"

namespace dispatch_test {
namespace {

using base::json::Json;
using engine_test::Harness;
namespace sx = devtools::savedexec;
namespace fs = std::filesystem;

// The button copies the password into visible text, so the secret really does appear on the page
// and has a chance to leak. The label "Password" and the button text "Show" are what the script's
// locators search for, so they must change together.
constexpr const char* kEcho = R"html(<!doctype html><meta charset=utf-8><title>Echo</title>
<input id=pw type=password aria-label=Password>
<button onclick="document.getElementById('out').textContent='you typed ' + document.getElementById('pw').value">Show</button>
<p id=out></p>)html";

constexpr const char* kSecret = "pw-51ce7a";

// Runs a saved three-step test against a real page while a second thread steers it through its
// control. The host records the events, the steering thread polls them to learn where the run is
// held, and the assertions read them after the run has ended. Reports and history are written
// below root_, a new folder for each test.
class ReplayGui : public testing::Test {
 protected:
  void SetUp() override {
    h_.page("/echo.html", kEcho);
    view_ = h_.new_view();
    // The replay request names tab "t1", so the view has to be registered under that id.
    views_->views["t1"] = view_;
    auto& s = host_->settings_value;
    // Switches on the tool groups for this script, which types into a password field and clicks a
    // button.
    s.enabled = true;
    s.groups.script = true;
    s.groups.tests = true;
    s.groups.interact = true;
    s.groups.passwordFields = true;
    char tmpl[] = "/tmp/orv-replay-gui-XXXXXX";
    root_ = mkdtemp(tmpl);
    host_->runs_dir = root_ / "runs";
    host_->temp_tests = root_ / "tests";
    devtools::saved::Meta m;
    m.id = "echo";
    m.name = "Echo";
    m.temporary = true;
    m.created_at = m.updated_at = 1'700'000'000'000;
    // The last step does nothing, but it gives the run one more step after "show". The typed text
    // is marked as secret, which the checks on answers, events and history rely on.
    std::string script = std::string("await orvane.step('type', async () => {\n") +
                         "  await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: '" + kSecret +
                         "', secret: true});\n});\n"
                         "await orvane.step('show', async () => {\n"
                         "  await orvane.click({locator: {role: 'button', name: 'Show'}});\n});\n"
                         "await orvane.step('read', async () => {});\n";
    ASSERT_TRUE(devtools::saved::write(root_ / "tests", m, script, true));
  }
  void TearDown() override {
    h_.close(view_);
    // The error code form keeps a failed clean-up from throwing during teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Recorded events are a name, one space and a JSON text. Matching with the space keeps a longer
  // name that begins the same from being taken, and parsing starts right after it.
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : host_->test_events())
      if (e.starts_with(std::string(name) + " ")) out.push_back(Json::parse(e.substr(name.size() + 1)));
    return out;
  }
  // The step names the run was held at so far.
  std::vector<std::string> held() const {
    std::vector<std::string> out;
    for (const auto& e : events("tests:progress"))
      if (e["status"] == "paused") out.push_back(e["stepName"]);
    return out;
  }
  // Polls every 10 ms for up to 3000 rounds, about 30 seconds. It reports a timeout as false, so
  // the steering thread can give up instead of waiting forever.
  bool held_times(size_t n) const {
    for (int i = 0; i < 3000; ++i) {
      if (held().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Prepares and runs the replay while `steer` acts on its control from another thread.
  base::Result<devtools::server::Out> replay(std::shared_ptr<sx::RunControl> control, std::function<void()> steer) {
    sx::PlayRequest r;
    r.id = "echo";
    r.tab_id = "t1";
    auto prepared = h_.run(sx::prepare(*handler_, std::chrono::seconds(60), r, control));
    if (!prepared) return base::fail(prepared.error());
    // Started only after prepare has succeeded. An early return with a thread still to be joined
    // would end the process.
    std::thread steering(steer);
    auto out = h_.run(sx::execute(*handler_, std::move(*prepared)));
    // The steering function refers to locals of the calling test, so it must be finished before
    // this returns. The join also makes what it wrote readable by the test without a lock.
    steering.join();
    return out;
  }
  // Gathers the recorded events and the raw history file into one string, so a single search
  // covers both. A missing history file adds nothing.
  std::string every_text() const {
    std::string all;
    for (const auto& e : host_->test_events()) all += e + "\n";
    std::ifstream in(devtools::history::history_path(root_ / "runs"));
    all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all;
  }

  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
  fs::path root_;
  // The members from here on are initialised in the order they are declared, and that order
  // matters: the host takes the views, and the handler takes both the host and the dispatcher.
  std::shared_ptr<Views> views_ = std::make_shared<Views>();
  std::shared_ptr<PageBackedHost> host_ = std::make_shared<PageBackedHost>(views_);
  std::shared_ptr<devtools::dispatch::Dispatcher> dispatcher_ = devtools::dispatch::Dispatcher::make();
  std::shared_ptr<devtools::server::Handler> handler_ = devtools::server::Handler::without_session(
      devtools::server::Shared::detached(host_, nullptr), dispatcher_->runner());
};

TEST_F(ReplayGui, StepModeHoldsStepPassesOneAndStopWakesTheHold) {
  ASSERT_TRUE(h_.load(view_, "/echo.html"));
  // The last argument turns step mode on; the free run below passes false.
  auto control = sx::RunControl::make(sx::new_run_id(), "echo", 0, true);
  std::vector<std::string> seen;
  auto out = replay(control, [&] {
    if (!held_times(1)) return;
    seen = held();
    control->step();  // exactly one step: the run holds again at "show"
    if (!held_times(2)) return;
    seen = held();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it stays held
    control->stop();
  });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"type", "show"}));
  auto finished = events("tests:finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["status"], "stopped");
  auto read = devtools::testrun::read_report(root_ / "runs", finished[0]["reportId"].get<std::string>());
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->first.stopped);
  // The run was held before "show" could start, so the report has only "type", although both names
  // were seen as held.
  ASSERT_EQ(read->first.steps.size(), 1u);
  EXPECT_EQ(read->first.steps[0].name, "type");
  auto lines = devtools::history::read_all(devtools::history::history_path(root_ / "runs"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, "stopped");
  EXPECT_EQ(every_text().find(kSecret), std::string::npos);
}

TEST_F(ReplayGui, AFreeRunEndsOnceWithNoSecretInItsEventsOrHistory) {
  ASSERT_TRUE(h_.load(view_, "/echo.html"));
  auto control = sx::RunControl::make(sx::new_run_id(), "echo", 0, false);
  auto out = replay(control, [] {});
  ASSERT_TRUE(out) << out.error();
  // The answer can be one of several kinds, and std::get throws if it is not page JSON.
  const auto& data = std::get<devtools::server::out::PageJson>(out->v).data;
  EXPECT_EQ(data["testRuns"][0]["status"], "passed") << data;
  // With step mode off, the run must not report a pause at all.
  EXPECT_TRUE(held().empty());
  auto finished = events("tests:finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["status"], "passed");
  // The page shows what was typed; neither the answer nor an event nor the history carries it.
  EXPECT_EQ(data.dump().find(kSecret), std::string::npos) << data;
  EXPECT_EQ(every_text().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace dispatch_test
