/*
 * Checks how a project and a saved test are found when several folders may hold them. The lookup
 * tests build a Tree on disk, list its folders with known_projects() and pass that list to
 * pick_project(), find_test() or list_tests(); for an id saved twice, the order of the list
 * decides which copy wins. Tests in the temporary folder are tied to a project only by their
 * project_root. The step_names() test needs no files and reads script text alone.
 */
#include "devtools/saved/find.h"

#include <gtest/gtest.h>

#include "project/project_fixture.h"
#include "test_util.h"

namespace devtools::savedexec {
namespace {
namespace fs = std::filesystem;
using project_test::write;

saved::Meta meta_of(const std::string& id, int64_t updated = 0) {
  saved::Meta m;
  m.id = id;
  m.name = "Test " + id;
  m.created_at = 1;
  m.updated_at = updated;
  return m;
}

// dir must stay the first member: the paths below are built from it, and members are initialized
// in the order they are declared.
struct Tree {
  orvane_test::TempDir dir;
  fs::path shop = dir.path / "shop", blog = dir.path / "blog", tmp = dir.path / "tmp";
  Tree() {
    write(shop / ".orvane/config.json", R"({"project": "The Shop"})");
    fs::create_directories(blog / ".orvane");
    fs::create_directory_symlink(shop, dir.path / "shop-link");
  }
  // A failed ASSERT leaves only save(), not the test that called it, so later checks may then fail
  // for want of the file.
  void save(const fs::path& folder, saved::Meta m) { ASSERT_TRUE(saved::write(folder, m, "x", true)); }
};

TEST(KnownProjects, ClientRootsFirstEachFolderOnce) {
  Tree t;
  // Folders are compared by what they resolve to, but the first spelling is kept: shop-link comes
  // first, so shop is left out of the second list. The folder "gone" does not exist and is dropped
  // from both.
  auto known =
      known_projects({t.dir.path / "shop-link", t.dir.path / "gone"}, {t.blog, t.shop / "", t.dir.path / "gone"});
  EXPECT_EQ(known, (std::vector<KnownProject>{{t.dir.path / "shop-link", "mcp"}, {t.blog, "user"}}));
}

TEST(PickProject, ByPathFolderNameOrProjectName) {
  Tree t;
  auto known = known_projects({}, {t.blog, t.shop});
  struct Case {
    std::optional<std::string> text;
    std::optional<fs::path> want;
    std::string error;
  } cases[] = {
      {std::nullopt, t.blog, ""},
      {"   ", t.blog, ""},
      {(t.dir.path / "shop-link").string() + "/", t.shop, ""},
      {" shop ", t.shop, ""},
      {"The Shop", t.shop, ""},
      {"the shop", std::nullopt, "no project \"the shop\". Known: " + t.blog.string() + ", " + t.shop.string()},
  };
  for (const auto& c : cases) {
    auto got = pick_project(known, c.text);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    // Two layers are checked: the outer one holds an error or a result, and the result itself may
    // hold no project, as it does below for blank text with nothing known.
    ASSERT_TRUE(got && *got) << c.text.value_or("<none>");
    EXPECT_EQ((*got)->root, *c.want);
  }
  EXPECT_FALSE(*pick_project({}, "  "));
  EXPECT_EQ(pick_project({}, "x\"y").error(), R"(no project "x\"y". Known: none)");
}

TEST(FindTest, ProjectsInOrderThenTheTemporaryFolder) {
  Tree t;
  t.save(saved::project_tests_dir(t.blog), meta_of("both"));
  t.save(saved::project_tests_dir(t.shop), meta_of("both"));
  auto owned = meta_of("owned");
  owned.temporary = true;
  // The owner is stored through the link, yet find_test() must answer with t.shop, the spelling in
  // the known list.
  owned.project_root = (t.dir.path / "shop-link").string();
  t.save(t.tmp, owned);
  auto loose = meta_of("loose");
  loose.temporary = true;
  t.save(t.tmp, loose);
  // The temporary flag stays unset here, and the test is still reported as temporary. Having an
  // owner that is not known is an error, while loose, with no owner, is found with no root.
  auto orphan = meta_of("orphan");
  orphan.project_root = (t.dir.path / "elsewhere").string();
  t.save(t.tmp, orphan);
  write(saved::project_tests_dir(t.blog) / "broken.orvane.js", "junk");
  t.save(saved::project_tests_dir(t.shop), meta_of("broken"));

  auto known = known_projects({}, {t.blog, t.shop});
  EXPECT_EQ(find_test("both", std::nullopt, known, t.tmp)->root, t.blog);
  EXPECT_EQ(find_test("both", t.dir.path / "shop-link", known, t.tmp)->root, t.shop);
  EXPECT_EQ(find_test("broken", std::nullopt, known, t.tmp)->root, t.shop);  // an unreadable copy is passed over
  EXPECT_EQ(find_test("owned", std::nullopt, known, t.tmp)->root, t.shop);
  EXPECT_EQ(find_test("loose", std::nullopt, known, t.tmp)->root, std::nullopt);
  EXPECT_EQ(find_test("orphan", std::nullopt, known, t.tmp).error(),
            "the temporary test orphan belongs to " + (t.dir.path / "elsewhere").string() +
                ", which is not one of Orvane's projects now: add it in Orvane → Settings → Developer → Projects");
  EXPECT_EQ(find_test("none", std::nullopt, known, t.tmp).error(), "no saved test none (test_list lists them)");
  EXPECT_EQ(find_test("none", std::nullopt, known, std::nullopt).error(), "no saved test none (test_list lists them)");
  for (const std::string& bad : std::vector<std::string>{"-a", "A", std::string(49, 'a')})
    EXPECT_EQ(find_test(bad, std::nullopt, known, t.tmp).error(),
              "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
}

TEST(ListTests, FilterTicketsAndLastRuns) {
  Tree t;
  auto a = meta_of("a", 1);
  a.ticket = "SHOP-#31";
  t.save(saved::project_tests_dir(t.shop), a);
  t.save(saved::project_tests_dir(t.shop), meta_of("b", 2));
  t.save(saved::project_tests_dir(t.blog), meta_of("c"));
  auto owned = meta_of("owned");
  owned.temporary = true;
  owned.project_root = (t.dir.path / "shop-link").string();
  owned.ticket = "x#31y";
  t.save(t.tmp, owned);
  auto loose = meta_of("loose");
  loose.temporary = true;
  t.save(t.tmp, loose);
  auto known = known_projects({}, {t.shop, t.blog});
  std::map<std::string, saved::LastRun> runs = {{"a", {"20261104-153012-a", "stopped", 5, 6}}};

  auto ids = [](const std::vector<saved::TestBrief>& v) {
    std::vector<std::string> out;
    for (const auto& b : v) out.push_back(b.meta.id);
    return out;
  };
  auto all = list_tests(known, t.tmp, runs, std::nullopt, std::nullopt);
  // b was updated at 2 and a at 1, so b leads. The other three share 0 and come out in id order.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"b", "a", "c", "loose", "owned"}));
  EXPECT_EQ(all[1].last_run->status, "stopped");
  // meta_of() set no project_root for b; the listing fills it in from the project whose folder
  // holds the file.
  EXPECT_EQ(all[0].meta.project_root, t.shop.string());
  EXPECT_EQ(ids(list_tests(known, t.tmp, runs, t.shop / "", std::nullopt)),
            (std::vector<std::string>{"b", "a", "owned"}));
  // The ticket filter matches any part of the ticket, so "x#31y" is found too. The next check
  // shows that it ignores case.
  EXPECT_EQ(ids(list_tests(known, t.tmp, runs, std::nullopt, "#31")), (std::vector<std::string>{"a", "owned"}));
  EXPECT_EQ(ids(list_tests(known, t.tmp, runs, std::nullopt, "shop-#31")), (std::vector<std::string>{"a"}));
  // With no known projects owned is still listed, whereas find_test() refuses a test whose project
  // is not known.
  EXPECT_EQ(ids(list_tests({}, t.tmp, {}, std::nullopt, "")), (std::vector<std::string>{"loose", "owned"}));
}

TEST(StepNames, LiteralNamesOnly) {
  std::string script;
  for (int i = 0; i < 150; ++i) script += "await orvane.step('s" + std::to_string(i) + "', f);\n";
  auto names = step_names(script);
  // Only the first 100 of the 150 names are kept, in script order, so the last is s99.
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names[99], "s99");
  EXPECT_EQ(step_names("orvane.step(`a${x}`); orvane.step( \"b\"); orvane.step(''); orvane.step(`c`)"),
            (std::vector<std::string>{"b", "", "c"}));
}

}  // namespace
}  // namespace devtools::savedexec
