/*
 * Exercises the bookmark commands through the IPC table, the way a window would call them. The
 * fixture points the home and XDG directories at a temporary folder and registers the commands
 * with a new store; ok and error then dispatch a call, wait for its reply and unwrap the side they
 * expect. Change events land in a list that tests compare with the replies. The last test skips
 * the table and checks the JSON text of records directly.
 */
#include "bookmarks/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "base/json.h"
#include "bookmarks/files.h"
#include "ipc/table.h"
#include "support.h"

namespace bookmarks {
namespace {

using ipc::Json;

struct Event {
  std::string name;
  Json payload;
};

// gtest builds a new fixture for each test, so the table, store object, event list and directory
// are not shared between tests.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Environment variables belong to the whole process, so each test overwrites what the previous
    // one left. They must be set before the first command opens the store.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // The sink records under the same mutex that events() takes, so the list stays consistent even
    // if a command announces its change from another thread.
    register_commands(table_, {std::make_shared<SharedStore>(), [this](std::string_view name, const Json& payload) {
                                 std::lock_guard lock(mutex_);
                                 events_.push_back({std::string(name), payload});
                               }});
  }

  // Turns the callback style of dispatch into a blocking call: the callback fulfils a promise and
  // this thread waits on its future. Only the webview argument varies between callers, which is
  // how a test poses as another window.
  ipc::Reply call(const std::string& name, Json args, const std::string& webview = "main") {
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {webview, webview == "main" ? "main" : "main", "orvane://localhost/"};
    // Shared ownership keeps the promise alive for as long as the callback exists, and makes the
    // lambda copyable although a promise can only be moved.
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    EXPECT_TRUE(table_.dispatch(std::move(c), [promise](ipc::Reply r) { promise->set_value(std::move(r)); }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
  // Returns a null Json if the command failed, after recording the failure, so later checks in the
  // test still run.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r.value_or(Json());
  }
  // The mirror of ok: an unexpected success is recorded and gives an empty string.
  std::string error(const std::string& name, Json args = Json::object(), const std::string& webview = "main") {
    auto r = call(name, std::move(args), webview);
    EXPECT_FALSE(r.has_value()) << name;
    return r ? std::string() : r.error();
  }
  // Returns a copy taken under the lock, so events recorded later do not alter it.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::filesystem::path store_file() const { return home_ / "data/orvane/bookmarks.sqlite"; }

  // Declared first and therefore destroyed last, so the directory outlives the table and the store
  // registered with it.
  test::TempDir home_;
  ipc::CommandTable table_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

// The refusal must come before any other work. Even the export with a relative path, which the
// main window would see refused as invalid input, answers forbidden here, and no database file
// appears.
TEST_F(Commands, OtherWindowsAreForbiddenBeforeTheStoreOpens) {
  const std::string forbidden =
      R"({"error":"forbidden","message":"bookmarks are only available to Orvane's main window"})";
  const std::vector<std::pair<std::string, Json>> calls = {
      {"bookmarks_list", Json::object()},
      {"bookmarks_tree", Json::object()},
      {"bookmarks_by_url", {{"url", "https://a/"}}},
      {"bookmarks_is_bookmarked", {{"url", "https://a/"}}},
      {"bookmarks_search", {{"query", "a"}}},
      {"bookmarks_add", {{"input", {{"title", "t"}, {"url", "https://a/"}}}}},
      {"bookmarks_update", {{"id", "x"}, {"patch", Json::object()}}},
      {"bookmarks_move", {{"id", "x"}, {"parentId", "y"}}},
      {"bookmarks_delete", {{"id", "x"}}},
      {"bookmarks_import", {{"htmlPath", "/tmp/x.html"}}},
      {"bookmarks_import_sources", Json::object()},
      {"bookmarks_export_html", {{"path", "relative.html"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args, "orvane-tab-1"), forbidden) << name;
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  EXPECT_TRUE(events().empty());
}

TEST_F(Commands, EditsAnswerRowsAndAnnounceChanges) {
  Json added = ok("bookmarks_add", {{"input", {{"title", "Docs"}, {"url", " HTTPS://127.0.0.1 "}}}});
  // The stored url is the parsed form: spaces trimmed, scheme lowercased and the root path added.
  EXPECT_EQ(added["url"], "https://127.0.0.1/");
  // Without a parentId the bookmark goes into the "other" root.
  EXPECT_EQ(added["parentId"], std::string(kOtherId));
  EXPECT_EQ(added["source"], "orvane");
  EXPECT_TRUE(added["deletedAt"].is_null());
  const std::string id = added["id"];
  // A record may also be given as an array in field order, here kind, title, url and parentId; the
  // null is the absent url.
  Json folder = ok("bookmarks_add", {{"input", Json::array({"folder", "Work", nullptr, std::string(kBarId)})}});
  ok("bookmarks_update", {{"id", id}, {"patch", {{"title", "Renamed"}}}});
  Json moved = ok("bookmarks_move", {{"id", id}, {"parentId", folder["id"]}, {"index", 0}});
  EXPECT_EQ(moved["parentId"], folder["id"]);
  Json deleted = ok("bookmarks_delete", {{"id", folder["id"]}});
  // Deleting the folder takes the bookmark moved into it along. The reply lists the folder's id
  // before the child's.
  EXPECT_EQ(deleted, Json::array({folder["id"], id}));
  auto ev = events();
  // Two adds, an update, a move and a delete make five events. The delete is announced once with
  // both ids, not once per row.
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].name, "bookmarks:changed");
  EXPECT_EQ(ev[0].payload, Json({{"reason", "add"}, {"ids", {id}}}));
  // Comparing the dumped text pins the key order, with reason before ids, which comparing values
  // might not show.
  EXPECT_EQ(base::json::dump(ev[4].payload),
            R"({"reason":"delete","ids":[")" + std::string(folder["id"]) + R"(",")" + id + R"("]})");
  EXPECT_EQ(ev[2].payload["reason"], "update");
  EXPECT_EQ(ev[3].payload["reason"], "move");
  EXPECT_EQ(ev[4].payload, Json({{"reason", "delete"}, {"ids", deleted}}));
  // The bookmark was deleted along with its folder, so its url no longer counts as bookmarked.
  EXPECT_EQ(ok("bookmarks_is_bookmarked", {{"url", "https://127.0.0.1/#x"}}), false);
}

TEST_F(Commands, ErrorsAreCompactJsonAndEmitNothing) {
  EXPECT_EQ(error("bookmarks_delete", {{"id", "nope"}}),
            R"({"error":"not_found","message":"no bookmark with that id"})");
  EXPECT_EQ(error("bookmarks_move", {{"id", std::string(kBarId)}, {"parentId", std::string(kOtherId)}}),
            R"({"error":"root_immutable","message":"the root folders cannot be edited, moved or deleted"})");
  // An empty url still counts as a url here, so a folder must leave the field out or null.
  EXPECT_EQ(error("bookmarks_add", {{"input", {{"kind", "folder"}, {"title", "x"}, {"url", ""}}}}),
            R"({"error":"invalid_input","message":"a folder has no url"})");
  EXPECT_EQ(error("bookmarks_add", {{"input", {{"title", "say \"hi\""}, {"url", "mailto:x"}}}}),
            R"j({"error":"invalid_input","message":"not a supported url (http, https, file or ftp)"})j");
  EXPECT_TRUE(events().empty());
}

// Malformed records fail while arguments are decoded. Their errors are plain sentences naming the
// argument and command, not the JSON objects the command bodies return, and the store is not
// opened.
TEST_F(Commands, RecordArgumentsAreCheckedBeforeTheBody) {
  EXPECT_EQ(error("bookmarks_add", {{"input", {{"url", "https://a/"}}}}),
            "invalid args `input` for command `bookmarks_add`: missing field `title`");
  EXPECT_EQ(
      error("bookmarks_add", {{"input", {{"title", "t"}, {"kind", "link"}}}}),
      "invalid args `input` for command `bookmarks_add`: unknown variant `link`, expected `bookmark` or `folder`");
  EXPECT_EQ(error("bookmarks_add", {{"input", {{"title", "t"}, {"index", -1}}}}),
            "invalid args `input` for command `bookmarks_add`: invalid value: integer `-1`, expected u64");
  // The array form may hold at most the five fields of the patch, so a sixth element is an error
  // and is not ignored.
  EXPECT_EQ(
      error("bookmarks_update", {{"id", "x"}, {"patch", Json::array({1, 2, 3, 4, 5, 6})}}),
      "invalid args `patch` for command `bookmarks_update`: invalid length 6, expected struct BookmarkPatch with 5 "
      "elements");
  EXPECT_FALSE(std::filesystem::exists(store_file()));
}

TEST_F(Commands, QueriesAndLimits) {
  Json list = ok("bookmarks_list");
  // A new store already holds two rows, the root folders, with the bar first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "Bookmarks bar");
  Json tree = ok("bookmarks_tree");
  EXPECT_EQ(tree[1]["children"], Json::array());
  // A blank query finds nothing instead of matching every row.
  EXPECT_EQ(ok("bookmarks_search", {{"query", "   "}}), Json::array());
  ok("bookmarks_add", {{"input", {{"title", "x"}, {"url", "https://127.0.0.1/x"}}}});
  // A limit of 0 does not mean no results; the one match is still returned.
  EXPECT_EQ(ok("bookmarks_search", {{"query", "x"}, {"limit", 0}}).size(), 1u);
  // Text that is not a url is answered with an empty list, not an error.
  EXPECT_EQ(ok("bookmarks_by_url", {{"url", "not a url"}}), Json::array());
  // The two roots plus the bookmark just added.
  EXPECT_EQ(ok("bookmarks_list", {{"sinceUpdatedAt", 0}}).size(), 3u);
}

TEST_F(Commands, AFailedOpenIsTriedAgainByTheNextCommand) {
  // A regular file cannot contain a directory, so creating the data folder beneath it fails with
  // an io error.
  test::write_file(home_ / "blocker", "a file where the data folder should be");
  setenv("XDG_DATA_HOME", (home_ / "blocker").c_str(), 1);
  auto e = base::json::parse(error("bookmarks_list"));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["error"], "io");
  // The same store object is used again with the path corrected. This passes only if a failed open
  // is not remembered and the variable is read anew at the next attempt.
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  EXPECT_EQ(ok("bookmarks_list").size(), 2u);
}

TEST_F(Commands, ImportFromAnHtmlFileAndFromADetectedBrowser) {
  EXPECT_EQ(error("bookmarks_import", Json::object()),
            R"({"error":"invalid_input","message":"pass exactly one of source or htmlPath"})");
  EXPECT_EQ(error("bookmarks_import", {{"source", ""}, {"htmlPath", ""}}),
            R"({"error":"invalid_input","message":"pass exactly one of source or htmlPath"})");
  // The two links differ only by a trailing slash and count as one page, giving one added and one
  // duplicate. The single folder reported is the one created to hold the import.
  test::write_file(home_ / "b.html",
                   "<DL><DT><A HREF=\"https://127.0.0.1/a\">A</A><DT><A HREF=\"https://127.0.0.1/a/\">A2</A></DL>");
  Json report = ok("bookmarks_import", {{"htmlPath", (home_ / "b.html").string()}});
  EXPECT_EQ(report["added"], 1);
  EXPECT_EQ(report["skippedDuplicates"], 1);
  EXPECT_EQ(report["folders"], 1);
  Json tree = ok("bookmarks_tree");
  EXPECT_EQ(tree[1]["children"][0]["title"], "Imported from HTML (b.html)");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  // An import announces only its new folder's id, however many links it added.
  EXPECT_EQ(ev[0].payload, Json({{"reason", "import"}, {"ids", {report["folderId"]}}}));

  test::write_file(home_ / "config/google-chrome/Default/Bookmarks",
                   R"({"checksum": "0", "roots": {"bookmark_bar": {"type": "folder", "name": "", "children": [
                       {"type": "url", "name": "A", "url": "https://127.0.0.1/a"},
                       {"type": "url", "name": "B", "url": "https://127.0.0.1/b"}]}}, "version": 1})");
  Json sources = ok("bookmarks_import_sources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["id"], "chrome:Default");
  // The estimate counts both links in the file, without checking which are already stored.
  EXPECT_EQ(sources[0]["countEstimate"], 2);
  // Source ids are matched with case, so "Chrome:Default" is unknown.
  EXPECT_EQ(error("bookmarks_import", {{"source", "Chrome:Default"}}),
            R"({"error":"unknown_source","message":"that import source is not available"})");
  Json chrome = ok("bookmarks_import", {{"source", "chrome:Default"}});
  // Link A was already stored by the HTML import, so only B is new; duplicates are found across
  // imports, not just within one.
  EXPECT_EQ(chrome["added"], 1);
  EXPECT_EQ(chrome["skippedDuplicates"], 1);
  EXPECT_EQ(ok("bookmarks_tree")[1]["children"][1]["title"], "Imported from Chrome (Default)");
}

