/*
 * Checks how an MCP client's JSON config is edited, written to disk and reported on. Planning
 * works on text alone: `plan_install` and `plan_uninstall` take the file's content, or nothing
 * when there is no file, and return an action with the new text, or an error. `file_change` then
 * carries a plan out on a real path and keeps a backup, while `inspect` reads the configs under a
 * given home and config folder and describes their state. The last test runs the planner in turn
 * with the separate `jsonmerge` code on one text, to show that the two reach a stable result.
 */
#include "clients/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "setup/jsonmerge.h"

namespace {

namespace fs = std::filesystem;
using clients::Action;
using clients::ClientId;
using clients::Json;

// The expected texts below spell this path out literally, so a change here has to be made there
// too.
const std::string kBridge = "/opt/o/orvane-mcp";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/clients-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // Both calls take an `error_code`, so a filesystem error during cleanup cannot throw out of the
  // destructor.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(path, ec);
  }
};

// An empty `before` means that the file does not exist, which is a different input from a file
// holding only white space. `after` is compared byte for byte, indentation and final line feed
// included.
struct InstallCase {
  const char* name;
  ClientId client;
  std::optional<std::string> before;
  std::string after;
};

TEST(ClientsPlan, InstallKeepsTheFileAndWritesTheEntryExactly) {
  // The expected texts fix the layout rules. The indent unit comes from the file: with four spaces
  // the entry's key sits at 8 and its fields at 12, while a one-line file gets two spaces. A final
  // line feed appears if the input had one or there was no file. The levels leading to the entry
  // are laid out again with plain line feeds, but other values keep their exact bytes, which is
  // why `[1, 2]` stays on one line and the inner carriage returns survive.
  const InstallCase cases[] = {
      {"four spaces, other servers, final line feed", ClientId::Cursor,
       "{\n    \"mcpServers\": {\n        \"other\": {\"command\": \"x\"}\n    },\n    \"z\": 1\n}\n",
       "{\n    \"mcpServers\": {\n        \"other\": {\"command\": \"x\"},\n        \"orvane\": {\n"
       "            \"type\": \"stdio\",\n            \"command\": \"/opt/o/orvane-mcp\"\n        }\n    },\n"
       "    \"z\": 1\n}\n"},
      {"tabs", ClientId::Windsurf, "{\n\t\"mcpServers\": {}\n}\n",
       "{\n\t\"mcpServers\": {\n\t\t\"orvane\": {\n\t\t\t\"command\": \"/opt/o/orvane-mcp\"\n\t\t}\n\t}\n}\n"},
      {"one line, no final line feed", ClientId::Cursor, R"({"a": [1, 2], "mcpServers": {"x": {"command": "y"}}})",
       "{\n  \"a\": [1, 2],\n  \"mcpServers\": {\n    \"x\": {\"command\": \"y\"},\n    \"orvane\": {\n"
       "      \"type\": \"stdio\",\n      \"command\": \"/opt/o/orvane-mcp\"\n    }\n  }\n}"},
      {"carriage returns kept in untouched values", ClientId::ClaudeDesktop,
       "{\r\n  \"a\": {\r\n    \"b\": 1\r\n  }\r\n}\r\n",
       "{\n  \"a\": {\r\n    \"b\": 1\r\n  },\n  \"mcpServers\": {\n    \"orvane\": {\n"
       "      \"command\": \"/opt/o/orvane-mcp\"\n    }\n  }\n}\n"},
      {"no file", ClientId::Vscode, std::nullopt,
       "{\n  \"servers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n"
       "      \"command\": \"/opt/o/orvane-mcp\"\n    }\n  }\n}\n"},
      {"white space only", ClientId::ClaudeCode, " \n",
       "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n"
       "      \"command\": \"/opt/o/orvane-mcp\",\n      \"args\": [],\n      \"env\": {}\n    }\n  }\n}\n"},
      {"the user's keys after the known four, nested keys sorted", ClientId::Cursor,
       R"({"mcpServers": {"orvane": {"zeta": true, "command": "/old", "alpha": {"y": 1, "x": 2}}}})",
       "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n"
       "      \"command\": \"/opt/o/orvane-mcp\",\n      \"alpha\": {\n        \"x\": 2,\n        \"y\": 1\n"
       "      },\n      \"zeta\": true\n    }\n  }\n}"},
      {"a string entry is replaced in its place", ClientId::Windsurf,
       "{\n  \"mcpServers\": {\n    \"orvane\": \"old\",\n    \"b\": {}\n  }\n}\n",
       "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"command\": \"/opt/o/orvane-mcp\"\n    },\n"
       "    \"b\": {}\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    // A view into the case's own string, which outlives the plan, so nothing is copied. A missing
    // file stays distinct from an empty text.
    auto before = c.before ? std::optional<std::string_view>(*c.before) : std::nullopt;
    auto plan = clients::plan_install(before, clients::container_key(c.client), clients::entry(c.client, kBridge));
    ASSERT_TRUE(plan) << c.name;
    ASSERT_TRUE(plan->new_text) << c.name;
    EXPECT_EQ(*plan->new_text, c.after) << c.name;
    // The expected action is worked out from the input: text that already mentions `orvane` must
    // give Updated, anything else Added. A new case that has the word elsewhere, say in another
    // server's path, would break this shortcut.
    EXPECT_EQ(plan->action, c.before && c.before->find("orvane") != std::string::npos ? Action::Updated : Action::Added)
        << c.name;
    auto again = clients::parse(*plan->new_text, clients::container_key(c.client));
    ASSERT_TRUE(again) << c.name;
    // Reads the written text back, so that the entry reported in `after` and the one that lands in
    // the file cannot drift apart.
    EXPECT_TRUE(devtools::clientcfg::equal(*clients::entry_value(again->servers), *plan->after)) << c.name;
    // Installing the same again changes nothing.
    auto second =
        clients::plan_install(*plan->new_text, clients::container_key(c.client), clients::entry(c.client, kBridge));
    EXPECT_EQ(second->action, Action::Unchanged) << c.name;
    EXPECT_FALSE(second->new_text) << c.name;
  }
}

// The user's additions to an entry do not make it out of date. Windsurf is used because its entry
// consists of the command alone, so `extra` is the sole difference.
TEST(ClientsPlan, AnEntryWithTheRightCommandAndExtraKeysIsUnchanged) {
  const std::string text = R"({"mcpServers": {"orvane": {"command": "/opt/o/orvane-mcp", "extra": 1}}})";
  auto plan = clients::plan_install(text, "mcpServers", clients::entry(ClientId::Windsurf, kBridge));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->action, Action::Unchanged);
  EXPECT_FALSE(plan->new_text);
  // `before` shows the entry as it stands in the file, with the extra key included.
  EXPECT_EQ(plan->before, Json::parse(R"({"command": "/opt/o/orvane-mcp", "extra": 1})"));
}

