#include "clients/install.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "base/log.h"
#include "base/runtime.h"
#include "ipc/table.h"

namespace {

namespace fs = std::filesystem;
using clients::Action;
using clients::ClientId;
using clients::Json;

// No test creates this path; it is only compared as text in the written entries and command lines.
const std::string kBridge = "/opt/o/orvane-mcp";

// A file that cannot be opened gives an empty string, not an error; the `/proc` checks below rely
// on that to recognise a process that is gone.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces existing content. The temporary stream closes at the end of the statement, so the text
// is on disk before the next call reads it.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file gives an empty list, so a program that never ran counts as zero runs. A malformed
// line makes `Json::parse` throw and fails the test.
std::vector<Json> lines_of(const fs::path& p) {
  std::vector<Json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: `mkdtemp` replaces the X characters in place and returns this same
    // buffer.
    char tmpl[] = "/tmp/clients-install-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dirs_ = {root_ / "home", root_ / "config"};
    fs::create_directories(dirs_.home);
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    // Copied rather than linked to, so the mode and log files kept beside the program belong to
    // this test alone.
    fs::copy_file(CLAUDE_STAND_IN, bin_ / "claude");
    ::chmod((bin_ / "claude").c_str(), 0755);
    // Copied into a string before `setenv` changes the variable. The PATH set next deliberately
    // holds a relative folder and an empty element, both of which the first test expects to be
    // missing from the child's path.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.string() + ":relative/bin::/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", dirs_.home.c_str(), 1);
    ::setenv("GATEWAY_API_KEY", "secret", 1);
    ::setenv("ORVANE_TEST_TOKEN", "secret", 1);
    // Records can arrive from a runtime thread while the test thread counts them, hence the lock
    // here and in `warnings()`.
    base::log::set_observer([this](const base::log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  void TearDown() override {
    // Goes first because the observer holds `this`; a record logged after the fixture is destroyed
    // would otherwise touch freed members.
    base::log::set_observer({});
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("GATEWAY_API_KEY");
    ::unsetenv("ORVANE_TEST_TOKEN");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the coroutine on the shared runtime and waits for its result. The lambda captures locals
  // and parameters by reference, which holds only because this function does not return before the
  // promise is set: a timeout merely records a failure, and `f.get()` still waits. An empty
  // `bridge` stands for no bridge found.
  tl::expected<clients::ClientChange, std::string> change(ClientId id, bool install,
                                                          std::optional<std::string> bridge = kBridge) {
    std::promise<tl::expected<clients::ClientChange, std::string>> p;
    auto f = p.get_future();
    asio::co_spawn(
        base::Runtime::instance().executor(),
        [&]() -> asio::awaitable<void> { p.set_value(co_await clients::change(id, install, dirs_, bridge)); },
        asio::detached);
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }
  // The chosen mode stays in force until the next call overwrites it.
  void mode(std::string_view m) { spit(bin_ / "claude.mode", m); }
  std::vector<Json> runs() { return lines_of(bin_ / "claude.log"); }
  // Matches the whole message text, so rewording the log line breaks the count. It covers
  // everything since `SetUp()`, not just the latest change.
  size_t warnings() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_)
      if (r.level == base::log::Level::Warn &&
          r.message == "devmcp: the claude CLI failed; editing ~/.claude.json instead")
        ++n;
    return n;
  }
  fs::path claude_json() const { return dirs_.home / ".claude.json"; }

  fs::path root_, bin_;
  clients::Dirs dirs_;
  std::string old_path_;
  std::mutex mutex_;
  std::vector<base::log::Record> records_;
};

TEST_F(Install, ClaudeCodeThroughItsProgram) {
  fs::create_directories(dirs_.home / ".claude");
  auto added = change(ClientId::ClaudeCode, true);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->method, "cli");
  EXPECT_EQ(added->action, Action::Added);
  EXPECT_FALSE(added->backup_path);
  EXPECT_FALSE(added->before);
  EXPECT_EQ(added->after, Json::parse(R"({"type":"stdio","command":"/opt/o/orvane-mcp","args":[],"env":{}})"));
  EXPECT_EQ(added->cli_command, (std::vector<std::string>{(bin_ / "claude").string(), "mcp", "add", "--scope", "user",
                                                          "orvane", "--", kBridge}));
  auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  // `--` in the add command separates the CLI's own options from the command to register.
  EXPECT_EQ(log[0]["args"], Json(clients::add_args(kBridge)));
  // Only absolute folders reach the child's search path; the secrets stay behind.
  EXPECT_EQ(log[0]["path"], bin_.string() + ":" + bin_.string() + ":/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin");
  for (const auto& name : log[0]["env"]) {
    EXPECT_NE(name, "GATEWAY_API_KEY");
    // `rfind(prefix, 0)` looks only at position 0, so this is a starts-with test; it covers
    // `ORVANE_TEST_TOKEN` from `SetUp()`.
    EXPECT_NE(name.get<std::string>().rfind("ORVANE_TEST_", 0), 0u) << name;
  }

  // Up to date: nothing runs.
  auto again = change(ClientId::ClaudeCode, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->action, Action::Unchanged);
  EXPECT_EQ(again->method, "cli");
  EXPECT_FALSE(again->cli_command);
  EXPECT_EQ(runs().size(), 1u);

  // An older entry: remove, then add.
  auto updated = change(ClientId::ClaudeCode, true, std::string("/new/orvane-mcp"));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->action, Action::Updated);
  // One run from the first add plus a remove and an add makes three; index 1 is therefore the
  // remove.
  ASSERT_EQ(runs().size(), 3u);
  EXPECT_EQ(runs()[1]["args"], Json(clients::remove_args()));
  EXPECT_EQ(updated->after->at("command"), "/new/orvane-mcp");

