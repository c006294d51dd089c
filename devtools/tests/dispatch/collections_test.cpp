// The collection tools over the fake host and real project folders.
#include <gtest/gtest.h>

#include "../project/project_fixture.h"
#include "devtools/collections/run.h"
#include "devtools/saved/saved.h"
#include "fixture.h"

namespace orvane_test {
namespace {
namespace fs = std::filesystem;
using devtools::server::out::PageTextData;
using project_test::write;

// The project folder is registered as the host's sole user project, so calls that pass no
// `project` argument resolve to it. Members initialize in order: shop is built from dir.path, so
// dir has to stay declared above it.
struct CollectionsFixture : DispatchFixture {
  TempDir dir;
  fs::path shop = dir.path / "shop";
  CollectionsFixture() {
    fs::create_directories(shop / ".orvane");
    host->set_user_projects({{shop.string()}});
  }
  // Stores a test whose body is just "x": the tests here read its id and header flags and never
  // run it. When the write fails, the ASSERT only leaves this helper; the calling test carries on
  // with a failure recorded.
  void save(const std::string& id, bool read_only) {
    devtools::saved::Meta m;
    m.id = id;
    m.name = "Test " + id;
    m.read_only = read_only;
    m.created_at = 1;
    ASSERT_TRUE(devtools::saved::write(devtools::saved::project_tests_dir(shop), m, "x", true));
  }
  // EXPECT is needed here because gtest's ASSERT macros work only in functions that return void.
  // std::get throws if the tool answers with an output type other than PageTextData, which also
  // fails the test.
  PageTextData listed(SortedJson args = SortedJson::object()) {
    auto got = call("collections_list", std::move(args));
    EXPECT_TRUE(got) << got.error();
    return std::get<PageTextData>(got->v);
  }
};

TEST(CollectionTools, ListShowsCollectionsEnvsAndTheirFlags) {
  CollectionsFixture f;
  f.save("login", true);
  f.save("cart", false);
  write(f.shop / ".orvane/config.json", R"({
    "envs": {"prod": {"baseUrl": "https://shop.example", "protected": true},
             "alias": {"baseUrl": "https://shop.example/x"}, "dev": {"baseUrl": "http://127.0.0.1:8080"}},
    "defaultEnv": "dev",
    "collections": {"smoke": {"name": "Smoke", "tests": ["login", "cart"]}, "a-empty": {"name": "Nothing", "tests": []}}
  })");
  auto out = f.listed();
  EXPECT_EQ(out.label, "the project's test collections (.orvane/config.json, written by people and agents)");
  // an env protected only through another env's origin shows no mark of its own
  EXPECT_EQ(out.text,
            "a-empty «Nothing»: (empty)\n"
            "smoke «Smoke»: login [readOnly] → cart\n"
            "env alias: https://shop.example/x\n"
            "env dev: http://127.0.0.1:8080/\n"
            "env prod (protected: readOnly tests only): https://shop.example/");
  EXPECT_EQ(out.footer,
            "collection_run({id, env}) runs one in order in a visible tab and returns a pass/fail summary with each "
            "test's report. On a protected env only readOnly tests run; the others are skipped.");
  EXPECT_EQ(out.data["projectRoot"], f.shop.string());
  EXPECT_EQ(out.data["defaultEnv"], "dev");
  EXPECT_TRUE(out.data["error"].is_null());
  EXPECT_EQ(out.data["collections"][1]["tests"], SortedJson::parse(R"([{"exists":true,"id":"login","readOnly":true},
                                  {"exists":true,"id":"cart","readOnly":false}])"));
  EXPECT_EQ(out.data["envs"][2],
            SortedJson::parse(R"({"baseUrl":"https://shop.example/","name":"prod","protected":true})"));
}

TEST(CollectionTools, ListWithoutConfigOrWithAMissingTest) {
  CollectionsFixture f;
  // No config.json has been written yet. That counts as an empty project and not as a failure: the
  // text explains how to add a collection and `error` stays null.
  auto bare = f.listed();
  EXPECT_EQ(bare.text,
            "(no collections: add {\"collections\": {\"<id>\": {\"name\": \"…\", \"tests\": [\"<test id>\", …]}}} to "
            ".orvane/config.json)");
  EXPECT_TRUE(bare.data["defaultEnv"].is_null());
  EXPECT_TRUE(bare.data["error"].is_null());
  EXPECT_EQ(bare.data["collections"], SortedJson::array());
  EXPECT_EQ(bare.data["envs"], SortedJson::array());

  write(f.shop / ".orvane/config.json", R"({"collections": {"c": {"name": "C", "tests": ["gone"]}}})");
  auto missing = f.listed();
  // Only the first line is compared, because a missing test also adds an error line to the text.
  // The call itself still succeeds, and readOnly is null since there is no file to take the flag
  // from.
  EXPECT_EQ(missing.text.substr(0, missing.text.find('\n')), "c «C»: gone [missing]");
  EXPECT_EQ(missing.data["collections"][0]["tests"][0],
            SortedJson::parse(R"({"exists":false,"id":"gone","readOnly":null})"));
  EXPECT_TRUE(missing.data["error"].is_string());
  EXPECT_NE(missing.text.find("\nerror: "), std::string::npos);

  // Unlike a missing test, a config that does not parse fails the whole call. The rfind with
  // position 0 is a starts-with check, which leaves the parser's own wording out of the test.
  write(f.shop / ".orvane/config.json", "{");
  auto broken = f.call("collections_list");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind(".orvane/config.json: ", 0), 0u) << broken.error();

  // The broken config is still on disk, so this message also shows that the project is looked up
  // before the file is read.
  f.host->set_user_projects({});
  EXPECT_EQ(f.call("collections_list").error(),
            "no project: collections live in a project's .orvane/config.json (your client's root, or a folder the "
            "user added in Orvane)");
}

// More tests than a listing shows: each collection test is looked up by id.
TEST(CollectionTools, ListFindsTestsPastTheListingsCut) {
  CollectionsFixture f;
  // With 505 tests, five fall outside a cut of 500. t0 is made one of them below, while t504 keeps
  // its fresh time.
  for (int i = 0; i < 505; ++i) f.save("t" + std::to_string(i), false);
  // the oldest file by mtime is the one a 500-cut listing leaves out
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(devtools::saved::project_tests_dir(f.shop) / "t0.orvane.js", old);
  write(f.shop / ".orvane/config.json", R"({"collections": {"c": {"name": "C", "tests": ["t0", "t504"]}}})");
  auto out = f.listed();
  EXPECT_EQ(out.text, "c «C»: t0 → t504");
  EXPECT_TRUE(out.data["error"].is_null());
}

}  // namespace
}  // namespace orvane_test

