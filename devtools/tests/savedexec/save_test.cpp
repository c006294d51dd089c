/*
 * Checks saving a test: which URLs may serve as an env, which requests are refused, and what is
 * written and answered when a save succeeds. Each test starts from a temporary project with a
 * small configuration, calls save_test with a fixed time and then looks at the JSON answer, the
 * stored header or the absence of files. The current time is an argument, so creation, update and
 * expiry times can be compared exactly.
 */
#include "devtools/savedexec/save.h"

#include <gtest/gtest.h>

#include "devtools/saved/saved.h"
#include "project/project_fixture.h"
#include "test_util.h"

namespace devtools::savedexec {
namespace {
namespace fs = std::filesystem;
using project_test::write;

constexpr int64_t kNow = 1'700'000'000'000;
// Milliseconds, like kNow: 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86'400'000;

struct Project {
  orvane_test::TempDir dir;
  // Neither the temporary-tests folder nor the project's tests folder is created here, so their
  // existence later proves that something was saved.
  fs::path root = dir.path / "shop", tmp = dir.path / "tests";
  Project() {
    write(root / ".orvane/config.json", R"({"envs": {"dev": {"baseUrl": "http://127.0.0.1:8"}},
      "credentials": {"viewer": {"username": "v"}, "admin": {"username": "a"}}})");
  }
};

// The default script calls orvane.test, so it does not cause the warning about wrapping.
SaveRequest request(std::string name, std::string script = "await orvane.test('t', async () => {});") {
  SaveRequest r;
  r.name = std::move(name);
  r.script = std::move(script);
  return r;
}

// Text that is rejected here can still be an env name, as "dev" is. An accepted URL is always
// named "url" and never protected.
TEST(EnvFromUrl, HttpUrlsWithAHostAndNoUser) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"https://shop.example/app", true},
               {"http://127.0.0.1:8080", true},
               {"dev", false},
               {"ftp://shop.example", false},
               {"https://u:p@shop.example", false},
               {"https://u@shop.example", false},
               {"file:///tmp", false}};
  for (const auto& c : cases) {
    auto env = env_from_url(c.text);
    EXPECT_EQ(env.has_value(), c.accepted) << c.text;
    if (env) {
      EXPECT_EQ(env->name, "url");
      EXPECT_FALSE(env->is_protected);
    }
  }
}

