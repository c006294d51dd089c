/*
 * Checks how registry files, small JSON documents giving a plugin's id, pid and port, are read one
 * at a time with read_entry and as a folder with scan_with. The tests put real files into a
 * temporary folder and compare the entry, or the exact error text, with what was written. Scans
 * take a liveness function, so a test decides which pids count as running, while pid_alive itself
 * is tried on real processes. The cache tests hold a cached scan to the result of an uncached one.
 * Ownership checks need root to give a file away.
 */
#include "plugins/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "test_dir.h"

namespace plugins::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSmallest = R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":7311})";

fs::path put(const fs::path& dir, const std::string& name, const std::string& text) {
  auto p = dir / name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// gtest builds a new fixture for each TEST_F, so no file outlives its test; cases looped inside
// one test share the folder and have to tidy up themselves.
class RegistryTest : public testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) { return put(dir_.path(), name, text); }
  TestDir dir_;
};

// The cases pin the edges: 64 characters pass and 65 fail, a digit may come first but '-' and '_'
// may not, and upper case, dots, spaces and non-ASCII letters are refused.
TEST(PluginIdTest, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"0", true},   {"a-b_c", true}, {std::string(64, 'z'), true},  {"", false},    {"-a", false},
      {"_a", false}, {"A", false},    {std::string(65, 'z'), false}, {"a.b", false}, {"a b", false},
      {"é", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_plugin_id(id), ok) << id;
}

// Fields left out of the JSON come back as empty strings, zero or unset optionals, not as errors.
TEST_F(RegistryTest, SmallestFileIsAnEntry) {
  auto e = read_entry(write("notes.json", kSmallest));
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->id, "notes");
  EXPECT_EQ(e->name, "");
  EXPECT_EQ(e->version, "");
  EXPECT_EQ(e->started_at, 0);
  EXPECT_EQ(e->port, 7311);
  EXPECT_EQ(e->pid, 42u);
  EXPECT_FALSE(e->exe);
  EXPECT_FALSE(e->manifest);
}

TEST_F(RegistryTest, FaultsOfOneFile) {
  struct Case {
    std::string name, text, message;
  };
  // kSmallest is 68 bytes, so this is 16317 spaces and the joined text has 16385 bytes, one more
  // than the limit.
  const std::string big(16384 - std::string(kSmallest).size() + 1, ' ');
  // The first two names fail although their content is well formed, and the name is judged before
  // the id inside is compared with it. Columns count bytes from 1: without a port the text ends at
  // its brace in column 56, and 70000 ends in column 68.
  const Case cases[] = {
      {"Music-Box.json", kSmallest, "file name is not a plugin id"},
      {"a.b.json", kSmallest, "file name is not a plugin id"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":0})", "port or pid is 0"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","type":"","pid":42,"port":1})",
       "type, name or version out of bounds"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":1,"exe":"bin/x"})",
       "exe is not an absolute path"},
      {"notes.json",
       R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":1,"exe":")" + std::string(4096, 'a') + "\"}",
       "exe is not an absolute path"},
      {"notes.json", R"({"orvane_plugin":2,"id":"notes","type":"notes","pid":42,"port":1})", "orvane_plugin is not 1"},
      {"notes.json", R"({"orvane_plugin":1,"id":"tasks","type":"notes","pid":42,"port":1})",
       "id differs from the file name"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42})",
       "missing field `port` at line 1 column 56"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 68"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","id":"notes","type":"notes","pid":42,"port":1})",
       "duplicate field `id` at line 1 column 36"},
      {"notes.json", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":1,"name":null})",
       "invalid type: null, expected a string at line 1 column 76"},
      {"notes.json", std::string(kSmallest) + big, "too large"},
  };
  for (const auto& c : cases) {
    auto p = write(c.name, c.text);
    auto e = read_entry(p);
    ASSERT_FALSE(e) << c.name << " " << c.text.substr(0, 80);
    EXPECT_EQ(e.error().kind(), PluginError::Kind::contract);
    EXPECT_EQ(e.error().message(), "registry file " + p.string() + ": " + c.message) << c.text.substr(0, 80);
    fs::remove(p);
  }
}

