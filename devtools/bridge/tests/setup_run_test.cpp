// The file layer, the client table, the command line and whole setup runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../../tests/test_util.h"
#include "base/fs.h"
#include "setup/clients.h"
#include "setup/fsops.h"
#include "setup/setup.h"
#include "support/child.h"
#include "support/fixtures.h"

namespace {

using namespace bridge::setup;
using orvane_test::TempDir;
using std::chrono::system_clock;

// Turns whole seconds since the Unix epoch into the clock's time point; negative values give times
// before 1970.
system_clock::time_point at(long long secs) {
  return system_clock::time_point(std::chrono::seconds(secs));
}

// lstat reads a symlink's own mode instead of its target's. The mask drops the file type bits and
// keeps the permission bits, so a result compares directly with values such as 0640.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The file must exist and be readable, because the read result is dereferenced without a check.
std::string slurp(const fs::path& p) {
  return *base::fs::read_file(p);
}

TEST(Fsops, Timestamps) {
  // 1773566130 is 20527 whole days plus 33330 seconds, and 33330 seconds is 09:15:30.
  EXPECT_EQ(fsops::timestamp(at(1773566130)), "20260315T091530Z");
  EXPECT_EQ(fsops::timestamp(at(0)), "19700101T000000Z");
  // Times before the epoch are clamped to it, so a clock set wrong still gives a well-formed name.
  EXPECT_EQ(fsops::timestamp(at(-5)), "19700101T000000Z");
  // 2000 is divisible by 400 and therefore a leap year, although it is a century year.
  EXPECT_EQ(fsops::timestamp(at(951782400)), "20000229T000000Z");
}

// Three writes share one timestamp, so the names collide and a counter must separate them. The
// plain name receives v1, "-1" receives v2 and "-2" receives v3, while the file ends up with v4.
// The next free name is then "-3".
TEST(Fsops, BackupsNeverOverwriteEachOther) {
  TempDir tmp;
  fs::path file = tmp.path / "mcp.json";
  std::ofstream(file) << "v1";
  ::chmod(file.c_str(), 0640);
  std::vector<std::string> backups;
  for (const char* next : {"v2", "v3", "v4"}) {
    // The result wraps an optional path: *b is the optional and **b the backup's path. An empty
    // optional means that the write succeeded without making a backup.
    auto b = fsops::write_with_backup(file, true, next, "20260315T091530Z");
    ASSERT_TRUE(b) << b.error().display();
    backups.push_back(display(**b));
  }
  std::string base = (tmp.path / "mcp.json.orvane-backup-20260315T091530Z").string();
  EXPECT_EQ(backups, (std::vector<std::string>{base, base + "-1", base + "-2"}));
  EXPECT_EQ(slurp(base + "-1"), "v2");
  // The file was set to 0640 by hand, so both the backup and the replaced file must carry over the
  // old mode instead of taking the 0600 of a new file.
  EXPECT_EQ(mode_of(base), 0640u);
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(slurp(file), "v4");
  EXPECT_EQ(fsops::backup_path(file, "20260315T091530Z"), fs::path(base + "-3"));
  // No temporary is left behind.
  for (const auto& e : fs::directory_iterator(tmp.path))
    EXPECT_EQ(e.path().filename().string().find(".orvane-tmp"), std::string::npos);
}

// Neither proj nor .vscode exists beforehand, so the write has to create both levels. With no
// earlier file there is nothing to back up, and the returned optional is empty.
TEST(Fsops, NewFilesArePrivateAndFoldersAreMade) {
  TempDir tmp;
  fs::path file = tmp.path / "proj" / ".vscode" / "mcp.json";
  auto b = fsops::write_with_backup(file, false, "{}\n", "s");
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
  EXPECT_EQ(mode_of(file), 0600u);
}

// The write follows the link: the target gets the new text, the backup lies beside the target, and
// the link itself stays a link. Replacing the link with a regular file would cut it off from the
// dotfiles folder.
TEST(Fsops, SymlinkedConfigReplacesItsTarget) {
  TempDir tmp;
  fs::create_directory(tmp.path / "dotfiles");
  std::ofstream(tmp.path / "dotfiles" / "mcp.json") << "old";
  fs::create_symlink(tmp.path / "dotfiles" / "mcp.json", tmp.path / "link.json");
  auto b = fsops::write_with_backup(tmp.path / "link.json", true, "new", "s");
  ASSERT_TRUE(b);
  EXPECT_TRUE(fs::is_symlink(tmp.path / "link.json"));
  EXPECT_EQ(slurp(tmp.path / "dotfiles" / "mcp.json"), "new");
  EXPECT_EQ(**b, tmp.path / "dotfiles" / "mcp.json.orvane-backup-s");
}

TEST(Fsops, ProjectFilesThatLeadOutsideAreRefused) {
  TempDir tmp;
  fs::create_directory(tmp.path / "proj");
  std::ofstream(tmp.path / "secret") << "keep";
  fs::create_symlink(tmp.path / "secret", tmp.path / "proj" / ".mcp.json");
  // The last argument confines the write to a project folder. The path is judged after the link is
  // resolved, so a name inside proj that points to a file outside it is refused.
  auto r = fsops::write_with_backup(tmp.path / "proj" / ".mcp.json", true, "x", "s", tmp.path / "proj");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (tmp.path / "proj" / ".mcp.json").string() + ": resolves to " +
                                     (tmp.path / "secret").string() + ", outside the project folder " +
                                     (tmp.path / "proj").string());
  EXPECT_EQ(slurp(tmp.path / "secret"), "keep");
  // The refusal has to come before the backup step, or a copy would already lie beside the outside
  // file.
  EXPECT_FALSE(fs::exists(tmp.path / "secret.orvane-backup-s"));
}