// An empty `after` means that there is nothing to write, not that the file becomes empty.
struct UninstallCase {
  const char* name;
  std::optional<std::string> before;
  Action action;
  std::optional<std::string> after;
};

TEST(ClientsPlan, UninstallRemovesOnlyTheEntry) {
  // Removing the last server leaves an empty `mcpServers` object and does not drop the key. A
  // missing file, a blank file, a missing container and a missing entry all count as Absent and
  // are not errors.
  const UninstallCase cases[] = {
      {"the only server", "{\n  \"mcpServers\": {\n    \"orvane\": {\"command\": \"/b\"}\n  }\n}\n", Action::Removed,
       "{\n  \"mcpServers\": {}\n}\n"},
      {"between others, no final line feed", "{\"x\": 1, \"mcpServers\": {\"a\": 1, \"orvane\": {}, \"b\": [ 2 ]}}",
       Action::Removed, "{\n  \"x\": 1,\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": [ 2 ]\n  }\n}"},
      {"absent", "{\"mcpServers\": {\"a\": 1}}", Action::Absent, std::nullopt},
      {"no container", "{\"a\": 1}", Action::Absent, std::nullopt},
      {"no file", std::nullopt, Action::Absent, std::nullopt},
      {"white space only is not read as JSON", " \t\n", Action::Absent, std::nullopt},
  };
  for (const auto& c : cases) {
    auto before = c.before ? std::optional<std::string_view>(*c.before) : std::nullopt;
    auto plan = clients::plan_uninstall(before, "mcpServers");
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->action, c.action) << c.name;
    EXPECT_EQ(plan->new_text, c.after) << c.name;
    // An uninstall has no resulting entry to report, and `before` is filled exactly when an entry
    // was removed.
    EXPECT_FALSE(plan->after) << c.name;
    EXPECT_EQ(plan->before.has_value(), c.action == Action::Removed) << c.name;
  }
}