TEST_F(RegistryTest, ExactlyTheSizeLimitIsRead) {
  std::string text = std::string(kSmallest);
  // Pads with 16316 spaces to exactly 16384 bytes. Whitespace after the object is valid JSON, so
  // only the size could make this fail.
  text += std::string(16384 - text.size(), ' ');
  EXPECT_TRUE(read_entry(write("notes.json", text)));
}

TEST_F(RegistryTest, SymbolicLinkIsNotARegularFile) {
  // The target holds a valid entry for the link's name, which leaves the link itself as the only
  // ground for refusal.
  auto target = write("target.txt", R"({"orvane_plugin":1,"id":"tasks","type":"tasks","pid":42,"port":7311})");
  fs::create_symlink(target, dir_.path() / "tasks.json");
  auto e = read_entry(dir_.path() / "tasks.json");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "registry file " + (dir_.path() / "tasks.json").string() + ": not a regular file");
}

TEST_F(RegistryTest, ScanSortsRemovesStaleAndReports) {
  // The id has to match the file name, or the scan would report the file instead of listing it.
  auto live = [](const std::string& id, uint32_t pid) {
    return R"({"orvane_plugin":1,"id":")" + id + R"(","type":"music","pid":)" + std::to_string(pid) +
           R"(,"port":7311})";
  };
  // Written out of order, so that the a, b, c order checked below comes from the scan.
  write("b.json", live("b", 42));
  write("a.json", live("a", 42));
  write("c.json", live("c", 42));
  // The liveness function below accepts only pid 42, so this entry counts as ended and its file is
  // deleted.
  write("stale.json", live("stale", 2147483648u));
  write("Bad.json", live("Bad", 42));
  // Neither this name nor the .tmp one yields an entry or an error: the scan passes over them.
  write(".json", "{}");
  write("notes.json.tmp", "{}");
  auto s = scan_with(dir_.path(), [](uint32_t pid) { return pid == 42; });
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.entries[0].id, "a");
  EXPECT_EQ(s.entries[1].id, "b");
  EXPECT_EQ(s.entries[2].id, "c");
  EXPECT_EQ(s.removed, std::vector<std::string>{"stale"});
  EXPECT_FALSE(fs::exists(dir_.path() / "stale.json"));
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].first, dir_.path() / "Bad.json");
  EXPECT_EQ(s.errors[0].second,
            "registry file " + (dir_.path() / "Bad.json").string() + ": file name is not a plugin id");
  // A file that cannot be read as an entry is reported but left on disk; only stale ones are
  // deleted.
  EXPECT_TRUE(fs::exists(dir_.path() / "Bad.json"));
}