TEST(Fsops, ReadOnlyFolderLeavesTheFile) {
  // Permission bits do not stop root, so the write would succeed and the expected failure would
  // not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir tmp;
  std::ofstream(tmp.path / "c.json") << "old";
  ::chmod(tmp.path.c_str(), 0500);
  // Mode 0500 still lets files in the folder be read but lets none be created or renamed there.
  // The mode is restored before the assertions, so the folder's contents can be removed whatever
  // they find.
  auto r = fsops::write_with_backup(tmp.path / "c.json", true, "new", "s");
  ::chmod(tmp.path.c_str(), 0700);
  EXPECT_FALSE(r);
  EXPECT_EQ(slurp(tmp.path / "c.json"), "old");
}

TEST(Fsops, ReadExisting) {
  TempDir tmp;
  // A missing file is a success holding an empty optional, which keeps it apart from a file that
  // exists but cannot be used.
  EXPECT_FALSE(*fsops::read_existing(tmp.path / "none"));
  // The bytes 0xff and 0xfe cannot occur anywhere in UTF-8.
  std::ofstream(tmp.path / "bin") << "\xff\xfe";
  auto r = fsops::read_existing(tmp.path / "bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (tmp.path / "bin").string() +
                                     ": the file is not UTF-8 text. Nothing was written; fix the file or add the "
                                     "entry by hand (--print)");
}

