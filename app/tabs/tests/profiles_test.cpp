// Project ids, requests, the tab table, the index file and the data folders.
#include "tabs/profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "temp_home.h"

namespace {

namespace bp = tabs::browser_profile;
using base::json::Json;
namespace stdfs = std::filesystem;

// A missing file gives a marker text, so a comparison fails with a readable message.
std::string slurp(const stdfs::path& p) {
  return base::fs::read_file(p).value_or("<missing>");
}
// The temporary stream closes at the end of its statement, so the bytes are written before the
// caller reads them. A failed open goes unreported.
void spill(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Lists everything in the folder of p, including p itself. It is sorted because directory_iterator
// promises no order.
std::vector<stdfs::path> siblings(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& e : stdfs::directory_iterator(p.parent_path())) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Whitespace is trimmed and letters are lowercased before the checks, which run in a fixed order:
// empty, too long, first character, remaining characters.
TEST(ProjectIds, Validation) {
  struct Case {
    std::string in;
    // With both ok and error null, the row expects 64 lowercase a's.
    const char* ok;
    const char* error;
  };
  const std::string two_byte = "\xc3\xa9";  // é
  // 33 two-byte characters make 66 bytes, so the limit of 64 is measured in bytes although the
  // message says characters. The text also starts with a non-ASCII letter, which shows that length
  // is checked first.
  std::string thirty_three;
  for (int i = 0; i < 33; ++i) thirty_three += two_byte;
  // The offending character is shown escaped when it is a control character or a quote. é is shown
  // whole, so the text is decoded and not reported by its first byte.
  for (const Case& c : {
           Case{" MyProj ", "myproj", nullptr},
           Case{"\u2003Web.App_2-x\t", "web.app_2-x", nullptr},
           Case{"9lives", "9lives", nullptr},
           Case{std::string(64, 'A'), nullptr, nullptr},
           Case{"", nullptr, "a project profile needs an id"},
           Case{" \n ", nullptr, "a project profile needs an id"},
           Case{std::string(65, 'a'), nullptr, "project profile id is longer than 64 characters"},
           Case{thirty_three, nullptr, "project profile id is longer than 64 characters"},
           Case{"-x", nullptr, "a project profile id must start with a letter or a digit"},
           Case{".x", nullptr, "a project profile id must start with a letter or a digit"},
           Case{two_byte + "x", nullptr, "a project profile id must start with a letter or a digit"},
           Case{"a b", nullptr, "a project profile id may only contain letters, digits, '.', '_' and '-' (found ' ')"},
           Case{"a\tb", nullptr,
                "a project profile id may only contain letters, digits, '.', '_' and '-' (found '\\t')"},
           Case{"a'b", nullptr,
                "a project profile id may only contain letters, digits, '.', '_' and '-' (found '\\'')"},
           Case{"a/b", nullptr, "a project profile id may only contain letters, digits, '.', '_' and '-' (found '/')"},
           Case{"a\x1b", nullptr,
                "a project profile id may only contain letters, digits, '.', '_' and '-' (found '\\u{1b}')"},
           Case{"a" + two_byte, nullptr,
                "a project profile id may only contain letters, digits, '.', '_' and '-' (found 'é')"},
       }) {
    auto got = bp::validate_project_id(c.in);
    if (c.error) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error(), c.error) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error();
      EXPECT_EQ(*got, c.ok ? c.ok : std::string(64, 'a'));
    }
  }
}