TEST(ClientsPlan, FilesThatAreLeftUntouched) {
  // `starts` is just the beginning of the message, so a case can leave out the closing advice.
  // Positions count from 1. In the trailing comma case the comma is character 18, and the error
  // points at the brace after it, column 19. An unfinished `[1` is reported one past its end, at
  // column 3. Columns count characters, not bytes: the two-byte letter in the last case counts
  // once, which puts the bad byte at 21 where a byte count would give 22.
  struct Case {
    const char* text;
    std::string_view starts;
  } const cases[] = {
      {"[]", "the file's top level is not a JSON object; it was left untouched"},
      {"  \"text\"\n", "the file's top level is not a JSON object; it was left untouched"},
      {R"({"mcpServers": "x"})", "`mcpServers` in the file is not a JSON object; it was left untouched"},
      {"{\n  // mine\n  \"mcpServers\": {}\n}",
       "the file is not valid JSON (invalid JSON at line 2, column 3: key must be a string (comments are not "
       "supported)); it was left untouched"},
      {R"({"mcpServers": {},})",
       "the file is not valid JSON (invalid JSON at line 1, column 19: trailing comma); it was left untouched \u2014 "
       "fix or remove it, then try again"},
      {"[1", "the file is not valid JSON (invalid JSON at line 1, column 3: EOF while parsing a list)"},
      {"{\"a\": \"caf\xc3\xa9\", \"b\": \"\xff\"}",
       "the file is not valid JSON (invalid JSON at line 1, column 21: invalid unicode code point)"},
  };
  for (const auto& c : cases) {
    auto install =
        clients::plan_install(std::string_view(c.text), "mcpServers", clients::entry(ClientId::Cursor, kBridge));
    auto uninstall = clients::plan_uninstall(std::string_view(c.text), "mcpServers");
    ASSERT_FALSE(install) << c.text;
    ASSERT_FALSE(uninstall) << c.text;
    EXPECT_EQ(install.error().text().substr(0, c.starts.size()), c.starts) << c.text;
    // Both plans must refuse a file with the same words, since they face the same unreadable text.
    EXPECT_EQ(uninstall.error().text(), install.error().text()) << c.text;
  }
}

fs::path link_target_or_self(const fs::path& p) {
  // Follows a single link and returns its stored target as written, without making it absolute.
  return fs::is_symlink(p) ? fs::read_symlink(p) : p;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClientsFiles, ChangeBacksUpKeepsModeAndLeavesNoTemporary) {
  TempDir t;
  const fs::path file = t.path / ".cursor" / "mcp.json";
  spit(file, "{\"mcpServers\": {}}\n");
  ::chmod(file.c_str(), 0600);
  auto plan = clients::plan_install(slurp(file), "mcpServers", clients::entry(ClientId::Cursor, kBridge));
  auto change = clients::file_change(ClientId::Cursor, file, *plan, std::string("a note"));
  ASSERT_TRUE(change) << change.error();
  // Compares the whole serialized text, so the order of the keys is part of what is tested, as is
  // leaving out fields that have no value. The path can be pasted in without escaping because the
  // temporary folder's name has no quotes or backslashes.
  EXPECT_EQ(clients::to_json(*change).dump(),
            R"({"target":"cursor","action":"added","method":"file","configPath":")" + file.string() +
                R"(","backupPath":")" + file.string() +
                R"(.orvane-backup","after":{"type":"stdio","command":"/opt/o/orvane-mcp"},"note":"a note"})");
  EXPECT_EQ(slurp(file), *plan->new_text);
  EXPECT_EQ(slurp(file.string() + ".orvane-backup"), "{\"mcpServers\": {}}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits along with set-id and sticky. Both the rewritten file and
  // its backup must keep the owner-only mode, as these configs can hold private values.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((file.string() + ".orvane-backup").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"mcp.json", "mcp.json.orvane-backup"}));

  // A second change overwrites the backup.
  auto removal = clients::plan_uninstall(slurp(file), "mcpServers");
  ASSERT_TRUE(clients::file_change(ClientId::Cursor, file, *removal, std::nullopt));
  // There is one backup, holding the text from just before the latest change. After install and
  // then uninstall it contains the installed version, and the original text is gone.
  EXPECT_EQ(slurp(file.string() + ".orvane-backup"), *plan->new_text);
  EXPECT_EQ(slurp(file), "{\n  \"mcpServers\": {}\n}\n");
}

