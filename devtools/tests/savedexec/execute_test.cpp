// Replaying saved tests: preparing a request against projects and settings
// over the fake host, and whole replays in real sandbox workers.
#include "devtools/savedexec/execute.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "devtools/history/history.h"
#include "devtools/project/projects.h"
#include "devtools/saved/saved.h"
#include "devtools/savedexec/play.h"
#include "devtools/server/audit.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/storage.h"
#include "dispatch/fixture.h"
#include "project/project_fixture.h"

namespace orvane_test {
namespace {

namespace fs = std::filesystem;
namespace sx = devtools::savedexec;
using base::json::Json;
using project_test::write;

constexpr std::string_view kConfig = R"({"envs": {
    "staging": {"baseUrl": "https://staging.shop.test"},
    "prod": {"baseUrl": "https://shop.test", "protected": true}},
  "defaultEnv": "staging",
  "credentials": {"admin": {"username": "ann", "password": {"keychain": "admin-pw"}}, "viewer": {}}})";

base::Result<std::string> loaded_page(const std::string&, const std::string& op, const std::string&) {
  if (op == "info") return std::string(R"({"ok":true,"value":{"readyState":"complete"}})");
  return std::string(R"({"ok":true,"value":{}})");
}

// A project "shop" with a configuration, a temporary-tests folder, and the fake host set up for replays.
struct Replay : DispatchFixture {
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
    devtools::policy::Settings s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    host->set_settings(s);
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
    if (edit) edit(m);
    auto folder = temporary ? tmp : devtools::saved::project_tests_dir(root);
    auto w = devtools::saved::write(folder, m, script, true);
    ASSERT_TRUE(w) << w.error();
  }
  base::Result<sx::Prepared> prepare(sx::PlayRequest request) {
    auto control = sx::RunControl::make("play-000000000001", request.id, 0, false);
    return run(io, sx::prepare(*h, std::chrono::seconds(30), std::move(request), control));
  }
  // The Tests-panel events of one name, in order.
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : host->test_events())
      if (e.starts_with(std::string(name) + " ")) out.push_back(Json::parse(e.substr(name.size() + 1)));
    return out;
  }
  std::vector<devtools::history::HistoryEntry> history() const {
    return devtools::history::read_all(devtools::history::history_path(runs));
  }
  // Prepares and runs one replay under `control` while `watch` may steer it from another thread.
  base::Result<Out> replay(sx::PlayRequest request, std::shared_ptr<sx::RunControl> control,
                           std::function<void()> watch = {}) {
    auto prepared = run(io, sx::prepare(*h, std::chrono::seconds(30), std::move(request), control));
    if (!prepared) return base::fail(prepared.error());
    std::thread watcher;
    if (watch) watcher = std::thread(watch);
    auto out = run(io, sx::execute(*h, std::move(*prepared)));
    if (watcher.joinable()) watcher.join();
    return out;
  }
  // Waits (at most 10 s) until `n` "paused" progress events were sent.
  bool paused(size_t n) const {
    for (int i = 0; i < 1000; ++i) {
      size_t seen = 0;
      for (const auto& e : events("tests:progress")) seen += e["status"] == "paused";
      if (seen >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& [url, chat] : host->opened()) out.push_back(url);
    return out;
  }
};

const SortedJson& data_of(const Out& o) {
  if (auto* e = std::get_if<devtools::server::out::PageJsonError>(&o.v)) return e->data;
  return std::get<devtools::server::out::PageJson>(o.v).data;
}

sx::PlayRequest req(std::string id) {
  sx::PlayRequest r;
  r.id = std::move(id);
  return r;
}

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
         r.record = "all";
         return r;
       }(),
       kProtected},
      {"a read-only test may run on prod",
       [] {
         auto r = req("reader");
         r.env = "prod";
         r.tab_id = "t1";
         return r;
       }(),
       ""},
      {"credentials before the record override",
       [] {
         auto r = req("ghostly");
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
         s.groups.script = false;
         f.host->set_settings(s);
       }},
      {"a long unknown tab id is cut",
       [] {
         auto r = req("write");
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
         t.shared = false;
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
         r.env = "staging";
         return r;
       }(),
       "no env \"staging\" in .orvane/config.json (envs: )"},
      {"an ftp URL is an env name",
       [] {
         auto r = req("write");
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
    Replay f;
    f.save("write", "await orvane.credential('admin');");
    f.save("reader", "return 1", [](auto& m) { m.read_only = true; });
    f.save("ghostly", "await orvane.credential('admin'); await orvane.credential(\"ghost\");");
    f.save("loose", "return 1", {}, true);
    f.save("loose-cred", "await orvane.credential('admin')", {}, true);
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
      EXPECT_TRUE(f.opened().empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists(f.runs)) << c.what;
  }
}

