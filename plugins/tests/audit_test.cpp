#include "plugins/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_dir.h"

namespace plugins::audit {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class AuditLogTest : public testing::Test {
 protected:
  fs::path file() { return dir_.path() / "orvane" / "plugins" / "audit.log"; }
  void put(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  static std::string line(const std::string& plugin, int64_t ts) {
    return base::json::dump(to_json({ts, plugin, "plugin:" + plugin + ":open", "ui", true, std::nullopt})) + "\n";
  }
  std::vector<int64_t> stamps(const std::string& plugin, uint32_t limit = 50) {
    std::vector<int64_t> out;
    for (const auto& l : log_.read(plugin, limit)) out.push_back(l.ts);
    return out;
  }
  TestDir dir_;
  AuditLog log_{file()};
};

TEST_F(AuditLogTest, LinesAreWrittenExactly) {
  log_.record({5, "notes", "plugin:notes:notes.get", "ui", true, std::nullopt});
  log_.record({6, "notes", "plugin:notes:pair.begin", "ui", false, "rate_limited"});
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\"ts\":5,\"plugin\":\"notes\",\"tool\":\"plugin:notes:notes.get\",\"via\":\"ui\",\"ok\":true}\n"
            "{\"ts\":6,\"plugin\":\"notes\",\"tool\":\"plugin:notes:pair.begin\",\"via\":\"ui\",\"ok\":false,"
            "\"error\":\"rate_limited\"}\n");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
}

TEST_F(AuditLogTest, ExistingFileKeepsItsMode) {
  put("");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  log_.record({1, "a", "plugin:a:open", "ui", true, std::nullopt});
  EXPECT_EQ(mode_of(file()), 0640u);
}

TEST_F(AuditLogTest, NoFileGivesNothing) {
  EXPECT_TRUE(log_.read("notes", 50).empty());
}

TEST_F(AuditLogTest, ReadingFiltersSkipsAndOrders) {
  put(line("notes", 1) + line("Notes", 2) + line("tasks", 3) + "not json\n" +
      R"({"ts":4,"plugin":"notes","tool":"t","ok":true})"
      "\n" +
      R"({"ts":4.5,"plugin":"notes","tool":"t","via":"ui","ok":true})"
      "\n" +
      R"({"ts":4,"plugin":"notes","tool":"t","via":"ui","ok":"yes"})"
      "\n" +
      R"({"ts":4,"plugin":"notes","plugin":"notes","tool":"t","via":"ui","ok":true})"
      "\n" +
      R"({"ts":4,"plugin":"notes","tool":"t","via":"ui","ok":true} x)"
      "\n" +
      R"({"ts":5,"plugin":"notes","tool":"t","via":"ui","ok":false,"error":null,"more":1})"
      "\r\n" +
      line("notes", 6) + R"({"ts":7,"plugin":"notes","tool":"t","via":"ui","ok":true})");
  EXPECT_EQ(stamps("notes"), (std::vector<int64_t>{7, 6, 5, 1}));
  auto lines = log_.read("notes", 50);
  EXPECT_FALSE(lines[2].error);
  EXPECT_EQ(stamps("notes", 0), std::vector<int64_t>{7});
  EXPECT_EQ(stamps("notes", 2), (std::vector<int64_t>{7, 6}));
}

TEST_F(AuditLogTest, LimitIsAtMost500) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += line("a", i);
  put(text);
  EXPECT_EQ(log_.read("a", 1000).size(), 500u);
  EXPECT_EQ(log_.read("a", 1000).front().ts, 599);
}

TEST_F(AuditLogTest, OnlyTheLastMebibyteIsRead) {
  std::string first = line("a", 1);
  std::string filler(kReadWindow - first.size() - 1, ' ');
  // Exactly 1 MiB: read whole, the first line stays.
  put(first + filler + "\n");
  EXPECT_EQ(stamps("a"), std::vector<int64_t>{1});
  // One byte more: the read starts at the second byte and drops the partial first line.
  put(first + filler + " \n" + line("a", 2));
  EXPECT_EQ(stamps("a"), std::vector<int64_t>{2});
  // No line feed in the last mebibyte: nothing.
  put(line("a", 3) + std::string(kReadWindow + 10, 'x'));
  EXPECT_TRUE(stamps("a").empty());
}

TEST_F(AuditLogTest, InvalidUtf8IsReplacedNotFatal) {
  put(line("a", 1) + "\xFF\xFE\n" +
      R"({"ts":2,"plugin":"a","tool":"plugin:a:)"
      "\xFF"
      R"(","via":"ui","ok":true})"
      "\n");
  auto lines = log_.read("a", 50);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tool, "plugin:a:\xEF\xBF\xBD");
}

TEST_F(AuditLogTest, UnwritableFolderLosesTheLineQuietly) {
  std::ofstream(dir_.path() / "orvane") << "a file where the folder should be";
  log_.record({1, "a", "plugin:a:open", "ui", true, std::nullopt});
  EXPECT_TRUE(log_.read("a", 5).empty());
}

}  // namespace
}  // namespace plugins::audit
