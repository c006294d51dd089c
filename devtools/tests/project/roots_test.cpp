/*
 * Tests how a client's root URI becomes a local path and which folders count as a project. Both
 * checks are strict: a URI that could mean another machine or another path gives no value, and a
 * folder needs a real .orvane folder or an existing .git entry.
 */
#include "devtools/project/roots.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_util.h"

namespace devtools::project {
namespace {

// Percent escapes are decoded, so `my%20shop` becomes `my shop`, but an encoded slash or zero byte
// is refused: decoding `/home/me%2Fother` would silently name a different folder.
TEST(RootOfUri, OnlyLocalFileUrls) {
  struct Case {
    const char* uri;
    std::optional<std::filesystem::path> want;
  } cases[] = {
      {"file:///home/me/shop", "/home/me/shop"},
      {"file://localhost/home/me/shop", "/home/me/shop"},
      {"file://LOCALHOST/srv", "/srv"},
      {"file:///home/me/my%20shop/", "/home/me/my shop/"},
      {"file:///", "/"},
      {"file://build-box/home/me", {}},
      {"https://example.com/home", {}},
      {"file:///a%00b", {}},
      {"file:///home/me%2Fother", {}},
      {"file:///home/me/a%2Fb/c", {}},
      {"home/me/shop", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(root_of_uri(c.uri), c.want) << c.uri;
}

TEST(Qualifies, OrvaneFolderOrGitEntry) {
  orvane_test::TempDir dir;
  auto make = [&](const std::string& name) {
    auto p = dir.path / name;
    std::filesystem::create_directories(p);
    return p;
  };
  auto with_orvane = make("a");
  std::filesystem::create_directory(with_orvane / ".orvane");
  auto with_git_dir = make("b");
  std::filesystem::create_directory(with_git_dir / ".git");
  auto with_git_file = make("c");  // a worktree's .git is a file
  std::ofstream(with_git_file / ".git") << "gitdir: /x\n";
  // The link leads to a real .orvane folder and still does not qualify, so the check must not
  // follow it.
  auto linked_orvane = make("d");
  std::filesystem::create_directory_symlink(with_orvane / ".orvane", linked_orvane / ".orvane");
  auto orvane_file = make("e");
  std::ofstream(orvane_file / ".orvane") << "";
  auto plain = make("f");
  // The link itself exists but its target does not; .git has to lead to something that exists.
  auto dangling_git = make("g");
  std::filesystem::create_symlink(dir.path / "nowhere", dangling_git / ".git");
  std::ofstream(dir.path / "file") << "";

  EXPECT_TRUE(qualifies(with_orvane));
  EXPECT_TRUE(qualifies(with_git_dir));
  EXPECT_TRUE(qualifies(with_git_file));
  EXPECT_FALSE(qualifies(linked_orvane));
  EXPECT_FALSE(qualifies(orvane_file));
  EXPECT_FALSE(qualifies(plain));
  EXPECT_FALSE(qualifies(dangling_git));
  EXPECT_FALSE(qualifies(dir.path / "file"));
  EXPECT_FALSE(qualifies(dir.path / "absent"));
}

}  // namespace
}  // namespace devtools::project
