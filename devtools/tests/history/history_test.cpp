#include "devtools/history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "project/project_fixture.h"
#include "test_util.h"

namespace devtools::history {
namespace {
namespace fs = std::filesystem;
using project_test::write;

HistoryEntry entry(const std::string& test, int64_t at, const std::string& status = "passed") {
  HistoryEntry e;
  e.test_id = test;
  e.status = status;
  e.run_id = "20261104-153012-" + test;
  e.at = at;
  e.duration_ms = 10;
  return e;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(History, PathBesideTheRunsFolder) {
  EXPECT_EQ(history_path("/d/orvane/test-runs"), "/d/orvane/test-history.jsonl");
  EXPECT_EQ(history_path("runs"), "runs/test-history.jsonl");
}

TEST(History, AppendsCompactLinesToAPrivateFile) {
  orvane_test::TempDir dir;
  const fs::path file = dir.path / "a/b/test-history.jsonl";
  HistoryEntry full = entry("t", 5);
  full.env = "dev";
  full.project_root = "/p";
  full.report_id = "r";
  full.collection_run_id = "col-1";
  ASSERT_TRUE(append(file, entry("t", 4)));
  ASSERT_TRUE(append(file, full));
  EXPECT_EQ(text_of(file),
            "{\"testId\":\"t\",\"status\":\"passed\",\"runId\":\"20261104-153012-t\",\"at\":4,\"durationMs\":10}\n"
            "{\"testId\":\"t\",\"env\":\"dev\",\"projectRoot\":\"/p\",\"status\":\"passed\",\"runId\":"
            "\"20261104-153012-t\",\"reportId\":\"r\",\"at\":5,\"durationMs\":10,\"collectionRunId\":\"col-1\"}\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_all(file), (std::vector<HistoryEntry>{entry("t", 4), full}));
  write(dir.path / "blocker", "");
  EXPECT_FALSE(append(dir.path / "blocker/h.jsonl", full));
}

TEST(History, OnlyBadLinesAreSkipped) {
  orvane_test::TempDir dir;
  const fs::path file = dir.path / "h.jsonl";
  const std::string good = R"({"testId":"a","status":"passed","runId":"r","at":1,"durationMs":2,"extra":{"x":[1]}})";
  const std::string lines[] = {
      good,
      "",
      "   \t",
      good + "\r",
      "not json",
      R"({"testId":"a","status":"passed","runId":"r","durationMs":2})",
      R"({"testId":"a","status":"passed","runId":"r","at":1,"durationMs":-2})",
      R"({"testId":"a","status":"passed","runId":"r","at":1.5,"durationMs":2})",
      R"({"testId":"a","testId":"b","status":"passed","runId":"r","at":1,"durationMs":2})",
      R"({"testId":"a","status":"passed","runId":"r","at":1,"durationMs":2,"env":5})",
      R"({"testId":"a","status":"passed","runId":"r","at":1,"durationMs":2,"env":{"x":1}})",
      R"(["testId"])",
      "{\"testId\":\"\xff\",\"status\":\"passed\",\"runId\":\"r\",\"at\":1,\"durationMs\":2}",
      good + " x",
      R"({"testId":"z","status":"failed","runId":"r2","at":-3,"durationMs":0,"env":null})",
  };
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write(file, text + good);  // the last line has no line feed
  auto all = read_all(file);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].test_id, "a");
  EXPECT_EQ(all[2].test_id, "z");
  EXPECT_EQ(all[2].at, -3);
  EXPECT_FALSE(all[2].env);
  EXPECT_TRUE(read_all(dir.path / "absent").empty());
}

TEST(History, RewritesPastTwoMegabytesToTheNewestAndNeverEmptiesIt) {
  orvane_test::TempDir dir;
  const fs::path file = dir.path / "h.jsonl";
  std::string base;
  const std::string bad = "{\"testId\":\"\xff\"}\n";
  base += bad;
  size_t n = 0;
  std::string line;
  while (base.size() < kRewriteAbove - 2000) {
    line = base::json::dump(entry("t" + std::to_string(n), int64_t(n)).to_json()) + "\n";
    base += line;
    ++n;
  }
  // Pad so that the next append lands exactly on the threshold.
  const std::string next = base::json::dump(entry("last", 1).to_json()) + "\n";
  const size_t pad = kRewriteAbove - base.size() - next.size();
  base += std::string(pad - 1, ' ') + "\n";
  write(file, base);
  ASSERT_TRUE(append(file, entry("last", 1)));
  EXPECT_EQ(fs::file_size(file), kRewriteAbove);  // exactly the threshold: left alone
  ASSERT_TRUE(append(file, entry("past", 2)));
  auto kept = read_all(file);
  ASSERT_EQ(kept.size(), kKeep);
  EXPECT_EQ(kept.back().test_id, "past");
  EXPECT_EQ(kept[kKeep - 2].test_id, "last");
  EXPECT_EQ(text_of(file).find("\xff"), std::string::npos);

  // An entry appended after a cut-off last line still reads, and the cut
  // keeps every entry that reads.
  const fs::path junk = dir.path / "junk.jsonl";
  write(junk, std::string(kRewriteAbove + 10, '\xff'));
  EXPECT_TRUE(append(junk, entry("x", 1)));
  EXPECT_EQ(read_all(junk), std::vector<HistoryEntry>{entry("x", 1)});
}

TEST(History, TheRewriteKeepsEachReadLineAsWritten) {
  orvane_test::TempDir dir;
  const fs::path file = dir.path / "h.jsonl";
  auto long_entry = [](int n) {
    auto e = entry("t" + std::to_string(n), n);
    e.project_root = "/" + std::string(600, 'p');
    return base::json::dump(e.to_json());
  };
  // Fewer than kKeep lines past the threshold: every line that reads stays.
  std::string text = "{ \"testId\": \"spaced\", \"status\": \"passed\", \"runId\": \"r\", \"at\": 0, \"durationMs\": 1 }\r\n";
  std::string want = text.substr(0, text.size() - 2) + "\n";
  text += "not json\n\n";
  for (int n = 0; text.size() <= kRewriteAbove; ++n) {
    text += long_entry(n) + "\n";
    want += long_entry(n) + "\n";
  }
  write(file, text.substr(0, text.size() - 1));  // the last line not yet ended
  // A reader that read the file before (and still holds what it read).
  const auto before = query(file, {}, 200);
  ASSERT_TRUE(append(file, entry("past", 1)));
  want += base::json::dump(entry("past", 1).to_json()) + "\n";
  EXPECT_EQ(text_of(file), want);
  EXPECT_EQ(query(file, {}, 200).size(), 200u);
  EXPECT_EQ(before.size(), 200u);
}

TEST(History, ConcurrentAppendsInterleaveNoLines) {
  orvane_test::TempDir dir;
  const fs::path file = dir.path / "h.jsonl";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(append(file, entry("t" + std::to_string(t), i)));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_all(file).size(), 200u);
}

TEST(History, QueriesFilterAndOrder) {
  orvane_test::TempDir dir;
  fs::create_directories(dir.path / "proj");
  const fs::path file = dir.path / "h.jsonl";
  auto with = [](HistoryEntry e, std::optional<std::string> env, std::optional<std::string> root) {
    e.env = std::move(env);
    e.project_root = std::move(root);
    return e;
  };
  const std::string root = (dir.path / "proj").string();
  std::vector<HistoryEntry> all = {
      with(entry("a", 10), "dev", root),
      with(entry("a", 30), "prod", root),
      with(entry("a", 30, "failed"), "dev", root + "/"),
      with(entry("b", 20), std::nullopt, std::nullopt),
      with(entry("b", 40), "dev", "/other"),
      with(entry("a", 5), "dev", std::nullopt),
  };
  for (const auto& e : all) ASSERT_TRUE(append(file, e));
  auto statuses = [](const std::vector<HistoryEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.test_id + "@" + std::to_string(e.at) + ":" + e.status);
    return out;
  };
  EXPECT_EQ(statuses(query(file, {"a", std::nullopt, std::nullopt}, 20)),
            (std::vector<std::string>{"a@30:passed", "a@30:failed", "a@10:passed", "a@5:passed"}));
  EXPECT_EQ(statuses(query(file, {"a", "dev", dir.path / "proj/"}, 20)),
            (std::vector<std::string>{"a@30:failed", "a@10:passed"}));
  EXPECT_EQ(query(file, {}, 0).size(), 1u);
  EXPECT_EQ(query(file, {std::nullopt, "dev", std::nullopt}, 20).size(), 4u);