  auto removed = change(ClientId::ClaudeCode, false, std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->action, Action::Removed);
  EXPECT_FALSE(removed->after);
  auto absent = change(ClientId::ClaudeCode, false, std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->action, Action::Absent);
  // Three earlier runs plus one remove; taking away an absent entry starts no program.
  EXPECT_EQ(runs().size(), 4u);
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(Install, AFailingProgramFallsBackToTheFile) {
  spit(claude_json(), "{\n  \"mcpServers\": {\n    \"orvane\": {\"command\": \"/old\"}\n  }\n}\n");
  struct Case {
    const char* mode;
    std::string note;
  } const cases[] = {
      {"fail", "`claude mcp remove --scope user orvane` failed: simulated failure \u2014 edited the file instead"},
      {"noop", "`claude mcp add --scope user orvane -- /opt/o/orvane-mcp` reported success but " +
                   claude_json().string() + " does not show the change \u2014 edited the file instead"},
  };
  size_t expected_warnings = 0;
  for (const auto& c : cases) {
    // Each case starts again from an older entry, so both need the remove-then-add pair and both
    // report `Updated`.
    spit(claude_json(), "{\n  \"mcpServers\": {\n    \"orvane\": {\"command\": \"/old\"}\n  }\n}\n");
    // Clears the run count between cases. On the first pass there is no log yet, and `fs::remove`
    // then just returns false.
    fs::remove(bin_ / "claude.log");
    mode(c.mode);
    auto r = change(ClientId::ClaudeCode, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->method, "file") << c.mode;
    EXPECT_EQ(r->action, Action::Updated) << c.mode;
    EXPECT_EQ(r->note, c.note) << c.mode;
    EXPECT_EQ(r->backup_path, claude_json().string() + ".orvane-backup") << c.mode;
    EXPECT_EQ(slurp(claude_json()),
              "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n"
              "      \"command\": \"/opt/o/orvane-mcp\",\n      \"args\": [],\n      \"env\": {}\n    }\n  }\n}\n")
        << c.mode;
    // A failing remove stops the list before add.
    EXPECT_EQ(runs().size(), std::string(c.mode) == "fail" ? 1u : 2u) << c.mode;
    // Records pile up across the loop, so the total is 1 after the first case and 2 after the
    // second.
    EXPECT_EQ(warnings(), ++expected_warnings) << c.mode;
  }
}

TEST_F(Install, FileRouteAndRefusals) {
  ::setenv("PATH", "/usr/bin:/bin", 1);  // no claude program
  // A real-sized ~/.claude.json: projects with servers of their own stay byte for byte.
  std::string projects = "{";
  // Over 4 MB of text in which every project has a nested `orvane` of its own. An edit that
  // matched the name at the wrong depth would change one of those instead of adding the top-level
  // entry.
  for (int i = 0; i < 4000; ++i)
    projects +=
        (i ? ",\n    " : "\n    ") +
        fmt::format(R"("/home/u/p{}": {{"mcpServers": {{"orvane": {{"command": "/p{}"}}}}, "history": ["{}"]}})", i, i,
                    std::string(1000, 'h'));
  projects += "\n  }";
  spit(claude_json(), "{\n  \"numStartups\": 12,\n  \"projects\": " + projects + "\n}");
  fs::create_directories(dirs_.home / ".claude");
  auto r = change(ClientId::ClaudeCode, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "file");
  // The new key goes after the last member with the file's two-space indent, and the missing final
  // newline stays missing.
  EXPECT_EQ(slurp(claude_json()),
            "{\n  \"numStartups\": 12,\n  \"projects\": " + projects +
                ",\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"stdio\",\n"
                "      \"command\": \"/opt/o/orvane-mcp\",\n      \"args\": [],\n      \"env\": {}\n    }\n  }\n}");

  // VS Code keeps its "inputs".
  const fs::path vscode = dirs_.config / "Code" / "User" / "mcp.json";
  spit(vscode, "{\n\t\"inputs\": [{\"type\": \"promptString\", \"id\": \"k\"}],\n\t\"servers\": {}\n}\n");
  ASSERT_TRUE(change(ClientId::Vscode, true));
  // The inserted lines follow the file's tabs, and this client's entry goes under `servers`
  // without `args` or `env`.
  EXPECT_EQ(slurp(vscode),
            "{\n\t\"inputs\": [{\"type\": \"promptString\", \"id\": \"k\"}],\n\t\"servers\": {\n"
            "\t\t\"orvane\": {\n\t\t\t\"type\": \"stdio\",\n\t\t\t\"command\": \"/opt/o/orvane-mcp\"\n"
            "\t\t}\n\t}\n}\n");

  const fs::path cursor = dirs_.home / ".cursor" / "mcp.json";
  // The first slash is the 19th character: the brace is 1, the quoted key 2 to 13, the colon 14, a
  // space 15, the empty object 16 and 17, a space 18. The errors below quote that column.
  spit(cursor, "{\"mcpServers\": {} // mine\n}");
  struct Case {
    ClientId id;
    bool install;
    std::optional<std::string> bridge;
    std::string error;
  } const refused[] = {
      {ClientId::Windsurf, true, kBridge, "Windsurf does not appear to be installed on this machine"},
      {ClientId::Windsurf, false, std::nullopt, "Windsurf does not appear to be installed on this machine"},
      {ClientId::Vscode, true, std::nullopt,
       "the orvane-mcp bridge was not found next to Orvane, so there is nothing to point the client at"},
      {ClientId::Cursor, true, kBridge,
       cursor.string() +
           ": the file is not valid JSON (invalid JSON at line 1, column 19: expected `,` or `}` "
           "(comments are not supported)); it was left untouched \u2014 fix or remove it, then try again"},
      {ClientId::Cursor, false, std::nullopt,
       cursor.string() +
           ": the file is not valid JSON (invalid JSON at line 1, column 19: expected `,` or `}` "
           "(comments are not supported)); it was left untouched \u2014 fix or remove it, then try again"},
  };
  for (const auto& c : refused) {
    auto got = change(c.id, c.install, c.bridge);
    ASSERT_FALSE(got) << clients::json_name(c.id);
    EXPECT_EQ(got.error(), c.error);
  }
  // Neither the refused install nor the refused uninstall may alter a file that could not be
  // parsed.
  EXPECT_EQ(slurp(cursor), "{\"mcpServers\": {} // mine\n}");
}

TEST_F(Install, TheProgramsOutputAndTimeAreBounded) {
  mode("flood");
  // However much the program prints, the message keeps exactly 400 characters of it.
  EXPECT_EQ(clients::run_claude_blocking(bin_ / "claude", clients::remove_args()),
            "`claude mcp remove --scope user orvane` failed: " + std::string(400, 'x'));

  mode("hang");
  auto r = clients::run_claude_blocking(bin_ / "claude", clients::remove_args(), std::chrono::seconds(2));
  EXPECT_EQ(r, "`claude` did not finish within 30 s");
  pid_t grandchild = std::stoi(slurp(bin_ / "grandchild.pid"));
  // The whole group went: the grandchild holding the pipes is gone or a zombie.
  for (int i = 0; i < 100; ++i) {
    // In `/proc/<pid>/stat` the state letter follows the name in parentheses, so `) Z ` marks a
    // zombie. Polling 100 times at 20 ms allows about two seconds for the kill to take effect.
    std::string stat = slurp("/proc/" + std::to_string(grandchild) + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
    ::usleep(20000);
  }
  // Read afresh because the loop may also end by running out of tries.
  std::string stat = slurp("/proc/" + std::to_string(grandchild) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  ::kill(grandchild, SIGKILL);

  // Such a folder cannot be expressed in PATH: `/a:b` would be read as the two entries `/a` and
  // `b`.
  EXPECT_EQ(clients::search_path("/a:b/claude", std::nullopt).error(),
            "the folder /a:b holds the PATH separator \":\"");
  EXPECT_EQ(
      clients::run_claude_blocking(root_ / "missing", clients::remove_args())->rfind("could not run `claude`: ", 0),
      0u);
}

// Sends one command through the table as if from the given webview and waits for the reply.
ipc::Reply dispatch(const ipc::CommandTable& table, const std::string& name, Json args, const std::string& webview) {
  ipc::Call c;
  c.name = name;
  c.args = std::move(args);
  c.caller = {webview, "main", "orvane://localhost/"};
  // Shared with the callback, so the promise lives until the reply handler is done with it,
  // whichever side finishes first.
  auto promise = std::make_shared<std::promise<ipc::Reply>>();
  auto future = promise->get_future();
  EXPECT_TRUE(table.dispatch(std::move(c), [promise](ipc::Reply r) { promise->set_value(std::move(r)); }));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return future.get();
}

// The commands take no folders as arguments, so HOME from `SetUp()` and the variable set here are
// what steer them to the temporary tree.
TEST_F(Install, CommandsCheckTheWindowTheTargetAndTheBridge) {
  ::setenv("XDG_CONFIG_HOME", dirs_.config.c_str(), 1);
  ipc::CommandTable table;
  clients::register_commands(table);
  const std::string main_only = "Developer mode commands are only available to Orvane's main window";
  struct Case {
    const char* command;
    Json args;
    const char* webview;
    std::string error;  // a prefix
  } const refused[] = {
      {"devmcp_client_targets", Json::object(), "orvane-tab-1", main_only},
      {"devmcp_client_install", {{"target", "cursor"}}, "orvane-tab-1", main_only},
      {"devmcp_client_uninstall", {{"target", "cursor"}}, "other", main_only},
      {"devmcp_client_install",
       {{"target", "Cursor"}},
       "main",
       "invalid args `target` for command `devmcp_client_install`"},
      // Beside this test program there is no bridge: installing is refused with that warning.
      {"devmcp_client_install", {{"target", "cursor"}}, "main", "orvane-mcp was not found next to Orvane ("},
  };
  // The capitalised `Cursor` is refused because target ids are case-sensitive. In the last case no
  // `.cursor` folder exists either, yet the missing bridge is what gets reported.
  for (const auto& c : refused) {
    auto r = dispatch(table, c.command, c.args, c.webview);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  auto targets = dispatch(table, "devmcp_client_targets", Json::object(), "main");
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_EQ(targets->size(), 6u);
  std::vector<std::string> ids;
  for (const auto& t : *targets) {
    ids.push_back(t["id"]);
    EXPECT_FALSE(t["upToDate"].get<bool>());
  }
  // Compares the order as well as the names; the next check depends on `claudeCode` being first.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"claudeCode", "cursor", "vscode", "windsurf", "devinDesktop", "claudeDesktop"}));
  EXPECT_EQ((*targets)[0]["cliPath"], (bin_ / "claude").string());
  // Uninstall needs no bridge.
  spit(dirs_.home / ".cursor" / "mcp.json", R"({"mcpServers": {"orvane": {"command": "/x"}}})");
  auto removed = dispatch(table, "devmcp_client_uninstall", {{"target", "cursor"}}, "main");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["action"], "removed");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
