// Download names that overwrite nothing, and the gate on downloads a page starts unasked.
#include "tabs/downloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace {

namespace dl = tabs::downloads;
namespace stdfs = std::filesystem;

// Keeps what follows the last slash or backslash, drops control characters, and strips leading
// dots and trailing dots and spaces. When nothing is left, as with "...", the name becomes
// "download".
TEST(Downloads, SafeNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"report.pdf", "report.pdf"},
           Case{"../../etc/passwd", "passwd"},
           Case{"dir\\evil.exe", "evil.exe"},
           Case{".bashrc", "bashrc"},
           Case{"a\nb\x01.txt", "ab.txt"},
           Case{"", "download"},
           Case{"...", "download"},
           Case{"name. ", "name"},
       })
    EXPECT_EQ(dl::safe_name(c.in), c.out) << c.in;
}

TEST(Downloads, FreePathsNeverOverwrite) {
  char tmpl[] = "/tmp/orvane-dl-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so tmpl has to be a writable array.
  stdfs::path dir = ::mkdtemp(tmpl);
  EXPECT_EQ(dl::free_path(dir, "a.txt"), dir / "a.txt");
  std::ofstream(dir / "a.txt") << "x";
  std::ofstream(dir / "a (1).txt") << "x";
  std::ofstream(dir / "noext") << "x";
  // std::filesystem::exists follows links and would report this name as free.
  stdfs::create_symlink(dir / "missing", dir / "link.txt");  // a dangling link is taken too
  struct Case {
    const char* name;
    const char* want;
  };
  // The number goes before the extension, or at the end without one. a.txt and a (1).txt exist, so
  // the next is a (2).txt.
  for (const Case& c : {
           Case{"a.txt", "a (2).txt"},
           Case{"noext", "noext (1)"},
           Case{"link.txt", "link (1).txt"},
           Case{"archive.tar.gz", "archive.tar.gz"},
       })
    EXPECT_EQ(dl::free_path(dir, c.name), dir / c.want) << c.name;
  // The third argument lists paths that are taken although no file exists there yet.
  EXPECT_EQ(dl::free_path(dir, "b.txt", {dir / "b.txt", dir / "b (1).txt"}), dir / "b (2).txt");
  stdfs::remove_all(dir);
}

TEST(Downloads, GateLetsAFewThroughThenWantsAGesture) {
  dl::Gate gate;
  for (int i = 0; i < dl::kUnpromptedLimit; ++i) EXPECT_TRUE(gate.admit("t"));
  EXPECT_FALSE(gate.admit("t"));
  EXPECT_TRUE(gate.admit("other"));  // counted per tab
  gate.gesture("t");
  EXPECT_TRUE(gate.admit("t"));
  EXPECT_FALSE(gate.admit("t"));  // one gesture, one download
  // Refused requests are not counted as running.
  EXPECT_EQ(gate.running("t"), dl::kUnpromptedLimit + 1);
  gate.done("t");
  // Two finished downloads bring limit + 1 down to limit - 1, which leaves room for one more;
  // after a single one the tab would still be at the limit.
  gate.done("t");
  EXPECT_TRUE(gate.admit("t"));
  gate.done("nobody");  // harmless
  // The count must not drop below zero.
  EXPECT_EQ(gate.running("nobody"), 0);
}

}  // namespace
