/*
 * Checks what the program remembers about the releases a user has seen, and which ones it shows
 * because of it. The tests on a temporary folder cover the state file: prepare_in creates it at
 * the first start, dismiss_in and set_enabled_in change it, and load reads it back, falling back
 * to defaults. The logic tests need no files: they pass hand-made entries to pending, list and
 * between, then check the choice, the order and the JSON text.
 */
#include "whats_new/whats_new.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace whats_new {
namespace {

using changelog::ReleaseEntry;

// Returns the exact bytes, so tests can compare the file's layout. A missing file reads as empty
// text.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next call reads it. The folder must exist already.
void write(const stdfs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class WhatsNewDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a string it may write to.
    std::string tmpl = (stdfs::temp_directory_path() / "orvane-whats-new-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    root_ = tmpl;
    // Named but not created: prepare_in has to find the folder missing to see a fresh install.
    dir_ = root_ / "orvane";
  }
  void TearDown() override { stdfs::remove_all(root_); }
  stdfs::path file() const { return dir_ / kStateFile; }
  stdfs::path root_, dir_;
};

TEST_F(WhatsNewDir, FreshInstallRecordsTheProgramVersion) {
  auto r = prepare_in(dir_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Startup::FreshInstall);
  // Pins the layout as well as the values: two spaces of indent, this key order and no newline at
  // the end.
  EXPECT_EQ(read(file()), "{\n  \"last_seen_version\": \"0.2.1\",\n  \"whats_new_enabled\": true\n}");
  EXPECT_FALSE(pending(load(dir_), program_version(), changelog::parse(changelog::release_notes())));

  // The next start finds the file and leaves it alone.
  write(file(), "{\"whats_new_enabled\": false, \"last_seen_version\": \"0.1.0\"}");
  // An existing file is kept byte for byte, even with an older version in it. Moving the version
  // forward here would hide the news before anyone had seen it.
  EXPECT_EQ(*prepare_in(dir_), Startup::Known);
  EXPECT_EQ(read(file()), "{\"whats_new_enabled\": false, \"last_seen_version\": \"0.1.0\"}");
}

TEST_F(WhatsNewDir, AnyEarlierFileMeansAnUntrackedUpgrade) {
  for (const char* sign : {"orvane.log", "orvane.log.1", "vexa_registry.json", "pip-window.json",
                           "devmcp-settings.json", "browser-profiles.json"}) {
    // Also removes the state file written in the previous round. With it in place prepare_in would
    // answer Known, and the sign would not be tested.
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    write(dir_ / sign, "x");
    ASSERT_EQ(*prepare_in(dir_), Startup::UpgradedFromUntracked) << sign;
    // The null marks a user who had the program before but left no record, unlike a fresh install,
    // where the current version counts as seen.
    EXPECT_EQ(read(file()), "{\n  \"last_seen_version\": null,\n  \"whats_new_enabled\": true\n}");
  }
  auto w = pending(load(dir_), program_version(), changelog::parse(changelog::release_notes()));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->previous_version, std::nullopt);
  std::vector<std::string> shown;
  for (const auto& e : w->entries) shown.push_back(e.version);
  // Only two of the built-in releases lie above the fixed baseline used when no version is
  // recorded, so older ones don't flood the first notice.
  EXPECT_EQ(shown, (std::vector<std::string>{"0.2.1", "0.2.0"}));
}

TEST_F(WhatsNewDir, SaveFailureIsReportedAndKeepsNothingHalfWritten) {
  stdfs::create_directories(root_);
  write(dir_, "a file where the folder should be");
  auto r = prepare_in(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not save What's new settings: ", 0), 0u) << r.error();
}

// A file is used as a whole or not at all. Unknown keys and absent ones are fine, but a wrong
// type, a repeated key, trailing text or invalid UTF-8 brings back both defaults. With
// {"last_seen_version": 5, "whats_new_enabled": false} even the valid false is given up, and
// enabled reads as true.
TEST_F(WhatsNewDir, LenientReadStrictRefusal) {
  struct Case {
    const char* text;
    std::optional<std::string> seen;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"whats_new_enabled": false, "last_seen_version": "0.1.5", "extra": [1]})", "0.1.5", false},
      {R"({"last_seen_version": null})", std::nullopt, true},
      {R"({"whats_new_enabled": false})", std::nullopt, false},
      {R"({"whats_new_enabled": "false", "last_seen_version": "0.1.5"})", std::nullopt, true},
      {R"({"last_seen_version": 5, "whats_new_enabled": false})", std::nullopt, true},
      {R"({"last_seen_version": "0.1.5", "last_seen_version": "0.1.6", "whats_new_enabled": false})", std::nullopt,
       true},
      {R"({"whats_new_enabled": false} x)", std::nullopt, true},
      {"{\"last_seen_version\": \"\xff\", \"whats_new_enabled\": false}", std::nullopt, true},
      {"[]", std::nullopt, true},
      {"", std::nullopt, true},
  };
  stdfs::create_directories(dir_);
  for (const auto& c : cases) {
    write(file(), c.text);
    auto s = load(dir_);
    EXPECT_EQ(s.last_seen_version, c.seen) << c.text;
    EXPECT_EQ(s.whats_new_enabled, c.enabled) << c.text;
  }
  stdfs::remove(file());
  EXPECT_TRUE(load(dir_).whats_new_enabled);
}