TEST(Prepare, ChoosesTheEnvAndSettlesTheTab) {
  struct Case {
    std::string what;
    sx::PlayRequest request;
    std::function<void(devtools::saved::Meta&)> meta;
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
         m.read_only = true;
       },
       "prod",
       "panel-mcp-0123456789",
       {"https://shop.test/"},
       R"({"baseUrl":"https://shop.test/","name":"prod"})"},
      {"the request's env wins over the test's",
       [] {
         auto r = req("t");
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
  EXPECT_NE(audit.find("run_script:open_tab"), std::string::npos) << audit;
  EXPECT_NE(audit.find("run_script:play-000000000001"), std::string::npos) << audit;
  // With the navigate group off the permission check refuses, and its text is the error.
  Replay g;
  g.save("t", "return 1");
  auto s = g.host->settings();
  s.groups.navigate = false;
  g.host->set_settings(s);
  auto refused = g.prepare(req("t"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the open_tab tool is turned off by the user (Orvane → Settings → Developer)");
  EXPECT_TRUE(g.opened().empty());
}

TEST(Prepare, WrapsAScriptWithoutItsOwnTest) {
  struct Case {
    std::string script;
    std::string record_meta;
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
    EXPECT_EQ(got->saved.record.has_value(), c.override_.has_value());
  }
}

TEST(Prepare, ATemporaryTestOfAKnownProjectRunsWithThatProject) {
  Replay f;
  f.save(
      "tmp-cred", "await orvane.credential('admin')", [&](auto& m) { m.project_root = f.root.string(); }, true);
  auto got = f.prepare(req("tmp-cred"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->project->root);
  EXPECT_TRUE(devtools::project::same_dir(*got->project->root, f.root));
  EXPECT_EQ(got->saved.env, "staging");
  EXPECT_TRUE(got->project->config.credentials.contains("admin"));
}

TEST(ContextJson, NamesCredentialsAndTheEnvWithoutSecrets) {
  auto config = devtools::project::parse_config(kConfig);
  ASSERT_TRUE(config) << config.error();
  auto env = config->env("staging");
  ASSERT_TRUE(env && *env);
  EXPECT_EQ(base::json::dump(sx::context_json(*config, **env)),
            R"({"credentials":{"admin":{"fields":["username","password"],"name":"admin","username":"ann"},)"
            R"("viewer":{"fields":[],"name":"viewer"}},"env":{"baseUrl":"https://staging.shop.test/",)"
            R"("name":"staging"}})");
  EXPECT_EQ(base::json::dump(sx::context_json({}, std::nullopt)), R"({"credentials":{},"env":null})");
}

// The page echoes what was typed; the replay's answer must not carry it.
base::Result<std::string> echoing_page(const std::string&, const std::string& op, const std::string&) {
  if (op == "markAction")
    return std::string(R"({"ok":true,"value":{"sensitive":false,"found":true,"x":4,"y":2,"vw":800,"vh":600}})");
  if (op == "info") return std::string(R"({"ok":true,"value":{"readyState":"complete"}})");
  return std::string(R"({"ok":true,"value":{"result":"you typed hunter22x"}})");
}

TEST(TestRun, ReplaysInARealWorkerAndMasksWhatThePageEchoed) {
  Replay f;
  f.host->set_answer(echoing_page);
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
    EXPECT_EQ(text.find("hunter22x"), std::string::npos) << text;
    ASSERT_TRUE(d.contains(c.key)) << text;
    EXPECT_NE(d[c.key].dump().find(mask), std::string::npos) << c.key << ": " << text;
    EXPECT_TRUE(d["runId"].get<std::string>().starts_with("play-")) << text;
    ASSERT_EQ(d["testRuns"].size(), 1u) << text;
    EXPECT_EQ(f.shared->controls().size(), 0u);
  }
  // Nothing was typed in this run: its value comes back as the script returned it.
  auto plain = f.call(*f.h, "test_run", SortedJson{{"id", "plain"}, {"tabId", "t1"}, {"timeoutMs", 20000}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(data_of(*plain)["result"], "hunter22x");
  EXPECT_EQ(data_of(*plain)["ok"], true);
}

TEST(Replay, TheRunCarriesTheSavedTestIntoItsRecordEventsAndHistory) {
  Replay f;
  f.save("login", "await orvane.step('open', async () => {});\nawait orvane.step('pay', async () => {});\nreturn 1",
         [](auto& m) { m.ticket = "SHOP-12"; });
  auto r = f.call(*f.h, "test_run", SortedJson{{"id", "login"}, {"tabId", "t1"}, {"timeoutMs", 20000}});
  ASSERT_TRUE(r) << r.error();
  const SortedJson& d = data_of(*r);
  std::string run_id = d["runId"], id = d["testRuns"][0]["id"];
  auto read = devtools::testrun::read_report(f.runs, id);
  ASSERT_TRUE(read) << read.error();
  const auto& rep = read->first;
  EXPECT_EQ(rep.test_id, "login");
  EXPECT_EQ(rep.ticket, "SHOP-12");
  EXPECT_EQ(rep.env, "staging");
  EXPECT_FALSE(rep.stopped);
  EXPECT_EQ(sx::report_of_run(run_id), id);

  std::vector<std::string> progress;
  for (const auto& e : f.events("tests:progress")) {
    EXPECT_EQ(e["runId"], run_id);
    EXPECT_EQ(e["testId"], "login");
    EXPECT_EQ(e["reportId"], id);
    progress.push_back(fmt::format("{} {} {}", e["stepIndex"].get<uint64_t>(), e["stepName"].get<std::string>(),
                                   e["status"].get<std::string>()));
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"0 Test login running", "1 open running", "1 open passed",
                                                "2 pay running", "2 pay passed"}));
  auto finished = f.events("tests:finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["runId"], run_id);
  EXPECT_EQ(finished[0]["status"], "passed");
  EXPECT_EQ(finished[0]["reportId"], id);
  EXPECT_EQ(finished[0]["reportHtml"], (f.runs / id / "report.html").string());
  EXPECT_EQ(finished[0]["summary"], rep.summary);

  auto lines = f.history();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].test_id, "login");
  EXPECT_EQ(lines[0].env, "staging");
  EXPECT_EQ(lines[0].status, "passed");
  EXPECT_EQ(lines[0].run_id, run_id);
  EXPECT_EQ(lines[0].report_id, id);
  EXPECT_EQ(lines[0].at, rep.started_at);
  ASSERT_TRUE(lines[0].project_root);
  EXPECT_TRUE(devtools::project::same_dir(*lines[0].project_root, f.root));
}

TEST(Replay, ARecordOverrideReplacesTheScriptsOwnMode) {
  struct Case {
    std::optional<std::string> record;
    devtools::testrun::RecordMode want;
  } cases[] = {{std::nullopt, devtools::testrun::RecordMode::actions},
               {"off", devtools::testrun::RecordMode::off},
               {"always", devtools::testrun::RecordMode::steps}};
  for (const auto& c : cases) {
    Replay f;
    f.save("own", "await orvane.test('own', async () => {}, {record: 'actions'})", [](auto& m) { m.record = "video"; });
    SortedJson args{{"id", "own"}, {"tabId", "t1"}, {"timeoutMs", 20000}};
    if (c.record) args["record"] = *c.record;
    auto r = f.call(*f.h, "test_run", args);
    ASSERT_TRUE(r) << r.error();
    auto read = devtools::testrun::read_report(f.runs, data_of(*r)["testRuns"][0]["id"].get<std::string>());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->first.record, c.want) << c.record.value_or("none");
  }
}

TEST(Replay, AReplayThatNeverBeganStillFinishesOnce) {
  struct Case {
    std::string what;
    std::string script;
    bool stop_first;
    std::string status;
  } cases[] = {
      {"a script that does not parse", "await orvane.test('x', async () => {});\n)(", false, "failed"},
      {"stopped before it began", "await orvane.test('x', async () => {})", true, "stopped"},
  };
  for (const auto& c : cases) {
    Replay f;
    f.save("broken", c.script);
    auto control = sx::RunControl::make(sx::new_run_id(), "broken", 0, false);
    if (c.stop_first) control->stop();
    auto r = req("broken");
    r.tab_id = "t1";
    auto out = f.replay(r, control);
    auto finished = f.events("tests:finished");
    ASSERT_EQ(finished.size(), 1u) << c.what;
    EXPECT_EQ(finished[0]["status"], c.status) << c.what;
    EXPECT_EQ(finished[0]["runId"], control->run_id());
    EXPECT_FALSE(finished[0].contains("reportId")) << c.what;
    auto lines = f.history();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].status, c.status) << c.what;
    EXPECT_EQ(lines[0].duration_ms, 0u);
    EXPECT_FALSE(lines[0].report_id);
    EXPECT_FALSE(fs::exists(f.runs) && !fs::is_empty(f.runs)) << c.what;
  }
}

