// Typing project credentials over the fake host: the refusals in their
// order, the value each field kind types, and where the value never shows.
#include "devtools/testexec/credentials.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../dispatch/fixture.h"
#include "devtools/project/secrets.h"
#include "devtools/server/audit.h"
#include "devtools/server/test_credentials.h"
#include "devtools/server/test_ops.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/storage.h"

namespace orvane_test {
namespace {

using base::json::Json;
namespace pj = devtools::project;
namespace tx = devtools::testexec;
namespace tr = devtools::testrun;
// A std::string, so that expected texts can be joined with +.
const std::string kMask(tr::kMask);

// A file that cannot be opened gives an empty string, so a search for text in it finds nothing.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A config that does not parse is reported as a test failure and replaced by an empty one, so the
// caller never unwraps an error.
pj::ProjectConfig config_of(const std::string& text) {
  auto c = pj::parse_config(text);
  EXPECT_TRUE(c) << c.error();
  return c ? *c : pj::ProjectConfig{};
}

// A project on https://shop.test with one credential of every field kind.
constexpr const char* kConfig = R"({
  "envs": {"dev": {"baseUrl": "https://shop.test/app"}, "alt": {"baseUrl": "http://127.0.0.1:8631/"}},
  "defaultEnv": "dev",
  "credentials": {
    "ann": {"username": "ann@shop.test", "password": {"env": "ORVANE_TEST_ANN_PW"},
            "otpSecret": {"local": "ann-otp"},
            "fields": {"pin": {"keychain": "ann-pin"}, "team": "blue", "api": {"env": "ORVANE_TEST_UNSET_KEY"}}},
    "bob": {"username": "bob"}
  }
})";
// Stored below as the local secret "ann-otp"; the expected one-time codes are computed from it.
constexpr const char* kSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The space, plus, quotes and non-ASCII letters check that typing leaves the value unchanged.
// Quotes are escaped in JSON, but the prefix p@ss is not, so a search for that prefix finds the
// password in raw and escaped text alike.
constexpr const char* kPassword = "p@ss +\"wörd\"";

// Starts in a state where typing works: the needed groups are on, tab t1 is on the origin of env
// dev, and the environment, the local file and the keychain each hold a secret. A test then
// changes the one thing it is about. The page is scripted, so whatever would reach it ends up in
// typed.
struct CredentialFixture : DispatchFixture {
  TempDir dir;
  // Built from dir.path, so it must stay declared after dir.
  std::filesystem::path audit = dir.path / "audit.jsonl";
  std::shared_ptr<srv::ProjectCtx> project = std::make_shared<srv::ProjectCtx>();
  ScriptedPage page;
  std::vector<SortedJson> typed;  // what reached the page's "type"

  CredentialFixture() {
    // Puts an audit log on a file in the temporary folder, which the tests read back as text.
    shared = srv::Shared::detached(host, std::make_shared<srv::AuditLog>(audit));
    devtools::policy::Settings s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    s.groups.interact = true;
    host->set_settings(s);
    // The path differs from the /app of the env's baseUrl: the origin is what has to match.
    host->set_page("t1", srv::PageState{"https://shop.test/login", false});
    project->config = config_of(kConfig);
    project->root = dir.path;
    project->env = project->config.envs.at("dev");
    std::filesystem::create_directories(dir.path / ".orvane");
    std::ofstream(dir.path / ".orvane/secrets.local.json") << R"({"ann-otp": ")" << kSeed << R"("})";
    // The key joins the project folder and the secret's name, and the entry lists the origins the
    // value may be typed on. A refusal case below overwrites it with another origin.
    host->set_secret(pj::keychain_key(dir.path, "ann-pin"), pj::KeychainEntry{"4711", {"https://shop.test"}}.to_text());
    ::setenv("ORVANE_TEST_ANN_PW", kPassword, 1);
    ::unsetenv("ORVANE_TEST_UNSET_KEY");
    // Describes the focused field as a sensitive one on the project's origin. The step test
    // expects the name Password from here in its captions.
    SortedJson focus = {{"ref", "e4"},
                        {"doc", "d1"},
                        {"url", "https://shop.test/login"},
                        {"multiline", false},
                        {"fingerprint", {{"role", "textbox"}, {"name", "Password"}}},
                        {"sensitive", true}};
    page.answer("focusField", focus);
    // Records the arguments before it answers, so an empty typed proves that a refusal came before
    // the page was asked. The lambda keeps this, so the fixture must not be moved.
    page.ops["type"] = [this](const SortedJson& args) {
      typed.push_back(args);
      return base::Result<SortedJson>(SortedJson{{"submitted", nullptr}});
    };
    page.install(*host);
    h = handler();
  }
  std::shared_ptr<srv::Handler> h;

