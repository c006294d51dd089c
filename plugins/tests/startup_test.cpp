// Start-up without a usable plugins folder: a clear error, no broker, and
// a folder that is merely missing is made.
#include "plugins/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/log.h"
#include "test_dir.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not make them and would fail
// silently.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// The outcome of `prepare_folder(dir)` as another user than root would see
// it: run in a child that drops to nobody when the test runs as root.
std::string prepared_as_user(const fs::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // The drop to another user happens in a child because the test process could not take its root
  // rights back afterwards.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Root passes over permission bits, so the check would succeed there. Real, effective and
    // saved ids all change. A child that cannot change them writes nothing, and the caller gets an
    // empty string.
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto r = prepare_folder(dir);
    std::string out = r ? "ok" : r.error().message();
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reads until end of file, which comes only once no write end is open; that is why the parent
  // closes its own copy first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(PrepareFolderTest, MadeWhenMissingRefusedWhenUnusable) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& root);
    const char* error;  // after "{dir}: "; null when the folder is usable
  };
  // Each function sets up the folder's surroundings under an empty root. The dangling link exists
  // as a name but its target does not, so its error is the bare system text without "cannot be
  // created".
  const Case cases[] = {
      {"missing with its parents", [](const fs::path&) {}, nullptr},
      {"already there", [](const fs::path& root) { fs::create_directories(root / "data/orvane/plugins"); }, nullptr},
      {"a file in its place", [](const fs::path& root) { touch(root / "data/orvane/plugins"); }, "not a folder"},
      {"a file in place of the data folder", [](const fs::path& root) { touch(root / "data"); },
       "cannot be created: Not a directory"},
      {"a dangling link in its place",
       [](const fs::path& root) {
         fs::create_directories(root / "data/orvane");
         fs::create_symlink(root / "gone", root / "data/orvane/plugins");
       },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so no arrangement is seen by the next.
    TestDir t;
    c.arrange(t.path());
    const fs::path dir = t.path() / "data/orvane/plugins";
    auto r = prepare_folder(dir);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_TRUE(fs::is_empty(dir)) << "the write probe is gone";
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), PluginError::Kind::storage);
      // Looks for a part of the message, as the text begins with the error kind's own prefix.
      EXPECT_NE(r.error().message().find(dir.string() + ": " + c.error), std::string::npos) << r.error().message();
    }
  }
}

TEST(PrepareFolderTest, MadeForTheUserOnly) {
  TestDir t;
  const fs::path dir = t.path() / "plugins";
  ASSERT_TRUE(prepare_folder(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask strips the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Covers two refusals: a folder that exists but takes no files, and a missing one whose parent
// does not let it be created.
TEST(PrepareFolderTest, UnwritableFolder) {
  TestDir t;
  const fs::path dir = t.path() / "plugins";
  fs::create_directories(dir);
  // Root's folder for nobody, or a read-only one for anyone else.
  fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The root above becomes 0711, since mkdtemp's 0700 would stop nobody from reaching this folder
  // at all. For root this one becomes 0705, readable but not writable to others; for anyone else
  // 0500.
  fs::permissions(dir, ::geteuid() == 0 ? fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec
                                        : fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(prepared_as_user(dir), "storage error: " + dir.string() + ": not writable: Permission denied");
  EXPECT_EQ(prepared_as_user(dir / "sub"),
            "storage error: " + (dir / "sub").string() + ": cannot be created: Permission denied");
}

TEST(InitTest, WithoutAUsableFolderNothingIsPublished) {
  TestDir t;
  // A plain file where the plugins folder belongs makes the preparation fail inside init.
  touch(t.path() / "orvane/plugins");
  ::setenv("XDG_DATA_HOME", t.path().c_str(), 1);
  // Guards the list in case records are logged from several threads.
  std::mutex mu;
  std::vector<base::log::Record> warnings;
  base::log::set_observer([&](const base::log::Record& r) {
    std::lock_guard lock(mu);
    // Other levels and targets are left out, so the count of one below concerns the plugins' own
    // warnings.
    if (r.level == base::log::Level::Warn && r.target == "orvane_plugins") warnings.push_back(r);
  });
  bool emitted = false;
  init([&](std::string_view, const base::json::Json&) { emitted = true; });
  // The observer holds references to locals of this test and has to be gone before they are.
  base::log::set_observer(nullptr);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(published_broker());
  EXPECT_FALSE(emitted);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "plugins: broker could not start");
  const base::log::Fields want{
      {"error", "storage error: " + (t.path() / "orvane/plugins").string() + ": not a folder"}};
  EXPECT_EQ(warnings[0].fields, want);
}

}  // namespace
}  // namespace plugins
