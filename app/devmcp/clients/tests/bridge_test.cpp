/*
 * Checks how the bridge program is found beside the desktop executable, how it is copied out of an
 * AppImage into the data folder, and how its path is quoted in the connect command. The location
 * tests build a small tree in a fresh temporary folder and pass `resolve_bridge_from` an
 * executable path, an AppImage flag and a data folder. They then compare the returned path,
 * warning and blocking flag, and for copies also the bytes, the mode and what else lies in the
 * target folder.
 */
#include "clients/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates and rewrites an existing file in place, so its inode and mode stay as they were. The
// stream is a temporary, which closes and flushes at the end of the statement, so callers can read
// the file at once.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // `mkdtemp` writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/bridge-loc-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const char* kMissing =
    "orvane-mcp was not found next to Orvane ({}). This installation is missing its bundled "
    "bridge; reinstall Orvane.";

std::string missing(const fs::path& folder) {
  std::string s = kMissing;
  return s.replace(s.find("{}"), 2, folder.string());
}

TEST(BridgeLocation, FindsTheBridgeBesideTheExecutable) {
  TempDir t;
  const fs::path app = t.path / "opt" / "app";
  spit(app / "orvane-desktop", "");
  spit(app / "orvane-mcp", "bridge");
  fs::create_directories(t.path / "bare" / "orvane-mcp");  // a folder, not the program
  spit(t.path / "bare" / "orvane-desktop", "");
  fs::create_directories(t.path / "links");
  // The folder holding this link has no bridge in it, so the "through a link" case can pass only
  // if the link is resolved before looking beside the executable.
  fs::create_symlink(app / "orvane-desktop", t.path / "links" / "orvane-desktop");
  // There is no desktop executable here, so the translocated case passes an executable path that
  // does not exist and still expects the bridge beside it to be found.
  spit(t.path / "AppTranslocation" / "x" / "orvane-mcp", "");

  struct Case {
    const char* name;
    std::optional<fs::path> exe;
    std::optional<fs::path> path;
    std::optional<std::string> warning;
  } const cases[] = {
      {"beside it", app / "orvane-desktop", app / "orvane-mcp", std::nullopt},
      {"through a link", t.path / "links" / "orvane-desktop", app / "orvane-mcp", std::nullopt},
      {"missing", t.path / "none" / "orvane-desktop", std::nullopt, missing(t.path / "none")},
      {"a folder of that name", t.path / "bare" / "orvane-desktop", std::nullopt, missing(t.path / "bare")},
      {"translocated", t.path / "AppTranslocation" / "x" / "orvane-desktop",
       t.path / "AppTranslocation" / "x" / "orvane-mcp",
       "Orvane is running from a temporary (translocated) location. Move Orvane.app to Applications and reopen it "
       "before connecting an MCP client."},
      {"no executable", std::nullopt, std::nullopt, "cannot locate Orvane's own executable"},
  };
  for (const auto& c : cases) {
    auto loc = clients::resolve_bridge_from(c.exe, false, t.path / "data");
    EXPECT_EQ(loc.path, c.path) << c.name;
    EXPECT_EQ(loc.warning, c.warning) << c.name;
    // Blocking goes with the warning, not with a missing path: the translocated case has a path
    // and is blocking all the same.
    EXPECT_EQ(loc.blocking, c.warning.has_value()) << c.name;
  }
  // A data folder was passed in with the AppImage flag off, and nothing may be created there.
  EXPECT_FALSE(fs::exists(t.path / "data"));
  // The root folder as executable gives an empty result, with neither a path nor a warning, unlike
  // the "missing" case.
  auto root = clients::resolve_bridge_from(fs::path("/"), false, std::nullopt);
  EXPECT_FALSE(root.path || root.warning || root.blocking);
}

TEST(BridgeLocation, AppImageCopiesAreMadeOnceAndReplacedWhenTheyDiffer) {
  TempDir t;
  const fs::path app = t.path / "mnt";
  spit(app / "orvane-desktop", "");
  spit(app / "orvane-mcp", "bridge v1");
  const fs::path copy = t.path / "data" / "orvane" / "bin" / "orvane-mcp";

  auto first = clients::resolve_bridge_from(app / "orvane-desktop", true, t.path / "data");
  EXPECT_EQ(first.path, copy);
  EXPECT_FALSE(first.warning);
  EXPECT_EQ(slurp(copy), "bridge v1");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The source was written without execute bits, so 0755 must be set by the copying and cannot be
  // inherited from the source.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Renaming a freshly written file over the copy would give it a different inode, so an unchanged
  // number shows that no such replacement took place.
  const auto inode = st.st_ino;
  auto again = clients::resolve_bridge_from(app / "orvane-desktop", true, t.path / "data");
  EXPECT_EQ(again.path, copy);
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode) << "an equal copy is reused, not rewritten";

  // Both versions are nine bytes long, so comparing sizes alone would keep the stale copy.
  spit(app / "orvane-mcp", "bridge v2");
  auto updated = clients::resolve_bridge_from(app / "orvane-desktop", true, t.path / "data");
  EXPECT_EQ(updated.path, copy);
  EXPECT_EQ(slurp(copy), "bridge v2");
  // One entry in the folder means that no temporary file is left beside the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);

  spit(t.path / "plain", "");  // a data folder that cannot hold "orvane/bin"
  struct Case {
    const char* name;
    std::optional<fs::path> data;
    std::string prefix;
  } const failures[] = {
      {"no data directory", std::nullopt,
       "could not copy the bridge out of the AppImage (no data directory); its path changes on every launch"},
      {"unwritable data folder", t.path / "plain", "could not copy the bridge out of the AppImage ("},
  };
  // When copying fails, the path falls back to the bridge inside the mount, with a blocking
  // warning. `rfind(prefix, 0)` can match only at position 0, so it tests for a prefix; the second
  // prefix stops at the bracket because the rest is the error's own text.
  for (const auto& c : failures) {
    auto loc = clients::resolve_bridge_from(app / "orvane-desktop", true, c.data);
    EXPECT_EQ(loc.path, app / "orvane-mcp") << c.name;
    ASSERT_TRUE(loc.warning) << c.name;
    EXPECT_EQ(loc.warning->rfind(c.prefix, 0), 0u) << *loc.warning;
    EXPECT_TRUE(loc.blocking) << c.name;
  }
}