// Kinds are case-sensitive and unknown fields are ignored. Labels lose control characters and
// outer spaces, and one that is blank or null counts as no label.
TEST(ProfileRequests, DecodeAndResolve) {
  struct Case {
    const char* json;
    const char* debug;  // resolved profile, or none
    const char* label;  // resolved label ("" for none)
    const char* error;  // decode or resolve error
  };
  for (const Case& c : {
           Case{R"({"kind":"Default"})", "Default", "", nullptr},
           Case{R"({"kind":"Ephemeral","id":"ignored"})", "Ephemeral", "", nullptr},
           Case{R"({"kind":"Project","id":" MyProj "})", "Project { id: \"myproj\" }", "", nullptr},
           Case{R"({"kind":"Project","id":"p","label":null})", "Project { id: \"p\" }", "", nullptr},
           Case{R"({"kind":"Project","id":"p","label":"  \u0001Work\u0007 stuff  "})", "Project { id: \"p\" }",
                "Work stuff", nullptr},
           Case{R"({"kind":"Project","id":"p","label":"   "})", "Project { id: \"p\" }", "", nullptr},
           Case{R"({"kind":"Project","id":"p","extra":1})", "Project { id: \"p\" }", "", nullptr},
           Case{R"({})", nullptr, nullptr, "missing field `kind`"},
           Case{R"({"kind":"project","id":"p"})", nullptr, nullptr,
                "unknown variant `project`, expected one of `Default`, `Ephemeral`, `Project`"},
           Case{R"({"kind":"Project"})", nullptr, nullptr, "missing field `id`"},
           Case{R"({"kind":"Project","id":5})", nullptr, nullptr, "invalid type: integer `5`, expected a string"},
           Case{R"({"kind":"Project","id":"p","label":5})", nullptr, nullptr,
                "invalid type: integer `5`, expected a string"},
           Case{R"("Default")", nullptr, nullptr,
                "invalid type: string \"Default\", expected internally tagged enum ProfileRequest"},
           Case{R"({"kind":"Project","id":"-p"})", nullptr, nullptr,
                "a project profile id must start with a letter or a digit"},
       }) {
    auto req = bp::ProfileRequest::decode(Json::parse(c.json));
    // A decode failure is carried over into the resolve result, so one error column serves both
    // stages.
    base::Result<bp::ProfileRequest::Resolved> resolved =
        req ? req->resolve() : base::Result<bp::ProfileRequest::Resolved>(base::fail(req.error()));
    if (c.error) {
      ASSERT_FALSE(resolved) << c.json;
      EXPECT_EQ(resolved.error(), c.error) << c.json;
      continue;
    }
    ASSERT_TRUE(resolved) << c.json << ": " << resolved.error();
    EXPECT_EQ(resolved->profile.debug(), c.debug);
    EXPECT_EQ(resolved->label.value_or(""), c.label) << c.json;
  }
}

TEST(ProfileRequests, LabelsKeepEightyCharacters) {
  std::string hundred;
  // Alternating one-byte and two-byte characters makes 100 characters but 150 bytes, so a limit
  // counted in bytes would give a different size.
  for (int i = 0; i < 100; ++i) hundred += i % 2 ? "\xc3\xa9" : "b";
  auto label = bp::clean_label(" " + hundred);
  ASSERT_TRUE(label);
  // The leading space counts among the 80 and is then trimmed: 79 characters, 39 of them two-byte.
  EXPECT_EQ(label->size(), 79u + 39u);
  // Nothing remains once the control characters are gone, and that is no label rather than an
  // empty one.
  EXPECT_EQ(bp::clean_label("\x01\x02"), std::nullopt);
}

