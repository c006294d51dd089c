// Starting a plugin's program: which files count as installed, and what the
// started program inherits.
#include "plugins/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_dir.h"

namespace plugins::launch {
namespace {

namespace fs = std::filesystem;

// Writes a shell script and then sets its mode with chmod. The mode a file is created with is cut
// down by the umask, which could silently drop the write bits that the cases below depend on.
fs::path script(const fs::path& at, const std::string& body, mode_t mode) {
  std::ofstream(at) << "#!/bin/sh\n" << body;
  ::chmod(at.c_str(), mode);
  return at;
}

TEST(LaunchTest, OnlyInstalledExecutables) {
  TestDir dir;
  fs::path good = script(dir.path() / "good", "", 0755);
  fs::path plain = script(dir.path() / "plain", "", 0644);
  // 0775 lets the group write and 0757 lets others write; either is enough for a refusal.
  fs::path group = script(dir.path() / "group", "", 0775);
  fs::path other = script(dir.path() / "other", "", 0757);
  fs::create_directory(dir.path() / "open");
  ::chmod((dir.path() / "open").c_str(), 0777);
  // The program's own mode is fine here. It is refused because its folder is open to everyone.
  fs::path in_open = script(dir.path() / "open" / "prog", "", 0755);
  fs::create_symlink(good, dir.path() / "link");
  // A link is judged by where it leads: this one sits in a good folder but points into the open
  // one.
  fs::create_symlink(in_open, dir.path() / "link-open");
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {good.string(), true},
      {(dir.path() / "link").string(), true},
      {"good", false},
      {dir.path().string(), false},
      {(dir.path() / "missing").string(), false},
      {plain.string(), false},
      {group.string(), false},
      {other.string(), false},
      {in_open.string(), false},
      {(dir.path() / "link-open").string(), false},
  };
  for (const auto& c : cases) {
    auto got = check_installed(c.path);
    EXPECT_EQ(got.has_value(), c.ok) << c.path;
    if (!got) {
      EXPECT_EQ(got.error().code(), "launch");
      EXPECT_EQ(got.error().message(), c.path + " is not an installed executable");
    }
    if (!c.ok) {
      // Starting makes the same check itself, so a caller cannot skip it.
      EXPECT_EQ(spawn_detached(c.path).error().code(), "launch") << c.path;
    }
  }
}

TEST(LaunchTest, ChildGetsNoSecretsAndNoDescriptors) {
  TestDir dir;
  fs::path out = dir.path() / "out";
  // A descriptor of ours that a careless start would hand on.
  int leaked = ::open((dir.path() / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  // Numbers 0 to 2 are the standard streams, which the child has anyway.
  ASSERT_GE(leaked, 3);
  // The script writes to a .tmp file and moves it, so once the output exists it is complete. $$ is
  // the script's own shell even inside the substitutions. Descriptor 1 is not printed, because the
  // group redirects it.
  fs::path prog =
      script(dir.path() / "prog",
             "{ env; [ -e /proc/$$/fd/" + std::to_string(leaked) +
                 " ] && echo LEAKED; echo in=$(readlink /proc/$$/fd/0) err=$(readlink /proc/$$/fd/2); } > " +
                 out.string() + ".tmp\nmv " + out.string() + ".tmp " + out.string() + "\n",
             0700);
  const char* secrets[] = {"GATEWAY_API_KEY", "ORVANE_TEST_SECRETS", "MY_TOKEN",
                           "DB_PASSWORD",     "APP_SECRET",          "OPENROUTER_KEY"};
  for (const char* name : secrets) ::setenv(name, "hidden-value", 1);
  ::setenv("PLUGIN_KEEP", "kept", 1);
  ASSERT_TRUE(spawn_detached(prog.string()));
  // A detached child cannot be waited for, so its output is polled for up to 200 * 10 ms, 2
  // seconds.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const char* name : secrets) ::unsetenv(name);
  ::unsetenv("PLUGIN_KEEP");
  ::close(leaked);
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string seen = ss.str();
  // Also catches a child that never ran: the checks for absent text would pass on empty output,
  // this one fails.
  EXPECT_NE(seen.find("PLUGIN_KEEP=kept"), std::string::npos);
  EXPECT_EQ(seen.find("hidden-value"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("LEAKED"), std::string::npos);
  EXPECT_NE(seen.find("in=/dev/null err=/dev/null"), std::string::npos) << seen;
}

TEST(LaunchTest, EnvironmentFilter) {
  // The secret words count at the end of a name and after an underscore, so X_KEY goes while
  // KEYRING, TOKENS and X_KEY_FILE stay. ORVANE_TEST_X goes without such an ending. An entry
  // without an equals sign is kept.
  std::string entries[] = {"A=1",       "GATEWAY_API_KEY=x", "ORVANE_TEST_X=y", "X_KEY=1",
                           "X_TOKEN=1", "X_SECRET=1",        "X_PASSWORD=1",    "KEYRING=1",
                           "TOKENS=2",  "X_KEY_FILE=3",      "NOEQUALS"};
  std::vector<char*> env;
  for (auto& e : entries) env.push_back(e.data());
  // The list ends at a null pointer, as environ does. Its pointers lead into the strings above,
  // which must outlive it.
  env.push_back(nullptr);
  EXPECT_EQ(child_environment(env.data()),
            (std::vector<std::string>{"A=1", "KEYRING=1", "TOKENS=2", "X_KEY_FILE=3", "NOEQUALS"}));
}

}  // namespace
}  // namespace plugins::launch
