/*
 * Checks the audit log from the single line to the file on disk. audit_line turns an entry into
 * one JSON line, and AuditLog appends such lines, directly or through a pool that a coroutine
 * waits for. The tests read the file back through a stream of their own, so a line counts only
 * once it has reached the file.
 */
#include "devtools/server/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "test_util.h"

namespace devtools::server {
namespace {

// Entries are filled by position: ts, session, client, tool, tabId, ok, error, via. A change in
// the field order would shift these values. The session 1099511627776 is 2 to the power 40, so it
// would not survive a 32-bit type.
TEST(AuditLine, KeysInOrderAndOptionalsLeftOut) {
  struct Case {
    AuditEntry entry;
    const char* line;
  } cases[] = {
      {{1700000000000, 3, {}, "list_tabs", {}, true, {}, {}},
       R"({"ts":1700000000000,"session":3,"tool":"list_tabs","ok":true})"},
      {{5, 1099511627776ull, "orvane-chat:c1", "click", "tab-1", false, "unknown tool x", "chat:c1"},
       R"({"ts":5,"session":1099511627776,"client":"orvane-chat:c1","tool":"click","tabId":"tab-1","ok":false,"error":"unknown tool x","via":"chat:c1"})"},
      // ok follows the error, whatever the flag says.
      {{0, 0, {}, "t", {}, true, "boom", {}}, R"({"ts":0,"session":0,"tool":"t","ok":false,"error":"boom"})"},
      {{-1, 2, {}, "q\"\n", {}, true, {}, "batch"}, R"({"ts":-1,"session":2,"tool":"q\"\n","ok":true,"via":"batch"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(audit_line(c.entry), std::string(c.line) + "\n");
  // Bad UTF-8 in a field is replaced, never dropped.
  AuditEntry bad{1, 1, {}, "t", std::string("tab\xff"), true, {}, {}};
  // The single bad byte becomes the three bytes of U+FFFD, and the line stays valid JSON.
  EXPECT_EQ(audit_line(bad), "{\"ts\":1,\"session\":1,\"tool\":\"t\",\"tabId\":\"tab\xef\xbf\xbd\",\"ok\":true}\n");
}

// Eight threads with 50 entries each must give 400 lines.
TEST(AuditLog, AppendsPrivateLinesFromManyThreads) {
  orvane_test::TempDir dir;
  AuditLog log(dir.path / "devmcp-audit.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // t is captured by value because the loop goes on changing it while the thread runs.
      for (int i = 0; i < 50; ++i)
        log.record({i, static_cast<uint64_t>(t), {}, std::string(200, 'a' + t), {}, true, {}, {}});
    });
  for (auto& th : threads) th.join();
  struct stat st {};
  ASSERT_EQ(::stat(log.path().c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(log.path());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    auto j = base::json::Json::parse(line);  // whole lines, never interleaved
    EXPECT_EQ(j["tool"].get<std::string>().size(), 200u);
  }
  EXPECT_EQ(lines, 400);
}

// The file is read while the log is still open, so the line must be written by the time co_await
// returns, not when the log closes. The entry says ok but carries an error, and is logged as
// failed.
TEST(AuditLog, RecordOnThePoolIsDoneWhenTheCallerResumes) {
  orvane_test::TempDir dir;
  AuditLog log(dir.path / "devmcp-audit.log");
  asio::io_context io;
  auto call = [&]() -> asio::awaitable<int> {
    AuditEntry entry{9, 2, "c", "find", "t", true, "no match", {}};
    co_await log.record_on_pool(std::move(entry));
    co_return 0;
  };
  orvane_test::run(io, call());
  std::ifstream in(log.path());
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all,
            "{\"ts\":9,\"session\":2,\"client\":\"c\",\"tool\":\"find\",\"tabId\":\"t\",\"ok\":false,\"error\":\"no "
            "match\"}\n");
}

TEST(AuditLog, ExistingFileKeepsItsLinesAndAMissingFolderOnlyWarns) {
  orvane_test::TempDir dir;
  const auto path = dir.path / "devmcp-audit.log";
  { std::ofstream(path) << "earlier\n"; }
  AuditLog(path).record({1, 1, {}, "a", {}, true, {}, {}});
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "earlier\n{\"ts\":1,\"session\":1,\"tool\":\"a\",\"ok\":true}\n");

  std::mutex m;
  std::vector<base::log::Record> seen;
  // The observer holds references to m and seen, so it has to be cleared before they go out of
  // scope.
  base::log::set_observer([&](const base::log::Record& r) {
    std::lock_guard lock(m);
    seen.push_back(r);
  });
  // A log that cannot be opened gives one warning and drops the entry; it neither throws nor
  // creates the folder.
  AuditLog(dir.path / "missing" / "devmcp-audit.log").record({1, 1, {}, "a", {}, true, {}, {}});
  base::log::set_observer({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, base::log::Level::Warn);
  EXPECT_EQ(seen[0].target, "orvane_mcp::server");
  EXPECT_EQ(seen[0].message, "devmcp: could not open the audit log");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

}  // namespace
}  // namespace devtools::server