// Equality compares the kind as well as the id, so a project with an empty id is not the default
// profile. project() stores the id as given: "a" and "A" differ here, as the lowercasing belongs
// to validate_project_id.
TEST(TabProfiles, DebugJsonAndEquality) {
  EXPECT_EQ(bp::TabProfile{}.debug(), "Default");
  EXPECT_EQ(bp::TabProfile::project(R"(a"b\c)").debug(), R"(Project { id: "a\"b\\c" })");
  EXPECT_EQ(bp::TabProfile::project("p").to_json(), (Json{{"kind", "project"}, {"id", "p"}}));
  EXPECT_EQ((bp::TabProfile{bp::TabProfile::Kind::Ephemeral, {}}.to_json()), (Json{{"kind", "ephemeral"}}));
  EXPECT_NE(bp::TabProfile::project("a"), bp::TabProfile::project("A"));
  EXPECT_NE(bp::TabProfile{}, bp::TabProfile::project(""));
}

// The table is shared by the process and holds one profile per tab. tabs_using returns sorted ids,
// whatever order the tabs were added in, and an unknown tab reads as the default profile.
TEST(TabTable, RememberForgetAndUsers) {
  bp::remember("tt-2", bp::TabProfile::project("shared"));
  bp::remember("tt-1", bp::TabProfile::project("shared"));
  bp::remember("tt-3", bp::TabProfile::project("other"));
  bp::remember("tt-4", bp::TabProfile{bp::TabProfile::Kind::Ephemeral, {}});
  EXPECT_EQ(bp::tabs_using("shared"), (std::vector<std::string>{"tt-1", "tt-2"}));
  EXPECT_EQ(bp::profile_of("tt-4").kind, bp::TabProfile::Kind::Ephemeral);
  EXPECT_EQ(bp::profile_of("unknown"), bp::TabProfile{});
  // Remembering a tab again replaces its profile, so it stops counting as a user of "shared".
  bp::remember("tt-2", bp::TabProfile{});
  EXPECT_EQ(bp::tabs_using("shared"), (std::vector<std::string>{"tt-1"}));
  // Cleans up the shared table for the tests that follow; "never" checks that an unknown tab is
  // accepted.
  for (const char* t : {"tt-1", "tt-2", "tt-3", "tt-4", "never"}) bp::forget(t);
  EXPECT_TRUE(bp::tabs_using("shared").empty());
}

// A version 5 UUID is a hash of the namespace and the name, so the same id leads to the same
// folder with no stored mapping. Changing the namespace or the hashing would cut existing profiles
// off from their data.
TEST(FolderNames, UuidVersion5UnderTheNamespace) {
  // Expected values from Python's uuid.uuid5(UUID("6f1e2a7c-934b-4f0d-a558-1c3e902d71b4"), id).
  struct Case {
    std::string id;
    const char* uuid;
  };
  for (const Case& c : {
           Case{"myproj", "acf71442-b2fe-5d7b-9492-a1126e5720e4"},
           Case{"a", "bd668bce-fc24-5b22-bc2e-831919a39e85"},
           Case{"project-2.x_y", "f3130fc2-6a76-5783-8cb6-3ed1f3ad045b"},
           Case{"\xc3\xa9", "930798a4-347f-5874-9ef6-3653ccfdfcb7"},
           Case{std::string(64, 'x'), "918c9be5-8669-59bc-b698-ba594acb117f"},
       }) {
    auto u = bp::format_uuid_of(c.id);
    EXPECT_EQ(u, c.uuid) << c.id;
    // In the dashed form, index 14 is the version digit and index 19 holds the variant bits, which
    // allow just 8, 9, a or b.
    EXPECT_EQ(u[14], '5');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  }
}

class Index : public testing::Test {
 protected:
  // Must stay above path: members are initialised in order of declaration, and index_path() has to
  // see the temporary home.
  tabs_test::TempHome home;
  // Empty when there is no data folder; the functions below accept that case.
  std::optional<stdfs::path> path = bp::index_path();
};

TEST_F(Index, PathIsInTheDataFolder) {
  EXPECT_EQ(*path, home.data() / "browser-profiles.json");
}

TEST_F(Index, WrittenOnlyWhenItChanges) {
  bp::note_project_opened(path, "alpha", std::nullopt);
  std::string first = slurp(*path);
  auto index = bp::load_index(path);
  ASSERT_EQ(index.profiles.size(), 1u);
  EXPECT_EQ(index.profiles[0].label, "alpha");
  EXPECT_GT(index.profiles[0].created_at, 1700000000000);
  // Pins the exact bytes: two-space indent, key order, no final newline, and no pendingRemoval key
  // on an unmarked entry.
  EXPECT_EQ(first,
            "{\n  \"profiles\": [\n    {\n      \"id\": \"alpha\",\n      \"label\": \"alpha\",\n      "
            "\"createdAt\": " +
                std::to_string(index.profiles[0].created_at) + "\n    }\n  ]\n}");
  auto mtime = stdfs::last_write_time(*path);
  // Moves the time back an hour so that a rewrite is sure to show, even where file times are
  // coarse. It is then read again, as the file system may have rounded it.
  stdfs::last_write_time(*path, mtime - std::chrono::hours(1));
  mtime = stdfs::last_write_time(*path);
  // No label means "keep the stored one", and the next call passes the label that is already
  // there. Neither may write.
  bp::note_project_opened(path, "alpha", std::nullopt);
  bp::note_project_opened(path, "alpha", "alpha");
  EXPECT_EQ(stdfs::last_write_time(*path), mtime);
  bp::note_project_opened(path, "alpha", "Alpha Site");
  EXPECT_NE(stdfs::last_write_time(*path), mtime);
  EXPECT_EQ(bp::load_index(path).profiles[0].label, "Alpha Site");
  bp::note_project_opened(path, "beta", "B");
  index = bp::load_index(path);
  ASSERT_EQ(index.profiles.size(), 2u);
  EXPECT_EQ(index.profiles[1].id, "beta");  // appended
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // Only the owner may read or write the index.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(siblings(*path).size(), 1u);  // no temporary left behind
}

TEST_F(Index, PendingRemovalMarksAndClears) {
  ASSERT_TRUE(bp::mark_pending_removal(path, "gone"));  // added when missing
  auto index = bp::load_index(path);
  ASSERT_EQ(index.profiles.size(), 1u);
  EXPECT_EQ(index.profiles[0].label, "gone");
  EXPECT_TRUE(index.profiles[0].pending_removal);
  EXPECT_NE(slurp(*path).find("\"pendingRemoval\": true"), std::string::npos);
  bp::note_project_opened(path, "gone", std::nullopt);  // reopened: the mark goes, the label stays
  index = bp::load_index(path);
  EXPECT_FALSE(index.profiles[0].pending_removal);
  EXPECT_EQ(index.profiles[0].label, "gone");
  // An unmarked entry has no key at all, rather than a false one.
  EXPECT_EQ(slurp(*path).find("pendingRemoval"), std::string::npos);
  ASSERT_TRUE(bp::mark_pending_removal(path, "gone"));
  bp::note_project_opened(path, "gone", "Back");
  EXPECT_EQ(bp::load_index(path).profiles[0].label, "Back");
}

// The result tells whether an entry was removed. An unknown id neither creates the file nor
// changes its contents.
TEST_F(Index, RemoveTouchesTheFileOnlyForAKnownId) {
  EXPECT_EQ(bp::remove_from_index(path, "nobody"), false);
  EXPECT_FALSE(stdfs::exists(*path));
  bp::note_project_opened(path, "one", std::nullopt);
  bp::note_project_opened(path, "two", std::nullopt);
  auto before = slurp(*path);
  EXPECT_EQ(bp::remove_from_index(path, "nobody"), false);
  EXPECT_EQ(slurp(*path), before);
  EXPECT_EQ(bp::remove_from_index(path, "one"), true);
  auto index = bp::load_index(path);
  ASSERT_EQ(index.profiles.size(), 1u);
  EXPECT_EQ(index.profiles[0].id, "two");
}

TEST_F(Index, FalseMarksAreDroppedOnSave) {
  spill(*path, R"({"profiles":[{"id":"a","label":"A","createdAt":5,"pendingRemoval":false,"x":1}]})");
  // The new label is what forces the save. The false mark and the unknown key "x" are then gone,
  // while createdAt keeps its value of 5.
  bp::note_project_opened(path, "a", "A2");
  EXPECT_EQ(slurp(*path),
            "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"label\": \"A2\",\n      "
            "\"createdAt\": 5\n    }\n  ]\n}");
}

// Of nine entries, two are usable. The others lack a field, have one of the wrong type, hold an id
// that is not lowercase, or are not objects. One bad entry does not make the file unreadable.
TEST_F(Index, BadEntriesAreSkippedOneByOne) {
  spill(*path, R"({"profiles":[
      {"id":"good","label":"G","createdAt":1},
      {"label":"no id","createdAt":2},
      {"id":"nolabel","createdAt":3},
      {"id":"nocreated","label":"x"},
      {"id":"float","label":"x","createdAt":1.5},
      {"id":"Upper","label":"x","createdAt":4},
      {"id":"flag","label":"x","createdAt":4,"pendingRemoval":"yes"},
      7,
      {"id":"pending","label":"P","createdAt":9,"pendingRemoval":true}]})");
  auto loaded = bp::read_index(path);
  EXPECT_FALSE(loaded.file_unreadable);
  EXPECT_EQ(loaded.skipped, 7u);
  ASSERT_EQ(loaded.index.profiles.size(), 2u);
  EXPECT_EQ(loaded.index.profiles[0], (bp::IndexEntry{"good", "G", 1, false}));
  EXPECT_EQ(loaded.index.profiles[1], (bp::IndexEntry{"pending", "P", 9, true}));
}