TEST_F(WhatsNewDir, DismissAndEnable) {
  struct Case {
    std::optional<std::string> recorded;
    const char* given;
    std::optional<std::string> after;
  };
  // Dismissing never moves a valid record back: with 0.3.0 recorded, 0.2.1 changes nothing, and
  // "v0.3.0" even keeps its spelling. A record that is no version, such as "0.2", is replaced. A
  // given text that is no version is stored as it is.
  const Case cases[] = {
      {std::nullopt, "0.2.1", "0.2.1"},
      {"0.1.0", "0.2.1", "0.2.1"},
      {"0.3.0", "0.2.1", "0.3.0"},
      {"v0.3.0", "0.2.1", "v0.3.0"},
      {"0.2", "0.2.1", "0.2.1"},
      {"0.2.1", "0.2.1", "0.2.1"},
      {"0.2.1", "not a version", "not a version"},
  };
  for (const auto& c : cases) {
    // Saved with the feature off, so the check below shows that dismissing leaves the switch
    // alone.
    ASSERT_TRUE(save(dir_, State{c.recorded, false}));
    ASSERT_TRUE(dismiss_in(dir_, c.given));
    auto s = load(dir_);
    EXPECT_EQ(s.last_seen_version, c.after) << c.given;
    EXPECT_FALSE(s.whats_new_enabled);
  }
  ASSERT_TRUE(set_enabled_in(dir_, true));
  // Still the value from the last case: changing the switch must not touch the recorded version.
  EXPECT_EQ(load(dir_).last_seen_version, "not a version");
  EXPECT_TRUE(load(dir_).whats_new_enabled);
}

TEST_F(WhatsNewDir, SaveIsAtomicAndPrivate) {
  ASSERT_TRUE(save(dir_, State{}));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits: only the owner may read or write
  // the file, and only the owner may enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_)) ++n;
  EXPECT_EQ(n, 1u);  // no temporary left behind
}

// Each entry carries its own version as its single item, which is what shown() reads to identify
// it.
std::vector<ReleaseEntry> entries(std::initializer_list<const char*> versions) {
  std::vector<ReleaseEntry> out;
  for (const char* v : versions) out.push_back(ReleaseEntry{v, std::nullopt, {{"Changed", {v}}}});
  return out;
}

// Every entry passed in needs at least one section with one item. No record gives an empty list.
std::vector<std::string> shown(const std::optional<WhatsNew>& w) {
  std::vector<std::string> out;
  if (!w) return out;
  for (const auto& e : w->entries) out.push_back(e.sections[0].items[0]);
  return out;
}