// The diff applies to the old file with patch(1) and redacts what it shows.
TEST(Fsops, DiffAppliesAndRedacts) {
  TempDir tmp;
  fs::path file = tmp.path / "config.json";
  // The old text lacks a final newline and the new one has it. The closing brace therefore counts
  // as changed along with the "g" line, and the diff needs its no-newline marker.
  std::string old_text =
      "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3,\n  \"d\": 4,\n  \"e\": 5,\n  \"f\": 6,\n  \"g\": 7\n}";
  std::string new_text =
      "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3,\n  \"d\": 4,\n  \"e\": 5,\n  \"f\": 6,\n  \"g\": 8\n}\n";
  std::ofstream(file) << old_text;
  std::string d = fsops::diff(file, old_text, new_text);
  EXPECT_NE(d.find("\\ No newline at end of file"), std::string::npos);
  std::ofstream(tmp.path / "p.diff") << d;
  // The diff header puts "b" directly before the absolute path, as in b/tmp/x/config.json. With
  // -p1 patch strips the first component, and running from / makes the remaining tmp/x/config.json
  // resolve. The dry run changes nothing, and exit status 0 means that every hunk applies.
  std::string cmd = "cd / && patch --dry-run -s -p1 < " + (tmp.path / "p.diff").string() + " >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << d;

  fs::path fresh = tmp.path / "new.json";
  std::string created =
      fsops::diff(fresh, std::nullopt, "{\n  \"env\": {\"API_KEY\": \"sk-abcdefghijklmnopqrstuvwxyz\"}\n}\n");
  // The hunk adds three lines starting from none, hence -0,0 +1,3. Redaction masks only the value,
  // so the key's name stays readable.
  EXPECT_EQ(created, "--- /dev/null\n+++ b" + fresh.string() +
                         "\n@@ -0,0 +1,3 @@\n+{\n+  \"env\": {\"API_KEY\": \"[redacted]\"}\n+}\n");
  // A URL's password and values under names like DB_PASS are masked too.
  EXPECT_EQ(fsops::diff(fresh, std::nullopt,
                        "{\"DB_PASS\": \"S3cretPw\",\n \"DATABASE_URL\": \"postgres://admin:S3cretPw@db/app\"}\n"),
            "--- /dev/null\n+++ b" + fresh.string() +
                "\n@@ -0,0 +1,2 @@\n+{\"DB_PASS\": \"[redacted]\",\n+ \"DATABASE_URL\": "
                "\"postgres://admin:[redacted]@db/app\"}\n");
  // Empty old text gets the same /dev/null header as no old file. The 14 characters compared are
  // exactly that first line with its newline.
  EXPECT_EQ(fsops::diff(fresh, "", "x\n").substr(0, 14), "--- /dev/null\n");
  // A creation diff must be usable by patch as well; this text holds nothing to redact, and the
  // target does not exist yet.
  std::ofstream(tmp.path / "n.diff") << fsops::diff(fresh, std::nullopt, "{\n}\n");
  cmd = "cd / && patch --dry-run -s -p1 < " + (tmp.path / "n.diff").string() + " >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Builds a setup context whose home and working folder lie inside the test's temporary folder. The
// clock is fixed at 20260315T091530Z, which makes backup names predictable. Creating cwd also
// creates home when it is missing.
Context context(const fs::path& home) {
  Context ctx;
  ctx.home = home;
  ctx.cwd = home / "proj";
  ctx.program = "/opt/orvane/orvane-mcp";
  ctx.now = at(1773566130);
  fs::create_directories(ctx.cwd);
  return ctx;
}

TEST(Clients, NamesAndQuoting) {
  const std::pair<const char*, const char*> names[] = {{" Claude ", "claude-code"},
                                                       {"GEMINI", "gemini-cli"},
                                                       {"gemini-CLI", "gemini-cli"},
                                                       {"copilot", "vscode"},
                                                       {"junie", "jetbrains"}};
  // Parsing trims outer spaces, ignores case and accepts aliases, and name then gives the one
  // canonical spelling: " Claude " becomes claude-code.
  for (auto [in, want] : names) EXPECT_EQ(clients::name(*clients::parse(in)), want) << in;
  // Only whole names match: a missing hyphen or an inner space is not forgiven, and an empty name
  // is rejected.
  for (const char* bad : {"claudecode", "vs code", "copilot-cli", "", "All"}) EXPECT_FALSE(clients::parse(bad)) << bad;
  EXPECT_EQ(clients::shell_quote("/usr/bin/orvane-mcp"), "/usr/bin/orvane-mcp");
  EXPECT_EQ(clients::shell_quote("/My Apps/orvane-mcp"), "'/My Apps/orvane-mcp'");
  // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote and
  // opens again.
  EXPECT_EQ(clients::shell_quote("/it's"), "'/it'\\''s'");
  EXPECT_EQ(clients::shell_quote(""), "''");
  // The final newline is dropped, so callers add their own line end.
  EXPECT_EQ(clients::indent("a\nb\n", "  "), "  a\n  b");
}

TEST(Clients, TargetsAndDetection) {
  TempDir tmp;
  Context ctx = context(tmp.path);
  // A CODEX_HOME of spaces only counts as unset, and the path falls back to .codex under home.
  ctx.env["CODEX_HOME"] = "  ";
  EXPECT_EQ(clients::target(Client::Codex, Global{}, ctx, ctx.program).path, tmp.path / ".codex" / "config.toml");
  ctx.env["COPILOT_HOME"] = "/x";
  auto vs = clients::target(Client::Vscode, Global{}, ctx, ctx.program);
  EXPECT_EQ(vs.path, "/x/mcp-config.json");
  EXPECT_FALSE(clients::entry(vs, ctx.program).contains("type"));
  auto vsp = clients::target(Client::Vscode, Project{"/w"}, ctx, ctx.program);
  // Being first depends on the object keeping insertion order; sorted by key, "command" would come
  // before "type".
  EXPECT_EQ(clients::entry(vsp, ctx.program).begin().key(), "type");
  // A leftover settings folder is not enough for detection; a command has to be found on the
  // context's PATH.
  fs::create_directories(tmp.path / ".gemini");
  ctx.env["PATH"] = (tmp.path / "bin").string();
  EXPECT_FALSE(clients::detect(Client::GeminiCli, ctx));
  fs::create_directories(tmp.path / "bin" / "gemini");  // a folder is not a command
  EXPECT_FALSE(clients::detect(Client::GeminiCli, ctx));
  // The .cmd form of a command counts too, even though the file is empty and is created without an
  // execute bit.
  std::ofstream(tmp.path / "bin" / "cursor.cmd") << "";
  EXPECT_TRUE(clients::detect(Client::Cursor, ctx));
  // Default scopes differ by client: jetbrains falls back to a project at the working folder,
  // claude-code to the global configuration.
  EXPECT_EQ(std::get<Project>(clients::default_scope(Client::Jetbrains, ctx)).dir, ctx.cwd);
  EXPECT_TRUE(std::holds_alternative<Global>(clients::default_scope(Client::ClaudeCode, ctx)));
  EXPECT_EQ(clients::snippet_toml("/p"), "[mcp_servers.orvane]\ncommand = \"/p\"\nargs = []\n");
}

struct ArgCase {
  std::vector<std::string> args;
  std::string error;  // empty: parses
};

TEST(SetupArgs, Parse) {
  // A list of nothing but separators counts as no value. --client takes whatever follows it, so
  // "--print" is reported as an unknown client. An unknown option is named without its "=1" part.
  const ArgCase cases[] = {
      {{}, "--client is required"},
      {{"--list"}, ""},
      {{"--client"}, "--client needs a value"},
      {{"--client", ", ,"}, "--client needs a value"},
      {{"--client", "All"},
       "unknown client \"All\" (one of: claude-code, codex, vscode, cursor, windsurf, antigravity, jetbrains, "
       "gemini-cli, skerry, all-detected)"},
      {{"--client", "--print"},
       "unknown client \"--print\" (one of: claude-code, codex, vscode, cursor, windsurf, antigravity, jetbrains, "
       "gemini-cli, skerry, all-detected)"},
      {{"--client", "cursor", "--global", "--project"}, "use --project or --global, not both"},
      {{"--client", "cursor", "--project", "--global"}, "use --project or --global, not both"},
      {{"--client", "cursor", "--frobnicate=1"}, "unknown argument \"--frobnicate\""},
      {{"--client", "cursor", "--binary"}, "--binary needs a path"},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.args);
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << (c.args.empty() ? "" : c.args[0]);
  }
  // Empty items and repeats are dropped and first-seen order is kept, so "Cursor,, CLAUDE,cursor"
  // gives cursor, then claude-code. The value after --print= is ignored: its presence alone turns
  // printing on.
  auto list = parse_args({"--client=Cursor,, CLAUDE,cursor", "--print=no"});
  ASSERT_TRUE(list);
  EXPECT_EQ(std::get<std::vector<Client>>(*list->clients), (std::vector<Client>{Client::Cursor, Client::ClaudeCode}));
  EXPECT_TRUE(list->print);
  // A repeated --client replaces the earlier list instead of adding to it.
  auto second = parse_args({"--client", "codex", "--client", "cursor"});
  EXPECT_EQ(std::get<std::vector<Client>>(*second->clients), std::vector<Client>{Client::Cursor});
  // The folder after --project is optional. Unlike --client, it does not swallow a following
  // option, so dir stays empty and --print still takes effect.
  auto proj = parse_args({"--client", "cursor", "--project", "--print"});
  EXPECT_FALSE(std::get<ProjectArg>(*proj->scope).dir);
  EXPECT_TRUE(proj->print);
}

