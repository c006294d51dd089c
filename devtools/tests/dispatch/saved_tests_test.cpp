// The saved-test, history and project-summary tools over the fake host and
// real project folders.
#include <gtest/gtest.h>

#include "../project/project_fixture.h"
#include "devtools/history/history.h"
#include "devtools/project/secrets.h"
#include "devtools/saved/saved.h"
#include "devtools/testrun/storage.h"
#include "fixture.h"

namespace orvane_test {
namespace {
namespace fs = std::filesystem;
using devtools::server::out::PageTextData;
using project_test::write;

// Registers shop before blog, and that order matters: the tools fall back to the first project
// when a call names none, and the "Known:" errors list the folders in the same order.
struct SavedFixture : DispatchFixture {
  TempDir dir;
  // These initializers read dir.path, so dir has to stay declared above them: members are
  // initialized in declaration order. Only the shop and blog trees are created by the constructor;
  // the folder at tmp is just named here.
  fs::path shop = dir.path / "shop", blog = dir.path / "blog", tmp = dir.path / "tests";
  SavedFixture() {
    fs::create_directories(shop / ".orvane");
    fs::create_directories(blog / ".orvane");
    host->set_tests_dir(tmp);
    host->set_user_projects({{shop.string()}, {blog.string()}});
  }
  // Writes through the storage functions and not through test_save, so a test can set up its data
  // without that tool's checks. The ASSERT inside ends only this function: a failed write marks
  // the test as failed, but the caller carries on.
  void save(const fs::path& folder, const std::string& id, bool temporary = false) {
    devtools::saved::Meta m;
    m.id = id;
    m.name = "Test " + id;
    m.created_at = 1;
    m.temporary = temporary;
    ASSERT_TRUE(devtools::saved::write(folder, m, "x", false));
  }
  // Returns a copy, so reading a field from text_of(f.call(...)) stays valid after the temporary
  // result is gone. The result must hold a page-text answer; std::get throws for another kind.
  PageTextData text_of(const base::Result<Out>& got) { return std::get<PageTextData>(got->v); }
};

TEST(SavedTools, ListShowsTheFirstProjectByDefault) {
  SavedFixture f;
  f.save(devtools::saved::project_tests_dir(f.shop), "checkout");
  f.save(devtools::saved::project_tests_dir(f.blog), "post");
  auto got = f.call("test_list");
  ASSERT_TRUE(got) << got.error();
  auto out = f.text_of(got);
  EXPECT_EQ(out.label, "the saved tests (names and tickets are written by agents and people)");
  // The blog test was saved too, so its absence here shows that the default is the first project
  // and not a merge of them.
  EXPECT_EQ(out.text, "checkout Test checkout");
  EXPECT_EQ(out.footer,
            "1 shown · test_get(id) for the source and last runs, test_run(id) to replay, test_open_in_orvane(id) for "
            "the user to watch it.");
  EXPECT_EQ(out.data["tests"][0]["projectRoot"], f.shop.string());
  // Pins the key order of a row: author has to come out ahead of keys such as projectRoot.
  EXPECT_EQ(out.data["tests"][0].begin().key(), "author");
  // A project can be named by its folder name alone; the full path is not needed.
  EXPECT_EQ(f.text_of(f.call("test_list", SortedJson{{"project", "blog"}})).text, "post Test post");
  EXPECT_EQ(f.call("test_list", SortedJson{{"project", "nope"}}).error(),
            "no project \"nope\". Known: " + f.shop.string() + ", " + f.blog.string());
  // Having no projects gives an empty listing and not an error, unlike test_save, which refuses in
  // the same state.
  f.host->set_user_projects({});
  EXPECT_EQ(f.text_of(f.call("test_list")).text, "(no saved tests: save one with test_save)");
}

TEST(SavedTools, GetShowsTheSourceStepsAndRuns) {
  SavedFixture f;
  f.save(devtools::saved::project_tests_dir(f.shop), "checkout");
  f.host->set_test_runs_dir(f.dir.path / "data/test-runs");
  devtools::testrun::Report run;
  run.id = "20261104-153012-checkout";
  run.status = devtools::testrun::Status::failed;
  // The report is both failed and stopped. The summary below must say "stopped", so this flag wins
  // over the status when the last run is described.
  run.stopped = true;
  run.test_id = "checkout";
  // A run is found through its report at <runs dir>/<run id>/report.json, and it is the report's
  // test_id that ties it to the saved test.
  write(f.dir.path / "data/test-runs" / run.id / "report.json", devtools::testrun::report_text(run));

  auto got = f.call("test_get", SortedJson{{"id", "checkout"}});
  ASSERT_TRUE(got) << got.error();
  const auto& out = std::get<devtools::server::out::PageJson>(got->v);
  EXPECT_EQ(out.label, "a saved test (its source and names were written by agents or people)");
  // The source was saved as "x" and comes back with a closing newline.
  EXPECT_EQ(out.data["source"], "x\n");
  EXPECT_EQ(out.data["runs"][0]["id"], run.id);
  EXPECT_EQ(out.data["test"]["projectRoot"], f.shop.string());
  EXPECT_EQ(out.data["test"]["lastRun"]["status"], "stopped");
  // The listing carries the same last run.
  EXPECT_EQ(f.text_of(f.call("test_list")).data["tests"][0]["lastRun"]["runId"], run.id);

  // Naming a project narrows the lookup: checkout exists, but in shop, so asking for it in blog
  // finds nothing.
  EXPECT_EQ(f.call("test_get", SortedJson{{"id", "checkout"}, {"project", "blog"}}).error(),
            "no saved test checkout (test_list lists them)");
  EXPECT_EQ(f.call("test_get").error(), "missing string argument `id`");
}

TEST(SavedTools, SaveChecksItsArgumentsInOrder) {
  SavedFixture f;
  const std::string ok = "await orvane.test('t', async () => {});";
  // 99,999 characters and one outside the Basic Multilingual Plane.
  const std::string longest = "//" + std::string(99997, 'x') + "\xF0\x9F\x98\x80";
  // Each row breaks one rule and keeps its other arguments valid, so the error can only come from
  // that rule. The name row mixes spaces, a tab and a control character, which together still
  // count as empty.
  struct Case {
    SortedJson args;
    std::string error;
  } cases[] = {
      {SortedJson{{"script", ok}}, "missing string argument `name`"},
      {SortedJson{{"name", " \u0001\t "}, {"script", ok}}, "name must not be empty"},
      {SortedJson{{"name", "a"}}, "missing string argument `script`"},
      {SortedJson{{"name", "a"}, {"script", longest + "x"}}, "script longer than 100000 characters"},
      {SortedJson{{"name", "a"}, {"script", "await orvane.test('t', async () => {"}}, "the script does not parse: "},
      {SortedJson{{"name", "a"}, {"script", ok}, {"record", "Steps"}},
       "record must be 'off', 'steps', 'actions' or 'video'"},
      {SortedJson{{"name", "a"}, {"script", ok}, {"project", "nope"}},
       "no project \"nope\". Known: " + f.shop.string() + ", " + f.blog.string()},
  };
  for (const auto& c : cases) {
    auto got = f.call("test_save", c.args);
    ASSERT_FALSE(got) << c.error;
    // Compares just the start of the error, because the parse refusal goes on with details that
    // the table leaves out.
    EXPECT_EQ(got.error().substr(0, c.error.size()), c.error);
  }
  f.host->set_user_projects({});
  // The 30 characters taken are exactly the length of the expected text; change both together.
  EXPECT_EQ(f.call("test_save", SortedJson{{"name", "a"}, {"script", ok}}).error().substr(0, 30),
            "no project to save into: save ");
  // The fixture creates .orvane but not the tests folder, so its absence proves that none of the
  // refused calls wrote anything.
  EXPECT_FALSE(fs::exists(devtools::saved::project_tests_dir(f.shop)));

  f.host->set_user_projects({{f.shop.string()}, {f.blog.string()}});
  // The script sits exactly on the limit: 2 slashes, 99,997 letters and one emoji make 100,000
  // characters, though they take 100,003 bytes and 100,001 UTF-16 units. Success here, and the
  // refusal with one more "x" above, show that code points are counted.
  auto saved = f.call("test_save", SortedJson{{"name", std::string(300, 'n')},
                                              {"script", longest},
                                              {"ticket", "  "},
                                              {"record", "always"},
                                              {"readOnly", true}});
  ASSERT_TRUE(saved) << saved.error();
  const auto& answer = std::get<devtools::server::out::Json>(saved->v).value;
  EXPECT_EQ(answer["readOnly"], true);
  // Reads the test back from shop's folder to check what was stored and not just what was
  // answered. The id is chosen by the tool, so it has to come from the answer.
  auto test = devtools::saved::read(devtools::saved::project_tests_dir(f.shop), answer["id"].get<std::string>());
  ASSERT_TRUE(test) << test.error();
  // Values are normalized on the way in: record "always" is stored as "steps", a blank ticket
  // becomes no ticket, and a name of 300 letters is cut to 120 plus an ellipsis.
  EXPECT_EQ(test->meta.record, "steps");
  EXPECT_EQ(test->meta.ticket, std::nullopt);
  EXPECT_EQ(test->meta.client, "Orvane");
  EXPECT_EQ(test->meta.name, std::string(120, 'n') + "…");
}

TEST(SavedTools, DeleteAsksConfirmationForProjectTests) {
  SavedFixture f;
  f.save(devtools::saved::project_tests_dir(f.shop), "checkout");
  f.save(f.tmp, "scratch", true);
  const fs::path file = devtools::saved::project_tests_dir(f.shop) / "checkout.orvane.js";
  EXPECT_EQ(
      f.call("test_delete", SortedJson{{"id", "checkout"}}).error(),
      "checkout is a project test (versioned in the repo at " + file.string() + "): pass confirm: true to delete it");
  EXPECT_TRUE(fs::exists(file));
  auto deleted = f.call("test_delete", SortedJson{{"id", "checkout"}, {"confirm", true}});
  ASSERT_TRUE(deleted) << deleted.error();
  // The extra parentheses around the expected object keep the commas between its braces from being
  // read as macro argument separators.
  EXPECT_EQ(std::get<devtools::server::out::Json>(deleted->v).value,
            (SortedJson{{"deleted", "checkout"}, {"path", file.string()}}));
  EXPECT_FALSE(fs::exists(file));
  // A temporary test goes without confirm; only the project test above needed it.
  EXPECT_TRUE(f.call("test_delete", SortedJson{{"id", "scratch"}}));
  EXPECT_EQ(f.call("test_delete", SortedJson{{"id", "scratch"}}).error(),
            "no saved test scratch (test_list lists them)");
  EXPECT_EQ(f.call("test_delete").error(), "missing string argument `id`");

  // A symbolic link at .orvane is never deleted through.
  fs::create_directories(f.dir.path / "elsewhere/tests");
  // The file is written at its real place first, so that once the link exists the test is there to
  // be reached through blog's .orvane.
  f.save(f.dir.path / "elsewhere/tests", "linked");
  // The real folder from the fixture has to go first, since a link cannot be created at a path
  // that is taken.
  fs::remove_all(f.blog / ".orvane");
  fs::create_directory_symlink(f.dir.path / "elsewhere", f.blog / ".orvane");
  // confirm is true, so the refusal cannot be the confirmation request; the file behind the link
  // must also survive.
  EXPECT_FALSE(f.call("test_delete", SortedJson{{"id", "linked"}, {"confirm", true}}));
  EXPECT_TRUE(fs::exists(f.dir.path / "elsewhere/tests/linked.orvane.js"));
}

TEST(SavedTools, HistoryOfOneTest) {
  SavedFixture f;
  EXPECT_EQ(f.call("test_history", SortedJson{{"id", "login"}}).error(), "this Orvane keeps no run history");
  f.host->set_test_runs_dir(f.dir.path / "data/test-runs");
  EXPECT_EQ(f.call("test_history", SortedJson{{"id", "Login"}}).error(),
            "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  // No test called login is ever saved here: history is looked up by id alone, and a well-formed
  // id without runs is an empty answer, not an error.
  EXPECT_EQ(f.text_of(f.call("test_history", SortedJson{{"id", "login"}})).text, "(no runs recorded yet)");
  // The history file lies beside the test-runs folder, so setting the runs folder also decides
  // where history is read from.
  const fs::path file = f.dir.path / "data/test-history.jsonl";
  // Appends three runs one second apart, oldest first, with the middle one failed. That gives 2
  // passed of 3, and the last one appended must be listed first.
  for (int i = 0; i < 3; ++i) {
    devtools::history::HistoryEntry e;
    e.test_id = "login";
    e.status = i == 1 ? "failed" : "passed";
    e.run_id = "20261104-15301" + std::to_string(i) + "-login";
    e.at = 1762270212000 + i * 1000;
    e.duration_ms = 5;
    ASSERT_TRUE(devtools::history::append(file, e));
  }
  // A limit of 0 is raised to 1, so the single newest run is shown. Its printed time comes from
  // the entry's at value, 1762270214000, and not from the digits in the run id.
  auto out = f.text_of(f.call("test_history", SortedJson{{"id", "login"}, {"limit", 0}}));
  EXPECT_EQ(out.text, "2025-11-04 15:30:14 UTC passed env - 5ms 20261104-153012-login");
  EXPECT_EQ(out.footer, "1 runs shown, 1 passed, newest first. test_run_get(<run>) opens one.");
  EXPECT_EQ(out.data["runs"][0]["at"], 1762270214000);
  EXPECT_EQ(f.text_of(f.call("test_history", SortedJson{{"id", "login"}})).footer,
            "3 runs shown, 2 passed, newest first. test_run_get(<run>) opens one.");
}

TEST(SavedTools, ProjectInfoWithoutSecretValues) {
  SavedFixture f;
  write(f.shop / ".orvane/config.json", R"({"project": "Shop", "envs": {"dev": {"baseUrl": "http://127.0.0.1:8"}},
    "credentials": {"admin": {"password": {"keychain": "pw"}}}})");
  // The key combines the project folder with "pw", the name the config gives under keychain.
  // Without this entry the password field would have no stored value to report as set.
  f.host->set_secret(devtools::project::keychain_key(f.shop, "pw"),
                     devtools::project::KeychainEntry{"the-secret-value", {"http://127.0.0.1:8"}}.to_text());
  auto got = f.call("orvane_project_info");
  ASSERT_TRUE(got) << got.error();
  auto out = f.text_of(got);
  EXPECT_EQ(out.label, "the project's .orvane configuration (written by people and agents in the repo)");
  // The credential line carries names only, the user project list shows as "(from user)", and the
  // base URL gains a trailing slash.
  EXPECT_EQ(out.text, "project Shop at " + f.shop.string() +
                          " (from user)\nenv dev: http://127.0.0.1:8/\ncredential admin: password");
  EXPECT_EQ(out.footer,
            "Credentials are used by name: orvane.fill({locator, credential: 'name', field: "
            "'password'|'username'|'otp'|'<field>'}). Values are never shown to you; ask the user to set missing ones "
            "in Orvane. Other projects: " +
                f.blog.string() + ".");
  EXPECT_EQ(out.data["credentials"][0]["fields"][0]["set"], true);
  // Searches the whole serialized data, so the value is caught under whatever key it might appear.
  EXPECT_EQ(out.data.dump().find("the-secret-value"), std::string::npos);
  EXPECT_EQ(f.call("orvane_project_info", SortedJson{{"project", "Nope"}}).error(),
            "no project \"Nope\". Known: " + f.shop.string() + ", " + f.blog.string());
  f.host->set_user_projects({});
  auto none = f.call("orvane_project_info");
  ASSERT_TRUE(none);
  // With no project the call still succeeds, but answers plain JSON with a null project in place
  // of page text.
  EXPECT_EQ(std::get<devtools::server::out::Json>(none->v).value["project"], nullptr);
}

}  // namespace
}  // namespace orvane_test
