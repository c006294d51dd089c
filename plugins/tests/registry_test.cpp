#include "plugins/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_dir.h"

namespace plugins::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSmallest = R"({"orvane_plugin":1,"id":"notes","type":"notes","pid":42,"port":7311})";

class RegistryTest : public testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) {
    auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  TestDir dir_;
};

TEST(PluginIdTest, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"0", true},   {"a-b_c", true}, {std::string(64, 'z'), true},  {"", false},    {"-a", false},
      {"_a", false}, {"A", false},    {std::string(65, 'z'), false}, {"a.b", false}, {"a b", false},
      {"é", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_plugin_id(id), ok) << id;
}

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
  const std::string big(16384 - std::string(kSmallest).size() + 1, ' ');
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
  text += std::string(16384 - text.size(), ' ');
  EXPECT_TRUE(read_entry(write("notes.json", text)));
}

TEST_F(RegistryTest, SymbolicLinkIsNotARegularFile) {
  auto target = write("target.txt", R"({"orvane_plugin":1,"id":"tasks","type":"tasks","pid":42,"port":7311})");
  fs::create_symlink(target, dir_.path() / "tasks.json");
  auto e = read_entry(dir_.path() / "tasks.json");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "registry file " + (dir_.path() / "tasks.json").string() + ": not a regular file");
}

TEST_F(RegistryTest, ScanSortsRemovesStaleAndReports) {
  auto live = [](const std::string& id, uint32_t pid) {
    return R"({"orvane_plugin":1,"id":")" + id + R"(","type":"music","pid":)" + std::to_string(pid) +
           R"(,"port":7311})";
  };
  write("b.json", live("b", 42));
  write("a.json", live("a", 42));
  write("c.json", live("c", 42));
  write("stale.json", live("stale", 2147483648u));
  write("Bad.json", live("Bad", 42));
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
  EXPECT_TRUE(fs::exists(dir_.path() / "Bad.json"));
}

TEST_F(RegistryTest, MissingFolderGivesNothing) {
  auto s = scan(dir_.path() / "missing");
  EXPECT_TRUE(s.entries.empty());
  EXPECT_TRUE(s.removed.empty());
  EXPECT_TRUE(s.errors.empty());
}

TEST(PidAliveTest, OwnLiveGoneAndForeign) {
  EXPECT_TRUE(pid_alive(static_cast<uint32_t>(::getpid())));
  EXPECT_FALSE(pid_alive(0));
  EXPECT_FALSE(pid_alive(2147483648u));
  EXPECT_FALSE(pid_alive(4194304 + 7));  // above any pid_max
  // pid 1 belongs to root: another user's process is not ours to reach.
  if (::geteuid() != 0) {
    EXPECT_FALSE(pid_alive(1));
  }
}

TEST(RegistryDirTest, UnderTheDataFolder) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-plugins-test", 1);
  EXPECT_EQ(default_dir(), fs::path("/tmp/xdg-plugins-test/orvane/plugins/registry"));
}

}  // namespace
}  // namespace plugins::registry