TEST(SaveTest, RefusalsWriteNothing) {
  Project p;
  struct Case {
    SaveRequest req;
    // False passes no project root at all, which also changes the wording of the credential
    // refusal.
    bool with_root;
    std::optional<fs::path> tmp;
    std::string error;
  };
  auto with_env = request("a");
  with_env.env = "staging";
  // The credential is found inside the options of a call, without any orvane.credential in the
  // script.
  auto shopper = request("a", "await orvane.fill({locator: '#u', credential: 'shopper', field: 'username'});");
  auto temporary = request("a");
  temporary.temporary = true;
  const Case cases[] = {
      {with_env, true, p.tmp, "no env \"staging\" in .orvane/config.json (envs: dev)"},
      {shopper, true, p.tmp,
       "the script uses credential \"shopper\", which " + p.root.string() +
           "/.orvane/config.json does not declare (declared: admin, viewer). Add it to .orvane/config.json with "
           "secret references, never values."},
      {shopper, false, p.tmp,
       "the script uses credential \"shopper\", which no project config does not declare (declared: none). Add it "
       "to .orvane/config.json with secret references, never values."},
      {temporary, true, std::nullopt, "this Orvane has no folder for temporary tests"},
      {request("a"), false, p.tmp, "no project"},
  };
  for (const auto& c : cases) {
    auto got = save_test(c.req, c.with_root ? std::optional(p.root) : std::nullopt, c.tmp, kNow);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  // Checked after all cases together: not even an empty folder may be left by a refusal.
  EXPECT_FALSE(fs::exists(saved::project_tests_dir(p.root)));
  EXPECT_FALSE(fs::exists(p.tmp));
}

// The saves build on each other: the ids expected further down depend on the files the earlier
// ones left, so their order matters.
TEST(SaveTest, IdsHeaderAndAnswer) {
  Project p;
  auto first = save_test(request("Login works", "await orvane.fill({credential: 'admin'});"), p.root, p.tmp, kNow);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["id"], "login-works");
  EXPECT_EQ((*first)["credentials"], (base::json::SortedJson{"admin"}));
  EXPECT_EQ((*first)["expiresAt"], nullptr);
  EXPECT_EQ((*first)["path"], (saved::project_tests_dir(p.root) / "login-works.orvane.js").string());
  EXPECT_EQ((*first)["next"],
            "test_run({id: \"login-works\"}) replays it; test_open_in_orvane({id: \"login-works\"}) opens it in Orvane "
            "so the user can watch it with ▶ Play");
  EXPECT_EQ((*first)["warnings"].back(),
            "the script does not call orvane.test: a run wraps it in one test named after the saved test (use "
            "orvane.step inside for per-step evidence)");

  auto url = request("Login works");
  url.env = "https://shop.example";
  // The name is taken and replace is off, so the id gets the next free number instead of
  // overwriting.
  EXPECT_EQ((*save_test(url, p.root, p.tmp, kNow))["id"], "login-works-2");
  // A URL given as env is stored as the base URL, whereas the name "dev" below goes into the env
  // field.
  EXPECT_EQ(saved::read(saved::project_tests_dir(p.root), "login-works-2")->meta.base_url, "https://shop.example");

  // Replacing keeps the first createdAt.
  auto again = request("Login works");
  again.replace = true;
  again.env = "dev";
  // Five milliseconds later, so that the kept creation time and the new update time can be told
  // apart.
  ASSERT_TRUE(save_test(again, p.root, p.tmp, kNow + 5));
  auto replaced = saved::read(saved::project_tests_dir(p.root), "login-works");
  EXPECT_EQ(replaced->meta.created_at, kNow);
  EXPECT_EQ(replaced->meta.updated_at, kNow + 5);
  EXPECT_EQ(replaced->meta.env, "dev");

  // A temporary test of the same name, replaced, collides with the project's.
  auto temporary = again;
  temporary.temporary = true;
  // With replace on, the id may not be renumbered, and a temporary test must not shadow a project
  // test of the same id.
  EXPECT_EQ(save_test(temporary, p.root, p.tmp, kNow).error(),
            "a project test login-works already exists: delete it first or choose another name");
  temporary.replace = false;
  auto saved_tmp = save_test(temporary, p.root, p.tmp, kNow);
  ASSERT_TRUE(saved_tmp) << saved_tmp.error();
  // Numbering looks at the project's tests as well: login-works and login-works-2 exist there, so
  // the temporary one becomes 3.
  EXPECT_EQ((*saved_tmp)["id"], "login-works-3");
  // Seven days is the lifetime when the request gives none.
  EXPECT_EQ((*saved_tmp)["expiresAt"], kNow + 7 * kDay);
  EXPECT_EQ(saved::read(p.tmp, "login-works-3")->meta.project_root, p.root.string());

  auto loose = request("Loose");
  loose.temporary = true;
  loose.ttl_days = 0;
  // Zero days is raised to one, so the test does not expire the moment it is saved.
  EXPECT_EQ((*save_test(loose, std::nullopt, p.tmp, kNow))["expiresAt"], kNow + kDay);
  EXPECT_EQ(saved::read(p.tmp, "loose")->meta.project_root, std::nullopt);
}

TEST(SaveTest, WarnsAboutAnUnignoredSecretsFileAfterTheConfigWarnings) {
  Project p;
  project_test::git_repo(p.root);
  // Replaces the fixture's configuration; the unknown key gives a warning that has to come before
  // the one about the secrets file.
  write(p.root / ".orvane/config.json", R"({"envs": {}, "surprise": 1})");
  write(p.root / ".orvane/secrets.local.json", "{}");
  auto got = save_test(request("a"), p.root, p.tmp, kNow);
  ASSERT_TRUE(got) << got.error();
  const auto& warnings = (*got)["warnings"];
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_EQ(warnings.back(),
            ".orvane/secrets.local.json is not ignored by git: add it to .gitignore before committing");
  write(p.root / ".gitignore", ".orvane/secrets.local.json\n");
  // Ignoring the file removes exactly one warning. The new name keeps this save apart from the
  // first.
  EXPECT_EQ((*save_test(request("b"), p.root, p.tmp, kNow))["warnings"].size(), warnings.size() - 1);
}

}  // namespace
}  // namespace devtools::savedexec