  auto recent = recent_by_test(file, {"ignored", "dev", std::nullopt}, 0);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(statuses(recent["a"]), (std::vector<std::string>{"a@30:failed"}));
  EXPECT_EQ(statuses(recent["b"]), (std::vector<std::string>{"b@40:passed"}));
  auto by_root = recent_by_test(file, {std::nullopt, std::nullopt, dir.path / "proj"}, 100);
  EXPECT_EQ(by_root.size(), 1u);
  EXPECT_EQ(by_root["a"].size(), 3u);
}

TEST(History, LimitsCap) {
  orvane_test::TempDir dir;
  const fs::path file = dir.path / "h.jsonl";
  std::string text;
  for (int i = 0; i < 300; ++i) text += base::json::dump(entry("a", i).to_json()) + "\n";
  write(file, text);
  EXPECT_EQ(query(file, {}, 1000).size(), 200u);
  EXPECT_EQ(query(file, {}, 1000).front().at, 299);
  EXPECT_EQ(recent_by_test(file, {}, 100)["a"].size(), 50u);
}

TEST(History, Lines) {
  HistoryEntry e = entry("a", 1762270212345);
  EXPECT_EQ(line(e), "2025-11-04 15:30:12 UTC passed env - 10ms 20261104-153012-a");
  e.env = "dev";
  e.report_id = "rep";
  e.collection_run_id = "col-abc";
  EXPECT_EQ(line(e), "2025-11-04 15:30:12 UTC passed env dev 10ms rep (collection col-abc)");
  EXPECT_EQ(line(entry("a", -1)), "1969-12-31 23:59:59 UTC passed env - 10ms 20261104-153012-a");
}

}  // namespace
}  // namespace devtools::history