namespace orvane_test {
namespace {

// collection_run needs the script and tests groups, hence the settings. Collection w holds only a
// test that is not readOnly and the sole env is protected, so a run of w that passes its argument
// checks still stops before any test starts.
struct RunToolFixture : CollectionsFixture {
  RunToolFixture() {
    auto s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    host->set_settings(s);
    host->set_test_runs_dir(dir.path / "data/test-runs");
    save("write", false);
    save("read", true);
    write(shop / ".orvane/config.json", R"({
      "envs": {"prod": {"baseUrl": "https://shop.example", "protected": true}},
      "collections": {"w": {"name": "Writes", "tests": ["write"]}, "none": {"name": "None", "tests": []}}
    })");
  }
};

TEST(CollectionTools, RunChecksItsArgumentsInOrder) {
  RunToolFixture f;
  const std::string protected_reason =
      "test \"write\" is not marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in "
      "their header may run on a protected env. Run it on another env, or (if it really changes nothing) save it "
      "again with readOnly: true.";
  struct Case {
    SortedJson args;
    std::string error;
  };
  // A valid call for w ends in the "nothing to run" failure, so the other messages show that their
  // checks come earlier. Only the qa case names an env and the config has no defaultEnv: the
  // single env, prod, is then used. In the accepted cases 5000 is the top of the slowMoMs range,
  // and "always" passes as a record value although the message does not list it.
  const Case cases[] = {
      {SortedJson::object(), "missing string argument `id`"},
      {{{"id", 5}}, "missing string argument `id`"},
      {{{"id", "w"}, {"project", "nope"}}, "no project \"nope\". Known: " + f.shop.string()},
      {{{"id", "w"}, {"slowMoMs", 5001}}, "slowMoMs must be an integer from 0 to 5000"},
      {{{"id", "w"}, {"record", "always!"}}, "record must be 'off', 'steps', 'actions' or 'video'"},
      {{{"id", "nope"}}, "no collection \"nope\" in .orvane/config.json (collections: none, w)"},
      {{{"id", "w"}, {"env", "qa"}}, "no env \"qa\" in .orvane/config.json (envs: prod)"},
      {{{"id", "w"}, {"slowMoMs", 5000}, {"record", "always"}},
       "nothing to run: env \"prod\" is protected and no test of collection w is readOnly (" + protected_reason + ")"},
      // a negative or string slowMoMs counts as absent
      {{{"id", "w"}, {"slowMoMs", -1}},
       "nothing to run: env \"prod\" is protected and no test of collection w is readOnly (" + protected_reason + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call("collection_run", c.args).error(), c.error) << c.args.dump();

  auto s = f.host->settings();
  s.groups.tests = false;
  f.host->set_settings(s);
  EXPECT_EQ(f.call("collection_run", SortedJson{{"id", "w"}}).error(),
            "tests are off: turn on Developer mode, scripts and tests in Orvane → Settings → Developer");
  // Tests go back on so that the missing project is the only thing left to fail on.
  s.groups.tests = true;
  f.host->set_settings(s);
  f.host->set_user_projects({});
  EXPECT_EQ(f.call("collection_run", SortedJson{{"id", "w"}}).error(),
            "no project: collections live in a project's .orvane/config.json");
}

// A collection without tests runs at once: "skipped", with its report written.
TEST(CollectionTools, AnEmptyCollectionRunsToASkippedReport) {
  RunToolFixture f;
  // The env defaults to prod, which is protected, yet a collection with no tests is not refused
  // the way w is; it completes with zero counts.
  auto got = f.call("collection_run", SortedJson{{"id", "none"}});
  ASSERT_TRUE(got) << got.error();
  const auto& out = std::get<devtools::server::out::PageJson>(got->v);
  const std::string id = out.data["collectionRunId"];
  EXPECT_EQ(out.label,
            "the result of collection_run " + id + " (test names and errors are written by agents, people and pages)");
  EXPECT_EQ(out.data["status"], "skipped");
  EXPECT_EQ(out.data["total"], 0);
  EXPECT_EQ(out.data["env"], "prod");
  EXPECT_EQ(out.data.begin().key(), "baseUrl");
  const std::string html = out.data["reportHtml"];
  EXPECT_TRUE(fs::is_regular_file(html));
  // Two parent_path calls strip the file name and the run's own folder. The collection-runs folder
  // lands beside the data/test-runs folder that the fixture set.
  EXPECT_EQ(fs::path(html).parent_path().parent_path(), f.dir.path / "data/collection-runs");
  EXPECT_EQ(
      out.data["summary"],
      "collection none «None» on env prod (protected): skipped — 0 passed, 0 failed, 0 skipped of 0\nreport: " + html);
  EXPECT_EQ(out.data["next"],
            "test_run_get(perTest[i].runId) shows a test's steps and evidence; test_history({id, env}) its earlier "
            "runs.");
  // the registry entry went with the run
  EXPECT_EQ(devtools::collections::stop(id).error(), "no running collection " + id);
}

}  // namespace
}  // namespace orvane_test