  // Runs one credential call to its end. tab is the default tab; a tabId in args takes precedence,
  // as the "unlisted tab" case shows. project is passed as it is at that moment, so a setup that
  // resets or edits it takes effect.
  srv::CredentialTyped type(Json args, std::optional<std::string> tab = "t1") {
    return run(io, srv::credential_type(*h, std::move(args), std::move(tab), "abcd0123", project));
  }
};

// Text values alone change: keys stay, and so do numbers with the same digits. Matches do not
// overlap, so "aaaa" with the secret "aa" becomes two masks, not three.
TEST(MaskValue, EveryTextOccurrenceAndNothingElse) {
  struct Case {
    Json value;
    const char* secret;
    Json want;
  } cases[] = {
      {Json{{"a", Json::array({"x 1234 y 1234", 5})}}, "1234",
       Json{{"a", Json::array({"x " + kMask + " y " + kMask, 5})}}},
      {Json{{"1234", 1234}}, "1234", Json{{"1234", 1234}}},
      {Json("1234"), "1234", Json(kMask)},
      {Json("aaaa"), "aa", Json(kMask + kMask)},
      {Json{{"t", true}, {"n", nullptr}, {"s", "none here"}}, "1234",
       Json{{"t", true}, {"n", nullptr}, {"s", "none here"}}},
  };
  for (auto& c : cases) {
    // Masking works in place, so a copy is masked and the failure message can still print the
    // input.
    Json v = c.value;
    tx::mask_value(v, c.secret);
    EXPECT_EQ(v, c.want) << c.value;
  }
}

// The result pairs a masked flag with the text to show. The mask is the default: it also covers a
// call without a field, which means the password, an unknown field or credential, a name that is
// not a string, and a missing configuration. A value shows when the configuration declares it as
// plain text, like "blue" for team.
TEST(CredentialShown, OnlyAPlainFieldOfADeclaredCredentialShows) {
  pj::ProjectConfig config = config_of(kConfig);
  struct Case {
    const pj::ProjectConfig* config;
    Json args;
    bool masked;
    std::string text;
  } cases[] = {
      {&config, Json{{"credential", "ann"}, {"field", "username"}}, false, "ann@shop.test"},
      {&config, Json{{"credential", "ann"}, {"field", "team"}}, false, "blue"},
      {&config, Json{{"credential", "ann"}}, true, kMask},
      {&config, Json{{"credential", "ann"}, {"field", "otp"}}, true, kMask},
      {&config, Json{{"credential", "ann"}, {"field", "pin"}}, true, kMask},
      {&config, Json{{"credential", "ann"}, {"field", "otpSecret"}}, true, kMask},
      {&config, Json{{"credential", "ann"}, {"field", "nope"}}, true, kMask},
      {&config, Json{{"credential", "carl"}, {"field", "username"}}, true, kMask},
      {&config, Json{{"credential", 7}, {"field", "username"}}, true, kMask},
      {nullptr, Json{{"credential", "ann"}, {"field", "username"}}, true, kMask},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tx::credential_shown(c.config, c.args), std::make_pair(c.masked, c.text)) << c.args;
}

