// The Tests panel's project commands through a real command table, over a
// data folder of the test's own and, for credentials, the session's real
// Secret Service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/log.h"
#include "devtools/history/history.h"
#include "devtools/project/projects.h"
#include "devtools/project/secrets.h"
#include "devtools/saved/saved.h"
#include "devtools/testrun/storage.h"
#include "identity_broker/keystore.h"
#include "ipc/table.h"
#include "project/project_fixture.h"
#include "saved_tests/saved_tests.h"
#include "test_util.h"

namespace {
namespace fs = std::filesystem;
using ipc::Json;
using project_test::run_out;
using project_test::write;

// Reads the whole file as raw bytes, so comparisons are exact down to line ends. A file that
// cannot be opened gives an empty string, the same result as an empty file.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a fresh temporary folder and its own command table, then drives the commands by
// name as a window would. The environment variables belong to the whole process and are not
// restored; the next fixture instance overwrites them. The projects file is not created here, so a
// test can use its absence as proof that nothing was written.
class TestsPanel : public testing::Test {
 protected:
  TestsPanel() {
    ::setenv("XDG_DATA_HOME", (dir_.path / "data").c_str(), 1);
    ::setenv("HOME", (dir_.path / "home").c_str(), 1);
    fs::create_directories(dir_.path / "home/code/app");
    saved_tests::register_commands(table_);
  }

  // Turns the callback reply into a return value by waiting on a future. The callback holds a
  // reference to the local promise, which is sound because get() does not return before the reply
  // is set. A command must answer exactly once: without an answer this waits forever, and a second
  // set_value would throw.
  ipc::Reply call(const std::string& name, Json args = Json::object(), const std::string& webview = "main") {
    std::promise<ipc::Reply> done;
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    // The webview name is the only part of the caller that tests vary; it decides between the main
    // window and a tab.
    c.caller = {webview, webview, "orvane://localhost/"};
    EXPECT_TRUE(table_.dispatch(std::move(c), [&](ipc::Reply r) { done.set_value(std::move(r)); }));
    return done.get_future().get();
  }
  fs::path list_file() const { return dir_.path / "data/orvane/projects.json"; }
  // Reads the stored list from disk instead of asking orvane_projects_list, so a test sees what
  // was saved and not what a command reports.
  std::vector<std::string> roots() const {
    std::vector<std::string> out;
    for (const auto& e : devtools::project::load_projects(list_file())) out.push_back(e.root);
    return out;
  }

