/*
 * Plans collections from a project on disk and checks which env is chosen, which tests are skipped
 * and which requests are refused. Each test first writes the configuration and the saved tests,
 * since plan_collection reads both from the project root. The first test also feeds the plan into
 * the initial run record, to show that skips decided in planning carry over.
 */
#include "devtools/collections/plan.h"

#include <gtest/gtest.h>

#include "collections/collections_fixture.h"
#include "devtools/collections/record.h"

namespace {
using collections_test::Project;
using devtools::collections::plan_collection;

constexpr const char* kConfig = R"({
  "envs": {
    "dev": {"baseUrl": "http://127.0.0.1:8080"},
    "prod": {"baseUrl": "https://shop.example", "protected": true},
    "prod-alias": {"baseUrl": "https://shop.example/other"}
  },
  "defaultEnv": "dev",
  "collections": {
    "smoke": {"name": "Smoke", "tests": ["login", "cart", "search"]},
    "empty": {"name": "Empty", "tests": []}
  }
})";

TEST(CollectionPlan, ProtectedEnvsSkipTestsThatAreNotReadOnly) {
  Project p;
  p.config(kConfig);
  p.test("login", true);
  p.test("cart", false);
  p.test("search", true);
  const std::string cart_reason =
      "test \"cart\" is not marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in their "
      "header may run on a protected env. Run it on another env, or (if it really changes nothing) save it again "
      "with readOnly: true.";
  struct Case {
    std::optional<std::string> env;
    std::string chosen;
    bool is_protected;
    bool cart_skipped;
  };
  const Case cases[] = {
      {std::nullopt, "dev", false, false},
      {"prod", "prod", true, true},
      // no flag of its own, but the origin of a protected env
      {"prod-alias", "prod-alias", true, true},
  };
  for (const auto& c : cases) {
    auto got = plan_collection(p.root, "smoke", c.env);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->env->name, c.chosen);
    EXPECT_EQ(got->is_protected, c.is_protected);
    // Skipped tests stay in the plan at their configured place, so cart is still index 1 and the
    // total remains 3.
    ASSERT_EQ(got->tests.size(), 3u);
    EXPECT_EQ(got->tests[0].test.meta.id, "login");
    EXPECT_FALSE(got->tests[0].skip);
    EXPECT_FALSE(got->tests[2].skip);
    if (c.cart_skipped) {
      std::string reason = cart_reason;
      // The expected text is written for prod; the six characters of the quoted name are swapped
      // for the chosen env, since the message names the env in use and not the one that carries
      // the flag.
      if (c.chosen != "prod") reason.replace(reason.find("\"prod\""), 6, "\"" + c.chosen + "\"");
      EXPECT_EQ(got->tests[1].skip.value_or(""), reason);
    } else {
      EXPECT_FALSE(got->tests[1].skip);
    }
    // Two of the three tests are read-only, so even a protected env leaves something to run.
    EXPECT_FALSE(got->all_skipped());
    // the initial record counts the plan's skipped tests from the start
    auto run = devtools::collections::initial(*got, "col-0a1b2c3d4e5f", p.root, "Orvane", 5);
    EXPECT_EQ(run.skipped, c.cart_skipped ? 1u : 0u);
    EXPECT_EQ(run.per_test[1].status, c.cart_skipped ? "skipped" : "pending");
    EXPECT_EQ(run.per_test[0].read_only, true);
    EXPECT_EQ(*run.env, c.chosen);
    EXPECT_EQ(run.is_protected, c.is_protected);
    EXPECT_EQ(run.total, 3u);
    EXPECT_EQ(run.status, "running");
    EXPECT_EQ(run.started_at, 5);
    EXPECT_EQ(run.ts, 5);
  }
}

TEST(CollectionPlan, RefusalsInOrder) {
  Project p;
  struct Case {
    std::string config;
    std::string collection;
    std::optional<std::string> env;
    std::string error;
  };
  // Saved so that the rows meant to fail on the collection or env name are not stopped earlier by
  // a missing test.
  p.test("login", true);
  // The second row asks for the sound collection "a" and is still refused because "b" names a test
  // that does not exist. The last has no envs, hence the empty list in its message.
  const Case cases[] = {
      {"", "smoke", std::nullopt, "this project has no .orvane/config.json, so no collections"},
      {R"({"collections": {"a": {"name": "A", "tests": ["login"]}, "b": {"name": "B", "tests": ["gone"]}}})", "a",
       std::nullopt, ".orvane/config.json: "},  // one broken collection stops the planning of every one
      {R"({"collections": {"a": {"name": "A", "tests": ["login"]}}})", "nope", std::nullopt,
       "no collection \"nope\" in .orvane/config.json (collections: a)"},
      {R"({"collections": {"a": {"name": "A", "tests": ["login"]}}})", "a", "qa",
       "no env \"qa\" in .orvane/config.json (envs: )"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The rows share one project, so the previous configuration has to go before the first check,
    // for a missing file, can be told from the others.
    std::filesystem::remove(p.root / ".orvane/config.json", ec);
    if (!c.config.empty()) p.config(c.config);
    auto got = plan_collection(p.root, c.collection, c.env);
    ASSERT_FALSE(got) << c.collection;
    // Compares only the start, because the configuration error goes on with details that the table
    // leaves out.
    EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
  }
}

TEST(CollectionPlan, EveryTestIsLookedUpPastTheListingsCut) {
  Project p;
  std::string tests;
  // More tests than a listing returns. Planning has to find each by its id, or those past the cut
  // would look missing.
  for (int i = 0; i < 510; ++i) {
    p.test("t" + std::to_string(i), i % 2 == 0, "// " + std::to_string(i));
    tests += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
  }
  p.config(R"({"collections": {"all": {"name": "All", "tests": [)" + tests + "]}}}");
  auto got = plan_collection(p.root, "all", std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->tests.size(), 510u);
  // Without envs in the configuration the plan has none, and so is not protected.
  EXPECT_FALSE(got->env);
  EXPECT_FALSE(got->is_protected);
}

TEST(CollectionPlan, NoTestsOrAllSkipped) {
  Project p;
  p.config(R"({"envs": {"prod": {"baseUrl": "https://x.example", "protected": true}},
               "collections": {"e": {"name": "E", "tests": []}, "w": {"name": "W", "tests": ["write"]}}})");
  p.test("write", false);
  auto empty = plan_collection(p.root, "e", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tests.empty());
  // An empty collection has nothing that was skipped, so it must be told apart from one whose
  // tests were all refused.
  EXPECT_FALSE(empty->all_skipped());
  auto writes = plan_collection(p.root, "w", std::nullopt);
  ASSERT_TRUE(writes);
  // No env is passed and no default is named, yet the only env, a protected one, still applies and
  // blocks the single writing test.
  EXPECT_TRUE(writes->all_skipped());
}

}  // namespace