TEST(SetupRun, WritesOnceThenIsUpToDate) {
  TempDir tmp;
  Context ctx = context(tmp.path);
  // The binary must exist, or the report would start with a warning and the exact comparisons
  // below would fail.
  auto opts = *parse_args({"--client", "cursor,codex", "--global", "--binary", "/usr/bin/true"});
  std::string report;
  ASSERT_TRUE(*run(opts, ctx, report));
  EXPECT_EQ(report, "== cursor (global) ==\n" + (tmp.path / ".cursor/mcp.json").string() +
                        ": created with the orvane server entry\nReload the MCP servers (or restart the app) to pick "
                        "it up.\n== codex (global) ==\n" +
                        (tmp.path / ".codex/config.toml").string() + ": created with the orvane server entry\n");
  EXPECT_EQ(slurp(tmp.path / ".codex/config.toml"), "[mcp_servers.orvane]\ncommand = \"/usr/bin/true\"\nargs = []\n");
  // Cleared so that the second comparison sees only the second run's text.
  report.clear();
  ASSERT_TRUE(*run(opts, ctx, report));
  EXPECT_EQ(report, "== cursor (global) ==\n" + (tmp.path / ".cursor/mcp.json").string() +
                        ": the orvane server entry already up to date; nothing written\nReload the MCP servers (or "
                        "restart the app) to pick it up.\n== codex (global) ==\n" +
                        (tmp.path / ".codex/config.toml").string() +
                        ": the orvane server entry already up to date; nothing written\n");
}

