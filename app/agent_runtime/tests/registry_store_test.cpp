/*
 * Checks how the registry cache file is loaded, merged into a live ServiceRegistry and saved.
 * read_cache yields the persisted form or nothing, restore decides by age which of its entries
 * enter the registry, and write_cache saves a list of entries with a time. Failures do not reach
 * the caller as error values but show up in the log, so the tests capture messages alongside
 * results. A file that does not parse is moved aside, and a failed save leaves the earlier file as
 * it was.
 */
#include "agent_runtime/registry_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "support.h"

namespace agent_runtime {
namespace {

namespace stdfs = std::filesystem;
using testing::entry;

// The folder name combines process id and test name, so tests running in parallel processes do not
// share files. SetUp clears it first in case an earlier run with the same process id left
// something behind.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("orvane-registry-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    path_ = dir_ / "vexa_registry.json";
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  // ASSERT_TRUE in a helper returns from the helper only: the failure is recorded, but the calling
  // test goes on.
  void put(const std::string& text) { ASSERT_TRUE(base::fs::write_atomic(path_, text)); }
  stdfs::path dir_, path_;
};

// One Brisa entry and one external entry, because the age rule treats the two differently.
std::vector<std::pair<std::string, EntryPtr>> two_kinds() {
  return {{"daily", std::make_shared<const VexaServiceEntry>(entry("daily", "Daily", ServiceSource::Brisa))},
          {"ext", std::make_shared<const VexaServiceEntry>(entry("ext"))}};
}

// Having no file is a normal start, so nothing is logged even at debug level.
TEST_F(RegistryStore, MissingFileIsSilent) {
  testing::LogCapture logs;
  EXPECT_FALSE(read_cache(path_));
  EXPECT_TRUE(logs.messages(base::log::Level::Debug).empty());
}

// The limit of 604800 seconds, seven days, is inclusive: that age keeps the reference entry, and
// one second more drops it. A time 50 seconds ahead of now counts as age 0, and a missing time
// counts as stale. External entries return in all four cases.
TEST_F(RegistryStore, AgeDecidesWhetherReferenceEntriesReturn) {
  const uint64_t now = 2000000;
  struct Case {
    std::optional<uint64_t> cached_at;
    size_t reference, stale;
    const char* age;
  } cases[] = {
      {now - 604800, 1, 0, "Some(604800)"},
      {now - 604801, 0, 1, "Some(604801)"},
      {now + 50, 1, 0, "Some(0)"},
      {std::nullopt, 0, 1, "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    PersistedRegistry file{two_kinds(), c.cached_at};
    put(*write_registry(file));
    auto read = read_cache(path_);
    ASSERT_TRUE(read);
    // Capturing starts after read_cache, so the single debug line expected below is the one from
    // restore.
    testing::LogCapture logs;
    ServiceRegistry registry;
    auto counts = restore(registry, *read, now);
    EXPECT_EQ(counts.reference, c.reference);
    EXPECT_EQ(counts.external, 1u);
    EXPECT_EQ(counts.stale, c.stale);
    EXPECT_TRUE(registry.find("ext"));
    EXPECT_EQ(registry.find("daily") != nullptr, c.reference == 1);
    EXPECT_EQ(logs.messages(base::log::Level::Debug),
              std::vector<std::string>{fmt::format("[mind] registry cache: {} reference + 1 external restored, {} "
                                                   "reference dropped as stale (age {}s)",
                                                   c.reference, c.stale, c.age)});
  }
}

// Entries are registered under their name in the file, not under their own id: "alias" finds the
// entry whose id is "real-id".
TEST_F(RegistryStore, RestoredEntriesReplaceHeldOnesUnderTheFileName) {
  ServiceRegistry registry;
  registry.insert("ext", entry("ext", "old name"));
  PersistedRegistry file{{{"ext", std::make_shared<const VexaServiceEntry>(entry("ext", "new name"))},
                          {"alias", std::make_shared<const VexaServiceEntry>(entry("real-id"))}},
                         1};
  restore(registry, file, 2);
  EXPECT_EQ(registry.find("ext")->name, "new name");
  ASSERT_TRUE(registry.find("alias"));
  EXPECT_EQ(registry.find("alias")->id, "real-id");
}

// An unparsable file is renamed with ".bad" appended and reported by exactly one warning, which
// frees the original path for the next save.
TEST_F(RegistryStore, UnreadableFileIsKeptAsBad) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"lower-case source",
       [] {
         auto text = *write_registry(PersistedRegistry{two_kinds(), 5});
         // The 7 is the length of "Brisa" including its two quotes.
         text.replace(text.find("\"Brisa\""), 7, "\"brisa\"");
         return text;
       }()},
      {"dot-dot path", R"({"services": {"x": {"id": "x", "name": "n", "base_url": "b", "category": "c",
          "endpoints": [{"path": "/a/../b", "method": "GET", "description": "", "supports_search": false}],
          "hints": null, "keywords": [], "source": "External", "content_taxonomy": [], "intents": [],
          "featured": [], "relationships": []}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.text);
    testing::LogCapture logs;
    EXPECT_FALSE(read_cache(path_));
    EXPECT_EQ(logs.count_containing("[mind] registry on disk did not parse — starting from nothing"), 1u);
    EXPECT_EQ(logs.messages(base::log::Level::Warn).size(), 1u);
    EXPECT_FALSE(stdfs::exists(path_));
    auto bad = path_;
    // += extends the file name itself, giving vexa_registry.json.bad, where / would add a path
    // component.
    bad += ".bad";
    // From the second case on, a .bad file from the case before already exists, so this also shows
    // that the newer one replaces it.
    EXPECT_EQ(*base::fs::read_file(bad), c.text);
    // A later save creates a new file and leaves the set-aside one alone.
    write_cache(path_, two_kinds(), 9);
    EXPECT_EQ(*base::fs::read_file(bad), c.text);
    EXPECT_TRUE(read_cache(path_));
  }
}

// Invalid UTF-8 takes a different route from invalid JSON: the load fails with another message and
// the file stays where it is.
TEST_F(RegistryStore, TextThatIsNotUtf8FailsToLoad) {
  put("{\"services\": {}, \"x\": \"\xff\"}");
  testing::LogCapture logs;
  EXPECT_FALSE(read_cache(path_));
  EXPECT_EQ(logs.count_containing("[mind] failed to load registry: "), 1u);
  EXPECT_TRUE(stdfs::exists(path_));
}

TEST_F(RegistryStore, WriteCreatesFoldersAndReportsFailures) {
  auto nested = dir_ / "a" / "b" / "vexa_registry.json";
  write_cache(nested, two_kinds(), 7);
  auto back = read_cache(nested);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cached_at, 7u);
  EXPECT_EQ(back->services.size(), 2u);

  testing::LogCapture logs;
  stdfs::create_directories(dir_ / "blocked" / "vexa_registry.json");  // a folder where the file should be
  write_cache(dir_ / "blocked" / "vexa_registry.json", two_kinds(), 7);
  EXPECT_EQ(logs.count_containing("[mind] failed to save registry: "), 1u);
  // The bad name makes serializing fail, which must happen before the file on disk is touched. The
  // time read back is therefore still 7, not 8.
  auto bad_text = two_kinds();
  bad_text.emplace_back("x", std::make_shared<const VexaServiceEntry>(entry("x", "\xff")));
  write_cache(nested, bad_text, 8);
  EXPECT_EQ(logs.count_containing("[mind] failed to serialize registry: "), 1u);
  EXPECT_EQ(read_cache(nested)->cached_at, 7u);  // the earlier file stays whole
}

}  // namespace
}  // namespace agent_runtime