TEST(BridgeLocation, TheRememberedCopyFollowsEveryChangeOfEitherFile) {
  TempDir t;
  const fs::path app = t.path / "mnt";
  spit(app / "orvane-desktop", "");
  spit(app / "orvane-mcp", "bridge v1");
  const fs::path copy = t.path / "data" / "orvane" / "bin" / "orvane-mcp";
  struct Case {
    const char* what;
    std::function<void()> change;
    // The cases build on each other and must stay in this order: the last two damage only the
    // copy, so they expect the bytes that the third case put in the source.
    std::string want;  // the copy's bytes afterwards
  } const cases[] = {
      {"nothing changes", [] {}, "bridge v1"},
      {"the bridge is rewritten in place, same size", [&] { spit(app / "orvane-mcp", "bridge v2"); }, "bridge v2"},
      {"the bridge is replaced by another file",
       [&] {
         // Writing elsewhere and renaming gives the source a new inode as well as a new size,
         // unlike the in-place rewrite before it.
         spit(t.path / "next", "bridge v3, longer");
         fs::rename(t.path / "next", app / "orvane-mcp");
       },
       "bridge v3, longer"},
      {"the copy is removed", [&] { fs::remove(copy); }, "bridge v3, longer"},
      {"the copy is overwritten", [&] { spit(copy, "tampered"); }, "bridge v3, longer"},
  };
  // Makes the copy up front, so the first case already tests a repeated call.
  ASSERT_EQ(clients::resolve_bridge_from(app / "orvane-desktop", true, t.path / "data").path, copy);
  for (const auto& c : cases) {
    c.change();
    auto loc = clients::resolve_bridge_from(app / "orvane-desktop", true, t.path / "data");
    EXPECT_EQ(loc.path, copy) << c.what;
    EXPECT_EQ(slurp(copy), c.want) << c.what;
  }
}

TEST(BridgeLocation, ConcurrentAppImageCallsAllGetAWholeCopy) {
  TempDir t;
  const fs::path app = t.path / "mnt";
  // 4 << 20 is 4,194,304 bytes, which makes the copying long enough for the threads to overlap and
  // a partial copy easy to tell from a whole one.
  const std::string bytes(4 << 20, 'b');
  spit(app / "orvane-desktop", "");
  spit(app / "orvane-mcp", bytes);
  const fs::path copy = t.path / "data" / "orvane" / "bin" / "orvane-mcp";
  // With an older copy in place, the threads compete to replace a file and not just to create one.
  spit(copy, "an older bridge");

  // Sized before the threads start, so the references they hold stay valid and each thread writes
  // its own element without a lock.
  std::vector<clients::BridgeLocation> got(16);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&] { g = clients::resolve_bridge_from(app / "orvane-desktop", true, t.path / "data"); });
  for (auto& th : threads) th.join();
  for (const auto& g : got) {
    EXPECT_EQ(g.path, copy);
    EXPECT_EQ(g.warning, std::nullopt);
  }
  EXPECT_EQ(slurp(copy), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
}

// A plain path is left bare, and one with spaces or shell characters goes in single quotes, where
// `$(x)` and backticks stay literal. A single quote inside it closes the string, adds an escaped
// quote and reopens it, so `it's` becomes `it'\''s`. Without a path the command names just
// `orvane-mcp`.
TEST(BridgeLocation, ConnectCommandQuotesThePathForTheShell) {
  struct Case {
    std::optional<fs::path> path;
    std::string command;
  } const cases[] = {
      {std::nullopt, "claude mcp add --scope user orvane -- orvane-mcp"},
      {fs::path("/opt/app/orvane-mcp"), "claude mcp add --scope user orvane -- /opt/app/orvane-mcp"},
      {fs::path("/home/a b/$(x)`y`/it's/orvane-mcp"),
       "claude mcp add --scope user orvane -- '/home/a b/$(x)`y`/it'\\''s/orvane-mcp'"},
  };
  for (const auto& c : cases) EXPECT_EQ(clients::connect_command({c.path, std::nullopt, false}), c.command);
}

}  // namespace