// The clients run in the order given, with the broken file first, so the second one succeeding
// shows that an error does not end the run. The overall result is still false.
TEST(SetupRun, BrokenFileIsLeftAloneAndOthersRun) {
  TempDir tmp;
  Context ctx = context(tmp.path);
  fs::create_directories(ctx.cwd / ".vscode");
  std::string broken = orvane_test::fixture("vscode-with-comment.json");
  std::ofstream(ctx.cwd / ".vscode/mcp.json") << broken;
  std::ofstream(ctx.cwd / ".mcp.json") << orvane_test::fixture("claude-mcp-crlf.json");
  auto opts = *parse_args({"--client", "vscode,claude", "--project", "--binary", "/usr/bin/true", "--instructions"});
  std::string report;
  EXPECT_FALSE(*run(opts, ctx, report));
  EXPECT_NE(report.find("error: " + (ctx.cwd / ".vscode/mcp.json").string() +
                        ": invalid JSON at line 2, column 3: key must be a string (comments are not supported: add the "
                        "entry by hand, see --print). Nothing was written; fix the file or add the entry by hand "
                        "(--print)\n"),
            std::string::npos)
      << report;
  // The rejected file must stay byte for byte as it was, comment included.
  EXPECT_EQ(slurp(ctx.cwd / ".vscode/mcp.json"), broken);
  EXPECT_NE(report.find(": wrote the orvane server entry (backup: " + (ctx.cwd / ".mcp.json").string() +
                        ".orvane-backup-20260315T091530Z)\nClaude Code asks you"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Claude Code: install the orvane plugin instead"), std::string::npos);
  // Although --instructions is given, no AGENTS.md may appear: the report points Claude Code to
  // the plugin instead.
  EXPECT_FALSE(fs::exists(ctx.cwd / "AGENTS.md"));
}

TEST(SetupRun, ListPrintAndDryRun) {
  TempDir tmp;
  Context ctx = context(tmp.path);
  std::string report;
  ASSERT_TRUE(*run(*parse_args({"--list"}), ctx, report));
  // Nine clients at four lines each plus one more line make 37, so adding a client means changing
  // the 9.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 9 * 4 + 1);
  EXPECT_NE(report.find("codex\n  project  <project>/.codex/config.toml\n  global   " +
                        (tmp.path / ".codex/config.toml").string() + "\n"),
            std::string::npos)
      << report;
  report.clear();
  // A binary that does not exist only causes a warning, and the run still succeeds. The space in
  // the path forces quotes in the printed command.
  ASSERT_TRUE(
      *run(*parse_args({"--client", "claude-code", "--print", "--dry-run", "--binary", "/a b/m"}), ctx, report));
  EXPECT_EQ(report,
            "warning: /a b/m does not exist (yet).\n== claude-code (global) ==\nRun (user scope, every project):\n  "
            "claude mcp add --scope user orvane -- '/a b/m'\n");
  report.clear();
  ASSERT_TRUE(*run(*parse_args({"--client", "gemini", "--dry-run", "--binary", "/usr/bin/true"}), ctx, report));
  EXPECT_NE(report.find("would create it with the orvane server entry (dry run, nothing written):\n--- /dev/null\n"),
            std::string::npos);
  // The diff ends with its newline, the outcome line with one more.
  EXPECT_NE(report.find("+}\n\nCheck it with /mcp inside gemini.\n"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(tmp.path / ".gemini/settings.json"));
}

TEST(SetupProcess, CursorGlobalAndUsage) {
  TempDir tmp;
  // HOME points to the temporary folder, so the child process writes its global configuration
  // there and not into the home of whoever runs the tests.
  orvane_test::Child first(ORVANE_MCP_BIN, {"setup", "--client", "cursor", "--global", "--binary", "/usr/bin/true"},
                           {{"HOME", tmp.path.string()}});
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(slurp(tmp.path / ".cursor/mcp.json"),
            "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"command\": \"/usr/bin/true\",\n      \"args\": []\n    "
            "}\n  }\n}\n");
  orvane_test::Child usage(ORVANE_MCP_BIN, {"setup"});
  // A usage error exits with 2 and writes to standard error, while requested help exits with 0 and
  // writes to standard output.
  EXPECT_EQ(usage.wait(), 2);
  EXPECT_EQ(usage.err(), "orvane-mcp setup: --client is required\n\n" + std::string(kUsage) + "\n");
  // --help is honoured even where --binary expects its path.
  orvane_test::Child help(ORVANE_MCP_BIN, {"setup", "--binary", "--help"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_EQ(help.out(), kUsage);
}

}  // namespace
