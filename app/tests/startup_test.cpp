/*
 * Checks how start-up reads its settings from the environment and prepares the data folder: log
 * filter, colours, log file, .env files and base URL. EnvGuard puts one variable into a known
 * state for a scope, and TempDir gives a test a folder of its own. Both undo their work in the
 * destructor, so a test that stops at a failed ASSERT still leaves the process and the disk as
 * they were for the next one.
 */
#include "startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane_desktop;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvane-startup-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  // The old value is copied into a string before the change, because setenv may invalidate the
  // pointer that getenv returned. A null value means the variable is to be unset.
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (const char* o = std::getenv(name.c_str())) old = o;
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask leaves the nine permission bits. stat follows links, so a link would report its
  // target's mode.
  return st.st_mode & 0777;
}

TEST(Startup, LogFilterFromTheEnvironment) {
  struct Case {
    const char* value;
    bool desktop_info, other_info, other_warn;
  };
  // Unset, empty and unreadable values all give the default: Info for the program's own targets
  // and Warn for others. A readable level replaces both, so "error" silences even Warn.
  for (const auto& c :
       {Case{nullptr, true, false, true}, Case{"not a filter!!", true, false, true}, Case{"debug", true, true, true},
        Case{"error", false, false, false}, Case{"", true, false, true}}) {
    EnvGuard g(base::log::kFilterVariable, c.value);
    auto f = log_filter_from_env();
    EXPECT_EQ(f.enabled(base::log::Level::Info, "orvane_desktop::x"), c.desktop_info) << (c.value ? c.value : "unset");
    EXPECT_EQ(f.enabled(base::log::Level::Info, "glib"), c.other_info);
    EXPECT_EQ(f.enabled(base::log::Level::Warn, "glib"), c.other_warn);
  }
}

TEST(Startup, NoColorOnlyWhenSetAndNotEmpty) {
  {
    EnvGuard g("NO_COLOR", nullptr);
    EXPECT_TRUE(colours_from_env());
  }
  {
    EnvGuard g("NO_COLOR", "");
    EXPECT_TRUE(colours_from_env());
  }
  {
    EnvGuard g("NO_COLOR", "1");
    EXPECT_FALSE(colours_from_env());
  }
}

TEST(Startup, LogFileRotatesOneGenerationPrivately) {
  TempDir t;
  auto folder = t.path / "data" / "orvane";
  auto first = prepare_log_file(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(*first), 0600u);
  // Each later call moves the current log to orvane.log.1. The second call stores "run one" there
  // and the third overwrites it with "run two", which shows that a single old generation is kept.
  std::ofstream(*first) << "run one";
  ASSERT_TRUE(prepare_log_file(folder));
  std::ofstream(*first) << "run two";
  ASSERT_TRUE(prepare_log_file(folder));
  EXPECT_EQ(*base::fs::read_file(folder / "orvane.log.1"), "run two");
  EXPECT_EQ(*base::fs::read_file(folder / "orvane.log"), "");
  EXPECT_FALSE(prepare_log_file(std::nullopt));
  // A regular file stands where a parent folder is needed, so the folder cannot be created and the
  // call must report failure.
  std::ofstream(t.path / "file") << "x";
  EXPECT_FALSE(prepare_log_file(t.path / "file" / "orvane"));
}

// Every earlier install left the folder 0755 and its files 0644.
TEST(Startup, DataFolderOfAnEarlierInstallIsMadePrivate) {
  TempDir t;
  auto folder = t.path / "orvane";
  fs::create_directories(folder / "browser-profiles" / "p1");
  const char* files[] = {"bookmarks.sqlite", "bookmarks.sqlite-wal", "bookmarks.sqlite-shm",
                         "orvane.log",       "orvane.log.1",         "whats-new.json"};
  for (const char* f : files) {
    // Each file holds its own name, so the content found in orvane.log.1 later tells which file
    // was moved there.
    std::ofstream(folder / f) << f;
    ::chmod((folder / f).c_str(), 0644);
  }
  for (const auto& d : {folder, folder / "browser-profiles", folder / "browser-profiles" / "p1"})
    ::chmod(d.c_str(), 0755);
  std::ofstream(t.path / "elsewhere") << "not ours";
  ::chmod((t.path / "elsewhere").c_str(), 0644);
  // Changing modes through this link would alter a file outside the data folder, which the last
  // check would notice.
  fs::create_symlink(t.path / "elsewhere", folder / "link");

  ASSERT_TRUE(prepare_log_file(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const char* f : files) EXPECT_EQ(mode_of(folder / f), 0600u) << f;
  EXPECT_EQ(*base::fs::read_file(folder / "orvane.log.1"), "orvane.log");
  EXPECT_EQ(mode_of(folder / "browser-profiles"), 0700u);
  EXPECT_EQ(mode_of(t.path / "elsewhere"), 0644u);  // a link is not followed
}

TEST(Startup, EnvFilesNeverReplaceSetVariablesAndEarlierFilesWin) {
  TempDir t;
  fs::create_directories(t.path / "apps/desktop");
  fs::create_directories(t.path / "work/deep");
  std::ofstream(t.path / ".env") << "ORVANE_T_A=root\nORVANE_T_B=root\n";
  // ORVANE_T_B is in both files and keeps "root", so the top .env is applied first. The bad line
  // ends the reading of its file: C before it is set, D after it is not.
  std::ofstream(t.path / "apps/desktop/.env") << "ORVANE_T_B=desktop\nORVANE_T_C=desktop\nbad line\nORVANE_T_D=after\n";
  // The guards also remove what load_env_files sets, since it changes the environment of the whole
  // process.
  EnvGuard a("ORVANE_T_A", "process"), b("ORVANE_T_B", nullptr), c("ORVANE_T_C", nullptr), d("ORVANE_T_D", nullptr);
  load_env_files(t.path / "work" / "deep");  // found by walking up
  EXPECT_STREQ(std::getenv("ORVANE_T_A"), "process");
  EXPECT_STREQ(std::getenv("ORVANE_T_B"), "root");
  EXPECT_STREQ(std::getenv("ORVANE_T_C"), "desktop");
  EXPECT_EQ(std::getenv("ORVANE_T_D"), nullptr);  // after the malformed line
}

TEST(Startup, GorlenBaseIsTakenExactlyAsSet) {
  {
    EnvGuard g("GORLEN_BASE_URL", nullptr);
    EXPECT_EQ(gorlen_base_url(), kDefaultGorlenBase);
  }
  {
    // An empty value is a setting in its own right and does not bring back the default.
    EnvGuard g("GORLEN_BASE_URL", "");
    EXPECT_EQ(gorlen_base_url(), "");
  }
  {
    EnvGuard g("GORLEN_BASE_URL", "http://x/");
    EXPECT_EQ(gorlen_base_url(), "http://x/");
  }
}

}  // namespace