// An index that loses anything on reading is saved under another name before a new one is written.
// That covers a file that cannot be used at all and one with a single bad entry, so clean() is
// false for both.
TEST_F(Index, AnUnreadableIndexIsKeptAsideBeforeItIsReplaced) {
  struct Case {
    const char* text;
    bool unreadable;
  };
  for (const Case& c : {Case{"{not json", true}, Case{"[1,2]", true}, Case{R"({"profiles":{}})", true},
                        Case{R"({"profiles":[{"id":"keep","label":"K","createdAt":1},{"bad":true}]})", false}}) {
    // Starts each row with an empty folder; otherwise earlier copies would upset the count of two
    // files.
    stdfs::remove_all(path->parent_path());
    spill(*path, c.text);
    auto loaded = bp::read_index(path);
    EXPECT_EQ(loaded.file_unreadable, c.unreadable) << c.text;
    EXPECT_FALSE(loaded.clean()) << c.text;
    ASSERT_TRUE(bp::mark_pending_removal(path, "busy")) << c.text;
    auto files = siblings(*path);
    ASSERT_EQ(files.size(), 2u) << c.text;
    stdfs::path aside = files[0] == *path ? files[1] : files[0];
    EXPECT_EQ(aside.filename().string().rfind("browser-profiles.json.unreadable-", 0), 0u) << aside;
    EXPECT_EQ(slurp(aside), c.text);  // the old bytes survive
    auto now = bp::read_index(path);
    EXPECT_TRUE(now.clean());
    ASSERT_FALSE(now.index.profiles.empty());
    // The new entry goes last, behind the entries that could still be read.
    EXPECT_EQ(now.index.profiles.back().id, "busy");
    if (!c.unreadable) {
      EXPECT_EQ(now.index.profiles.front().id, "keep");
    }
  }
}