TEST(Replay, StepModeHoldsAtTheFirstStepStepPassesOneAndStopWakesTheHold) {
  Replay f;
  f.save("steps",
         "await orvane.step('one', async () => {});\nawait orvane.step('two', async () => {});\n"
         "await orvane.step('three', async () => {});");
  auto control = sx::RunControl::make(sx::new_run_id(), "steps", 0, true);
  auto r = req("steps");
  r.tab_id = "t1";
  bool held = false;
  auto out = f.replay(r, control, [&] {
    if (!f.paused(1)) return;
    held = control->waiting_at_step();
    control->step();
    if (!f.paused(2)) return;
    control->stop();
  });
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(held);
  std::vector<std::string> paused;
  for (const auto& e : f.events("tests:progress"))
    if (e["status"] == "paused") paused.push_back(e["stepName"]);
  EXPECT_EQ(paused, (std::vector<std::string>{"one", "two"}));
  auto finished = f.events("tests:finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["status"], "stopped");
  auto read = devtools::testrun::read_report(f.runs, finished[0]["reportId"].get<std::string>());
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->first.stopped);
  ASSERT_EQ(read->first.steps.size(), 1u);  // exactly one step ran
  EXPECT_EQ(read->first.steps[0].name, "one");
  EXPECT_EQ(f.history().at(0).status, "stopped");
}

