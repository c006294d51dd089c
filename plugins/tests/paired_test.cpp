/*
 * Checks how pairing records become JSON text, how that text is read back, and how the table of
 * records is kept on disk. to_text and from_text are tested on plain values, while the store tests
 * share a fixture that gives a file path inside a test directory. There, put writes raw text for
 * load to read, and save or save_with writes the file itself. The last test lets several threads
 * change one table and save it through one store.
 */
#include "plugins/paired.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "test_dir.h"

namespace plugins::paired {
namespace {

namespace fs = std::filesystem;

// Leaves instance_id unset so that null gets written, and gives the options in the order z, a so
// that the text test can see them come out sorted.
PairedRecord notes() {
  PairedRecord r;
  r.id = "notes";
  r.name = "Notes";
  r.plugin_type = "notes";
  r.scopes = {"notes:read"};
  r.paired_at = 1700000000;
  r.exe = "/usr/bin/notes";
  r.options = {{"z", true}, {"a", 1}};
  return r;
}

// Keeps only the permission bits, because st_mode also carries the file type. A failed stat leaves
// the zeroed struct, giving 0, which matches neither 0600 nor 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PairedFileTest, WrittenByteForByte) {
  PairedRecord bare;
  bare.id = "tasks";
  bare.plugin_type = "tasks";
  // The bare record fixes how unset fields are written: an empty name stays "", a missing exe
  // becomes null, and empty scopes and options become [] and {}.
  EXPECT_EQ(to_text({{"notes", notes()}, {"tasks", bare}}),
            R"({
  "version": 1,
  "plugins": {
    "notes": {
      "id": "notes",
      "name": "Notes",
      "plugin_type": "notes",
      "instance_id": null,
      "scopes": [
        "notes:read"
      ],
      "paired_at": 1700000000,
      "exe": "/usr/bin/notes",
      "options": {
        "a": 1,
        "z": true
      }
    },
    "tasks": {
      "id": "tasks",
      "name": "",
      "plugin_type": "tasks",
      "instance_id": null,
      "scopes": [],
      "paired_at": 0,
      "exe": null,
      "options": {}
    }
  }
})");
  EXPECT_EQ(to_text({}), "{\n  \"version\": 1,\n  \"plugins\": {}\n}");
}

TEST(PairedFileTest, RoundTrip) {
  Records records{{"notes", notes()}};
  auto back = from_text(to_text(records));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, records);
}

class PairedStoreTest : public testing::Test {
 protected:
  // Lies two folders down, so that a save has to create both of them.
  fs::path file() { return dir_.path() / "orvane" / "plugins" / "paired.json"; }
  // The temporary stream is closed at the end of its statement, so the text is on disk before a
  // test calls load.
  void put(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  TestDir dir_;
};

TEST_F(PairedStoreTest, Loading) {
  // Has no name, exe or options, so the rows that load it also show that these may be absent.
  const std::string rec = R"({"id":"notes","plugin_type":"notes","scopes":[],"paired_at":1})";
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  // A file that cannot be used gives an empty table rather than an error. That covers broken JSON,
  // a version that is missing or not 1, a field repeated within one object, and a record without
  // scopes or paired_at.
  const Case cases[] = {
      {"", {}},
      {"{", {}},
      {R"({"plugins":{}})", {}},
      {R"({"version":7})", {}},
      {R"({"version":1,"plugins":{"notes":)" + rec + "}}", {"notes"}},
      {R"({"version":1,"version":1,"plugins":{}})", {}},
      {R"({"version":1,"plugins":{"notes":{"id":"notes","id":"notes","plugin_type":"n","scopes":[],"paired_at":1}}})",
       {}},
      {R"({"version":1,"plugins":{"notes":{"id":"notes","plugin_type":"n","paired_at":1}}})", {}},
      {R"({"version":1,"plugins":{"notes":{"id":"notes","plugin_type":"n","scopes":[]}}})", {}},
      {R"({"version":1,"plugins":{"Notes":{"id":"Notes","plugin_type":"n","scopes":[],"paired_at":1},"tasks":)" + rec +
           "}}",
       {}},
      {R"({"version":1,"plugins":{"notes":)" + rec + R"(,"b":{"id":"b","plugin_type":"x","scopes":[],"paired_at":2}}})",
       {"b", "notes"}},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto records = PairedStore(file()).load();
    std::vector<std::string> ids;
    // The ids are compared in table order: the last row writes notes before b but expects b first.
    for (const auto& [id, r] : records) ids.push_back(id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  // A repeated id keeps its later record.
  put(R"({"version":1,"plugins":{"notes":)" + rec +
      R"(,"notes":{"id":"notes","plugin_type":"later","scopes":[],"paired_at":2}}})");
  EXPECT_EQ(PairedStore(file()).load().at("notes").plugin_type, "later");
  EXPECT_TRUE(PairedStore(dir_.path() / "missing.json").load().empty());
}

TEST_F(PairedStoreTest, SaveCreatesPrivateFolderAndFile) {
  PairedStore store(file());
  ASSERT_TRUE(store.save({{"notes", notes()}}));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(file().parent_path().parent_path()), 0700u);
  EXPECT_EQ(store.load(), (Records{{"notes", notes()}}));
}

TEST_F(PairedStoreTest, FailedSaves) {
  // A bare file name has an empty parent path, and is refused even when the table is empty.
  auto no_parent = PairedStore("paired.json").save({});
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "storage error: no parent directory");
  // A plain file where the folder should be blocks the save whatever rights the user running the
  // test has.
  std::ofstream(dir_.path() / "plugins") << "a file";
  auto blocked = PairedStore(dir_.path() / "plugins" / "paired.json").save({{"notes", notes()}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), PluginError::Kind::storage);
  // A target that cannot be replaced stays as it was.
  fs::create_directories(file() / "inside");
  EXPECT_FALSE(PairedStore(file()).save({{"notes", notes()}}));
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

// Concurrent saves of a table that keeps changing: the file is always whole
// and ends with the table's last state.
TEST_F(PairedStoreTest, ConcurrentSavesEndWithTheLastState) {
  PairedStore store(file());
  // Guards table and next. It is held while changing or copying the table, not for the whole save.
  std::mutex table_lock;
  Records table;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The 8 threads make 200 changes, numbered 0 to 199, over the ids p0 to p4, so the table
      // ends with paired_at values 195 to 199.
      for (int i = 0; i < 25; ++i) {
        {
          std::lock_guard lock(table_lock);
          PairedRecord r = notes();
          r.id = "p" + std::to_string(next % 5);
          r.paired_at = next++;
          table[r.id] = r;
        }
        // The store calls back for the table instead of being handed a copy. A copy taken before
        // the call could be written after a newer one and leave old data in the file.
        ASSERT_TRUE(store.save_with([&] {
          std::lock_guard lock(table_lock);
          return table;
        }));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.load(), table);
  size_t leftovers = 0;
  // Counts whatever is in the folder besides the target, such as a temporary file that a save did
  // not remove.
  for (const auto& e : fs::directory_iterator(file().parent_path())) leftovers += e.path() != file();
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace plugins::paired