// A missing file and an object without profiles are normal states and count as clean.
TEST_F(Index, MissingOrEmptyReadsClean) {
  EXPECT_TRUE(bp::read_index(path).clean());
  EXPECT_TRUE(bp::read_index(std::nullopt).index.profiles.empty());
  spill(*path, "{}");
  EXPECT_TRUE(bp::read_index(path).clean());
  EXPECT_TRUE(bp::load_index(path).profiles.empty());
}

// Without a path, saving and marking return an error to the caller, but opening a project carries
// on.
TEST_F(Index, NoDataFolder) {
  auto saved = bp::save_index(std::nullopt, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no data directory for the profile index");
  bp::note_project_opened(std::nullopt, "p", std::nullopt);  // logged, not raised
  auto marked = bp::mark_pending_removal(std::nullopt, "p");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), "no data directory for the profile index");
}

TEST_F(Index, SaveFailureIsReported) {
  // A plain file in the folder's place makes it impossible to create the directory. This relies on
  // the data folder not existing yet.
  spill(home.data(), "a file where the folder should be");
  auto saved = bp::save_index(path, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("could not save the profile index: ", 0), 0u) << saved.error();
}

// A separate class gives these tests their own suite name while reusing the temporary home and
// index path.
class Folders : public Index {};

// No folder and an empty folder are told apart: the size is nullopt for the first and 0 for the
// second.
TEST_F(Folders, PrivateFolderSizesAndRemoval) {
  auto dir = bp::project_dir("proj");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.root / "data" / "orvane" / "browser-profiles" / bp::format_uuid_of("proj"));
  EXPECT_FALSE(stdfs::exists(*dir));  // computing it creates nothing
  EXPECT_EQ(bp::approx_size("proj"), std::nullopt);
  EXPECT_EQ(bp::remove_store("proj")->kind, bp::Removal::Kind::NoStore);

  auto made = bp::prepare_project_dir("proj");
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  // The shared parent has to be private too, not just the project's own folder.
  for (const auto& p : {*dir, dir->parent_path()}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_EQ(bp::approx_size("proj"), 0u);
  spill(*dir / "cookies.sqlite", std::string(1000, 'c'));
  spill(*dir / "cache" / "a" / "b", std::string(24, 'b'));
  stdfs::create_symlink("/etc", *dir / "link");  // counted as the link, never followed
  // 1000 + 24 bytes of files, plus the link's own size, which is the length of its target: "/etc"
  // adds 4, making 1028.
  EXPECT_EQ(bp::approx_size("proj"), 1024u + stdfs::path("/etc").string().size());

  auto removal = bp::remove_store("proj");
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->kind, bp::Removal::Kind::Removed);
  EXPECT_TRUE(removal->wiped());
  EXPECT_FALSE(stdfs::exists(*dir));
  // Removal deletes the link itself and leaves its target alone.
  EXPECT_TRUE(stdfs::exists("/etc/passwd"));
}

