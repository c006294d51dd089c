// Replaying saved tests: preparing a request against projects and settings
// over the fake host, and whole replays in real sandbox workers.
#include "devtools/savedexec/execute.h"

#include <gtest/gtest.h>

#include <fstream>

#include "devtools/project/projects.h"
#include "devtools/saved/saved.h"
#include "devtools/server/audit.h"
#include "devtools/testrun/mask.h"
#include "dispatch/fixture.h"
#include "project/project_fixture.h"

namespace orvane_test {
namespace {

namespace fs = std::filesystem;
namespace sx = devtools::savedexec;
using base::json::Json;
using project_test::write;

// The base URLs have no trailing slash here, but the env comes out with one. The password is a
// keychain reference, and "viewer" declares no fields at all; the context test relies on both.
constexpr std::string_view kConfig = R"({"envs": {
    "staging": {"baseUrl": "https://staging.shop.test"},
    "prod": {"baseUrl": "https://shop.test", "protected": true}},
  "defaultEnv": "staging",
  "credentials": {"admin": {"username": "ann", "password": {"keychain": "admin-pw"}}, "viewer": {}}})";

// Reports every page as completely loaded and answers any other operation with an empty success.
base::Result<std::string> loaded_page(const std::string&, const std::string& op, const std::string&) {
  if (op == "info") return std::string(R"({"ok":true,"value":{"readyState":"complete"}})");
  return std::string(R"({"ok":true,"value":{}})");
}

// A project "shop" with a configuration, a temporary-tests folder, and the fake host set up for replays.
struct Replay : DispatchFixture {
  // Declared before the paths below, whose initializers read it. All files of a test, the audit
  // log included, stay under this folder.
  TempDir dir;
  fs::path root = dir.path / "shop", tmp = dir.path / "tests", runs = dir.path / "runs";
  std::shared_ptr<srv::Handler> h;

  Replay() {
    shared = srv::Shared::detached(host, std::make_shared<srv::AuditLog>(dir.path / "audit.jsonl"));
    h = handler();
    write(root / ".orvane/config.json", std::string(kConfig));
    host->set_user_projects({{root.string()}});
    host->set_tests_dir(tmp);
    host->set_test_runs_dir(runs);
    // A copy: the changes count only once set_settings hands it back. Both groups are switched on
    // because a replay needs both, as the refusal cases show by switching off one at a time.
    devtools::policy::Settings s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    host->set_settings(s);
    // The id the fake host gives for a newly opened tab. Tests compare with it to tell an opened
    // tab from a named one such as t1.
    host->set_open_tab(std::string("panel-mcp-0123456789"));
    host->set_answer(loaded_page);
  }
  // Saves a test into the project (or, temporary, into the tests folder).
  void save(std::string id, std::string script, std::function<void(devtools::saved::Meta&)> edit = {},
            bool temporary = false) {
    devtools::saved::Meta m;
    m.id = id;
    m.name = "Test " + id;
    m.created_at = m.updated_at = 1'700'000'000'000;
    m.temporary = temporary;
    // Runs after the defaults are filled in, so a test can override any of them.
    if (edit) edit(m);
    auto folder = temporary ? tmp : devtools::saved::project_tests_dir(root);
    auto w = devtools::saved::write(folder, m, script, true);
    // ASSERT leaves only this helper: a failed save is recorded as a failure, but the calling test
    // goes on.
    ASSERT_TRUE(w) << w.error();
  }
  base::Result<sx::Prepared> prepare(sx::PlayRequest request) {
    // Made in its own statement because it reads request.id, which the next line moves away. The
    // fixed run id lets a test find the run in the audit log.
    auto control = sx::RunControl::make("play-000000000001", request.id, 0, false);
    return run(io, sx::prepare(*h, std::chrono::seconds(30), std::move(request), control));
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& [url, chat] : host->opened()) out.push_back(url);
    return out;
  }
};

// A replay whose script failed still answers with data, only wrapped in the error alternative. An
// answer of any other kind makes std::get throw, which fails the test.
const SortedJson& data_of(const Out& o) {
  if (auto* e = std::get_if<devtools::server::out::PageJsonError>(&o.v)) return e->data;
  return std::get<devtools::server::out::PageJson>(o.v).data;
}

sx::PlayRequest req(std::string id) {
  sx::PlayRequest r;
  r.id = std::move(id);
  return r;
}

