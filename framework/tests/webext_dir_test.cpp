/*
 * Checks where the web-process extension is looked for and which permissions rule it out, using
 * real files in a temporary program tree. Each test places modules with put_module, then calls the
 * finder or the folder check and compares the path or the exact error text. The tree is removed
 * before and after each test, so cases do not see each other's files.
 */
#include "framework/webext_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// A program folder `<root>/bin/orvane-desktop` with its extension where a case puts it.
class WebExtensionDir : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the random seed keep test programs running at the same time out of each
    // other's folder.
    root_ = fs::temp_directory_path() /
            fmt::format("webext-{}-{}", ::getpid(), testing::UnitTest::GetInstance()->random_seed());
    // Clears what an earlier run with the same name may have left, so an old module cannot be
    // found by mistake.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::permissions(root_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the folder and module under the root and answers the folder's path. The defaults, 0755
  // for both, pass the permission check.
  fs::path put_module(const fs::path& rel, fs::perms dir_mode = fs::perms(0755),
                      fs::perms file_mode = fs::perms(0755)) {
    fs::path dir = root_ / rel;
    fs::create_directories(dir);
    std::ofstream(dir / framework::kWebExtensionModule) << "module";
    // Modes are set explicitly after creation because the umask would otherwise take bits away
    // from them, such as group write from 0775.
    fs::permissions(dir / framework::kWebExtensionModule, file_mode);
    fs::permissions(dir, dir_mode);
    return dir;
  }
  // The program file is never created: the finder uses just its path, going from
  // <root>/bin/orvane-desktop up to <root>.
  fs::path exe() const { return root_ / "bin" / "orvane-desktop"; }
  fs::path root_;
};

TEST_F(WebExtensionDir, FoundInTheBuildTreeOrTheLibraryFolder) {
  auto lib = put_module("lib/orvane/webext");
  EXPECT_EQ(framework::find_web_extension_dir(exe()).value(), lib);
  // The library copy is still in place, so this result proves the order and not just that the
  // folder can be found.
  auto tree = put_module("webext");
  EXPECT_EQ(framework::find_web_extension_dir(exe()).value(), tree);  // the build tree comes first
}

TEST_F(WebExtensionDir, NothingElseIsTried) {
  put_module("bin/webext");  // beside the program itself: not a place it installs to
  put_module("share/webext");
  auto r = framework::find_web_extension_dir(exe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("no web-process extension beside {}", exe().string()));
}

// Starts with two modes that pass, then sets one write bit at a time on the folder, then on the
// module, and last both bits on the module.
TEST_F(WebExtensionDir, RefusesWhatOthersCanWrite) {
  struct Case {
    fs::perms dir, file;
    const char* refused;  // "" passes, "dir" or the name of the refused entry
  };
  for (const Case& c : {Case{fs::perms(0755), fs::perms(0755), ""}, Case{fs::perms(0700), fs::perms(0600), ""},
                        Case{fs::perms(0775), fs::perms(0755), "dir"}, Case{fs::perms(0757), fs::perms(0755), "dir"},
                        Case{fs::perms(0755), fs::perms(0775), framework::kWebExtensionModule},
                        Case{fs::perms(0755), fs::perms(0666), framework::kWebExtensionModule}}) {
    // Each case starts from a new folder, so the modes of the case before cannot affect it.
    fs::remove_all(root_ / "webext");
    auto dir = put_module("webext", c.dir, c.file);
    auto r = framework::find_web_extension_dir(exe());
    if (std::string(c.refused).empty()) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r) << int(c.dir) << " " << int(c.file);
    // The error names the entry that was refused, so a bad module is reported by its own path and
    // not by the folder's.
    fs::path bad = std::string(c.refused) == "dir" ? dir : dir / c.refused;
    EXPECT_EQ(r.error(), fmt::format("web-process extension folder {} is writable by others", bad.string()));
    fs::permissions(dir, fs::perms(0755));
  }
}

TEST_F(WebExtensionDir, AnyOtherModuleInTheFolderCounts) {
  auto dir = put_module("webext");
  std::ofstream(dir / "planted.so") << "x";
  // Mode 0646 gives the group read access and others write access, so this case rests on the
  // others bit alone. The proper module beside it does not make up for that.
  fs::permissions(dir / "planted.so", fs::perms(0646));
  auto r = framework::check_web_extension_dir(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            fmt::format("web-process extension folder {} is writable by others", (dir / "planted.so").string()));
  // A link is judged by its target.
  fs::remove(dir / "planted.so");
  std::ofstream(root_ / "open.so") << "x";
  fs::permissions(root_ / "open.so", fs::perms(0666));
  // The folder and its module are still 0755, so the refusal can come just from the 0666 target
  // outside the folder.
  fs::create_symlink(root_ / "open.so", dir / "link.so");
  EXPECT_FALSE(framework::check_web_extension_dir(dir));
}

}  // namespace