// A scan through the cache sees every change a fresh read would.
TEST_F(RegistryTest, ScanCacheSeesEveryChange) {
  // With every pid alive no scan deletes a file, so the fresh and the cached scans look at the
  // same folder.
  auto live = [](uint32_t) { return true; };
  // Flattens entries and errors into one string, so that a single comparison covers both.
  auto summary = [](const Scan& s) {
    std::string out;
    for (const auto& e : s.entries) out += e.id + ":" + std::to_string(e.pid) + ":" + std::to_string(e.port) + " ";
    for (const auto& [path, why] : s.errors) out += why + " ";
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  // The two valid rewrites of notes.json keep its length of 68 bytes and change one digit, so a
  // cache going by size alone would miss them.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"rewritten in place, same size",
       [](const fs::path& d) {
         put(d, "notes.json", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":7312})");
       }},
      {"replaced by rename",
       [](const fs::path& d) {
         put(d, "notes.tmp", R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":43,"port":7311})");
         fs::rename(d / "notes.tmp", d / "notes.json");
       }},
      {"now broken", [](const fs::path& d) { put(d, "notes.json", R"({"orvane_plugin":1,"id":"other"})"); }},
      {"made unreadable by size", [](const fs::path& d) { put(d, "notes.json", std::string(70000, ' ')); }},
      {"removed", [](const fs::path& d) { fs::remove(d / "notes.json"); }},
      {"a second file",
       [](const fs::path& d) {
         put(d, "tasks.json", R"({"orvane_plugin":1,"id":"tasks","type":"tasks","pid":9,"port":1})");
       }},
      {"given to another user",
       [](const fs::path& d) {
         // Without root the file stays as it was, and the case then repeats "nothing".
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown((d / "notes.json").c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is shared by all cases, and an earlier one may have left a broken file or a
    // second plugin.
    for (const auto& f : fs::directory_iterator(dir_.path())) fs::remove(f.path());
    write("notes.json", kSmallest);
    ScanCache cache;
    // Fills the cache from the unchanged file; without this the change would not meet a cached
    // entry.
    scan_with(dir_.path(), live, &cache);
    c.change(dir_.path());
    std::string fresh = summary(scan_with(dir_.path(), live));
    EXPECT_EQ(summary(scan_with(dir_.path(), live, &cache)), fresh);
    // The scan before may have updated the cache, so this one checks what it stored.
    EXPECT_EQ(summary(scan_with(dir_.path(), live, &cache)), fresh) << "twice";
  }
}

// A cached entry whose process ended is removed like a read one, and the
// same bytes written again are an entry again.
TEST_F(RegistryTest, ScanCacheForgetsStaleFiles) {
  bool running = true;
  // Captures by reference, so flipping `running` between scans ends or revives the process.
  auto alive = [&](uint32_t) { return running; };
  ScanCache cache;
  write("notes.json", kSmallest);
  EXPECT_EQ(scan_with(dir_.path(), alive, &cache).entries.size(), 1u);
  running = false;
  auto gone = scan_with(dir_.path(), alive, &cache);
  EXPECT_EQ(gone.removed, std::vector<std::string>{"notes"});
  EXPECT_FALSE(fs::exists(dir_.path() / "notes.json"));
  running = true;
  write("notes.json", kSmallest);
  EXPECT_EQ(scan_with(dir_.path(), alive, &cache).entries.size(), 1u);
}

TEST_F(RegistryTest, MissingFolderGivesNothing) {
  // A folder that does not exist counts as an empty registry and is not reported as an error.
  auto s = scan(dir_.path() / "missing");
  EXPECT_TRUE(s.entries.empty());
  EXPECT_TRUE(s.removed.empty());
  EXPECT_TRUE(s.errors.empty());
}

TEST(PidAliveTest, OwnLiveGoneAndForeign) {
  EXPECT_TRUE(pid_alive(static_cast<uint32_t>(::getpid())));
  // To kill, 0 means the caller's own process group, and 2147483648 turns negative as a 32-bit
  // pid_t; neither names a single process.
  EXPECT_FALSE(pid_alive(0));
  EXPECT_FALSE(pid_alive(2147483648u));
  EXPECT_FALSE(pid_alive(4194304 + 7));  // above any pid_max
}

// Another user's process (kill answers EPERM) counts as gone: its pid may be
// a reused one and its port another user's program.
TEST(PidAliveTest, AnotherUsersProcessIsGone) {
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit code: 0 for gone, 1 for alive, 3 when it could not change
  // user. It leaves by _exit so that gtest's exit handlers do not run twice. As root it drops to
  // 65534 and asks about its root parent; otherwise it asks about pid 1.
  if (child == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    ::_exit(pid_alive(static_cast<uint32_t>(::getuid() == 0 ? parent : 1)) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RegistryTest, FileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  auto p = write("notes.json", kSmallest);
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  auto e = read_entry(p);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "registry file " + p.string() + ": owned by another user");
}

TEST(RegistryDirTest, UnderTheDataFolder) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-plugins-test", 1);
  EXPECT_EQ(default_dir(), fs::path("/tmp/xdg-plugins-test/orvane/plugins/registry"));
}

}  // namespace
}  // namespace plugins::registry