TEST(Play, TheUsersControlsReachARunByItsIdUntilItEnds) {
  Replay f;
  f.save("steps", "await orvane.step('one', async () => {});\nawait orvane.step('two', async () => {});");
  auto control = sx::RunControl::make(sx::new_run_id(), "steps", 0, true);
  auto r = req("steps");
  r.tab_id = "t1";
  auto prepared = run(f.io, sx::prepare(*f.h, std::chrono::seconds(30), r, control));
  ASSERT_TRUE(prepared) << prepared.error();
  std::string id = control->run_id();
  // The replay runs on the runtime, not on the test's loop.
  sx::start_play(f.h, control, std::move(*prepared));
  EXPECT_TRUE(f.shared->controls().test_running("steps"));
  ASSERT_TRUE(f.paused(1));
  struct Case {
    std::string run_id, verb, error;
  } cases[] = {
      {id, "Pause", "unknown control \"Pause\""},
      {std::string(100, 'p'), "stop", "no running test " + std::string(40, 'p') + "…"},
      {id, "pause", ""},
      {id, "resume", ""},
  };
  for (const auto& c : cases) {
    auto done = sx::control_run(*f.shared, c.run_id, c.verb);
    EXPECT_EQ(done ? "" : done.error(), c.error) << c.verb;
  }
  for (int i = 0; i < 1000 && f.events("tests:finished").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto finished = f.events("tests:finished");
  ASSERT_EQ(finished.size(), 1u) << testing::PrintToString(f.host->test_events());
  EXPECT_EQ(finished[0]["status"], "passed");
  for (int i = 0; i < 500 && f.shared->controls().size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.shared->controls().size(), 0u);
  EXPECT_EQ(sx::control_run(*f.shared, id, "stop").error(), "no running test " + id);
}

TEST(OpenInOrvane, PlayOptions) {
  const std::string kRange = "slowMoMs must be an integer from 0 to 5000";
  struct Case {
    Json args;
    std::optional<uint64_t> play;
    std::string error;
  } cases[] = {
      {Json::object(), std::nullopt, ""},
      {Json{{"play", nullptr}}, std::nullopt, ""},
      {Json{{"play", false}}, std::nullopt, ""},
      {Json{{"play", true}}, 600, ""},
      {Json{{"play", true}, {"slowMoMs", 0}}, 0, ""},
      {Json{{"play", true}, {"slowMoMs", 5000}}, 5000, ""},
      {Json{{"slowMoMs", 100}}, std::nullopt, "slowMoMs needs play: true (without play the user picks the speed)"},
      {Json{{"play", "yes"}}, std::nullopt, "play must be a boolean"},
      {Json{{"play", true}, {"slowMoMs", 5001}}, std::nullopt, kRange},
      {Json{{"play", true}, {"slowMoMs", -1}}, std::nullopt, kRange},
      {Json{{"play", true}, {"slowMoMs", 2.5}}, std::nullopt, kRange},
      {Json{{"play", true}, {"slowMoMs", "600"}}, std::nullopt, kRange},
  };
  for (const auto& c : cases) {
    auto got = sx::play_args(c.args);
    EXPECT_EQ(got ? "" : got.error(), c.error) << c.args;
    if (got) {
      EXPECT_EQ(*got, c.play) << c.args;
    }
  }
}

TEST(OpenInOrvane, ShowsOrStartsATestInThePanel) {
  Replay f;
  f.save("t", "return 1");
  f.save("slow", "await orvane.step('a', async () => { await orvane.listTabs(); });");
  f.save("loose", "return 1", {}, true);
  auto open = [&](SortedJson args) { return f.call(*f.h, "test_open_in_orvane", std::move(args)); };
  // The play options are read before the test is looked up.
  EXPECT_EQ(open(SortedJson{{"id", "nope"}, {"slowMoMs", 100}}).error(),
            "slowMoMs needs play: true (without play the user picks the speed)");
  EXPECT_EQ(open(SortedJson{{"id", "loose"}, {"play", true}}).error(),
            "loose is not saved in a project: play: true only starts tests saved in a known project (.orvane/tests/ "
            "of your client's root or a folder the user added). Open it without play and let the user press ▶ Play, "
            "or save it without temporary.");
  EXPECT_TRUE(f.events("tests:open").empty());

  auto shown = open(SortedJson{{"id", "t"}, {"env", "prod"}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(json_of(*shown)["opened"], "t");
  auto opened = f.events("tests:open");
  ASSERT_EQ(opened.size(), 1u);
  Json want = {
      {"testId", "t"}, {"name", "Test t"}, {"env", "prod"}, {"projectRoot", f.root.string()}, {"ts", opened[0]["ts"]}};
  EXPECT_EQ(opened[0].dump(), want.dump());
  EXPECT_TRUE(f.opened().empty());

  auto started = open(SortedJson{{"id", "slow"}, {"play", true}, {"slowMoMs", 5000}});
  ASSERT_TRUE(started) << started.error();
  const SortedJson& playing = json_of(*started)["playing"];
  std::string run_id = playing["runId"];
  EXPECT_EQ(playing["slowMoMs"], 5000);
  EXPECT_EQ(playing["tabId"], "panel-mcp-0123456789");
  EXPECT_EQ(open(SortedJson{{"id", "slow"}, {"play", true}}).error(),
            "slow is already running in Orvane; wait for it to finish (test_runs_list) or let the user stop it");
  opened = f.events("tests:open");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(
      opened[1]["play"].dump(),
      Json({{"runId", run_id}, {"tabId", "panel-mcp-0123456789"}, {"slowMoMs", 5000}, {"startedBy", "Orvane"}}).dump());
  ASSERT_TRUE(sx::control_run(*f.shared, run_id, "stop"));
  for (int i = 0; i < 1000 && f.events("tests:finished").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto finished = f.events("tests:finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["status"], "stopped");
  for (int i = 0; i < 500 && f.shared->controls().size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.shared->controls().size(), 0u);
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
    if (c.error.empty()) {
      EXPECT_FALSE(r) << c.args;  // an unknown project name is refused by the project lookup
      continue;
    }
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  EXPECT_EQ(f.shared->controls().size(), 0u);
}

}  // namespace
}  // namespace orvane_test