// Every row departs from the working fixture through its arguments, its setup or the missing tab,
// and expects the exact message. Besides the error, the loop checks that no secret is handed back,
// that nothing was typed and whether the refusal was audited.
TEST(CredentialType, RefusesInOrderAndNeverTypes) {
  // The start shared by the messages about a wrong page. A row adds what the tab is on: an origin,
  // or "an unknown page" when its URL is empty.
  const std::string blank = std::string(
      "refused: credential «ann» is only typed on https://shop.test (env dev), and tab "
      "t1 is on ");
  struct Case {
    const char* what;
    Json args;
    std::function<void(CredentialFixture&)> setup;
    std::string error;
    // False just for arguments that are not an object. A wrong type inside an object is refused
    // too, but leaves a "run_script:type" line in the audit.
    bool audited = true;
  };
  const Case cases[] = {
      {"not an object", Json::array(), {}, "arguments must be an object", false},
      {"no credential", Json{{"field", "password"}}, {}, "credential must be a credential name (a string)"},
      {"a number", Json{{"credential", 3}}, {}, "credential must be a credential name (a string)"},
      {"field not text",
       Json{{"credential", "ann"}, {"field", 1}},
       {},
       "field must be a string: username, password, otp or a field of the credential"},
      {"text too", Json{{"credential", "ann"}, {"text", "x"}}, {}, "pass either text or credential, not both"},
      {"developer mode off", Json{{"credential", "ann"}},
       [](CredentialFixture& f) {
         // The groups switched on by the fixture stay on, so the main switch by itself must be
         // enough to refuse.
         auto s = f.host->settings();
         s.enabled = false;
         f.host->set_settings(s);
       },
       "run_script was turned off by the user (Orvane → Settings → Developer)"},
      {"no project", Json{{"credential", "ann"}}, [](CredentialFixture& f) { f.project.reset(); },
       "no project: credentials are declared in <project>/.orvane/config.json. Replay a saved test (test_run) or pass "
       "project (and env) to run_script; orvane_project_info() shows what is configured"},
      {"undeclared",
       Json{{"credential", "c\"arl"}},
       {},
       "no credential \"c\\\"arl\" in .orvane/config.json (declared: ann, bob)"},
      {"none declared", Json{{"credential", "ann"}},
       [](CredentialFixture& f) { f.project->config.credentials.clear(); },
       "no credential \"ann\" in .orvane/config.json (declared: none)"},
      {"no env", Json{{"credential", "ann"}}, [](CredentialFixture& f) { f.project->env.reset(); },
       "no env: add envs to .orvane/config.json, or pass env to run_script / test_run"},
      {"the seed",
       Json{{"credential", "ann"}, {"field", "otpSecret"}},
       {},
       "the OTP seed is never typed: use field: 'otp' for the current one-time code"},
      {"no tab", Json{{"credential", "ann"}}, [](CredentialFixture&) {},
       "no tab: pass tabId to run_script or to the call"},
      {"unlisted tab",
       Json{{"credential", "ann"}, {"tabId", "t9"}},
       {},
       "tab t9 does not exist or is not shared with AI"},
      {"blank page", Json{{"credential", "ann"}},
       [](CredentialFixture& f) {
         // about:blank has an opaque origin, which is written as "null".
         f.host->set_page("t1", srv::PageState{"about:blank", false});
       },
       blank + "null"},
      {"another port", Json{{"credential", "ann"}},
       [](CredentialFixture& f) {
         // The port is part of the origin: 8443 is not the default 443 of https, so the same host
         // is still another place.
         f.host->set_page("t1", srv::PageState{"https://shop.test:8443/login", false});
       },
       blank + "https://shop.test:8443"},
      {"an env on its own port", Json{{"credential", "ann"}},
       [](CredentialFixture& f) {
         // The reverse of the row before: the env names port 8631 and the page is on the default
         // port 80 of the same address.
         f.project->env = f.project->config.envs.at("alt");
         f.host->set_page("t1", srv::PageState{"http://127.0.0.1/login", false});
       },
       "refused: credential «ann» is only typed on http://127.0.0.1:8631 (env alt), and tab t1 is on "
       "http://127.0.0.1"},
      {"no URL", Json{{"credential", "ann"}},
       [](CredentialFixture& f) {
         f.host->set_page("t1", srv::PageState{"", false});
       },
       blank + "an unknown page"},
      {"an env not in the configuration", Json{{"credential", "ann"}},
       [](CredentialFixture& f) { f.project->env->base_url = *base::url::Url::parse("https://shop.test/other"); },
       "refused: secrets are only typed on the envs of .orvane/config.json, and https://shop.test is not one of them"},
      {"no project folder", Json{{"credential", "ann"}, {"field", "otp"}},
       [](CredentialFixture& f) { f.project->root.reset(); }, "this test has no project folder for its secrets"},
      {"unset variable",
       Json{{"credential", "ann"}, {"field", "api"}},
       {},
       "the environment variable ORVANE_TEST_UNSET_KEY is not set in Orvane's process"},
      {"keychain saved for another origin", Json{{"credential", "ann"}, {"field", "pin"}},
       [](CredentialFixture& f) {
         // The same value under the same key, but saved for another origin. The page and env still
         // match, so the entry's own list of origins is what refuses.
         f.host->set_secret(pj::keychain_key(f.dir.path, "ann-pin"),
                            pj::KeychainEntry{"4711", {"https://other.test"}}.to_text());
       },
       "the keychain secret \"ann-pin\" was saved for https://other.test and is never typed on https://shop.test: "
       "save it again in Orvane to allow this origin"},
  };
  for (const auto& c : cases) {
    // A new fixture for every row, so that one setup cannot affect the next.
    CredentialFixture f;
    if (c.setup) c.setup(f);
    // The row is recognised by its text in what; if that is renamed, the call gets t1 again and
    // the expected refusal does not come.
    bool no_tab = std::string(c.what) == "no tab";
    auto got = f.type(c.args, no_tab ? std::nullopt : std::optional<std::string>("t1"));
    ASSERT_FALSE(got.outcome) << c.what;
    EXPECT_EQ(got.outcome.error(), c.error) << c.what;
    EXPECT_FALSE(got.secret) << c.what;
    EXPECT_TRUE(f.typed.empty()) << c.what;
    std::string audit = read_all(f.audit);
    EXPECT_EQ(audit.find("\"run_script:type\"") != std::string::npos, c.audited) << c.what << ": " << audit;
  }
}