TEST(WhatsNewLogic, Pending) {
  // Out of order on purpose, so the expected lists also prove the sorting, with 0.2.0-rc.1 below
  // 0.2.0.
  auto notes = entries({"0.2.1", "0.2.0", "0.1.12", "0.1.11", "0.1.10", "0.1.9", "0.2.0-rc.1", "0.1.13", "0.1.14"});
  struct Case {
    const char* name;
    State state;
    const char* version;
    std::vector<std::string> expect;
    std::optional<std::string> previous;
  };
  // The range excludes the recorded version and includes the running one. With "v0.1.14" recorded
  // and 0.2.1 running, that leaves 0.2.1, 0.2.0 and 0.2.0-rc.1, and the previous version is
  // reported without its "v". A record that can't be parsed, such as "0.2", is treated like none
  // at all: the baseline applies and no previous version is given.
  const Case cases[] = {
      {"untracked: above the baseline, at most 5",
       {std::nullopt, true},
       "0.2.1",
       {"0.2.1", "0.2.0", "0.2.0-rc.1", "0.1.14", "0.1.13"},
       std::nullopt},
      {"recorded", {"0.2.0", true}, "0.2.1", {"0.2.1"}, "0.2.0"},
      {"recorded with v", {"v0.1.14", true}, "0.2.1", {"0.2.1", "0.2.0", "0.2.0-rc.1"}, "0.1.14"},
      {"recorded not a version",
       {"0.2", true},
       "0.2.1",
       {"0.2.1", "0.2.0", "0.2.0-rc.1", "0.1.14", "0.1.13"},
       std::nullopt},
      {"disabled", {std::nullopt, false}, "0.2.1", {}, std::nullopt},
      {"up to date", {"0.2.1", true}, "0.2.1", {}, std::nullopt},
      {"went back", {"0.3.0", true}, "0.2.1", {}, std::nullopt},
      {"program not a version", {std::nullopt, true}, "dev", {}, std::nullopt},
      {"nothing in range", {"0.2.1", true}, "0.2.2", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto w = pending(c.state, c.version, notes);
    EXPECT_EQ(shown(w), c.expect) << c.name;
    if (w) {
      EXPECT_EQ(w->previous_version, c.previous) << c.name;
      EXPECT_EQ(w->current_version, c.version) << c.name;
    }
  }
}

TEST(WhatsNewLogic, ListSortsStablyAndCaps) {
  auto notes = entries({"0.1.0", "0.2.0", "0.1.5"});
  // The same version again with a different item, so the two can be told apart. Equal versions
  // must stay in the order they came in.
  notes.push_back(ReleaseEntry{"0.2.0", std::nullopt, {{"Changed", {"0.2.0 again"}}}});
  EXPECT_EQ(shown(list("0.2.1", notes, 10)), (std::vector<std::string>{"0.2.0", "0.2.0 again", "0.1.5", "0.1.0"}));
  EXPECT_TRUE(list("0.2.1", notes, 0).entries.empty());
  EXPECT_EQ(list("0.2.1", notes, 2).entries.size(), 2u);
  std::vector<ReleaseEntry> many;
  for (int i = 0; i < 150; ++i) many.push_back(ReleaseEntry{"0.0." + std::to_string(i), std::nullopt, {}});
  // The caller's limit can't exceed kListLimit: 1000 is asked for and 150 exist, yet only that
  // many come back.
  EXPECT_EQ(list("0.2.1", many, 1000).entries.size(), kListLimit);
  auto w = list("0.2.1", notes, 1);
  EXPECT_EQ(w.previous_version, std::nullopt);
  EXPECT_EQ(to_json(w)["entries"][0]["version"], "0.2.0");
  EXPECT_TRUE(to_json(w)["previousVersion"].is_null());
}

// Compares text because the key order is part of the result. A missing date or previous version is
// written as null and its key stays.
TEST(WhatsNewLogic, RecordTextKeepsTheDeclaredKeyOrder) {
  const std::pair<WhatsNew, const char*> cases[] = {
      {WhatsNew{"0.2.1", "0.1.0", {ReleaseEntry{"0.2.1", "2025-02-01", {{"Fixed", {"Tabs", "Menus"}}}}}},
       R"({"currentVersion":"0.2.1","previousVersion":"0.1.0","entries":[{"version":"0.2.1","date":"2025-02-01",)"
       R"("sections":[{"title":"Fixed","items":["Tabs","Menus"]}]}]})"},
      {WhatsNew{"0.2.1", std::nullopt, {ReleaseEntry{"0.2.0", std::nullopt, {{"Changed", {"A"}}}}}},
       R"({"currentVersion":"0.2.1","previousVersion":null,"entries":[{"version":"0.2.0","date":null,)"
       R"("sections":[{"title":"Changed","items":["A"]}]}]})"},
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(base::json::dump(to_json(record)), text);
}

// Build metadata takes part in the order here, although semantic versioning gives it no
// precedence: 1.0.0 < 1.0.0+a < 1.0.0+b. The lower bound is excluded and the upper included, so
// only 1.0.0+a remains.
TEST(WhatsNewLogic, BetweenSeparatesBuildMetadata) {
  auto notes = entries({"1.0.0+b", "1.0.0", "1.0.0+a", "0.9.0"});
  auto lo = *updater::Version::parse("1.0.0"), hi = *updater::Version::parse("1.0.0+a");
  std::vector<std::string> got;
  for (const auto& e : between(notes, lo, hi)) got.push_back(e.version);
  EXPECT_EQ(got, (std::vector<std::string>{"1.0.0+a"}));
}

}  // namespace
}  // namespace whats_new
