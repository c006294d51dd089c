/*
 * Tests the decision whether git ignores .orvane/secrets.local.json, from a single glob through
 * one .gitignore line to the whole answer. The fixtures become real ignore files, and git
 * check-ignore is the oracle that secrets_local_ignored must equal while git is available. The
 * fallback that reads the files itself is held to a weaker rule: it may miss an ignored file but
 * may not call one ignored where git does not. Some tests change PATH or GIT_* for the whole
 * process, so they put them back and must not run beside other threads that read them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "devtools/project/secrets.h"
#include "project_fixture.h"
#include "test_util.h"

namespace devtools::project {
namespace {
namespace fs = std::filesystem;
using project_test::git_repo;
using project_test::sh_quote;
using project_test::write;

TEST(Glob, Go) {
  struct Case {
    const char* pattern;
    std::string text;
    bool want;
  } cases[] = {
      {"a?c", "abc", true},          {"a?c", "a/c", false},   {"*.json", "x.json", true},
      {"*.json", "a/x.json", false}, {"*", "", true},         {"**", "a/b/c", true},
      {"**/b", "b", true},           {"**/b", "a/b", true},   {"**/b", "a/c/b", true},
      {"**/b", "ab", false},         {"a/**/b", "a/b", true}, {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},     {"a/**", "a/b/c", true}, {"a**b", "a/b", false},
      {"a**b", "axxb", true},        {"[ab]", "a", false},    {"[ab]", "[ab]", true},
      {"a\\b", "a\\b", true},        {"ABC", "abc", false},   {"*a*a*a*a*a*a*b", std::string(40, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob::go(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

// The result says whether the pattern matches, not whether the file ends up ignored:
// `!secrets.local.json` gives true, and the sign is left to the caller. A trailing slash demands a
// folder, so it fits .orvane but not the file; a leading slash ties the pattern to the first
// segment. Trailing spaces are dropped, but a tab or carriage return stays part of the pattern.
TEST(GitignoreLine, MatchesTheSecretsFile) {
  const std::vector<std::string> segs = {".orvane", "secrets.local.json"};
  struct Case {
    const char* line;
    bool want;
  } cases[] = {
      {".orvane/", true},
      {".orvane", true},
      {"*", true},
      {"*.json", true},
      {"/secrets.local.json", false},
      {"secrets.local.json/", false},
      {"secrets.local.json  ", true},
      {"secrets.local.json\t", false},
      {"secrets.local.json\r", false},
      {"# secrets.local.json", false},
      {"\\#x", false},
      {"!secrets.local.json", true},
      {"/.orvane/secrets.local.json", true},
      {".orvane/**", true},
      {"**/local.json", false},
      {"**/secrets.local.json", true},
      {"\\*.json", false},
      {"   ", false},
      {"/", false},
      {"!", false},
      {".orv*/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(gitignore_line_matches(c.line, segs), c.want) << c.line;
}

// The three ignore files of a fixture: the root's, .orvane's, info/exclude.
struct Fixture {
  const char* root;
  const char* orvane;
  const char* exclude;
};

// Rows whose texts contradict each other test precedence: with `*.json` in the root and
// `!secrets.local.json` in .orvane, the deeper file wins. After `.orvane/`, a `!` line for the
// file changes nothing for git, which does not re-include a file below an excluded folder.
const Fixture kFixtures[] = {
    {".orvane/\n", "", ""},
    {"*.json\n", "", ""},
    {"/secrets.local.json\n", "", ""},
    {"", "/secrets.local.json\n", ""},
    {".orvane/\n!.orvane/secrets.local.json\n", "", ""},
    {"*.json\n", "!secrets.local.json\n", ""},
    {"secrets.local.json/\n", "", ""},
    {"secrets.local.json\t\n", "", ""},
    {"secrets.local.json   \n", "", ""},
    {"secrets.local.json\r\n", "", ""},
    {"**/secrets.local.json\n", "", ""},
    {"**/local.json\n", "", ""},
    {".orvane/**/secrets.local.json\n", "", ""},
    {"a**/secrets.local.json\n", "", ""},
    {".orv**.json\n", "", ""},
    {"\\*.json\n", "", ""},
    {"secrets.local.jso[n]\n", "", ""},
    {"*.JSON\n", "", ""},
    {"# .orvane/\n", "", ""},
    {"*\n", "", ""},
    {"", "", ".orvane/secrets.local.json\n"},
    {"!.orvane/secrets.local.json\n", "", "secrets.local.json\n"},
    {".orvane/secrets.local.json\n", "", "!.orvane/secrets.local.json\n"},
    {"", "", ""},
};

// git's own answer, from a shell without GIT_* variables.
bool git_says(const fs::path& root) {
  // Exit status 0 means ignored; status 1 and a failure of git itself both read as not ignored.
  // --no-index applies the rules even to a tracked path.
  return std::system(("env -u GIT_DIR -u GIT_WORK_TREE -u GIT_INDEX_FILE git -C " + sh_quote(root.string()) +
                      " check-ignore -q --no-index -- .orvane/secrets.local.json")
                         .c_str()) == 0;
}

// git_dir is separate from tree because a linked work tree takes info/exclude from the main
// repository's .git. An empty text writes no file.
void lay_out(const fs::path& tree, const fs::path& git_dir, const Fixture& f) {
  fs::create_directories(tree / ".orvane");
  if (*f.root) write(tree / ".gitignore", f.root);
  if (*f.orvane) write(tree / ".orvane/.gitignore", f.orvane);
  if (*f.exclude) write(git_dir / "info/exclude", f.exclude);
}

// Runs `body` with git missing from the search path.
template <class F>
void without_git(F body) {
  // Copied, because the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  body();
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(SecretsLocalIgnored, AgreesWithGitAndItsFallbackNeverSaysIgnoredWhereGitDoesNot) {
  orvane_test::TempDir dir;
  int i = 0;
  for (const auto& f : kFixtures) {
    const std::string label = std::string(f.root) + " | " + f.orvane + " | " + f.exclude;
    const fs::path plain = dir.path / ("plain" + std::to_string(i));
    git_repo(plain);
    lay_out(plain, plain / ".git", f);
    const bool oracle = git_says(plain);
    EXPECT_EQ(secrets_local_ignored(plain), oracle) << label;
    // A wrong "ignored" could let a secret be committed, while a wrong "not ignored" merely
    // refuses a write, so just the first is a failure.
    EXPECT_FALSE(gitignore_covers(plain, kLocalSecretsPath) && !oracle) << label;
    without_git([&] { EXPECT_FALSE(secrets_local_ignored(plain) && !oracle) << label; });

    const fs::path main = dir.path / ("main" + std::to_string(i));
    const fs::path linked = dir.path / ("linked" + std::to_string(i));
    git_repo(main);
    // git worktree add needs a commit to check out, hence the empty one; the identity is given
    // inline so that no git user config is required.
    std::system(("cd " + sh_quote(main.string()) +
                 " && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m x && git worktree add -q "
                 "--detach " +
                 sh_quote(linked.string()))
                    .c_str());
    ASSERT_TRUE(fs::is_regular_file(linked / ".git")) << "no linked work tree";
    lay_out(linked, main / ".git", f);
    const bool linked_oracle = git_says(linked);
    EXPECT_EQ(secrets_local_ignored(linked), linked_oracle) << label;
    EXPECT_FALSE(gitignore_covers(linked, kLocalSecretsPath) && !linked_oracle) << label;

    // Outside a repository git gives no answer: the files alone decide.
    const fs::path none = dir.path / ("none" + std::to_string(i));
    lay_out(none, none / ".git", f);
    fs::create_directories(none / ".git");  // info/exclude only, no repository
    // The oracle is that of `plain`, which holds the same fixture, since git_says cannot answer
    // without a repository.
    EXPECT_FALSE(secrets_local_ignored(none) && !oracle) << label;
    ++i;
  }
}

// No repository is made, so gitignore_covers works from the files alone. The row that excludes
// .orvane/ and then re-includes the file wants false although git ignores it: the fallback errs on
// the cautious side.
TEST(SecretsLocalIgnored, KnownAnswersOfTheFallback) {
  orvane_test::TempDir dir;
  struct Case {
    Fixture f;
    bool want;
  } cases[] = {
      {{".orvane/\n", "", ""}, true},
      {{"*.json\n", "", ""}, true},
      {{"/secrets.local.json\n", "", ""}, false},
      {{"", "/secrets.local.json\n", ""}, true},
      {{".orvane/\n!.orvane/secrets.local.json\n", "", ""}, false},
      {{"secrets.local.json/\n", "", ""}, false},
      // info/exclude ranks below the root's .gitignore.
      {{"!.orvane/secrets.local.json\n", "", "secrets.local.json\n"}, false},
      {{".orvane/secrets.local.json\n", "", "!.orvane/secrets.local.json\n"}, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path root = dir.path / std::to_string(i++);
    lay_out(root, root / ".git", c.f);
    EXPECT_EQ(gitignore_covers(root, kLocalSecretsPath), c.want)
        << c.f.root << " | " << c.f.orvane << " | " << c.f.exclude;
  }
}

TEST(GitIgnores, NoMonitorHookNoCallerGitVariablesAndAFiveSecondLimit) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "p";
  git_repo(root);
  write(root / ".gitignore", ".orvane/\n");
  const fs::path marker = dir.path / "monitor-ran";
  const fs::path hook = dir.path / "monitor.sh";
  write(hook, "#!/bin/sh\ntouch " + sh_quote(marker.string()) + "\n");
  ::chmod(hook.c_str(), 0755);
  // If git ran this hook while looking at the work tree, the marker file would appear.
  std::system(("git -C " + sh_quote(root.string()) + " config core.fsmonitor " + sh_quote(hook.string())).c_str());
  EXPECT_EQ(git_ignores(root, kLocalSecretsPath), true);
  EXPECT_FALSE(fs::exists(marker));

  // A GIT_DIR of the caller naming another repository is not passed on.
  const fs::path other = dir.path / "other";
  git_repo(other);
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.c_str(), 1);
  // `other` has no ignore rules, so passing the variables on would turn this answer into false.
  EXPECT_EQ(git_ignores(root, kLocalSecretsPath), true);
  EXPECT_EQ(git_ignores(other, kLocalSecretsPath), false);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");

  // A git that hangs is killed at the limit and gives no answer.
  const fs::path bin = dir.path / "bin";
  write(bin / "git", "#!/bin/sh\nexec sleep 30\n");
  ::chmod((bin / "git").c_str(), 0755);
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  auto answer = git_ignores(root, kLocalSecretsPath, std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - start;
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(answer);
  EXPECT_LT(took, std::chrono::seconds(10));
  without_git([&] { EXPECT_FALSE(git_ignores(root, kLocalSecretsPath)); });
}

}  // namespace
}  // namespace devtools::project