TEST(CredentialType, TypesEachFieldKindAndAnswersWithoutTheValue) {
  // A one-time code depends on the clock. The time is taken before the calls and again after
  // typing, and a code for either moment is accepted, so a change of code in between does not fail
  // the test.
  const uint64_t before = uint64_t(std::time(nullptr));
  struct Case {
    // The first row has no field, which selects the password.
    Json args;
    std::string value;  // empty: the one-time code of now
    bool secret;
  } cases[] = {
      {Json{{"credential", "ann"}, {"locator", {{"role", "textbox"}, {"name", "Password"}}}}, kPassword, true},
      {Json{{"credential", "ann"}, {"field", "pin"}, {"ref", "e4"}}, "4711", true},
      {Json{{"credential", "ann"}, {"field", "otp"}, {"ref", "e4"}}, "", true},
      {Json{{"credential", "ann"}, {"field", "username"}, {"ref", "e4"}}, "ann@shop.test", false},
  };
  for (const auto& c : cases) {
    CredentialFixture f;
    auto got = f.type(c.args);
    ASSERT_TRUE(got.outcome) << c.args << ": " << got.outcome.error();
    ASSERT_EQ(f.typed.size(), 1u) << c.args;
    std::string value = f.typed[0]["text"];
    if (c.value.empty()) {
      const uint64_t after = uint64_t(std::time(nullptr));
      EXPECT_TRUE(value == *pj::totp(kSeed, before) || value == *pj::totp(kSeed, after)) << value;
      // A one-time code is typed in place of the seed it is derived from.
      EXPECT_NE(value, kSeed);
    } else {
      EXPECT_EQ(value, c.value);
    }
    // The page is told which origin the text is meant for. It is asked to insist on a sensitive
    // field for the secret kinds but not for the username.
    EXPECT_EQ(f.typed[0]["expectOrigin"], "https://shop.test");
    EXPECT_EQ(f.typed[0].value("requireSensitive", false), c.secret) << c.args;
    // The value comes back beside the answer for the kinds that must be masked; a plain field
    // gives nothing here.
    EXPECT_EQ(got.secret, c.secret ? std::optional<std::string>(value) : std::nullopt);
    const Json& answer = *got.outcome;
    EXPECT_EQ(answer["credential"], "ann");
    EXPECT_EQ(answer.value("masked", false), c.secret) << answer;
    // Holds for the username as well: the answer names the credential but does not repeat even a
    // plain value.
    EXPECT_EQ(answer.dump().find(value), std::string::npos) << answer;
    EXPECT_EQ(read_all(f.audit).find(value), std::string::npos);
  }
}