  // Declared before table_, so it is destroyed after it: the folder is still there while the table
  // and its commands are torn down.
  orvane_test::TempDir dir_;
  ipc::CommandTable table_;
};

TEST_F(TestsPanel, EveryCommandAnswersOnlyTheMainWindow) {
  // Each command gets arguments of its usual shape, so the window is the reason for the refusal
  // and not a missing field.
  const std::pair<const char*, Json> commands[] = {
      {"orvane_projects_list", Json::object()},
      {"orvane_projects_add", Json{{"root", "/tmp"}}},
      {"orvane_projects_remove", Json{{"root", "/tmp"}}},
      {"orvane_config_get", Json{{"projectRoot", "/tmp"}}},
      {"orvane_envs_save", Json{{"projectRoot", "/tmp"}, {"envs", Json::array()}}},
      {"tests_list", Json::object()},
      {"tests_get", Json{{"id", "a"}}},
      {"tests_history", Json{{"id", "a"}}},
      {"tests_history_recent", Json::object()},
      {"tests_run", Json{{"id", "a"}}},
      {"tests_pause", Json{{"runId", "play-000000000000"}}},
      {"tests_resume", Json{{"runId", "play-000000000000"}}},
      {"tests_step", Json{{"runId", "play-000000000000"}}},
      {"tests_stop", Json{{"runId", "play-000000000000"}}},
  };
  for (const auto& [name, args] : commands) {
    EXPECT_EQ(call(name, args, "orvane-tab-1").error(),
              "Developer mode commands are only available to Orvane's main window")
        << name;
  }
  // The refused add named an existing folder, so a window check made after the write would have
  // left a list here.
  EXPECT_FALSE(fs::exists(list_file()));
}

TEST_F(TestsPanel, ReplaysNeedDeveloperModeAndAKnownProject) {
  // The project check comes first, also without Developer mode.
  EXPECT_EQ(call("tests_run", Json{{"id", "a"}, {"projectRoot", "/nowhere/app"}}).error(),
            "/nowhere/app is not one of Orvane's projects");
  // Without a projectRoot there is no project to check, and developer mode is tested before the id
  // is looked up: no test "a" is saved, yet the error does not mention it.
  EXPECT_EQ(call("tests_run", Json{{"id", "a"}}).error(), "Developer mode is not initialised yet");
  for (const char* name : {"tests_pause", "tests_resume", "tests_step", "tests_stop"})
    EXPECT_EQ(call(name, Json{{"runId", "play-000000000000"}}).error(), "Developer mode is not initialised yet")
        << name;
}

TEST_F(TestsPanel, AddingAPastedFolder) {
  // Stored roots have their symlinks resolved, so the expected values must be canonical too, in
  // case the temporary folder itself lies behind a link.
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  fs::create_directories(dir_.path / "home/my app (1)");
  const fs::path spaced = fs::canonical(dir_.path / "home/my app (1)");
  write(dir_.path / "home/file", "");
  const std::string a = app.string();
  // The accepted rows show what is undone before the path is judged: outer blanks, one pair of
  // quotes, a leading ~ for HOME, shell backslashes, and a file URL with its percent escapes. Only
  // one pair of quotes comes off, so double quotes around single ones still leave something that
  // does not start with a slash. A file URL with a host and another user's ~ are refused. Messages
  // quote the input as it was typed, cut to 80 characters: 100 letters become 80 and an ellipsis.
  struct Case {
    std::string input;
    std::string want;  // the stored root, or the error
    bool ok;
  } cases[] = {
      {"  '" + a + "'  ", a, true},
      {"\u201C" + a + "\u201D", a, true},
      {"~/code/app", a, true},
      {"~", fs::canonical(dir_.path / "home").string(), true},
      {(dir_.path / "home/my\\ app\\ \\(1\\)").string(), spaced.string(), true},
      {"FILE://" + (dir_.path / "home/my%20app%20(1)").string(), spaced.string(), true},
      {"\"'" + a + "'\"",
       "\"\\\"'" + a + "'\\\"\" is not an absolute path — paste a path starting with / (e.g. /Users/me/code/my-app)",
       false},
      {"~someone/x",
       "\"~someone/x\" is not an absolute path — paste a path starting with / (e.g. /Users/me/code/my-app)", false},
      {"file://server/share",
       "\"file://server/share\" is not an absolute path — paste a path starting with / (e.g. /Users/me/code/my-app)",
       false},
      {std::string(100, 'r'),
       "\"" + std::string(80, 'r') +
           "…\" is not an absolute path — paste a path starting with / (e.g. /Users/me/code/my-app)",
       false},
      {"   ", "choose a folder or paste its absolute path", false},
      {"/", "the file-system root cannot be a project", false},
      {(dir_.path / "home/file").string(), fs::canonical(dir_.path / "home/file").string() + " is not a folder", false},
      {(dir_.path / "nowhere").string(), (dir_.path / "nowhere").string() + " does not exist", false},
  };
  for (const auto& c : cases) {
    // Each row needs to start without a list. Otherwise roots would pile up across the accepted
    // rows, and the check that a refused row writes nothing would find the file of an earlier one.
    fs::remove(list_file());
    auto got = call("orvane_projects_add", Json{{"root", c.input}});
    if (c.ok) {
      ASSERT_TRUE(got) << c.input << ": " << got.error();
      EXPECT_EQ(roots(), std::vector<std::string>{c.want}) << c.input;
    } else {
      // A row that is accepted by mistake has no error to read, so the placeholder makes the
      // comparison fail with a readable message.
      EXPECT_EQ(got ? "<added>" : got.error(), c.want) << c.input;
      EXPECT_FALSE(fs::exists(list_file())) << c.input;
    }
  }
}

TEST_F(TestsPanel, TheListKeepsEachFolderOnceAndABrokenListIsSetAside) {
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  // A second name for the same folder. Adding it, here also with a trailing slash, must resolve to
  // the entry that already exists.
  fs::create_directory_symlink(app, dir_.path / "link");
  // This is valid JSON, but its entry has a root and nothing more, and that is enough for the list
  // to count as unreadable. The first add then starts a new list, which is why /kept is absent
  // from the roots below.
  write(list_file(), R"([{"root": "/kept"}])");
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", app.string()}}));
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", (dir_.path / "link").string() + "/"}}));
  EXPECT_EQ(roots(), std::vector<std::string>{app.string()});
  bool aside = false;
  // The set-aside file has a suffix after the fixed prefix, so it is searched for by prefix; rfind
  // with position 0 matches only at the start of the name. Its content must equal the old list
  // byte for byte.
  for (const auto& e : fs::directory_iterator(list_file().parent_path()))
    if (e.path().filename().string().rfind("projects.json.unreadable-", 0) == 0)
      aside = text_of(e.path()) == R"([{"root": "/kept"}])";
  EXPECT_TRUE(aside) << "the unreadable list was not kept";

  auto listed = call("orvane_projects_list");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["root"], app.string());
  EXPECT_EQ((*listed)[0]["origin"], "user");