// The budget counts entries, not bytes, and is passed by reference. With 4 allowed, the walk adds
// 4 files of 5 bytes and stops at 20; with 100, all ten give 50 and 90 remain. It is set again
// before each call because the walk uses it up.
TEST_F(Folders, SizeWalkStopsAtTheBudget) {
  auto dir = *bp::prepare_project_dir("many");
  for (int i = 0; i < 10; ++i) spill(dir / ("f" + std::to_string(i)), "12345");
  size_t budget = 4;
  EXPECT_EQ(bp::dir_size(dir, budget), 20u);
  EXPECT_EQ(budget, 0u);
  budget = 100;
  EXPECT_EQ(bp::dir_size(dir, budget), 50u);
  EXPECT_EQ(budget, 90u);
  budget = 100;
  EXPECT_EQ(bp::dir_size(dir / "missing", budget), 0u);
}

TEST_F(Folders, ListingSkipsPendingAndSortsById) {
  EXPECT_EQ(bp::list_profiles(path), Json::array());
  bp::note_project_opened(path, "zeta", "Z");
  bp::note_project_opened(path, "alpha", "A");
  bp::note_project_opened(path, "mid", std::nullopt);
  ASSERT_TRUE(bp::mark_pending_removal(path, "mid"));
  // Only "zeta" gets a folder. The row for "alpha" is compared whole below, so a sizeBytes key on
  // a profile without a folder would fail.
  ASSERT_TRUE(bp::prepare_project_dir("zeta"));
  spill(*bp::project_dir("zeta") / "x", "xyz");
  bp::remember("list-t2", bp::TabProfile::project("zeta"));
  bp::remember("list-t1", bp::TabProfile::project("zeta"));
  auto rows = bp::list_profiles(path);
  // Forgotten before the first ASSERT, so that an early return leaves nothing in the shared table.
  bp::forget("list-t1");
  bp::forget("list-t2");
  ASSERT_EQ(rows.size(), 2u);
  // The index keeps the order of opening, so "alpha" is at position 1 there although it is the
  // first row of the listing.
  auto created = bp::load_index(path).profiles[1].created_at;
  EXPECT_EQ(rows[0], (Json{{"id", "alpha"},
                           {"label", "A"},
                           {"createdAt", created},
                           {"uuid", bp::format_uuid_of("alpha")},
                           {"inUse", false},
                           {"openTabs", Json::array()}}));
  EXPECT_EQ(rows[1]["id"], "zeta");
  EXPECT_EQ(rows[1]["inUse"], true);
  // Sorted, though the tabs were remembered in the opposite order.
  EXPECT_EQ(rows[1]["openTabs"], (Json{"list-t1", "list-t2"}));
  EXPECT_EQ(rows[1]["sizeBytes"], 3);
}