TEST_F(Commands, ExportWritesTheFileAtomically) {
  ok("bookmarks_add", {{"input", {{"title", "x"}, {"url", "https://127.0.0.1/x"}, {"parentId", std::string(kBarId)}}}});
  // The rejected paths are a relative one, one with another extension, a bare ".html" with no name
  // before it, and an empty one.
  for (const char* bad : {"relative.html", "/tmp/x.txt", "/tmp/.html", ""})
    EXPECT_EQ(error("bookmarks_export_html", {{"path", bad}}),
              R"({"error":"invalid_input","message":"expected an absolute path to an .html or .htm file"})")
        << bad;
  EXPECT_EQ(error("bookmarks_export_html", {{"path", (home_ / "missing/b.html").string()}}),
            R"({"error":"io","message":"file error: entity not found"})");
  // Export does not create missing parent directories.
  EXPECT_FALSE(std::filesystem::exists(home_ / "missing"));
  // A link planted where a predictable temporary name would be is never followed.
  auto victim = home_ / "victim.txt";
  test::write_file(victim, "keep");
  std::filesystem::create_symlink(victim, home_ / ".out.HTML.orvane-tmp");
  test::write_file(home_ / "out.HTML", "old");
  // Spaces around the path are trimmed, the extension may be in upper case, and an existing file
  // is replaced.
  Json n = ok("bookmarks_export_html", {{"path", " " + (home_ / "out.HTML").string() + " "}});
  // The reply counts exported links only, not the root folders written around them.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(*files::read_bytes(victim), "keep");
  auto text = *files::read_bytes(home_ / "out.HTML");
  EXPECT_NE(text.find("PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>"), std::string::npos);
  size_t leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(home_.path()))
    if (e.path().filename().native().ends_with(".orvane-tmp")) ++leftovers;
  EXPECT_EQ(leftovers, 1u);  // only the planted link
}

