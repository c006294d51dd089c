// Typing project credentials in real WebKit: a recorded login types the
// password and the one-time code into the page, which echoes both, and no
// answer, event, audit line or file of the run holds either.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "../engine/tests/harness.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/project/secrets.h"
#include "devtools/server/audit.h"
#include "devtools/server/script_job.h"
#include "devtools/testrun/storage.h"
#include "page_backed_host.h"

namespace dispatch_test {
namespace {

using base::json::Json;
using engine_test::Harness;
namespace tr = devtools::testrun;
namespace srv = devtools::server;

// The page echoes what was typed into its text, its title, the console and a thrown error.
constexpr const char* kLogin = R"html(<!doctype html><meta charset=utf-8><title>Sign in</title>
<form onsubmit="event.preventDefault(); signIn()">
<input id=email aria-label=Email>
<input id=pw type=password aria-label=Password>
<input id=code autocomplete=one-time-code inputmode=numeric aria-label="Code">
<button>Sign in</button></form>
<p id=out></p>
<script>
function signIn() {
  const pw = document.getElementById('pw').value, code = document.getElementById('code').value;
  document.getElementById('out').textContent = 'Welcome back, ' + pw + ' / ' + code;
  document.title = 'Signed in with ' + pw;
  console.log('typed', pw, code, btoa(pw), encodeURIComponent(pw), JSON.stringify(pw));
  setTimeout(() => { throw new Error('echo ' + pw + ' ' + code); });
}
</script>)html";

// Goes into the project's secrets file and also into totp below, so the test can work out the
// expected code itself.
constexpr const char* kSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The characters are chosen to change under encoding: encodeURIComponent turns @ into %40, and
// JSON puts a backslash before the quotes. A search for the plain password alone would miss those
// forms.
const std::string kPassword = "p@ss +\"wü\"rd";

// Reads bytes unchanged. A file that cannot be opened gives an empty string, in which no secret is
// found, so a caller must also check for text it expects.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CredentialGui : public testing::Test {
 protected:
  void SetUp() override {
    h_.page("/login.html", kLogin);
    view_ = h_.new_view();
    // host_ holds the same Views object, so this entry is what connects the job's tabId "t1" to
    // the real view.
    views_->views["t1"] = view_;
    auto& s = host_->settings_value;
    // groups.passwordFields is not set here, yet the credential fills below must succeed.
    s.enabled = true;
    s.groups.script = true;
    s.groups.tests = true;
    s.groups.interact = true;
    s.groups.screenshot = true;
    s.groups.read = true;
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orv-credential-gui-XXXXXX";
    root_ = mkdtemp(tmpl);
    host_->runs_dir = root_ / "runs";
    std::filesystem::create_directories(root_ / "project/.orvane");
    // The key matches otpSecret.local in project(). The temporary stream closes at the end of the
    // statement, so the file is complete before the job reads it.
    std::ofstream(root_ / "project/.orvane/secrets.local.json") << R"({"ann-otp": ")" << kSeed << R"("})";
    ::setenv("ORVANE_TEST_ANN_PASSWORD", kPassword.c_str(), 1);
  }
  void TearDown() override {
    h_.close(view_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The config holds only references: the password names an environment variable and the seed an
  // entry of the secrets file. The context lists "ann" with an empty object, so neither the
  // references nor the values are in it.
  std::shared_ptr<srv::ProjectCtx> project() {
    const std::string base = h_.url("/");
    auto config = devtools::project::parse_config(R"({"envs": {"local": {"baseUrl": ")" + base +
                                                  R"("}}, "credentials": {"ann": {"username": "ann@shop.test",
        "password": {"env": "ORVANE_TEST_ANN_PASSWORD"}, "otpSecret": {"local": "ann-otp"}}}})");
    EXPECT_TRUE(config) << config.error();
    auto ctx = std::make_shared<srv::ProjectCtx>();
    ctx->context = Json{{"env", {{"name", "local"}, {"baseUrl", base}}}, {"credentials", {{"ann", Json::object()}}}};
    ctx->config = *config;
    ctx->root = root_ / "project";
    ctx->env = ctx->config.envs.at("local");
    return ctx;
  }

  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
  std::filesystem::path root_;
  // Declared before host_, because members are initialised in order and host_ takes this pointer.
  std::shared_ptr<Views> views_ = std::make_shared<Views>();
  std::shared_ptr<PageBackedHost> host_ = std::make_shared<PageBackedHost>(views_);
  std::shared_ptr<devtools::dispatch::Dispatcher> dispatcher_ = devtools::dispatch::Dispatcher::make();
  std::shared_ptr<srv::Handler> handler_;
};