// Every temporary that appears beside a private file is private from its first moment.
TEST(ClientsFiles, NoTemporaryIsReadableByOthers) {
  TempDir t;
  const fs::path file = t.path / "mcp.json";
  spit(file, "{}");
  ::chmod(file.c_str(), 0600);
  // Non-blocking, so a read with no events waiting returns -1 and the loop over records is
  // skipped.
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  // The watch is set before the writer starts, so its first temporary is seen too. It reports
  // files created in the folder; one renamed into place is a different event.
  ASSERT_GE(::inotify_add_watch(in, t.path.c_str(), IN_CREATE), 0);
  int dir = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      auto text = slurp(file);
      // Even rounds install and odd rounds uninstall, so each plan has something to write and each
      // of the 300 rounds really changes the file.
      auto plan = i % 2 ? clients::plan_uninstall(text, "mcpServers")
                        : clients::plan_install(text, "mcpServers", clients::entry(ClientId::Cursor, kBridge));
      EXPECT_TRUE(clients::file_change(ClientId::Cursor, file, *plan, std::nullopt));
    }
    done = true;
  });
  std::vector<std::string> exposed;
  // The records are read through an `inotify_event` pointer, so the buffer needs that type's
  // alignment.
  alignas(inotify_event) char buf[65536];
  while (!done) {
    // The 10 ms limit lets the loop notice `done` even when no more events arrive.
    pollfd p{in, POLLIN, 0};
    ::poll(&p, 1, 10);
    ssize_t n = ::read(in, buf, sizeof buf);
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<inotify_event*>(buf + off);
      // Records vary in length: `len` counts the name that follows the header, padding included,
      // so it has to be part of the step to the next one.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      struct stat st {};
      // A temporary may already be renamed or removed by the time its event is read. The lookup
      // then fails and the name is skipped, so the check relies on many rounds to catch some files
      // while they still exist. Not following links means the mode is that of the entry itself.
      if (ev->len == 0 || ::fstatat(dir, ev->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // 077 covers every group and other bit, so read, write or execute access for anyone but the
      // owner counts as exposed.
      if (st.st_mode & 077) exposed.push_back(ev->name);
    }
  }
  writer.join();
  ::close(dir);
  ::close(in);
  EXPECT_EQ(exposed, std::vector<std::string>{});
}

// Two links are treated in opposite ways. The config path itself may be a link, as in a dotfiles
// setup: the real file is rewritten and the link stays. A link waiting at the backup's name is
// replaced by a regular file, so its target keeps its content.
TEST(ClientsFiles, SymlinksStayLinksAndPlantedLinksAreNotFollowed) {
  TempDir t;
  const fs::path real = t.path / "dotfiles" / "mcp.json";
  const fs::path file = t.path / ".cursor" / "mcp.json";
  const fs::path victim = t.path / "victim";
  spit(real, "{}");
  spit(victim, "keep");
  fs::create_directories(file.parent_path());
  fs::create_symlink(real, file);
  // A link planted where the backup of the real file goes.
  fs::create_symlink(victim, real.string() + ".orvane-backup");
  auto plan = clients::plan_install(std::string("{}"), "mcpServers", clients::entry(ClientId::Cursor, kBridge));
  auto change = clients::file_change(ClientId::Cursor, file, *plan, std::nullopt);
  ASSERT_TRUE(change) << change.error();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(link_target_or_self(file), real);
  EXPECT_EQ(slurp(real), *plan->new_text);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(real.string() + ".orvane-backup"));
  EXPECT_EQ(slurp(real.string() + ".orvane-backup"), "{}");
  // The backup goes beside the real file and not beside the link, and the reported path says so.
  EXPECT_EQ(change->backup_path, real.string() + ".orvane-backup");
}

