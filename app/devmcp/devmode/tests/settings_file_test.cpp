// The settings file on a real folder: what start-up reads, what a save
// leaves behind, and the saves that must fail without touching anything.
#include "devmode/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using devtools::policy::Settings;

// The tests write settings text to a temporary folder, load it or save over it, then compare both
// the parsed record and the exact bytes on disk. Loading always yields a usable record, falling
// back to defaults, while saving returns a result whose error text is checked. The put helper
// replaces earlier content and closes the file before it returns, so the next read sees the full
// text.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
std::string get(const fs::path& p) {
  return base::fs::read_file(p).value();
}

// One stored text and the two fields expected from it. A text that is rejected gives enabled false
// and slow 1500, the defaults.
struct LoadCase {
  const char* name;
  std::string text;
  bool enabled;
  uint32_t slow;
};

// A record is accepted or rejected as a whole: with "read":1 in the groups, the valid
// "enabled":true is dropped too, and the result is false and 1500. The invalid json case lacks its
// closing brace. A small stored value such as 5 is kept, not raised to a minimum.
TEST(SettingsFile, LoadsRecordsAndFallsBackToDefaultsLeavingTheFileAlone) {
  const LoadCase cases[] = {
      {"enabled alone", R"({"enabled":true})", true, 1500},
      {"slow kept as stored", R"({"slowApiMs":5})", false, 5},
      {"invalid json", R"({"enabled":true)", false, 1500},
      {"wrong type", R"({"enabled":"yes"})", false, 1500},
      {"wrong group type", R"({"enabled":true,"groups":{"read":1}})", false, 1500},
      {"not an object", "[]", false, 1500},
      {"empty", "", false, 1500},
  };
  orvane_test::TempDir dir;
  const auto path = dir.path / "devmcp-settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(path, c.text);
    auto s = devmode::load_settings(path);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.slowApiMs, c.slow);
    // Loading must not rewrite the file, even when its text was rejected, so the user's content
    // survives.
    EXPECT_EQ(get(path), c.text);
  }
  // A file that is absent and a path that is absent both give the full default record, with no
  // error to handle.
  EXPECT_EQ(devmode::load_settings(dir.path / "missing.json"), Settings{});
  EXPECT_EQ(devmode::load_settings(std::nullopt), Settings{});
}

// Compares the whole text, so a new setting, a changed default or a different key order requires
// updating the expected string.
TEST(SettingsFile, SavesTheRecordInItsKeyOrderTwoSpacesNoFinalNewline) {
  orvane_test::TempDir dir;
  const auto path = dir.path / "orvane" / "devmcp-settings.json";  // "orvane" does not exist yet
  Settings s;
  s.enabled = true;
  s.slowApiMs = 5;
  ASSERT_TRUE(devmode::save_settings(path, s));
  EXPECT_EQ(get(path),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"scope\": \"shared\",\n"
            "  \"groups\": {\n"
            "    \"read\": true,\n"
            "    \"navigate\": true,\n"
            "    \"interact\": true,\n"
            "    \"network\": true,\n"
            "    \"console\": true,\n"
            "    \"screenshot\": true,\n"
            "    \"evaluate\": false,\n"
            "    \"passwordFields\": false,\n"
            "    \"script\": false,\n"
            "    \"tests\": true\n"
            "  },\n"
            "  \"slowApiMs\": 5,\n"
            "  \"compactTools\": false,\n"
            "  \"testRunsKeep\": 50\n"
            "}");
  // Reading the saved file back must give an equal record, which covers the fields that the load
  // cases do not check.
  EXPECT_EQ(devmode::load_settings(path), s);
  // Nothing but the file is left in the folder: the temporary was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, FailedSavesNameTheCauseAndLeaveTheOldFile) {
  orvane_test::TempDir dir;
  EXPECT_EQ(devmode::save_settings(std::nullopt, Settings{}).error(), "no data directory to save settings in");

  const auto folder = dir.path / "as-folder.json";
  // A folder already occupies the target name, so the save must fail and leave it in place.
  fs::create_directory(folder);
  EXPECT_EQ(devmode::save_settings(folder, Settings{}).error(), "could not save Developer settings: Is a directory");
  EXPECT_TRUE(fs::is_directory(folder));

  // Root bypasses permission bits, so these saves would succeed and the checks would fail when run
  // as root.
  if (::geteuid() != 0) {
    const auto ro = dir.path / "read-only.json";
    put(ro, R"({"enabled":false})");
    ::chmod(ro.c_str(), 0444);
    // Renaming over a file needs write permission only on its folder, which this one has. The
    // error therefore shows that the save also respects the read-only mode of the existing file.
    EXPECT_EQ(devmode::save_settings(ro, Settings{.enabled = true}).error(),
              "could not save Developer settings: Permission denied");
    EXPECT_EQ(get(ro), R"({"enabled":false})");

    const auto locked = dir.path / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    auto r = devmode::save_settings(locked / "devmcp-settings.json", Settings{});
    ASSERT_FALSE(r);
    // Only the prefix is compared, at position 0; the system's reason after it is left open.
    EXPECT_EQ(r.error().rfind("could not save Developer settings: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(locked / "devmcp-settings.json"));
    ::chmod(locked.c_str(), 0755);
  }

  const auto blocker = dir.path / "file";
  // A regular file stands where a parent folder is needed, so "sub" cannot be created below it.
  // This fails for root as well, so it stays outside the user check.
  put(blocker, "x");
  auto r = devmode::save_settings(blocker / "sub" / "devmcp-settings.json", Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not save Developer settings: ", 0), 0u) << r.error();
}

}  // namespace