// Compares dumped text, so key order and number format count as well as values: position 2 must
// appear as 2.0, and unset fields as null instead of being left out.
TEST(RecordText, KeysComeInTheirDeclaredOrder) {
  Bookmark link{.id = "b1", .parent_id = std::string(kOtherId), .title = "Docs", .url = "https://a.example/"};
  link.position = 2;
  link.created_at = 10;
  link.updated_at = 20;
  link.source = Source::Firefox;
  link.favicon_url = "https://a.example/favicon.ico";
  Bookmark gone{.id = "f1", .parent_id = std::string(kBarId), .kind = Kind::Folder, .title = "Work"};
  gone.position = 0.5;
  gone.created_at = 1;
  gone.updated_at = 2;
  gone.deleted_at = 3;
  // The braces are left off so that the same text can serve a plain record and a tree node, where
  // a children key follows in the same object.
  const std::string link_text =
      R"("id":"b1","parentId":"00000000-0000-4000-8000-000000000002","kind":"bookmark","title":"Docs",)"
      R"("url":"https://a.example/","position":2.0,"createdAt":10,"updatedAt":20,"deletedAt":null,)"
      R"("source":"firefox","faviconUrl":"https://a.example/favicon.ico")";
  const std::string gone_text =
      R"("id":"f1","parentId":"00000000-0000-4000-8000-000000000001","kind":"folder","title":"Work",)"
      R"("url":null,"position":0.5,"createdAt":1,"updatedAt":2,"deletedAt":3,"source":"orvane","faviconUrl":null)";
  const std::pair<Json, std::string> cases[] = {
      {to_json(link), "{" + link_text + "}"},
      {to_json(BookmarkNode{gone, {BookmarkNode{link, {}}}}),
       "{" + gone_text + R"(,"children":[{)" + link_text + R"(,"children":[]}]})"},
      {to_json(ImportReport{3, 2, 1, 4, "f9"}),
       R"({"added":3,"skippedDuplicates":2,"skippedUnsupported":1,"folders":4,"folderId":"f9"})"},
      {to_json(ImportReport{}),
       R"({"added":0,"skippedDuplicates":0,"skippedUnsupported":0,"folders":0,"folderId":null})"},
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(base::json::dump(record), text);
}

}  // namespace
}  // namespace bookmarks
