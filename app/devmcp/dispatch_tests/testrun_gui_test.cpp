// Recorded test runs in real WebKit: a script's steps leave PNG evidence,
// marked actions with their points and screenshots, and no typed secret.
#include <gtest/gtest.h>

#include <fstream>

#include "../engine/tests/harness.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/server/script_job.h"
#include "devtools/testrun/storage.h"
#include "page_backed_host.h"

namespace dispatch_test {
namespace {

using base::json::Json;
using engine_test::Harness;
namespace tr = devtools::testrun;

// The aria-labels give the fields the names that the script's locators ask for. The button only
// changes the title, which lets the test prove from the recorded title that the click arrived.
constexpr const char* kForm = R"html(<!doctype html><meta charset=utf-8><title>Sign in</title>
<input id=email aria-label=Email>
<input id=pw type=password aria-label=Password>
<button onclick="document.title='Signed in'">Sign in</button>)html";

// Binary mode keeps the PNG bytes as they are. A file that cannot be opened reads as an empty
// string, so a search for absent text would pass on it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Connects a real view to a handler that runs scripts through the dispatcher. Members are
// initialised in the order they are declared, so views_ must stay before host_, and both host_ and
// dispatcher_ before handler_. The handler exists before SetUp runs; the settings and the runs
// folder are filled in afterwards through the shared host_.
class TestRunGui : public testing::Test {
 protected:
  void SetUp() override {
    h_.page("/signin.html", kForm);
    view_ = h_.new_view();
    // The script addresses its tab as "t1", so the view has to be registered under that id before
    // anything runs.
    views_->views["t1"] = view_;
    host_->settings_value.enabled = true;
    host_->settings_value.groups.script = true;
    host_->settings_value.groups.tests = true;
    host_->settings_value.groups.interact = true;
    host_->settings_value.groups.screenshot = true;
    host_->settings_value.groups.passwordFields = true;
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orv-testrun-gui-XXXXXX";
    root_ = mkdtemp(tmpl);
    host_->runs_dir = root_ / "runs";
  }
  void TearDown() override {
    h_.close(view_);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
  std::filesystem::path root_;
  std::shared_ptr<Views> views_ = std::make_shared<Views>();
  std::shared_ptr<PageBackedHost> host_ = std::make_shared<PageBackedHost>(views_);
  std::shared_ptr<devtools::dispatch::Dispatcher> dispatcher_ = devtools::dispatch::Dispatcher::make();
  std::shared_ptr<devtools::server::Handler> handler_ = devtools::server::Handler::without_session(
      devtools::server::Shared::detached(host_, nullptr), dispatcher_->runner());
};

TEST_F(TestRunGui, StepsLeaveScreenshotsAndMarkedActions) {
  ASSERT_TRUE(h_.load(view_, "/signin.html"));
  // The first step makes three recorded actions and takes one screenshot of its own. The second
  // throws on purpose, and continueOnFailure goes with it so that the run as a whole is still
  // expected to answer ok.
  auto out = h_.run(devtools::server::run_script(
      *handler_, Json{{"code",
                       "await orvane.step('sign in', async () => {\n"
                       "  await orvane.type({locator: {role: 'textbox', name: 'Email'}, text: 'ann@shop.test'});\n"
                       "  await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: 'pw-7d1e9c'});\n"
                       "  await orvane.click({locator: {role: 'button', name: 'Sign in'}});\n"
                       "  await orvane.screenshot('after sign-in');\n"
                       "});\n"
                       "await orvane.step('broken', async () => { throw new Error('no welcome banner') });"},
                      {"tabId", "t1"},
                      {"timeoutMs", 60000},
                      {"test", Json{{"name", "Sign in"}, {"record", "actions"}, {"continueOnFailure", true}}}}));
  ASSERT_TRUE(out) << out.error();
  const auto& data = std::get<devtools::server::out::PageJson>(out->v).data;
  ASSERT_EQ(data["ok"], true) << data;
  std::string id = data["testRuns"][0]["id"];
  // read->first is the report and read->second the run's folder, against which the file names in
  // the report are resolved.
  auto read = tr::read_report(root_ / "runs", id);
  ASSERT_TRUE(read) << read.error();
  const tr::Report& rep = read->first;
  ASSERT_EQ(rep.steps.size(), 2u);
  const tr::Step& step = rep.steps[0];
  EXPECT_EQ(step.status, tr::Status::passed);
  // Two type calls and one click; the script's screenshot counts as evidence, not as an action.
  ASSERT_EQ(step.actions.size(), 3u);
  for (const auto& a : step.actions) {
    EXPECT_TRUE(a.ok) << a.tool;
    ASSERT_TRUE(a.point) << a.tool;
    EXPECT_GT(a.point->vw, 0);
    EXPECT_GT(a.point->x, 0);
    ASSERT_TRUE(a.shot) << a.tool;
    // Compares the eight-byte PNG signature. The explicit length fixes the expected string at
    // exactly those eight bytes.
    EXPECT_EQ(read_file(read->second / *a.shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << *a.shot;
  }
  EXPECT_EQ(step.actions[0].caption, "type «ann@shop.test» into «Email»");
  // The mask has six dots while the typed password has nine characters, so the caption does not
  // give away its length.
  EXPECT_EQ(step.actions[1].caption, "type «••••••» into «Password»");
  EXPECT_EQ(step.actions[2].caption, "click «Sign in»");
  // The script's own screenshot, then the step's final one.
  ASSERT_EQ(step.evidence.screenshots.size(), 2u);
  EXPECT_EQ(step.evidence.screenshots[0].name, "after sign-in");
  EXPECT_FALSE(step.evidence.screenshots[0].automatic);
  EXPECT_EQ(step.evidence.screenshots[1].name, "final");
  EXPECT_EQ(step.evidence.title, "Signed in");
  const tr::Step& broken = rep.steps[1];
  EXPECT_EQ(broken.error, "no welcome banner");
  ASSERT_EQ(broken.evidence.screenshots.size(), 1u);
  // The run's files are numbered in one sequence: three action shots and two step screenshots come
  // first, so the failure shot of step 2 is number 06.
  EXPECT_EQ(broken.evidence.screenshots[0].file, "06-step2-failure.png");
  for (const auto& shot : broken.evidence.screenshots)
    EXPECT_GT(std::filesystem::file_size(read->second / shot.file), 100u);
  // The typed password is in no file of the run.
  for (const auto& entry : std::filesystem::directory_iterator(read->second))
    EXPECT_EQ(read_file(entry.path()).find("pw-7d1e9c"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace dispatch_test
