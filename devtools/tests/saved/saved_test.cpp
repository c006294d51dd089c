/*
 * Checks the saved-test file format and the folder operations built on it. render() writes the
 * Meta as JSON inside a leading comment, with the script after it, and parse_file() takes the two
 * apart again. write(), read(), remove() and the listing calls work on files named by test id plus
 * .orvane.js. Where the result depends on file age, the tests set the time after writing, because
 * a write would reset it. The last tests cover scanning a script and the text and JSON forms of a
 * brief.
 */
#include "devtools/saved/saved.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "devtools/project/config.h"
#include "project/project_fixture.h"
#include "test_util.h"

namespace devtools::saved {
namespace {
namespace fs = std::filesystem;
using project_test::write;

Meta meta_of(const std::string& id, int64_t updated = 0) {
  Meta m;
  m.id = id;
  m.name = "Test " + id;
  m.created_at = 1;
  m.updated_at = updated;
  return m;
}

// Sets access and modification time alike. Files written in a quick loop could share a time, so
// the tests give them times one second apart to fix which are newest.
void set_mtime(const fs::path& p, int64_t seconds) {
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(p.c_str(), tv);
}

TEST(SavedFile, RendersAndParsesBack) {
  Meta m = meta_of("checkout", 5);
  m.name = "a */ b";
  m.ticket = "T*/1";
  m.temporary = true;
  m.expires_at = 99;
  m.credentials = {"shopper"};
  const std::string text = render(m, "orvane.test('x');  \n\n\n");
  // Spaces and blank lines at the end of the script shrink to one newline. The unset env gets no
  // key, while a false readOnly is written out.
  EXPECT_EQ(text,
            "/* orvane-test {\"version\":1,\"id\":\"checkout\",\"name\":\"a *\\/ b\",\"ticket\":\"T*\\/1\","
            "\"credentials\":[\"shopper\"],\"record\":\"steps\",\"author\":\"agent\",\"createdAt\":1,\"updatedAt\":5,"
            "\"temporary\":true,\"expiresAt\":99,\"readOnly\":false} */\norvane.test('x');\n");
  auto back = parse_file(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->first, m);
  EXPECT_EQ(back->second, "orvane.test('x');\n");
  // The last five bytes are a space, the comment end and two newlines: one closes the header line,
  // the other ends the script.
  EXPECT_EQ(render(meta_of("e"), "").substr(render(meta_of("e"), "").size() - 5), " */\n\n");
  EXPECT_EQ(parse_file(render(meta_of("e"), ""))->second, "");
}

TEST(SavedFile, ParseCases) {
  const std::string header = R"({"version":1,"id":"a","name":"A","createdAt":1})";
  // Byte order marks and then blank lines may come before the header, but a space ahead of the
  // mark is refused. After the header, line breaks are dropped while the indent of the first
  // script line stays. A repeated key, a negative version, an unknown record or author and stray
  // text after the JSON are all errors, not defaults.
  struct Case {
    std::string text;
    std::string error;   // empty: parses
    std::string script;  // when it parses
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF\n\n/* orvane-test " + header + " */\nx\n", "", "x\n"},
      {" \xEF\xBB\xBF/* orvane-test " + header + " */\nx\n",
       "not a saved Orvane test: it must start with /* orvane-test {…} */", ""},
      {"/* orvane-test    " + header + "   */\r\n\n  x\n", "", "  x\n"},
      {"/* orvane-test " + header, "the /* orvane-test … */ header is not closed", ""},
      {"/* orvane-test", "not a saved Orvane test: it must start with /* orvane-test {…} */", ""},
      {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"A\"} */\n",
       "the orvane-test header is not valid: missing field `createdAt`", ""},
      {"/* orvane-test {\"version\":1,\"id\":\"a\",\"id\":\"b\",\"name\":\"A\",\"createdAt\":1} */\n",
       "the orvane-test header is not valid: ", ""},
      {"/* orvane-test {\"version\":-1,\"id\":\"a\",\"name\":\"A\",\"createdAt\":1} */\n",
       "the orvane-test header is not valid: ", ""},
      {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"A\",\"createdAt\":1,\"record\":\"never\"} */\n",
       "the orvane-test header is not valid: ", ""},
      {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"A\",\"createdAt\":1,\"author\":\"robot\"} */\n",
       "the orvane-test header is not valid: ", ""},
      {"/* orvane-test {\"version\":1,\"id\":\"a\",\"name\":\"A\",\"createdAt\":1} x */\n",
       "the orvane-test header is not valid: ", ""},
  };
  for (const auto& c : cases) {
    auto got = parse_file(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(got->second, c.script) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // Only the start is compared, so a case can leave out the detail that follows "is not valid:
      // ".
      EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << c.text;
    }
  }
  // Missing optional keys take their defaults; unknown keys are ignored.
  auto defaults =
      parse_file("/* orvane-test {\"version\":7,\"id\":\"a\",\"name\":\"A\",\"createdAt\":1,\"x\":[1]} */\n");
  ASSERT_TRUE(defaults);
  const Meta& m = defaults->first;
  // A version other than 1 is read and kept, not refused.
  EXPECT_EQ(m.version, 7u);
  EXPECT_EQ(m.updated_at, 0);
  EXPECT_TRUE(m.credentials.empty());
  EXPECT_EQ(m.record, "steps");
  EXPECT_EQ(m.author, Author::Agent);
  EXPECT_FALSE(m.temporary);
  EXPECT_FALSE(m.read_only);
}

// An id has at most 48 characters, from lowercase letters, digits and dashes. A dash may end it
// but not start it.
TEST(SavedFile, ValidIds) {
  struct Case {
    std::string id;
    bool want;
  } cases[] = {{"", false},
               {"-a", false},
               {"A", false},
               {"a_b", false},
               {std::string(49, 'a'), false},
               {"a", true},
               {"7", true},
               {"a-", true},
               {std::string(48, 'a'), true}};
  for (const auto& c : cases) EXPECT_EQ(valid_id(c.id), c.want) << c.id;
}

TEST(SavedFiles, ReadWriteAndTheirRefusals) {
  orvane_test::TempDir dir;
  const fs::path folder = dir.path / "root/.orvane/tests";
  // The four-argument write() is the saved-test one, found through the namespace of its Meta
  // argument. The two-argument write() is the fixture's and puts raw text in a file, which lets
  // the tests plant files with any content.
  auto path = write(folder, meta_of("a"), "x", false);
  ASSERT_TRUE(path) << path.error();
  // Exactly 0600: the file is readable and writable by its owner and by nobody else.
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(write(folder, meta_of("a"), "y", false).error(),
            "a saved test a already exists: pass replace: true to overwrite it, or choose another name");
  EXPECT_TRUE(write(folder, meta_of("a"), "y", true));
  EXPECT_EQ(read(folder, "a")->script, "y\n");
  EXPECT_EQ(write(folder, meta_of("A"), "x", false).error(), "not a saved test id");

  // The file name wins over the header's id.
  write(folder / "b.orvane.js", render(meta_of("zzz"), "s"));
  EXPECT_EQ(read(folder, "b")->meta.id, "b");

  // A link is treated as no test at all, even though it points at a good file in the same folder.
  fs::create_symlink(folder / "a.orvane.js", folder / "link.orvane.js");
  EXPECT_EQ(read(folder, "link").error(), "no saved test link");
  EXPECT_EQ(read(folder, "none").error(), "no saved test none");
  EXPECT_EQ(read(folder, "Bad").error(),
            "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");

  // The script alone has kMaxFileBytes bytes, so the header takes the file over the limit.
  write(folder / "big.orvane.js", render(meta_of("big"), std::string(kMaxFileBytes, 'x')));
  EXPECT_NE(read(folder, "big").error().find("larger than 1048576 bytes"), std::string::npos);
  write(folder / "bin.orvane.js", render(meta_of("bin"), "\xff"));
  EXPECT_EQ(read(folder, "bin").error().rfind("could not read ", 0), 0u);
  // exists() does not read the content: bin is there although read() fails on its invalid UTF-8.
  EXPECT_TRUE(exists(folder, "bin"));
  EXPECT_FALSE(exists(folder, "Bin"));

  // A symbolic link at .orvane, or at the tests folder, is never written through.
  const fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directories(elsewhere / "tests");
  fs::create_directories(dir.path / "linked");
  fs::create_directory_symlink(elsewhere, dir.path / "linked/.orvane");
  EXPECT_EQ(write(dir.path / "linked/.orvane/tests", meta_of("a"), "x", false).error(),
            (dir.path / "linked/.orvane").string() + " is a symlink: Orvane does not write there");
  fs::create_directory_symlink(elsewhere / "tests", dir.path / "tests-link");
  EXPECT_EQ(write(dir.path / "tests-link", meta_of("a"), "x", false).error(),
            (dir.path / "tests-link").string() + " is a symlink: Orvane does not write there");
  write(elsewhere / "tests/a.orvane.js", render(meta_of("a"), "x"));
  // Removing goes by the same rule as writing: the file behind the linked .orvane must survive.
  EXPECT_FALSE(remove(dir.path / "linked/.orvane/tests", "a"));
  EXPECT_TRUE(fs::exists(elsewhere / "tests/a.orvane.js"));
  EXPECT_EQ(*remove(folder, "a"), folder / "a.orvane.js");
  EXPECT_FALSE(fs::exists(folder / "a.orvane.js"));
  EXPECT_EQ(remove(folder, "a").error().rfind("could not delete: ", 0), 0u);
}

TEST(SavedFiles, ListTakesTheNewestFilesAndPruneSeesThemAll) {
  orvane_test::TempDir dir;
  const fs::path folder = dir.path / "tests";
  // 510 tests: the 10 with the oldest files are past the cut; among them the expired one.
  for (int i = 0; i < 510; ++i) {
    // With i % 7 many tests share an updated_at, so both sort keys matter: t013 and t020 both have
    // 6, and t013 must come first. It also keeps this order apart from file age, which decides the
    // cut.
    Meta m = meta_of(fmt::format("t{:03}", i), i % 7);
    if (i == 3) m.expires_at = 1000;
    if (i == 600 % 510) m.expires_at = 1001;
    ASSERT_TRUE(write(folder, m, "x", false));
    set_mtime(folder / fmt::format("t{:03}.orvane.js", i), 1000000 + i);
  }
  // Both files keep the current time and so are newer than the numbered ones. This one uses up a
  // place and is then left out as unreadable; Bad takes none, as its name is not a valid id. That
  // leaves 499 places, filled by t011 to t509.
  write(folder / "junk.orvane.js", "not a test");
  write(folder / "Bad.orvane.js", render(meta_of("bad"), "x"));
  // The broken file is the newest and takes one of the 500 places.
  auto listed = list(folder);
  ASSERT_EQ(listed.size(), 499u);
  for (const auto& t : listed) EXPECT_GE(t.meta.id, "t011") << "an older file was listed";
  for (size_t i = 1; i < listed.size(); ++i) {
    const auto &a = listed[i - 1].meta, &b = listed[i].meta;
    EXPECT_TRUE(a.updated_at > b.updated_at || (a.updated_at == b.updated_at && a.id < b.id)) << a.id << " " << b.id;
  }
  EXPECT_EQ(list_all(folder).size(), 510u);
  // t003 is too old for list() to show, so pruning must go through the whole folder or expired
  // tests would pile up there.
  auto pruned = prune_expired(folder, 1000);
  EXPECT_EQ(pruned, std::vector<std::string>{"t003"});  // an expiry exactly now counts
  EXPECT_FALSE(fs::exists(folder / "t003.orvane.js"));
  EXPECT_TRUE(fs::exists(folder / "t090.orvane.js"));  // expires a millisecond later
  EXPECT_TRUE(list(dir.path / "absent").empty());
}

TEST(SavedFiles, ACollectionFindsTestsPastTheListingCut) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "p";
  for (int i = 0; i < 505; ++i) {
    ASSERT_TRUE(write(project_tests_dir(root), meta_of(fmt::format("t{:03}", i)), "x", false));
    set_mtime(project_tests_dir(root) / fmt::format("t{:03}.orvane.js", i), 1000000 + i);
  }
  // t000 is among the five oldest of 505 files, past the 500 that list() looks at. A check built
  // on list() would call it missing; here the only error is for "gone".
  auto cfg = project::parse_config(R"({"collections": {"c": {"name": "C", "tests": ["t000", "t504"]},
                                                        "d": {"name": "D", "tests": ["t001", "gone"]}}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(project::check_collections(*cfg, root).error(),
            "collections.d.tests: no saved test gone in .orvane/tests/ (test_list lists them)");
  // With no collections there is nothing to look up, so a missing folder is no error.
  EXPECT_TRUE(project::check_collections(project::ProjectConfig{}, dir.path / "nowhere"));
}

TEST(SavedFiles, FreeIdsAndExpiry) {
  orvane_test::TempDir dir;
  const fs::path a = dir.path / "a", b = dir.path / "b";
  EXPECT_EQ(free_id("login-works", {a}), "login-works");
  write(a / "login-works.orvane.js", "");
  EXPECT_EQ(free_id("login-works", {a}), "login-works-2");
  write(b / "login-works-2.orvane.js", "");
  EXPECT_EQ(free_id("login-works", {a, b}), "login-works-3");
  for (int n = 3; n <= 999; ++n) write(a / fmt::format("login-works-{}.orvane.js", n), "");
  // The plain id and the suffixes 2 to 999 are now taken across the two folders. free_id() then
  // returns the plain id, so its result is no promise that the id is free.
  EXPECT_EQ(free_id("login-works", {a, b}), "login-works");
  EXPECT_EQ(free_id("login-works", {}), "login-works");
  const int64_t day = 86400000;
  // The first argument is the current time in milliseconds, the second a number of days. None
  // given means 7, and other values are held between 1 and 90: 0 counts as 1, 200 as 90.
  EXPECT_EQ(expiry(5, std::nullopt), 5 + 7 * day);
  EXPECT_EQ(expiry(5, 0), 5 + day);
  EXPECT_EQ(expiry(5, 200), 5 + 90 * day);
}

TEST(SavedScript, CredentialRefsAndTestUse) {
  const std::string script =
      "await orvane.type(credential('a'));\n"
      "orvane.login({credential: \"a\"});\n"
      "orvane.login({credential:`b`});\n"
      "orvane.login({credential: `${who}`});\n"
      "mycredential ( 'c' )\n"
      "credential('')\n";
  // a is used twice but listed once. A template with ${who} has no fixed name and is skipped,
  // while the call inside mycredential counts, as no word boundary is required.
  EXPECT_EQ(credential_refs(script), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(uses_test("x; orvane.test('t', async () => {})"));
  // The parenthesis must follow the word test directly, so a longer name such as tests does not
  // match.
  EXPECT_FALSE(uses_test("orvane.tests("));
}

TEST(TestBrief, LinesAndKeys) {
  Meta m = meta_of("checkout");
  m.name = "Checkout works";
  m.read_only = true;
  m.env = "staging";
  m.credentials = {"shopper"};
  SavedTest t{m, "", "/p/checkout.orvane.js"};
  // The tags stand between id and name, and a detail that is not set leaves no empty separator:
  // the ticket is missing here and appears before env further down.
  EXPECT_EQ(t.brief().line(), "checkout [readOnly] Checkout works · env staging · credentials shopper");
  Meta tmp = meta_of("x");
  tmp.temporary = true;
  tmp.read_only = true;
  EXPECT_EQ((SavedTest{tmp, "", "/t/x.orvane.js"}).brief().line(), "x [temporary] [readOnly] Test x");
  m.ticket = "T-1";
  EXPECT_EQ((SavedTest{m, "", ""}).brief().line(),
            "checkout [readOnly] Checkout works · T-1 · env staging · credentials shopper");

  auto bare = (SavedTest{meta_of("b"), "", "/p/b.orvane.js"}).brief();
  // to_json() keeps its own key order, id first, and leaves out an unset ticket, env and last run.
  EXPECT_EQ(base::json::dump(bare.to_json()),
            R"({"id":"b","slug":"b","name":"Test b","temporary":false,"credentials":[],"record":"steps",)"
            R"("author":"agent","readOnly":false,"createdAt":1,"updatedAt":0,"path":"/p/b.orvane.js"})");
  bare.last_run = LastRun{"20261104-153012-b", "stopped", 7, 8};
  // sorted() orders keys by name at the nested level too, which makes this exact text comparison
  // possible.
  EXPECT_EQ(base::json::dump(base::json::sorted(bare.to_json())["lastRun"]),
            R"({"at":7,"durationMs":8,"runId":"20261104-153012-b","status":"stopped"})");
  EXPECT_EQ(base::json::sorted(bare.to_json()).begin().key(), "author");
}

}  // namespace
}  // namespace devtools::saved