// Several requests are wrong in two ways at once, and the expected text shows which check comes
// first. An empty error means the request must be accepted.
TEST(Prepare, RefusesInTheOrderOfItsChecks) {
  const std::string kProtected =
      "test write is not marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in their "
      "header may run on a protected env. Run it on another env, or (if it really changes nothing) save it again "
      "with readOnly: true.";
  const std::string kGhost =
      "the test uses credential \"ghost\", which the project's .orvane/config.json does not declare";
  struct Case {
    std::string what;
    sx::PlayRequest request;
    std::string error;
    std::function<void(Replay&)> setup = {};
  } cases[] = {
      {"unknown test", req("nope"), "no saved test nope (test_list lists them)"},
      {"protection before credentials and record",
       [] {
         auto r = req("write");
         r.env = "prod";
         // "all" is no valid record value, yet the answer is about the protected env, so that
         // check runs earlier.
         r.record = "all";
         return r;
       }(),
       kProtected},
      {"a read-only test may run on prod",
       [] {
         // Same protected env as the case before; only the test's readOnly mark makes the
         // difference.
         auto r = req("reader");
         r.env = "prod";
         r.tab_id = "t1";
         return r;
       }(),
       ""},
      {"credentials before the record override",
       [] {
         auto r = req("ghostly");
         // The record value is wrong here too, but the undeclared credential is reported first.
         r.record = "all";
         return r;
       }(),
       kGhost},
      {"record override",
       [] {
         auto r = req("write");
         r.record = "everything";
         return r;
       }(),
       "record must be 'off', 'steps', 'actions' or 'video'"},
      {"tests switched off", req("write"), std::string(sx::kTestsOff),
       [](Replay& f) {
         auto s = f.host->settings();
         s.groups.tests = false;
         f.host->set_settings(s);
       }},
      {"scripts switched off", req("write"), std::string(sx::kTestsOff),
       [](Replay& f) {
         auto s = f.host->settings();
         // Either group being off gives the same text, so both are required and the answer does
         // not say which one is missing.
         s.groups.script = false;
         f.host->set_settings(s);
       }},
      {"a long unknown tab id is cut",
       [] {
         auto r = req("write");
         // 200 characters go in, and the message keeps the first 80 and an ellipsis, so a caller's
         // id cannot swell the answer.
         r.tab_id = std::string(200, 'x');
         return r;
       }(),
       "tab " + std::string(80, 'x') + "… does not exist or is not shared with AI"},
      {"an unshared tab",
       [] {
         auto r = req("write");
         r.tab_id = "t2";
         return r;
       }(),
       "tab t2 does not exist or is not shared with AI",
       [](Replay& f) {
         srv::TabInfo t;
         t.id = "t2";
         t.url = "https://shop.test/";
         // An existing but unshared tab gets the same message as one that does not exist, so the
         // answer does not reveal it.
         t.shared = false;
         // The tab is added to the existing list, since set_tabs replaces the whole of it.
         auto tabs = run(f.io, f.host->list_tabs());
         tabs.push_back(t);
         f.host->set_tabs(tabs);
       }},
      {"the temporary test has no env", req("loose"),
       "this test has no env or base URL to open: pass tabId, or env (a name from .orvane/config.json or a URL)"},
      {"a temporary test knows no credentials", req("loose-cred"),
       "the test uses credential \"admin\", which the project's .orvane/config.json does not declare"},
      {"a temporary test knows no env names",
       [] {
         auto r = req("loose");
         // Without a project there is no configuration to read, hence the empty list of envs in
         // the message.
         r.env = "staging";
         return r;
       }(),
       "no env \"staging\" in .orvane/config.json (envs: )"},
      {"an ftp URL is an env name",
       [] {
         auto r = req("write");
         // Only http and https URLs without a user count as URLs. Anything else is looked up as an
         // env name and fails there; the message lists the names sorted, not in the order of the
         // file.
         r.env = "ftp://shop.test/";
         return r;
       }(),
       "no env \"ftp://shop.test/\" in .orvane/config.json (envs: prod, staging)"},
      {"a URL with a user is an env name",
       [] {
         auto r = req("write");
         r.env = "https://ann@shop.test/";
         return r;
       }(),
       "no env \"https://ann@shop.test/\" in .orvane/config.json (envs: prod, staging)"},
      {"the tab could not be opened", req("write"), "Orvane did not open the tab within 15 s",
       [](Replay& f) { f.host->set_open_tab(base::fail("Orvane did not open the tab within 15 s")); }},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so switched-off groups and added tabs do not carry over.
    Replay f;
    f.save("write", "await orvane.credential('admin');");
    f.save("reader", "return 1", [](auto& m) { m.read_only = true; });
    f.save("ghostly", "await orvane.credential('admin'); await orvane.credential(\"ghost\");");
    f.save("loose", "return 1", {}, true);
    // Saved without a project root, so even "admin", which the shop project declares, is unknown
    // to it.
    f.save("loose-cred", "await orvane.credential('admin')", {}, true);
    // Must follow the saves and the constructor, whose settings it overrides.
    if (c.setup) c.setup(f);
    auto got = f.prepare(c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    // A refused request opens no tab and writes nothing.
    if (c.error != "Orvane did not open the tab within 15 s") {
      // The excluded case is the one that gets as far as asking for a tab; in the others the
      // refusal comes before that.
      EXPECT_TRUE(f.opened().empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists(f.runs)) << c.what;
  }
}

// The request's env wins over the test's own env, and a usable base URL in the test wins over the
// project's default. The cases also show that a tab is opened only when none is named.
TEST(Prepare, ChoosesTheEnvAndSettlesTheTab) {
  struct Case {
    std::string what;
    sx::PlayRequest request;
    std::function<void(devtools::saved::Meta&)> meta;
    // An env given as a URL, in the request or as the test's base URL, has the fixed name "url".
    std::optional<std::string> env;  // the run's env name
    std::string tab;
    std::vector<std::string> opened;
    std::string context_env;  // the script's view of the env
  } cases[] = {
      {"the project's default",
       req("t"),
       {},
       "staging",
       "panel-mcp-0123456789",
       {"https://staging.shop.test/"},
       R"({"baseUrl":"https://staging.shop.test/","name":"staging"})"},
      {"the test's own env",
       req("t"),
       [](auto& m) {
         m.env = "prod";
         // Needed because prod is protected: without it the replay would be refused.
         m.read_only = true;
       },
       "prod",
       "panel-mcp-0123456789",
       {"https://shop.test/"},
       R"({"baseUrl":"https://shop.test/","name":"prod"})"},
      {"the request's env wins over the test's",
       [] {
         auto r = req("t");
         // The saved env is prod and the test is not marked readOnly, yet it is accepted:
         // protection is judged on the env finally chosen.
         r.env = "staging";
         return r;
       }(),
       [](auto& m) { m.env = "prod"; },
       "staging",
       "panel-mcp-0123456789",
       {"https://staging.shop.test/"},
       R"({"baseUrl":"https://staging.shop.test/","name":"staging"})"},
      {"an https URL with a port and a path",
       [] {
         auto r = req("t");
         // The opened address gains a trailing slash, while the script sees the base URL as it was
         // given.
         r.env = "https://127.0.0.1:8443/app";
         return r;
       }(),
       {},
       "url",
       "panel-mcp-0123456789",
       {"https://127.0.0.1:8443/app/"},
       R"({"baseUrl":"https://127.0.0.1:8443/app","name":"url"})"},
      {"the test's base URL",
       req("t"),
       [](auto& m) { m.base_url = "http://127.0.0.1:9/"; },
       "url",
       "panel-mcp-0123456789",
       {"http://127.0.0.1:9/"},
       R"({"baseUrl":"http://127.0.0.1:9/","name":"url"})"},
      {"a base URL that is no URL is passed over",
       req("t"),
       [](auto& m) { m.base_url = "ftp://x/"; },
       "staging",
       "panel-mcp-0123456789",
       {"https://staging.shop.test/"},
       R"({"baseUrl":"https://staging.shop.test/","name":"staging"})"},
      {"a named tab is used as it is",
       [] {
         auto r = req("t");
         // Nothing is opened for a named tab, but the env is still settled and passed to the
         // script.
         r.tab_id = "t1";
         return r;
       }(),
       {},
       "staging",
       "t1",
       {},
       R"({"baseUrl":"https://staging.shop.test/","name":"staging"})"},
  };
  for (const auto& c : cases) {
    Replay f;
    f.save("t", "return 1", c.meta);
    auto got = f.prepare(c.request);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(got->saved.env, c.env) << c.what;
    EXPECT_EQ(got->saved.test_id, "t");
    EXPECT_EQ(got->tab, c.tab) << c.what;
    EXPECT_EQ(f.opened(), c.opened) << c.what;
    EXPECT_EQ(base::json::dump(got->project->context["env"]), c.context_env) << c.what;
    // The project stays attached even when the env is a bare URL, so its configuration remains
    // available to the run.
    ASSERT_TRUE(got->project->root);
    EXPECT_TRUE(devtools::project::same_dir(*got->project->root, f.root));
    EXPECT_EQ(got->project->env.has_value(), true);
  }
}

TEST(Prepare, OpensItsTabThroughTheScriptCallPath) {
  Replay f;
  f.save("t", "return 1");
  ASSERT_TRUE(f.prepare(req("t")));
  std::ifstream in(f.dir.path / "audit.jsonl");
  std::string audit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both the tool and the run id are logged under the run_script prefix, so an opened tab can be
  // traced to its replay.
  EXPECT_NE(audit.find("run_script:open_tab"), std::string::npos) << audit;
  EXPECT_NE(audit.find("run_script:play-000000000001"), std::string::npos) << audit;
  // With the navigate group off the permission check refuses, and its text is the error.
  Replay g;
  g.save("t", "return 1");
  auto s = g.host->settings();
  // Only this group is switched off. Scripts and tests stay on, so the refusal comes from opening
  // the tab and not from the replay's own check.
  s.groups.navigate = false;
  g.host->set_settings(s);
  auto refused = g.prepare(req("t"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the open_tab tool is turned off by the user (Orvane → Settings → Developer)");
  EXPECT_TRUE(g.opened().empty());
}

// The wrapper puts the script in an inner async function, so its return becomes a value that is
// kept and returned after the test ends. Compared with the unwrapped case, which ends in one
// newline, wrapping adds a second before the closing brace, so a last line that is a comment
// cannot swallow it.
TEST(Prepare, WrapsAScriptWithoutItsOwnTest) {
  struct Case {
    std::string script;
    std::string record_meta;
    // Outranks the saved setting: "always" over a saved "video" puts "steps" in the wrapper. A
    // script with its own test keeps its text, and the saved "video" is not written into it.
    std::optional<std::string> override_;
    std::string want;
  } cases[] = {
      {"return 1", "steps", std::nullopt,
       "const __orvaneSaved = {\"name\":\"Test t\",\"record\":\"steps\"}; let __orvaneValue; await "
       "orvane.test(__orvaneSaved.name, async () => { __orvaneValue = await (async () => {return 1\n\n})(); }, "
       "__orvaneSaved); return __orvaneValue;"},
      {"return 1", "video", "always",
       "const __orvaneSaved = {\"name\":\"Test t\",\"record\":\"steps\"}; let __orvaneValue; await "
       "orvane.test(__orvaneSaved.name, async () => { __orvaneValue = await (async () => {return 1\n\n})(); }, "
       "__orvaneSaved); return __orvaneValue;"},
      {"await orvane.test('own', async () => {}, {record: 'off'})", "video", std::nullopt,
       "await orvane.test('own', async () => {}, {record: 'off'})\n"},
  };
  for (const auto& c : cases) {
    Replay f;
    f.save("t", c.script, [&](auto& m) { m.record = c.record_meta; });
    auto r = req("t");
    r.tab_id = "t1";
    r.record = c.override_;
    auto got = f.prepare(r);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->script, c.want);
    // Set only when the request gave a value, which keeps an override apart from the test's saved
    // setting.
    EXPECT_EQ(got->saved.record.has_value(), c.override_.has_value());
  }
}

TEST(Prepare, ATemporaryTestOfAKnownProjectRunsWithThatProject) {
  Replay f;
  // The project root in the header is what makes the difference to "loose-cred" above: the
  // credential resolves and the project's default env applies.
  f.save(
      "tmp-cred", "await orvane.credential('admin')", [&](auto& m) { m.project_root = f.root.string(); }, true);
  auto got = f.prepare(req("tmp-cred"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->project->root);
  EXPECT_TRUE(devtools::project::same_dir(*got->project->root, f.root));
  EXPECT_EQ(got->saved.env, "staging");
  EXPECT_TRUE(got->project->config.credentials.contains("admin"));
}

// The username is shown in clear, but of the password only the field's name appears: neither a
// value nor its keychain entry may reach the script's context.
TEST(ContextJson, NamesCredentialsAndTheEnvWithoutSecrets) {
  auto config = devtools::project::parse_config(kConfig);
  ASSERT_TRUE(config) << config.error();
  auto env = config->env("staging");
  // Two checks, as the lookup can fail and can also succeed without an env.
  ASSERT_TRUE(env && *env);
  EXPECT_EQ(base::json::dump(sx::context_json(*config, **env)),
            R"({"credentials":{"admin":{"fields":["username","password"],"name":"admin","username":"ann"},)"
            R"("viewer":{"fields":[],"name":"viewer"}},"env":{"baseUrl":"https://staging.shop.test/",)"
            R"("name":"staging"}})");
  EXPECT_EQ(base::json::dump(sx::context_json({}, std::nullopt)), R"({"credentials":{},"env":null})");
}

// The page echoes what was typed; the replay's answer must not carry it.
base::Result<std::string> echoing_page(const std::string&, const std::string& op, const std::string&) {
  // The field is reported as not sensitive, so the masking tested below cannot be resting on the
  // page's own mark.
  if (op == "markAction")
    return std::string(R"({"ok":true,"value":{"sensitive":false,"found":true,"x":4,"y":2,"vw":800,"vh":600}})");
  if (op == "info") return std::string(R"({"ok":true,"value":{"readyState":"complete"}})");
  return std::string(R"({"ok":true,"value":{"result":"you typed hunter22x"}})");
}

// The typed text must not appear anywhere in the answer, whether it comes back as value, log line
// or error. Masking follows what was typed in the run itself, not what the text looks like.
TEST(TestRun, ReplaysInARealWorkerAndMasksWhatThePageEchoed) {
  Replay f;
  f.host->set_answer(echoing_page);
  // Types the text first and then reads the page, so the script holds the echo in `echoed` and
  // each test can leak it in its own way.
  const std::string kType =
      "  await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: 'hunter22x'});\n"
      "  echoed = await orvane.evaluate({expression: 'document.body.innerText'});\n";
  // Wrapped: the echo comes back as the value and in a log line.
  f.save("login", "let echoed;\nawait orvane.step('sign in', async () => {\n" + kType +
                      "});\nconsole.log('page said', echoed);\nreturn echoed;");
  // Its own test, then a throw: the echo is in the answer's error.
  f.save("thrower", "let echoed;\nawait orvane.test('sign in', async () => {\n" + kType +
                        "});\nthrow new Error('page said ' + echoed);");
  f.save("plain", "return 'hunter22x'");
  std::string mask(devtools::testrun::kMask);
  struct Case {
    std::string id;
    std::string key;  // where the masked echo must be
  } cases[] = {{"login", "result"}, {"login", "logs"}, {"thrower", "error"}};
  for (const auto& c : cases) {
    auto r = f.call(*f.h, "test_run", SortedJson{{"id", c.id}, {"tabId", "t1"}, {"timeoutMs", 20000}});
    ASSERT_TRUE(r) << r.error();
    const SortedJson& d = data_of(*r);
    std::string text = d.dump();
    // Searches the entire answer, not just the key of the case, so a leak in another field fails
    // as well.
    EXPECT_EQ(text.find("hunter22x"), std::string::npos) << text;
    ASSERT_TRUE(d.contains(c.key)) << text;
    // Absence alone could mean the echo was lost; the mask in this place proves it arrived and was
    // replaced.
    EXPECT_NE(d[c.key].dump().find(mask), std::string::npos) << c.key << ": " << text;
    EXPECT_TRUE(d["runId"].get<std::string>().starts_with("play-")) << text;
    // One in both situations: the wrapper's test for "login", the script's own for "thrower".
    ASSERT_EQ(d["testRuns"].size(), 1u) << text;
    // By the time the answer is back the replay's control has left the registry.
    EXPECT_EQ(f.shared->controls().size(), 0u);
  }
  // Nothing was typed in this run: its value comes back as the script returned it.
  auto plain = f.call(*f.h, "test_run", SortedJson{{"id", "plain"}, {"tabId", "t1"}, {"timeoutMs", 20000}});
  ASSERT_TRUE(plain) << plain.error();
  // The same text as in the runs before, on the same fixture, but unmasked: what earlier runs
  // typed does not carry over into this one.
  EXPECT_EQ(data_of(*plain)["result"], "hunter22x");
  EXPECT_EQ(data_of(*plain)["ok"], true);
}

TEST(TestRun, ArgumentsAreCheckedBeforeAnythingRuns) {
  Replay f;
  f.save("t", "return 1");
  struct Case {
    SortedJson args;
    std::string error;
  } cases[] = {
      {SortedJson::object(), "missing string argument `id`"},
      {SortedJson{{"id", 7}}, "missing string argument `id`"},
      {SortedJson{{"id", "t"}, {"record", "all"}}, "record must be 'off', 'steps', 'actions' or 'video'"},
      {SortedJson{{"id", "t"}, {"project", "elsewhere"}, {"tabId", "t1"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = f.call(*f.h, "test_run", c.args);
    // Unlike in the table of refusals for prepare, an empty text here means that a refusal is
    // expected but its wording is left open.
    if (c.error.empty()) {
      EXPECT_FALSE(r) << c.args;  // an unknown project name is refused by the project lookup
      continue;
    }
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  // A refused call leaves no control behind, so the test does not look as if it were running.
  EXPECT_EQ(f.shared->controls().size(), 0u);
}

}  // namespace
}  // namespace orvane_test