TEST(ClientsFiles, FailuresLeaveTheFile) {
  TempDir t;
  auto plan = clients::plan_install(std::string("{}"), "mcpServers", clients::entry(ClientId::Cursor, kBridge));
  // A bare file name has an empty parent path, so it is refused before anything is written.
  EXPECT_EQ(clients::file_change(ClientId::Cursor, "mcp.json", *plan, std::nullopt).error(),
            "the config path has no directory");
  // A regular file where a folder is needed makes creating `plain/sub` fail whatever the user's
  // rights. The message ends in the system's own text, so only its beginning is compared.
  spit(t.path / "plain", "x");
  auto blocked = clients::file_change(ClientId::Cursor, t.path / "plain" / "sub" / "mcp.json", *plan, std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("could not create " + (t.path / "plain" / "sub").string() + ": ", 0), 0u)
      << blocked.error();
  EXPECT_EQ(slurp(t.path / "plain"), "x");

  const fs::path ro = t.path / "ro";
  const fs::path file = ro / "mcp.json";
  spit(file, "{}");
  ::chmod(ro.c_str(), 0500);
  // Root can write despite mode 0500, and the failure below would then not happen. Skipping ends
  // the test here, after the checks above have already run.
  if (::access(ro.c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user that ignores permissions";
  auto change = clients::file_change(ClientId::Cursor, file, *plan, std::nullopt);
  ASSERT_FALSE(change);
  // The backup is made first, so in a folder that cannot be written to the change stops there and
  // the config still holds its old text.
  EXPECT_EQ(change.error(), "could not back up " + file.string() + ": Permission denied");
  EXPECT_EQ(slurp(file), "{}");
}

TEST(ClientsInspect, TargetsReportPresenceEntriesAndErrors) {
  TempDir t;
  const clients::Dirs dirs{t.path / "home", t.path / "config"};
  ::setenv("PATH", "", 1);  // no program found through PATH
  spit(dirs.home / ".cursor" / "mcp.json", R"({"mcpServers": {"orvane": {"command": "/opt/o/orvane-mcp"}}})");
  // A command that is not a string still counts as installed, but the report leaves out
  // `installedCommand` and is not up to date.
  spit(dirs.config / "Code" / "User" / "mcp.json", R"({"servers": {"orvane": {"command": 7}}})");
  spit(dirs.home / ".codeium" / "windsurf" / "mcp_config.json", "[]");
  // Only the folder is created, not `.claude.json`, so this client is detected without being
  // installed.
  fs::create_directories(dirs.home / ".claude");
  spit(dirs.config / "Claude" / "claude_desktop_config.json", "{\"mcpServers\": {/* x */}}");
  struct Case {
    ClientId id;
    // Without a known bridge path nothing can be up to date: the two Cursor cases read the same
    // file and differ just in `upToDate`.
    std::optional<std::string> bridge;
    std::string json;
  } const cases[] = {
      {ClientId::ClaudeCode, kBridge,
       R"({"id":"claudeCode","name":"Claude Code","detected":true,"method":"file","configPath":")" +
           (dirs.home / ".claude.json").string() + R"(","installed":false,"upToDate":false,"pathDocumented":true})"},
      {ClientId::Cursor, kBridge,
       R"({"id":"cursor","name":"Cursor","detected":true,"method":"file","configPath":")" +
           (dirs.home / ".cursor/mcp.json").string() +
           R"(","installed":true,"installedCommand":"/opt/o/orvane-mcp","upToDate":true,"pathDocumented":true})"},
      {ClientId::Cursor, std::nullopt,
       R"({"id":"cursor","name":"Cursor","detected":true,"method":"file","configPath":")" +
           (dirs.home / ".cursor/mcp.json").string() +
           R"(","installed":true,"installedCommand":"/opt/o/orvane-mcp","upToDate":false,"pathDocumented":true})"},
      {ClientId::Vscode, kBridge,
       R"({"id":"vscode","name":"VS Code","detected":true,"method":"file","configPath":")" +
           (dirs.config / "Code/User/mcp.json").string() +
           R"(","installed":true,"upToDate":false,"pathDocumented":true})"},
      {ClientId::Windsurf, kBridge,
       R"({"id":"windsurf","name":"Windsurf","detected":true,"method":"file","configPath":")" +
           (dirs.home / ".codeium/windsurf/mcp_config.json").string() +
           R"(","installed":false,"upToDate":false,"pathDocumented":false,"error":"the file's top level is not a JSON object; it was left untouched"})"},
      {ClientId::DevinDesktop, kBridge,
       R"({"id":"devinDesktop","name":"Devin Desktop","detected":false,"method":"file","configPath":")" +
           (dirs.home / ".config/devin/mcp_config.json").string() +
           R"(","installed":false,"upToDate":false,"pathDocumented":true})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clients::to_json(clients::inspect(c.id, dirs, c.bridge)).dump(), c.json) << clients::json_name(c.id);
  // Kept out of the table because its message carries the parser's details; finding the phrase
  // about comments is enough.
  auto desktop = clients::inspect(ClientId::ClaudeDesktop, dirs, kBridge);
  ASSERT_TRUE(desktop.error);
  EXPECT_NE(desktop.error->find("comments are not supported"), std::string::npos) << *desktop.error;

  // The program search: absolute PATH folders only, then the usual places.
  spit(t.path / "rel" / "claude", "");
  spit(dirs.home / ".local" / "bin" / "claude", "");
  // This search path splits into `rel`, an empty entry and an absolute folder that does not exist.
  // The first two are not absolute and are ignored, so the result comes from the home folder. The
  // files written here have no execute bit and are found all the same.
  EXPECT_EQ(clients::find_claude_cli(dirs, std::string("rel::") + t.path.string() + "/nothing"),
            dirs.home / ".local/bin/claude");
  spit(t.path / "bin" / "claude", "");
  // The copy under `.local/bin` is still there, so this also shows that an absolute search path
  // entry comes first.
  EXPECT_EQ(clients::find_claude_cli(dirs, "rel:" + (t.path / "bin").string()), t.path / "bin" / "claude");
}