// settle_delete turns the outcome of a removal into the answer and the index change. With the
// store gone or absent, the entry is dropped; with a deferred removal, it stays and is marked.
// Passing the outcome in directly tests the deferred case without needing a folder that is really
// busy.
TEST_F(Folders, DeleteOutcomes) {
  using K = bp::Removal::Kind;
  struct Case {
    bp::Removal removal;
    Json answer;
    bool entry_left, marked;
  };
  const std::string busy = "the profile directory is busy (Device or resource busy)";
  for (const Case& c : {
           Case{{K::NoStore, std::nullopt},
                {{"id", "p"}, {"removedStore", false}, {"removalPendingRestart", false}, {"wiped", false}},
                false,
                false},
           Case{{K::Removed, std::nullopt},
                {{"id", "p"}, {"removedStore", true}, {"removalPendingRestart", false}, {"wiped", true}},
                false,
                false},
           Case{{K::Deferred, busy},
                {{"id", "p"},
                 {"removedStore", false},
                 {"removalPendingRestart", true},
                 {"wiped", false},
                 {"warning", "the profile's data could not be proven deleted until Orvane restarts: " + busy}},
                true,
                true},
       }) {
    // Each row starts without an index file, so an entry left by the row before cannot affect the
    // count.
    stdfs::remove_all(home.data());
    bp::note_project_opened(path, "p", "Label");
    auto answer = bp::settle_delete(path, "p", c.removal);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    auto index = bp::load_index(path);
    ASSERT_EQ(index.profiles.size(), c.entry_left ? 1u : 0u);
    if (c.entry_left) {
      EXPECT_EQ(index.profiles[0].pending_removal, c.marked);
      // Marking an existing entry must not replace its label with the id.
      EXPECT_EQ(index.profiles[0].label, "Label");
    }
  }
  // Not in the index and no folder: nothing is written.
  stdfs::remove_all(home.data());
  auto answer = bp::settle_delete(path, "p", {K::NoStore, std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(stdfs::exists(*path));
}

// Start-up must drop marked entries whether or not they still have a folder, and leave unmarked
// profiles alone.
TEST_F(Folders, StartUpFinishesDeferredDeletes) {
  bp::note_project_opened(path, "stays", std::nullopt);
  ASSERT_TRUE(bp::prepare_project_dir("stays"));
  ASSERT_TRUE(bp::prepare_project_dir("busy"));
  spill(*bp::project_dir("busy") / "cookies.sqlite", "c");
  ASSERT_TRUE(bp::mark_pending_removal(path, "busy"));
  ASSERT_TRUE(bp::mark_pending_removal(path, "nofolder"));
  bp::init();
  // The entry and the folder are separate things on disk, so the wait ends when both are settled.
  auto done = [&] {
    auto index = bp::load_index(path);
    return index.profiles.size() == 1 && !stdfs::exists(*bp::project_dir("busy"));
  };
  // The deadline allows for work that finishes after init() returns and keeps a failure from
  // hanging the run. The state is read again afterwards, so running out of time shows up as failed
  // checks.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto index = bp::load_index(path);
  ASSERT_EQ(index.profiles.size(), 1u);
  EXPECT_EQ(index.profiles[0].id, "stays");
  EXPECT_FALSE(stdfs::exists(*bp::project_dir("busy")));
  EXPECT_TRUE(stdfs::exists(*bp::project_dir("stays")));
}

}  // namespace