TEST(CredentialType, AFailedTypingIsMaskedInTheErrorAndTheAudit) {
  CredentialFixture f;
  // The page's own message repeats the password, so hiding the value in the arguments is not
  // enough: text coming back has to be masked too.
  f.page.refuse("type", std::string("the page said no to ") + kPassword);
  auto got = f.type(Json{{"credential", "ann"}, {"ref", "e4"}});
  ASSERT_FALSE(got.outcome);
  EXPECT_EQ(got.outcome.error().find(kPassword), std::string::npos) << got.outcome.error();
  // The mask must be present, which shows that the value was replaced and the message not simply
  // dropped.
  EXPECT_NE(got.outcome.error().find(kMask), std::string::npos) << got.outcome.error();
  std::string audit = read_all(f.audit);
  EXPECT_NE(audit.find("run_script:type"), std::string::npos);
  EXPECT_EQ(audit.find("p@ss"), std::string::npos) << audit;
}

// In a step the action shows the mask, the run's secret list masks every
// file, and a plain-text field shows as itself.
TEST(CredentialType, AStepRecordsTheShownFormAndMasksTheRun) {
  CredentialFixture f;
  auto s = f.host->settings();
  s.groups.screenshot = true;
  f.host->set_settings(s);
  // Keeps the run's files in the temporary folder, where the search at the end can walk through
  // them.
  f.host->set_test_runs_dir(f.dir.path / "runs");
  auto session = std::make_shared<srv::TestSession>();
  // The same id as the one passed with the calls below.
  session->script_run_id = "abcd0123";
  session->project = f.project;
  auto op = [&](std::string name, Json args) {
    return run(f.io, srv::test_op(*f.h, session, std::move(name), std::move(args), "t1"));
  };
  ASSERT_TRUE(op("begin", Json{{"name", "Login"}}));
  ASSERT_TRUE(op("stepStart", Json{{"name", "sign in"}}));
  // The plain field goes first, so actions[0] is the shown form and actions[1] the masked one.
  for (const char* field : {"username", "password"}) {
    auto got = run(
        f.io, srv::script_call_in_test(*f.h, *session, "fill",
                                       Json{{"credential", "ann"}, {"field", field}, {"ref", "e4"}}, "abcd0123", "t1"));
    ASSERT_TRUE(got) << got.error();
  }
  ASSERT_TRUE(session->run);
  // The username is missing from the list because it is plain text; listing it would mask it
  // wherever the run mentions it.
  EXPECT_EQ(session->run->secrets, std::vector<std::string>{kPassword});
  // Refers into the step that is still open, so it is read before stepEnd.
  const auto& actions = session->run->open->step.actions;
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].detail, "ann@shop.test");
  EXPECT_EQ(actions[1].detail, kMask);
  EXPECT_EQ(actions[0].caption, "type «ann@shop.test» into «Password»");
  EXPECT_EQ(actions[1].caption, "type «" + kMask + "» into «Password»");
  ASSERT_TRUE(op("stepEnd", Json::object()));
  auto end = op("end", Json::object());
  ASSERT_TRUE(end) << end.error();
  // Runs after "end", so that the files written when the run closes are searched as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dir.path / "runs")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_all(entry.path()).find("p@ss"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orvane_test