// orvane-mcp setup and the desktop installer take turns on one Cursor file.
TEST(ClientsFiles, AlternatingInstallsOfBothProgramsSettle) {
  std::string text = "{\n    \"mcpServers\": {\n        \"other\": {\"command\": \"x\"}\n    }\n}\n";
  namespace jm = bridge::setup::jsonmerge;
  // This entry has `args` but no `type`, while the other program's Cursor entry has `type` but no
  // `args`. If either side removed or rejected the other's key, the two would rewrite the file
  // forever.
  jm::OJson bridge_entry = {{"command", kBridge}, {"args", jm::OJson::array()}};
  bool settled = false;
  for (int round = 0; round < 4 && !settled; ++round) {
    auto ours = clients::plan_install(text, "mcpServers", clients::entry(ClientId::Cursor, kBridge));
    ASSERT_TRUE(ours);
    if (ours->new_text) text = *ours->new_text;
    auto theirs = jm::merge(text, "mcpServers", "orvane", bridge_entry);
    ASSERT_NE(theirs.kind, bridge::setup::MergeResult::Kind::Failed) << theirs.value;
    if (theirs.kind == bridge::setup::MergeResult::Kind::Text) text = theirs.value;
    // Settled means that both programs found nothing to write within one round. The first round
    // can never settle, as the text starts without the entry; the limit of four stops a loop that
    // would not end.
    settled = !ours->new_text && theirs.kind == bridge::setup::MergeResult::Kind::NoChange;
  }
  EXPECT_TRUE(settled) << text;
  auto parsed = clients::parse(text, "mcpServers");
  ASSERT_TRUE(parsed);
  // Exactly two servers shows that neither program added a second `orvane` entry, and it guards
  // the indexing below.
  ASSERT_EQ(parsed->servers.size(), 2u);
  // The other server's raw text must come through every rewrite by both programs with its spacing
  // unchanged.
  EXPECT_EQ(parsed->servers[0].raw, "{\"command\": \"x\"}");
  EXPECT_EQ(*clients::entry_value(parsed->servers),
            Json::parse(R"({"type":"stdio","command":"/opt/o/orvane-mcp","args":[]})"));
}

}  // namespace
