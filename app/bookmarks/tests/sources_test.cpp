/*
 * Builds browser profile folders in a temporary home and checks which import sources are found
 * there, in what order and under what labels. The fixture's helpers write the files, and detect
 * turns the folders and an OsKind into candidates. A candidate then goes through read, describe
 * and to_json to become an entry of the listing. Each test starts with a home of its own, so
 * nothing carries over between them.
 */
#include "bookmarks/sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "firefox_fixture.h"
#include "support.h"

namespace bookmarks {
namespace {

using sources::CandidateKind;
using sources::Locations;
using sources::OsKind;

std::vector<std::string> ids(const std::vector<sources::Candidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}

class Detect : public testing::Test {
 protected:
  // The folders handed to detect all lie inside the temporary home.
  Locations at() const { return {home_.path(), home_ / ".config", home_ / ".local/share"}; }
  void chrome_profile(const std::string& base, const std::string& name) {
    test::write_file(home_ / (".config/" + base + "/" + name + "/Bookmarks"), R"({"roots": {}})");
  }
  // An empty places.sqlite is enough here, because these tests only detect the profile and do not
  // read it.
  void firefox_profile(const std::string& root, const std::string& dir, const std::string& name) {
    test::write_file(home_ / (root + "/profiles.ini"),
                     "[Profile0]\nName=" + name + "\nIsRelative=1\nPath=" + dir + "\n");
    test::write_file(home_ / (root + "/" + dir + "/places.sqlite"), "");
  }
  test::TempDir home_;
};

TEST_F(Detect, ChromeProfilesInOrderWithNames) {
  // Default comes first and the rest go by number, so 2 precedes 10, which plain text order would
  // reverse. 02 and 2 are the same number, and 02 is expected first. The guest and system profiles
  // are left out.
  for (const char* p :
       {"Profile 10", "Default", "Profile 2", "Profile 1", "Guest Profile", "System Profile", "Profile 02"})
    chrome_profile("google-chrome", p);
  std::filesystem::create_directories(home_ / ".config/google-chrome/Profile 3/Bookmarks");  // a directory
  std::filesystem::create_directories(home_ / ".config/google-chrome/Profile 4");            // no file
  // "  Work  " is trimmed for the label. The blank name of Default falls back to the folder's
  // name.
  test::write_file(home_ / ".config/google-chrome/Local State",
                   R"({"profile": {"info_cache": {"Profile 1": {"name": "  Work  "}, "Default": {"name": " "}}}})");
  auto cs = detect(at(), OsKind::Linux);
  EXPECT_EQ(ids(cs), (std::vector<std::string>{"chrome:Default", "chrome:Profile 1", "chrome:Profile 02",
                                               "chrome:Profile 2", "chrome:Profile 10"}));
  EXPECT_EQ(cs[0].label(), "Chrome (Default)");
  EXPECT_EQ(cs[1].label(), "Chrome (Work)");
  EXPECT_EQ(cs[1].path, home_ / ".config/google-chrome/Profile 1/Bookmarks");
  EXPECT_EQ(cs[1].kind, CandidateKind::Chromium);
}

TEST_F(Detect, BrowsersInOrderChromiumIncluded) {
  chrome_profile("BraveSoftware/Brave-Browser", "Default");
  chrome_profile("microsoft-edge", "Profile 3");
  chrome_profile("chromium", "Default");
  chrome_profile("google-chrome", "Default");
  // A Local State that cannot be parsed costs only the display name: the profile is still found
  // and labelled by its folder.
  test::write_file(home_ / ".config/chromium/Local State", "not json");
  auto cs = detect(at(), OsKind::Linux);
  EXPECT_EQ(ids(cs),
            (std::vector<std::string>{"chrome:Default", "chromium:Default", "edge:Profile 3", "brave:Default"}));
  EXPECT_EQ(cs[1].label(), "Chromium (Default)");
  // Chromium has its own id prefix and label, but its browser value is the one for Chrome.
  EXPECT_EQ(cs[1].browser, Source::Chrome);
  EXPECT_EQ(import_folder_title(cs[2]), "Imported from Edge (Profile 3)");
}

TEST_F(Detect, FirefoxRootsFirstOneWinsXdgIncluded) {
  firefox_profile(".mozilla/firefox", "abc.default", "default");
  // This root repeats abc.default, which the first root already supplied, so that entry is
  // dropped. xyz.other is new, and nodb has no places.sqlite and is not listed.
  test::write_file(home_ / "snap/firefox/common/.mozilla/firefox/profiles.ini",
                   "[Profile0]\nName=snap\nPath=abc.default\n[Profile1]\nName=other\nPath=xyz.other\n"
                   "[Profile2]\nName=nodb\nPath=nodb\n");
  test::write_file(home_ / "snap/firefox/common/.mozilla/firefox/abc.default/places.sqlite", "");
  test::write_file(home_ / "snap/firefox/common/.mozilla/firefox/xyz.other/places.sqlite", "");
  firefox_profile(".config/mozilla/firefox", "Profiles/k3x9q2.default-release", "default-release");
  auto cs = detect(at(), OsKind::Linux);
  // The id uses only the last part of the profile's path, so Profiles/k3x9q2.default-release loses
  // its leading folder.
  EXPECT_EQ(ids(cs),
            (std::vector<std::string>{"firefox:abc.default", "firefox:k3x9q2.default-release", "firefox:xyz.other"}));
  EXPECT_EQ(cs[0].path, home_ / ".mozilla/firefox/abc.default/places.sqlite");
  EXPECT_EQ(cs[1].label(), "Firefox (default-release)");
}

TEST_F(Detect, RefusedFoldersGiveOnePlaceholderEach) {
  chrome_profile("google-chrome", "Default");
  firefox_profile(".mozilla/firefox", "a.default", "a");
  firefox_profile("snap/firefox/common/.mozilla/firefox", "b.default", "b");
  ::chmod((home_ / ".config/google-chrome").c_str(), 0);
  ::chmod((home_ / ".mozilla/firefox/profiles.ini").c_str(), 0);
  ::chmod((home_ / "snap/firefox/common/.mozilla/firefox/profiles.ini").c_str(), 0);
  test::open_up(home_.path());
  std::filesystem::permissions(home_.path(), std::filesystem::perms::all);
  // The folders above the blocked paths stay open, so that the refusal comes from the blocked
  // paths themselves.
  for (const char* d : {".config", ".mozilla", ".mozilla/firefox", "snap", "snap/firefox", "snap/firefox/common",
                        "snap/firefox/common/.mozilla", "snap/firefox/common/.mozilla/firefox"})
    ::chmod((home_ / d).c_str(), 0755);
  // Permission bits do not hold back root, hence the unprivileged run. The code it returns names
  // the check that failed: 1 for the ids, 2 for the first candidate's fields, 3 for its JSON.
  int rc = test::as_unprivileged([&] {
    auto cs = detect(at(), OsKind::Linux);
    // Two Firefox roots are refused, yet they share one placeholder.
    if (ids(cs) != std::vector<std::string>{"chrome:*", "firefox:*"}) return 1;
    if (cs[0].kind != CandidateKind::Denied || cs[0].label() != "Chrome" || cs[0].profile) return 2;
    auto s = describe(cs[0], read(cs[0]));
    auto j = to_json(s);
    return j.dump() ==
                   R"({"id":"chrome:*","browser":"chrome","profile":null,"label":"Chrome","countEstimate":null,"available":false,"reason":"needs_full_disk_access"})"
               ? 0
               : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Detect, NothingInstalledOrNoFolders) {
  EXPECT_TRUE(detect(at(), OsKind::Linux).empty());
  EXPECT_TRUE(detect(Locations{}, OsKind::Linux).empty());
  // Safari only in the macOS layout.
  test::write_file(home_ / "Library/Safari/Bookmarks.plist", "");
  EXPECT_TRUE(detect(at(), OsKind::Linux).empty());
  // The same home gives a result now, as only the OsKind has changed.
  EXPECT_EQ(ids(detect(at(), OsKind::Mac)), (std::vector<std::string>{"safari"}));
}

TEST_F(Detect, ListingReadsEveryCandidate) {
  test::write_file(home_ / ".config/google-chrome/Default/Bookmarks",
                   R"({"roots": {"bookmark_bar": {"type": "folder", "name": "", "children": [
                      {"type": "url", "name": "a", "url": "https://a/"}, {"type": "url", "name": "a", "url": "javascript:0"}]}}})");
  test::write_file(
      home_ / ".config/google-chrome/Profile 1/Bookmarks",
      R"({"roots": {"other": {"type": "folder", "name": "", "children": [{"type": "folder", "name": "e"}]}}})");
  test::write_file(home_ / ".config/google-chrome/Profile 2/Bookmarks", "{corrupt");
  auto cs = detect(at(), OsKind::Linux);
  // The lines below index up to cs[2], so a shorter list has to stop the test here.
  ASSERT_EQ(cs.size(), 3u);
  auto first = to_json(describe(cs[0], read(cs[0])));
  // The estimate counts the javascript link too, although an import would skip it.
  EXPECT_EQ(first["countEstimate"], 2);
  EXPECT_EQ(first["available"], true);
  EXPECT_FALSE(first.contains("reason"));
  EXPECT_EQ(first["profile"], "Default");
  EXPECT_EQ(to_json(describe(cs[1], read(cs[1])))["reason"], "empty");
  // A corrupt file stays in the listing, with a reason and a null count instead of zero.
  auto broken = to_json(describe(cs[2], read(cs[2])));
  EXPECT_EQ(broken["reason"], "unreadable");
  EXPECT_TRUE(broken["countEstimate"].is_null());
}

}  // namespace
}  // namespace bookmarks
