/*
 * Checks on the real file system that files are replaced as a whole, that private files and
 * folders get owner-only modes, and that reading respects a size limit. Each test works in its own
 * temporary folder under a fixed umask, so the expected modes do not depend on the shell that
 * started it. The tests look at the content, the mode and often the list of names in the folder,
 * which shows whether a failed write left its temporary behind.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace {

namespace stdfs = std::filesystem;

// Uses lstat(), so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits, and 0 stands for a path that could not be examined.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string slurp(const stdfs::path& p) {
  auto r = base::fs::read_file(p);
  // Returns the error in angle brackets, so a failed comparison shows why the file could not be
  // read.
  return r ? *r : "<" + r.error() + ">";
}

// Names in a folder, to see that no temporary sibling stays behind.
std::set<std::string> names_in(const stdfs::path& dir) {
  // A set, because the order of directory entries is unspecified.
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The umask is shared by the whole process, so the old one is kept for TearDown. 022 would
    // leave a plainly created file at 0644, which makes the 0600 checks meaningful.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ec;
    // Some tests take permissions away; without giving them back, remove_all() could not empty
    // those folders. The error codes keep cleanup from throwing.
    for (const auto& e : stdfs::recursive_directory_iterator(root_, ec)) ::chmod(e.path().c_str(), 0700);
    stdfs::remove_all(root_, ec);
  }
  stdfs::path root_;
  mode_t old_umask_ = 022;
};

TEST_F(AtomicWrite, WritesAPrivateFile) {
  auto file = root_ / "state.json";
  ASSERT_TRUE(base::fs::write_atomic(file, "{}").has_value());
  EXPECT_EQ(slurp(file), "{}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(root_), std::set<std::string>{"state.json"});
}

// The old file is longer and readable by others, so leftover text or an inherited mode would show.
TEST_F(AtomicWrite, ReplacesAnExistingFileWhole) {
  auto file = root_ / "state.json";
  { std::ofstream(file) << "an older and much longer content"; }
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(base::fs::write_atomic(file, "new").has_value());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  // Empty content is a valid write and yields an empty file, not an error.
  ASSERT_TRUE(base::fs::write_atomic(file, "").has_value());
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(names_in(root_), std::set<std::string>{"state.json"});
}

// Both missing levels have to be private, not just the innermost folder.
TEST_F(AtomicWrite, CreatesMissingFoldersPrivate) {
  auto file = root_ / "a" / "b" / "c.txt";
  ASSERT_TRUE(base::fs::write_atomic(file, "x").has_value());
  EXPECT_EQ(slurp(file), "x");
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
}

// The private mode is for folders the call makes itself; one that was there keeps its 0755.
TEST_F(AtomicWrite, LeavesExistingFoldersAlone) {
  stdfs::create_directory(root_ / "shared");
  ::chmod((root_ / "shared").c_str(), 0755);
  ASSERT_TRUE(base::fs::write_atomic(root_ / "shared" / "f", "x").has_value());
  EXPECT_EQ(mode_of(root_ / "shared"), 0755u);
}

TEST_F(AtomicWrite, NonPrivateFileFollowsTheUmask) {
  auto file = root_ / "pub" / "f";
  ASSERT_TRUE(base::fs::write_atomic(file, "x", {.private_file = false, .flush = false}).has_value());
  // 0666 without the umask bits 022 gives 0644, and 0777 gives 0755 for the folder.
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_EQ(mode_of(root_ / "pub"), 0755u);
}

TEST_F(AtomicWrite, ParentThatIsAFileFails) {
  { std::ofstream(root_ / "plain") << "keep"; }
  auto r = base::fs::write_atomic(root_ / "plain" / "f", "x");
  ASSERT_FALSE(r.has_value());
  // The message has to name the path that is in the way.
  EXPECT_NE(r.error().find((root_ / "plain").string()), std::string::npos) << r.error();
  EXPECT_EQ(slurp(root_ / "plain"), "keep");
  EXPECT_EQ(names_in(root_), std::set<std::string>{"plain"});
}

TEST_F(AtomicWrite, TargetThatIsAFolderFailsAndLeavesNoTemporary) {
  // The temporary is written, then the rename fails: it must be removed.
  stdfs::create_directories(root_ / "target" / "inside");
  // A file cannot be renamed over a folder, so the failure comes at the last step, when the new
  // content is already on disk.
  auto r = base::fs::write_atomic(root_ / "target", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("could not replace"), std::string::npos) << r.error();
  EXPECT_TRUE(stdfs::is_directory(root_ / "target" / "inside"));
  EXPECT_EQ(names_in(root_), std::set<std::string>{"target"});
}

// Without write permission on the folder no temporary sibling can be created, so the write fails
// before the target is touched.
TEST_F(AtomicWrite, ReadOnlyFolderFailsAndKeepsTheTarget) {
  // Root would succeed at the write and make the test fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  auto file = root_ / "ro" / "f";
  ASSERT_TRUE(base::fs::write_atomic(file, "old").has_value());
  ::chmod((root_ / "ro").c_str(), 0500);
  // The mode is restored right after this call, before an assertion can leave the test.
  auto r = base::fs::write_atomic(file, "new");
  ::chmod((root_ / "ro").c_str(), 0700);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(names_in(root_ / "ro"), std::set<std::string>{"f"});
}

TEST_F(AtomicWrite, EnsurePrivateDirRefusesAFile) {
  { std::ofstream(root_ / "plain") << "keep"; }
  // A file is refused both as the folder itself and as a parent of it.
  EXPECT_FALSE(base::fs::ensure_private_dir(root_ / "plain").has_value());
  EXPECT_FALSE(base::fs::ensure_private_dir(root_ / "plain" / "sub").has_value());
  ASSERT_TRUE(base::fs::ensure_private_dir(root_ / "d1" / "d2").has_value());
  EXPECT_EQ(mode_of(root_ / "d1" / "d2"), 0700u);
  EXPECT_TRUE(base::fs::ensure_private_dir(root_ / "d1" / "d2").has_value());  // again: nothing to do
}

// A folder left open by an older version: its own entries lose group and
// other bits; the owner's bits, deeper entries and link targets stay.
TEST_F(AtomicWrite, MakePrivateTightensAnExistingFolder) {
  auto dir = root_ / "data";
  stdfs::create_directories(dir / "sub" / "deep");
  for (const auto& f : {dir / "a", dir / "sub" / "deep" / "f", root_ / "outside"}) std::ofstream(f) << "x";
  ::chmod((dir / "a").c_str(), 0664);
  ::chmod((root_ / "outside").c_str(), 0644);
  ::chmod((dir / "sub" / "deep" / "f").c_str(), 0644);
  ::chmod((dir / "sub").c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  // chmod() follows links, so tightening this entry like the others would change the file outside
  // the folder.
  stdfs::create_symlink(root_ / "outside", dir / "link");
  std::ofstream(dir / "ro") << "ro";
  ::chmod((dir / "ro").c_str(), 0444);

  ASSERT_TRUE(base::fs::make_private(dir).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0600u);
  // Bits are only taken away: 0444 becomes 0400, not 0600.
  EXPECT_EQ(mode_of(dir / "ro"), 0400u);
  EXPECT_EQ(mode_of(dir / "sub"), 0700u);
  // Entries below the first level keep their mode, but others can no longer reach them, since sub
  // is now 0700.
  EXPECT_EQ(mode_of(dir / "sub" / "deep" / "f"), 0644u);
  EXPECT_EQ(mode_of(root_ / "outside"), 0644u);

  ASSERT_TRUE(base::fs::make_private(root_ / "new" / "folder").has_value());  // made when missing
  EXPECT_EQ(mode_of(root_ / "new" / "folder"), 0700u);
  { std::ofstream(root_ / "plain") << "keep"; }
  EXPECT_FALSE(base::fs::make_private(root_ / "plain").has_value());
  EXPECT_EQ(slurp(root_ / "plain"), "keep");
}

TEST_F(AtomicWrite, ReadFileLimitsAndReportsErrors) {
  auto file = root_ / "f";
  std::string big(100000, 'z');
  ASSERT_TRUE(base::fs::write_atomic(file, big).has_value());
  EXPECT_EQ(base::fs::read_file(file).value(), big);
  // The limit is inclusive: 100000 bytes pass with a limit of 100000 and fail with 99999.
  EXPECT_EQ(base::fs::read_file(file, big.size()).value(), big);
  auto too_big = base::fs::read_file(file, big.size() - 1);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_NE(too_big.error().find("is larger than 99999 bytes"), std::string::npos) << too_big.error();
  auto missing = base::fs::read_file(root_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("could not open"), std::string::npos) << missing.error();
}

}  // namespace