TEST_F(CredentialGui, TheSecretsReachThePageAndNoRecordOfTheRun) {
  // Built here and not as a member initialiser, since the audit log's path needs root_, which
  // SetUp fills in.
  handler_ = srv::Handler::without_session(
      srv::Shared::detached(host_, std::make_shared<srv::AuditLog>(root_ / "audit.jsonl")), dispatcher_->runner());
  ASSERT_TRUE(h_.load(view_, "/login.html"));
  // The script tries to give the secrets away by several routes: the answer of fill, the console,
  // a thrown step error and the return value. With continueOnFailure the failing "echo" step does
  // not keep the last line from returning the page.
  auto job = srv::read_run_script(
      Json{{"code",
            "await orvane.step('sign in', async () => {\n"
            "  await orvane.fill({locator: {role: 'textbox', name: 'Email'}, credential: 'ann', field: 'username'});\n"
            "  const typed = await orvane.fill({locator: {role: 'textbox', name: 'Password'}, credential: 'ann'});\n"
            "  console.log('answer', JSON.stringify(typed));\n"
            "  await orvane.fill({locator: {role: 'textbox', name: 'Code'}, credential: 'ann', field: 'otp'});\n"
            "  await orvane.click({locator: {role: 'button', name: 'Sign in'}});\n"
            "  await orvane.screenshot('signed in');\n"
            "});\n"
            "const page = await orvane.find({text: 'Welcome back'});\n"
            "console.log(JSON.stringify(page));\n"
            "await orvane.step('echo', async () => { throw new Error(JSON.stringify(page).slice(0, 2000)) });\n"
            "return page;"},
           {"tabId", "t1"},
           {"timeoutMs", 60000},
           {"test", Json{{"name", "Sign in"}, {"record", "actions"}, {"continueOnFailure", true}}}});
  ASSERT_TRUE(job) << job.error();
  job->project = project();
  job->progress = std::make_shared<srv::Progress>(Json(1));
  // The job is moved into run_job, so this copy of the pointer is needed to read the events
  // afterwards.
  auto progress = job->progress;
  // The one-time code depends on when it is typed. With the time taken on both sides of the run, a
  // code that changes in between still matches one of the two.
  const uint64_t before = uint64_t(std::time(nullptr));
  auto out = h_.run(srv::run_job(*handler_, std::move(*job)), std::chrono::seconds(90));
  const uint64_t after = uint64_t(std::time(nullptr));
  ASSERT_TRUE(out) << out.error();
  const auto& data = std::get<srv::out::PageJson>(out->v).data;
  ASSERT_TRUE(data.contains("testRuns")) << data;

  // The page got both values.
  EXPECT_EQ(h_.js(view_, "return document.getElementById('pw').value"), kPassword);
  std::string code = h_.js(view_, "return document.getElementById('code').value");
  EXPECT_TRUE(code == *devtools::project::totp(kSeed, before) || code == *devtools::project::totp(kSeed, after))
      << code;
  // These reads come from the harness and show the real field values. Without them the searches
  // below would also pass if nothing had been typed.
  EXPECT_EQ(h_.js(view_, "return document.getElementById('email').value"), "ann@shop.test");

  std::string id = data["testRuns"][0]["id"];
  auto read = tr::read_report(root_ / "runs", id);
  ASSERT_TRUE(read) << read.error();
  const tr::Step& step = read->first.steps.at(0);
  // Three fills and one click; the screenshot is not counted as an action.
  ASSERT_EQ(step.actions.size(), 4u);
  // The username is no secret and stays readable. The mask is six dots for the 12-character
  // password as well, so it does not give away the length.
  EXPECT_EQ(step.actions[0].caption, "type «ann@shop.test» into «Email»");
  EXPECT_EQ(step.actions[1].caption, "type «••••••» into «Password»");
  EXPECT_EQ(step.actions[2].caption, "type «••••••» into «Code»");
  for (const auto& a : step.actions) EXPECT_TRUE(a.ok) << a.tool << ": " << a.error.value_or("");
  EXPECT_TRUE(std::filesystem::exists(read->second / "report.html"));

  // Neither value, in any form the page made of it, is in the answer, an event,
  // the audit log or any file of the run.
  std::vector<std::string> forms = {kPassword, code, "p@ss", "p%40ss", "cEBzcyAr", "\\\"w\\u00fc", "wü"};
  std::string answer = data.dump();
  std::string events;
  for (const auto& e : progress->take()) events += e + "\n";
  // Shows that events were recorded at all, since an empty string would pass the search for
  // secrets.
  EXPECT_NE(events.find("sign in"), std::string::npos) << events;
  // The order matters: the audit text is read again below as places[2]. Files of the run are
  // appended after it, named by path so that a failure tells which one holds the value.
  std::vector<std::pair<std::string, std::string>> places = {
      {"answer", answer}, {"events", events}, {"audit", read_file(root_ / "audit.jsonl")}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(read->second))
    if (entry.is_regular_file()) places.emplace_back(entry.path().string(), read_file(entry.path()));
  for (const auto& [where, text] : places)
    for (const auto& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << where;
  // As with the events, the audit log and the answer must hold their expected text, so the secrets
  // are missing from real content and not from an empty record.
  EXPECT_NE(places[2].second.find("run_script:type"), std::string::npos);
  EXPECT_NE(answer.find("Welcome back"), std::string::npos) << answer;
}

}  // namespace
}  // namespace dispatch_test
