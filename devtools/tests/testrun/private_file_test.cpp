/*
 * Exercises files that appear under their target name only when committed. PrivateFile is created,
 * written in pieces, patched in place and committed; leaving the scope without a commit leaves
 * nothing behind. write_private() does the whole job in one call, and must keep the old content
 * when it fails.
 */
#include "devtools/testrun/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "test_util.h"

namespace devtools::testrun {
namespace {

namespace fs = std::filesystem;

// Counts whatever lies in the folder, so a leftover temporary file shows up too.
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(PrivateFile, WritesAcrossTheBufferAndPatchesEarlierBytes) {
  orvane_test::TempDir dir;
  auto target = dir.path / "big.bin";
  std::string want;
  {
    auto file = PrivateFile::create(target);
    ASSERT_TRUE(file) << file.error();
    // Pieces below, at and above the buffer's size, so every path of write is taken.
    for (size_t size : {size_t{1}, size_t{8191}, size_t{8192}, size_t{3}, size_t{20000}, size_t{5}}) {
      // The letter depends on the bytes written so far, which gives each of these pieces a
      // different one and exposes a swapped or lost piece.
      std::string piece(size, static_cast<char>('a' + want.size() % 26));
      ASSERT_TRUE(file->write(piece));
      want += piece;
    }
    EXPECT_EQ(file->size(), want.size());
    ASSERT_TRUE(file->overwrite(2, "XYZ"));
    want.replace(2, 3, "XYZ");
    // Two bytes starting at the last one would end one byte past the file, so the call is refused.
    EXPECT_FALSE(file->overwrite(want.size() - 1, "ab"));
  }
  // The failed overwrite past the end abandoned nothing, but the scope ended without a commit.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(entries(dir.path), 0u);

  auto file = PrivateFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(want));
  ASSERT_TRUE(file->overwrite(0, "Q"));
  want[0] = 'Q';
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(base::fs::read_file(target).value(), want);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir.path), 1u);
}

TEST(WritePrivate, ReplacesWholeOrNotAtAll) {
  orvane_test::TempDir dir;
  auto target = dir.path / "report.json";
  ASSERT_TRUE(write_private(target, "old"));
  ASSERT_TRUE(write_private(target, "new"));
  EXPECT_EQ(base::fs::read_file(target).value(), "new");

  struct Case {
    const char* name;
    fs::path path;
    std::string error_start;
  } cases[] = {
      {"missing folder", dir.path / "absent" / "report.json", "could not create " + (dir.path / "absent").string()},
      {"a folder in the way", dir.path / "taken", "could not replace " + (dir.path / "taken").string()},
  };
  fs::create_directories(dir.path / "taken" / "x");
  for (const auto& c : cases) {
    auto r = write_private(c.path, "bytes");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.name << ": " << r.error();
  }
  // Only report.json and "taken" remain: the failed writes left no temporary file and did not
  // create "absent".
  EXPECT_EQ(entries(dir.path), 2u);
  EXPECT_EQ(base::fs::read_file(target).value(), "new");
}

}  // namespace
}  // namespace devtools::testrun
