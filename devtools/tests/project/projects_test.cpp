/*
 * Tests the stored list of projects, the comparison of two folder paths and the refusal to run
 * tests on protected envs. The list tests go through a real file: load_projects gives the whole
 * list or an empty one, save_projects writes it, and update_projects joins the two around a
 * callback that edits the list. What matters most there is that no entry is lost, either to a
 * damaged file or to another thread.
 */
#include "devtools/project/projects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "project_fixture.h"
#include "test_util.h"

namespace devtools::project {
namespace {
namespace fs = std::filesystem;
using project_test::write;

// Reads in binary so that exact bytes can be compared; a file that cannot be opened gives an empty
// string.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// rfind with position 0 is a prefix test; whatever follows the last hyphen of the name is left
// open.
std::vector<fs::path> set_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("projects.json.unreadable-", 0) == 0) out.push_back(e.path());
  return out;
}

// One bad entry empties the whole result: in the third row `/a` is valid, but `/b` has no addedAt,
// so neither is returned. Unknown keys, either key order and a negative time are accepted; a
// fraction, a time in quotes and invalid UTF-8 are not.
TEST(ProjectList, ReadsOnlyWholeValidLists) {
  orvane_test::TempDir dir;
  const fs::path path = dir.path / "projects.json";
  struct Case {
    std::string text;
    std::vector<ProjectEntry> want;
  } cases[] = {
      {R"([{"root": "/a", "addedAt": 5, "x": 1}, {"addedAt": -1, "root": "/b"}])", {{"/a", 5}, {"/b", -1}}},
      {"[]", {}},
      {R"([{"root": "/a", "addedAt": 5}, {"root": "/b"}])", {}},
      {R"([{"root": "/a", "addedAt": "5"}])", {}},
      {R"([{"root": 1, "addedAt": 5}])", {}},
      {R"([{"root": "/a", "addedAt": 1.5}])", {}},
      {R"({"root": "/a", "addedAt": 5})", {}},
      {"[\"\xff\"]", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    write(path, c.text);
    EXPECT_EQ(load_projects(path), c.want) << c.text;
  }
  EXPECT_TRUE(load_projects(dir.path / "absent.json").empty());
}

TEST(ProjectList, SavesPrettyInOrderAndPrivately) {
  orvane_test::TempDir dir;
  // Neither data nor data/orvane exists yet, so the save has to create them.
  const fs::path path = dir.path / "data/orvane/projects.json";
  ASSERT_TRUE(save_projects(path, {{"/b", 2}, {"/a", 1}}));
  EXPECT_EQ(text_of(path),
            "[\n  {\n    \"root\": \"/b\",\n    \"addedAt\": 2\n  },\n  {\n    \"root\": \"/a\",\n"
            "    \"addedAt\": 1\n  }\n]");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(save_projects(path, {}));
  EXPECT_EQ(text_of(path), "[]");
  // A regular file stands where the folder should be, so the save below cannot succeed whatever
  // the user's rights are.
  write(dir.path / "file", "");
  auto blocked = save_projects(dir.path / "file/projects.json", {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().find("could not save"), std::string::npos) << blocked.error();
}

// A list that does not read is renamed aside before the change is saved.
TEST(ProjectList, AnUnreadableListIsSetAsideNotOverwritten) {
  orvane_test::TempDir dir;
  const fs::path path = dir.path / "projects.json";
  // The first entry is good and the second lacks its time, so the list reads as empty. Saving over
  // it would lose `/kept` for good.
  const std::string broken = R"([{"root": "/kept", "addedAt": 1}, {"root": "/no-time"}])";
  write(path, broken);
  auto saved = update_projects(path, [](auto& list) { list.push_back({"/new", 9}); });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (std::vector<ProjectEntry>{{"/new", 9}}));
  auto aside = set_aside(dir.path);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(text_of(aside[0]), broken);
  EXPECT_EQ(load_projects(path), (std::vector<ProjectEntry>{{"/new", 9}}));
  // A list that reads is changed in place, nothing set aside.
  ASSERT_TRUE(update_projects(path, [](auto& list) { list.push_back({"/second", 10}); }));
  // Still the one file from the first update.
  EXPECT_EQ(set_aside(dir.path).size(), 1u);
  EXPECT_EQ(load_projects(path).size(), 2u);
}

// Four threads add 25 entries each, so 100 must remain. That holds only if reading, editing and
// saving happen under one lock; otherwise two threads could start from the same list and the later
// save would drop the other's entry.
TEST(ProjectList, ConcurrentChangesLoseNone) {
  orvane_test::TempDir dir;
  const fs::path path = dir.path / "projects.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(update_projects(path, [&](auto& list) {
          // Roots differ across threads: thread 3 at step 24 adds `/p324`.
          list.push_back({"/p" + std::to_string(t * 100 + i), i});
        }));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_projects(path).size(), 100u);
}

// Existing folders are compared after links and dots are resolved. A path that is gone cannot be
// resolved that way, so `gone/x/..` does not equal `gone`, though a trailing slash still makes no
// difference.
TEST(SameDir, CanonicalComponents) {
  orvane_test::TempDir dir;
  fs::create_directories(dir.path / "real/sub");
  fs::create_directory_symlink(dir.path / "real", dir.path / "link");
  const auto& d = dir.path;
  struct Case {
    fs::path a, b;
    bool want;
  } cases[] = {
      {d / "real", d / "link", true},
      {d / "real", d / "real/", true},
      {d / "real", d.string() + "//real/./", true},
      {d / "real/sub/..", d / "real", true},
      {d / "gone/x/..", d / "gone", false},
      {d / "gone/", d / "gone", true},
      {d / "Real", d / "real", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_dir(c.a, c.b), c.want) << c.a << " ~ " << c.b;
}

TEST(CheckProtected, OnlyReadOnlyTestsOnProtectedOrigins) {
  auto cfg = parse_config(R"({"envs": {"prod": {"baseUrl": "https://shop.example", "protected": true},
                                       "dev": {"baseUrl": "http://127.0.0.1:8080"}}})");
  ASSERT_TRUE(cfg);
  // Built with false as its last field, yet refused below: its origin is that of `prod`, and
  // protection goes by origin, not by the env object passed in. A null env is let through.
  EnvConfig adhoc{"https://shop.example/x", *base::url::Url::parse("https://shop.example/x"), false};
  const std::string refused =
      "test checkout is not marked readOnly and env \"prod\" is protected: only tests with \"readOnly\": true in "
      "their header may run on a protected env. Run it on another env, or (if it really changes nothing) save it "
      "again with readOnly: true.";
  EXPECT_EQ(check_protected(*cfg, &cfg->envs.at("prod"), "checkout", false).error(), refused);
  EXPECT_TRUE(check_protected(*cfg, &cfg->envs.at("prod"), "checkout", true));
  EXPECT_TRUE(check_protected(*cfg, &cfg->envs.at("dev"), "checkout", false));
  EXPECT_FALSE(check_protected(*cfg, &adhoc, "checkout", false));
  EXPECT_TRUE(check_protected(*cfg, nullptr, "checkout", false));
}

}  // namespace
}  // namespace devtools::project