  // Removal resolves links as adding does, so the link's path takes out the entry stored under the
  // real folder. Removing a root that is not listed succeeds as well, and an emptied list stays on
  // disk as an empty array.
  ASSERT_TRUE(call("orvane_projects_remove", Json{{"root", (dir_.path / "link").string()}}));
  EXPECT_TRUE(roots().empty());
  ASSERT_TRUE(call("orvane_projects_remove", Json{{"root", "/never/listed"}}));
  EXPECT_EQ(text_of(list_file()), "[]");
}

TEST_F(TestsPanel, ConfigurationViewAndEnvironmentEdits) {
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  // The envs are written as b, then a, to show that the view sorts them by name and takes a as the
  // default when none is configured. The password refers to an environment variable that must be
  // unset where the tests run, which makes the field unset and the credential not ready.
  write(app / ".orvane/config.json", R"({"project": "App",
    "envs": {"b": {"baseUrl": "http://127.0.0.1:9"}, "a": {"baseUrl": "http://127.0.0.1:8"}},
    "credentials": {"admin": {"username": "root", "password": {"env": "ORVANE_TEST_UNSET_PW"}}}})");
  // A configuration on disk is not enough: the folder must be in the project list before its
  // contents are shown.
  EXPECT_EQ(call("orvane_config_get", Json{{"projectRoot", app.string()}}).error(),
            app.string() + " is not one of Orvane's projects");
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", app.string()}}));
  auto view = call("orvane_config_get", Json{{"projectRoot", app.string() + "/"}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(base::json::dump(*view),
            R"({"projectRoot":")" + app.string() +
                R"(","project":"App","hasConfig":true,"envs":[{"name":"a","baseUrl":"http://127.0.0.1:8/",)"
                R"("origin":"http://127.0.0.1:8","protected":false},{"name":"b","baseUrl":"http://127.0.0.1:9/",)"
                R"("origin":"http://127.0.0.1:9","protected":false}],"defaultEnv":"a","credentials":[{"name":"admin",)"
                R"("username":"root","fields":[{"field":"password","source":"env","reference":"ORVANE_TEST_UNSET_PW",)"
                R"("set":false}],"ready":false}],"collections":[],"secretsLocal":{"exists":false,"ignored":false},)"
                R"("warnings":[]})");

  // One more than the limit of 50, each with its own name and an http URL, so the count is what
  // gets refused.
  Json many = Json::array();
  for (int i = 0; i < 51; ++i) many.push_back(Json{{"name", "e" + std::to_string(i)}, {"baseUrl", "http://x"}});
  // Taken before both refused saves. The later comparison shows that validation ends before the
  // file is touched.
  const std::string before = text_of(app / ".orvane/config.json");
  EXPECT_EQ(call("orvane_envs_save", Json{{"projectRoot", app.string()}, {"envs", many}}).error(), "at most 50 envs");
  EXPECT_EQ(call("orvane_envs_save", Json{{"projectRoot", app.string()},
                                          {"envs", Json::array({Json{{"name", "x"}, {"baseUrl", "ftp://x"}}})}})
                .error(),
            "envs.x.baseUrl must be an http(s) URL");
  EXPECT_EQ(text_of(app / ".orvane/config.json"), before);
  // A save replaces the whole set of envs and does not merge: a and b are gone afterwards and only
  // prod is left.
  auto saved = call(
      "orvane_envs_save",
      Json{{"projectRoot", app.string()},
           {"envs", Json::array({Json{{"name", "prod"}, {"baseUrl", "https://app.example"}, {"protected", true}}})},
           {"defaultEnv", "prod"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["defaultEnv"], "prod");
  EXPECT_EQ((*saved)["envs"].size(), 1u);
  EXPECT_EQ((*saved)["envs"][0]["protected"], true);

  // The text parses, but envs has the wrong type. The command still succeeds so that the panel has
  // something to show: the problem is in "error" and again as the first warning, the default env
  // is empty, and "project" is left out.
  write(app / ".orvane/config.json", "{\"envs\": 1}");
  auto broken = call("orvane_config_get", Json{{"projectRoot", app.string()}});
  ASSERT_TRUE(broken);
  EXPECT_EQ((*broken)["warnings"][0], (*broken)["error"]);
  EXPECT_EQ((*broken)["defaultEnv"], "");
  EXPECT_FALSE(broken->contains("project"));
}

// A keychain secret saved under the project's account key, read back by
// secret-tool, shows as set with its origins and never with its value.
TEST_F(TestsPanel, KeychainSecretsShowAsSetWithTheirOrigins) {
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  write(app / ".orvane/config.json", R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:8"}},
    "credentials": {"admin": {"password": {"keychain": "admin.pw"}}}})");
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", app.string()}}));
  auto store = identity_broker::keystore::SecretStore::system();
  const std::string key = devtools::project::keychain_key(app, "admin.pw");
  // The entry carries the secret together with the origins it may be used on. It is put into the
  // store directly, so this test does not depend on the command that sets secrets.
  const std::string entry = devtools::project::KeychainEntry{"s3cr3t-value", {"http://127.0.0.1:8"}}.to_text();
  ASSERT_TRUE(store->set("orvane-test", key, entry));
  EXPECT_EQ(run_out("secret-tool lookup service " + store->service_name("orvane-test") + " username " + key), entry);
  // 25 characters in all, where the 8 is the length of "admin.pw".
  EXPECT_EQ(key.size(), 16u + 1 + 8);
  auto view = call("orvane_config_get", Json{{"projectRoot", app.string()}});
  ASSERT_TRUE(view) << view.error();
  const auto& field = (*view)["credentials"][0]["fields"][0];
  EXPECT_EQ(field["set"], true);
  EXPECT_EQ(field["origins"], Json::array({"http://127.0.0.1:8"}));
  // Only the start of the value is searched for, so a shortened or partly masked value would be
  // found too.
  EXPECT_EQ(base::json::dump(*view).find("s3cr3t"), std::string::npos);
  auto listed = call("orvane_projects_list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(base::json::dump(*listed).find("s3cr3t"), std::string::npos);
  // The session's secret store lives outside the temporary folder, so deleting that folder would
  // not remove this entry.
  ASSERT_TRUE(store->remove("orvane-test", key));
}

TEST_F(TestsPanel, SavedTestsAndTheirHistory) {
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", app.string()}}));
  devtools::saved::Meta m;
  m.id = "login";
  m.name = "Login";
  m.ticket = "APP-7";
  m.created_at = 1;
  ASSERT_TRUE(devtools::saved::write(devtools::saved::project_tests_dir(app), m, "x", false));
  // The ticket filter ignores case: "app-7" finds the test saved with "APP-7".
  auto listed = call("tests_list", Json{{"ticket", "app-7"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["projectRoot"], app.string());
  EXPECT_EQ(call("tests_list", Json{{"projectRoot", "/elsewhere"}}).error(),
            "/elsewhere is not one of Orvane's projects");

  // A saved test that has not run yet gives an empty array, not an error, even though no history
  // file exists at this point.
  EXPECT_EQ(*call("tests_history", Json{{"id", "login"}}), Json::array());
  const fs::path file = dir_.path / "data/orvane/test-history.jsonl";
  // Writes two dev entries at times 0 and 1 and one prod entry at time 2. Their project root ends
  // in a slash while the filter below has none, so matching must not depend on it.
  for (int i = 0; i < 3; ++i) {
    devtools::history::HistoryEntry e;
    e.test_id = "login";
    e.env = i == 2 ? "prod" : "dev";
    e.project_root = app.string() + "/";
    e.status = "passed";
    e.run_id = "20261104-15301" + std::to_string(i) + "-login";
    e.at = i;
    ASSERT_TRUE(devtools::history::append(file, e));
  }
  // The env filter leaves times 0 and 1, and the newest comes first, so index 0 holds time 1.
  auto history = call("tests_history", Json{{"id", "login"}, {"env", "dev"}, {"projectRoot", app.string()}});
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0]["at"], 1);
  // A perTest of 0 is raised to 1 and does not mean "none" or "no limit". The single entry kept is
  // the newest, the prod one.
  auto recent = call("tests_history_recent", Json{{"perTest", 0}});
  ASSERT_TRUE(recent) << recent.error();
  EXPECT_EQ((*recent)["login"].size(), 1u);
  EXPECT_EQ((*recent)["login"][0]["env"], "prod");
}

TEST_F(TestsPanel, OneTestWithItsSourceAndRuns) {
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", app.string()}}));
  devtools::saved::Meta m;
  m.id = "login";
  m.name = "Login";
  m.created_at = 1;
  // The step name in the source is what the "steps" array is checked against later; the script is
  // not run here.
  ASSERT_TRUE(
      devtools::saved::write(devtools::saved::project_tests_dir(app), m, "await orvane.step('open', f);", false));
  EXPECT_EQ((*call("tests_get", Json{{"id", "login"}}))["runs"], Json::array());

  // The report is written as a file where a real replay would leave it. Its test_id ties it to the
  // saved test, and its run id must also be the folder name.
  devtools::testrun::Report run;
  run.id = "20261104-153012-login";
  run.status = devtools::testrun::Status::passed;
  run.test_id = "login";
  write(dir_.path / "data/orvane/test-runs" / run.id / "report.json", devtools::testrun::report_text(run));
  auto got = call("tests_get", Json{{"id", "login"}, {"projectRoot", app.string() + "/"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["steps"], Json::array({"open"}));
  EXPECT_EQ((*got)["runs"][0]["id"], run.id);
  EXPECT_EQ((*got)["test"]["lastRun"]["runId"], run.id);
  // The same report has to reach the list as well, so both commands agree on the last run.
  EXPECT_EQ((*call("tests_list"))[0]["lastRun"]["status"], "passed");

  EXPECT_EQ(call("tests_get", Json{{"id", "nope"}}).error(), "no saved test nope (test_list lists them)");
  EXPECT_EQ(call("tests_get", Json{{"id", "login"}, {"projectRoot", "/elsewhere"}}).error(),
            "/elsewhere is not one of Orvane's projects");
}

TEST_F(TestsPanel, ExpiredTemporaryTestsArePrunedWithOneLogLine) {
  const fs::path folder = *saved_tests::tests_dir();
  // The expiry times lie on either side of the 200 passed as the current time below: 100 has
  // expired, 300 has not. Passing the time in keeps the result independent of the clock.
  for (auto [id, expires] : {std::pair{"old", int64_t(100)}, {"fresh", int64_t(300)}}) {
    devtools::saved::Meta m;
    m.id = id;
    m.name = id;
    m.temporary = true;
    m.expires_at = expires;
    ASSERT_TRUE(devtools::saved::write(folder, m, "x", false));
  }
  std::vector<base::log::Record> seen;
  // Filtering by message keeps other log records out of the count. The observer refers to the
  // local vector, so it must be taken off before the vector goes out of scope.
  base::log::set_observer([&](const base::log::Record& r) {
    if (r.message == "devmcp: expired temporary tests deleted") seen.push_back(r);
  });
  EXPECT_EQ(saved_tests::prune_expired_tests(folder, 200), std::vector<std::string>{"old"});
  // Nothing is left to delete on the second pass, and it must log nothing: the one record counted
  // below covers both calls.
  EXPECT_TRUE(saved_tests::prune_expired_tests(folder, 200).empty());
  base::log::set_observer(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fields, (base::log::Fields{{"count", "1"}}));
  EXPECT_TRUE(fs::exists(folder / "fresh.orvane.js"));
}

}  // namespace

namespace {

TEST_F(TestsPanel, CredentialFieldsAreSetAndClearedWhereTheirReferenceSays) {
  const fs::path app = fs::canonical(dir_.path / "home/code/app");
  // Turns the folder into a repository, so that the .gitignore written next has something to apply
  // to.
  std::system(("git init -q " + app.string()).c_str());
  write(app / ".gitignore", ".orvane/secrets.local.json\n");
  // One credential with all three kinds of reference: keychain, environment and local file. They
  // decide where a set or clear goes, or that it is refused. The pin sits under "fields" but is
  // addressed by its plain name, like the built-in fields.
  write(app / ".orvane/config.json", R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:8"},
                                                  "prod": {"baseUrl": "https://app.example/x"}},
    "credentials": {"admin": {"password": {"keychain": "admin.pw"}, "otpSecret": {"env": "ORVANE_TEST_SEED"},
                              "fields": {"pin": {"local": "admin.pin"}}}}})");
  ASSERT_TRUE(call("orvane_projects_add", Json{{"root", app.string()}}));
  // Without a value the key is left out altogether, as a clear needs. An empty string is
  // different: it is sent and then refused for its length.
  auto args = [&](const char* credential, const char* field, std::optional<std::string> value) {
    Json a{{"projectRoot", app.string()}, {"credential", credential}, {"field", field}};
    if (value) a["value"] = *value;
    return a;
  };
  const std::string key = devtools::project::keychain_key(app, "admin.pw");
  // The service name comes from the same store the commands use, so the lookup reads the entry
  // they write, through a separate program.
  const std::string lookup =
      "secret-tool lookup service " + saved_tests::secret_store()->service_name("orvane-test") + " username " + key;

  auto set = call("orvane_secret_set", args("admin", "password", "hunter2-value"));
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(set->is_null());
  EXPECT_EQ(run_out(lookup), R"({"v":"hunter2-value","origins":["http://127.0.0.1:8","https://app.example"]})");
  ASSERT_TRUE(call("orvane_secret_set", args("admin", "pin", "1234")));
  // A local field is stored under its reference name "admin.pin" and not under the field name
  // "pin".
  EXPECT_EQ(text_of(app / ".orvane/secrets.local.json"), "{\n  \"admin.pin\": \"1234\"\n}");

  // The length limits are tested just outside both ends, at 0 and 4097. "otp" is refused although
  // otpSecret exists, so names must match in full. A field taken from the environment can be
  // neither set nor cleared here, and each message tells the user what to do instead.
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } refused[] = {
      {"orvane_secret_set", args("admin", "password", ""), "the value must be 1-4096 characters"},
      {"orvane_secret_set", args("admin", "password", std::string(4097, 'x')), "the value must be 1-4096 characters"},
      {"orvane_secret_set", args("nobody", "password", "x"), "no credential \"nobody\" in .orvane/config.json"},
      {"orvane_secret_set", args("admin", "otp", "x"), "credential «admin» has no secret field \"otp\""},
      {"orvane_secret_set", args("admin", "otpSecret", "x"),
       "otpSecret comes from the environment variable ORVANE_TEST_SEED: set it before starting Orvane"},
      {"orvane_secret_clear", args("admin", "otpSecret", std::nullopt),
       "otpSecret comes from the environment variable ORVANE_TEST_SEED: unset it outside Orvane"},
  };
  for (const auto& c : refused) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.args.dump();
  // Some refused calls were aimed at this very password, so the stored value must still be the
  // first one.
  EXPECT_EQ(run_out(lookup).find("hunter2-value") != std::string::npos, true);

  auto view = call("orvane_config_get", Json{{"projectRoot", app.string()}});
  ASSERT_TRUE(view);
  EXPECT_EQ(base::json::dump(*view).find("hunter2"), std::string::npos);
  EXPECT_EQ(base::json::dump(*view).find("1234"), std::string::npos);

  ASSERT_TRUE(call("orvane_secret_clear", args("admin", "password", std::nullopt)));
  // The lookup prints nothing once the entry is gone, so empty output stands for a cleared secret.
  EXPECT_EQ(run_out(lookup), "");
  ASSERT_TRUE(call("orvane_secret_clear", args("admin", "pin", std::nullopt)));
  // Clearing the last local value leaves an empty object and keeps the file.
  EXPECT_EQ(text_of(app / ".orvane/secrets.local.json"), "{}");

  // Without an environment a keychain secret has no origin to be typed on.
  write(app / ".orvane/config.json", R"({"credentials": {"admin": {"password": {"keychain": "admin.pw"}}}})");
  // The entry's origins are derived from the envs, and this configuration has none. The refusal
  // comes before anything is stored, as the empty lookup afterwards confirms.
  EXPECT_EQ(call("orvane_secret_set", args("admin", "password", "x")).error(),
            "add an env with a baseUrl to .orvane/config.json first: a keychain secret is only ever typed on the "
            "project's env origins");
  EXPECT_EQ(run_out(lookup), "");
}

}  // namespace
