// orvane-mcp as a process: command line, unavailable mode and the relay
// against the stand-in developer socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../../tests/test_util.h"
#include "base/json.h"
#include "bridge.h"
#include "cli.h"
#include "support/child.h"
#include "support/devsock_server.h"

namespace {

using orvane_test::Child;
using orvane_test::ServerMode;
namespace fs = std::filesystem;
using json = base::json::Json;

// The program under test, as a string literal that the macro expands to.
const std::string kBin = ORVANE_MCP_BIN;
// Held as a std::string so that the table below can join it to literals with +.
const std::string kUsage(bridge::kUsage);

// One run of the program. out and err are compared whole, so an extra line or a missing newline
// fails the case.
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Arguments are taken from left to right and the first decisive one ends the reading: --help
// before --bogus gives status 0, the reverse order gives 2. The word setup is a command only in
// first place; after a --dir pair it is an unknown argument.
TEST(BridgeCli, Arguments) {
  const CliCase cases[] = {
      {"help", {"--help"}, 0, kUsage, ""},
      {"short help", {"-h"}, 0, kUsage, ""},
      {"version", {"-V"}, 0, "orvane-mcp 0.2.1\n", ""},
      {"long version", {"--version"}, 0, "orvane-mcp 0.2.1\n", ""},
      {"unknown", {"--bogus"}, 2, "", "orvane-mcp: unknown argument --bogus\n\n" + kUsage + "\n"},
      {"help wins before an unknown one", {"--help", "--bogus"}, 0, kUsage, ""},
      {"unknown before help", {"--bogus", "--help"}, 2, "", "orvane-mcp: unknown argument --bogus\n\n" + kUsage + "\n"},
      {"dir with equals", {"--dir=/x"}, 2, "", "orvane-mcp: unknown argument --dir=/x\n\n" + kUsage + "\n"},
      {"empty argument", {""}, 2, "", "orvane-mcp: unknown argument \n\n" + kUsage + "\n"},
      {"setup after a dir pair",
       {"--dir", "/x", "setup"},
       2,
       "",
       "orvane-mcp: unknown argument setup\n\n" + kUsage + "\n"},
  };
  for (const auto& c : cases) {
    Child child(kBin, c.args);
    // With its input at an end, a run that took the arguments for a normal start would also
    // finish, so wait() does not hang on a failing case.
    child.close_stdin();
    EXPECT_EQ(child.wait(), c.status) << c.name;
    EXPECT_EQ(child.out(), c.out) << c.name;
    EXPECT_EQ(child.err(), c.err) << c.name;
  }
}

TEST(BridgeCli, DirRules) {
  using bridge::parse_command_line;
  // A repeated --dir replaces the earlier value.
  EXPECT_EQ(parse_command_line({"--dir", "/a", "--dir", "/b"}).dir, "/b");
  // A last --dir without a value leaves dir unset; it does not fall back to the /a given before
  // it.
  EXPECT_FALSE(parse_command_line({"--dir", "/a", "--dir"}).dir);
  // The word after --dir is its value whatever it looks like, so this --help is a folder name and
  // does not ask for help.
  auto help_as_dir = parse_command_line({"--dir", "--help"});
  EXPECT_EQ(help_as_dir.kind, bridge::Command::Kind::Bridge);
  EXPECT_EQ(help_as_dir.dir, "--help");
  // Once setup comes first, a later --help does not turn the command into the bridge's own help.
  EXPECT_EQ(parse_command_line({"setup", "--help"}).kind, bridge::Command::Kind::Setup);
}

// The wording comes from the bridge's own code, so these tests follow a change of the text and
// check only where it appears.
std::string not_running_text() {
  return bridge::BridgeError::not_running().display();
}

// Parses the line with the zero-based index. For "a\nb\n" and index 1, start becomes 2 and the
// next line feed is at 3, so one character is cut out. The line must exist: a failed find gives
// npos, and adding 1 wraps start back to 0.
json parse_line(const std::string& out, size_t index) {
  size_t start = 0;
  for (size_t k = 0; k < index; ++k) start = out.find('\n', start) + 1;
  return json::parse(out.substr(start, out.find('\n', start) - start));
}

TEST(Unavailable, AnswersEveryRequestWithTheReason) {
  orvane_test::TempDir tmp;
  // The folder comes from the environment here, not from --dir, and is never created, so there is
  // neither a token nor a socket to find.
  Child child(kBin, {}, {{"ORVANE_DEV_DIR", (tmp.path / "dev").string()}});
  child.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n");
  // A message without an id is a notification and must get no answer.
  child.write("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  // Three more inputs that must stay unanswered: text that is not JSON, an empty line, and an
  // array, even though the array holds a request with an id.
  child.write("not json\n\n[{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}]\n");
  child.write("{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"method\":\"tools/list\"}\r\n");
  // An id of null still counts as an id. The line has no line feed, so only the end of input
  // completes it.
  child.write("{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}");
  // Waits for two answers, not three, because the third request is not complete until standard
  // input is closed.
  std::string out = child.read_lines(2);
  // Nothing on standard error while the mode lasts.
  EXPECT_EQ(child.err(), "");
  child.close_stdin();
  EXPECT_EQ(child.wait(), 1);
  out = child.out();
  std::string reason = not_running_text();
  // The first answer is compared byte by byte, which also fixes the order of its members; dump()
  // adds the quotes and escapes around the reason.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "{\"error\":{\"code\":-32000,\"message\":" + json(reason).dump() + "},\"id\":1,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(parse_line(out, 1)["id"], "abc");
  EXPECT_TRUE(parse_line(out, 2)["id"].is_null());
  // Answers for the ids 1, "abc" and null, and nothing for the other inputs.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_EQ(child.err(), "orvane-mcp: " + reason + "\n");
}

// The id must come back as its source text, since reading it into a number could lose digits or
// turn 1.50 into 1.5.
TEST(Unavailable, EchoesTheIdAsWritten) {
  using bridge::unavailable_answer;
  // Each pair is a request line and the id text expected back. Blanks around the value are dropped
  // but those inside an object stay, the last of two ids wins, and a line without a method is
  // answered too.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":"2.0","id":18446744073709551616123,"method":"ping"})", "18446744073709551616123"},
      {R"({"jsonrpc":"2.0","id" : 1.50 ,"method":"ping"})", "1.50"},
      {R"({"id":-0,"method":"ping"})", "-0"},
      {R"({"id":1E2})", "1E2"},
      {R"({"id":"\u00e9\/x"})", R"("\u00e9\/x")"},
      {R"({"id":{"a": [1, 2.0]}})", R"({"a": [1, 2.0]})"},
      {R"({"id":1,"id":2.50})", "2.50"},
      {R"({"id":null})", "null"},
  };
  for (const auto& [line, id] : cases) {
    auto answer = unavailable_answer(line, "down");
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ(*answer,
              std::string("{\"error\":{\"code\":-32000,\"message\":\"down\"},\"id\":") + id + ",\"jsonrpc\":\"2.0\"}\n")
        << line;
  }
  // And through the program itself.
  orvane_test::TempDir tmp;
  Child child(kBin, {"--dir", (tmp.path / "none").string()});
  child.write("{\"jsonrpc\":\"2.0\",\"id\":18446744073709551616123,\"method\":\"initialize\"}\n");
  child.read_lines(1);
  child.close_stdin();
  EXPECT_EQ(child.wait(), 1);
  // The raw output is searched, because parsing it could round the 23-digit id and hide a
  // difference.
  EXPECT_NE(child.out().find(",\"id\":18446744073709551616123,"), std::string::npos) << child.out();
}

// Without any request there is nothing to answer, yet the reason still goes to standard error and
// the status is 1.
TEST(Unavailable, StdinAlreadyClosed) {
  orvane_test::TempDir tmp;
  Child child(kBin, {"--dir", (tmp.path / "none").string()});
  child.close_stdin();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(child.err(), "orvane-mcp: " + not_running_text() + "\n");
}

// The failure text for a folder prepared by `setup`, and the folder.
std::pair<std::string, fs::path> failure_for(const std::function<void(const fs::path& dir)>& setup) {
  // Static, so the returned folder path outlives the call; the counter below gives each call a
  // folder of its own.
  static orvane_test::TempDir tmp;
  static int n = 0;
  fs::path dir = tmp.path / ("dev" + std::to_string(n++));
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  // Runs after the mode is set to 0700, so a case can loosen it again.
  setup(dir);
  Child child(kBin, {"--dir", dir.string()});
  child.write("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\"}\n");
  child.read_lines(1);
  child.close_stdin();
  child.wait();
  auto answer = parse_line(child.out(), 0);
  return {answer["error"]["message"], dir};
}

TEST(Unavailable, ConnectionFailures) {
  using bridge::BridgeError;
  // A token but no socket.
  EXPECT_EQ(failure_for([](const fs::path& d) { std::ofstream(d / "token") << "t"; }).first, not_running_text());
  // No token even though a socket listens.
  int keep = -1;
  // The descriptor is passed out through keep so that the socket goes on listening while the child
  // runs inside failure_for.
  EXPECT_EQ(failure_for([&](const fs::path& d) { keep = orvane_test::raw_listen(d / "mcp.sock"); }).first,
            not_running_text());
  ::close(keep);
  // A socket file that nobody listens on.
  EXPECT_EQ(failure_for([](const fs::path& d) {
              // The token has to be there, or the result would be the "not running" text of the
              // cases above. Closing the descriptor leaves the socket file behind.
              std::ofstream(d / "token") << "t";
              ::close(orvane_test::raw_listen(d / "mcp.sock"));
            }).first,
            BridgeError::stale_socket().display());
  // A folder that other users can enter: the token is never sent.
  auto [open_text, open_dir] = failure_for([&](const fs::path& d) {
    // Token and live socket are both present, so the folder's mode is the only thing left to
    // object to.
    std::ofstream(d / "token") << "t";
    keep = orvane_test::raw_listen(d / "mcp.sock");
    ::chmod(d.c_str(), 0755);
  });
  EXPECT_EQ(open_text, open_dir.string() + " is open to other users (mode 0755); Orvane keeps it at 0700");
  ::close(keep);
}

// The stand-in server on a thread of its own.
struct StandIn {
  // Declared before dir, which is initialised from it. It is removed after the destructor's body,
  // when the server thread has ended.
  orvane_test::TempDir tmp;
  fs::path dir = tmp.path / "dev";
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit StandIn(ServerMode mode) {
    // The thread refers to this local promise, so the constructor must not return before the
    // promise is fulfilled.
    std::promise<void> ready;
    thread = std::thread([&, mode] {
      orvane_test::run_devsock_server(
          dir, mode, [&] { ready.set_value(); }, stop);
    });
    // Holds back the test until the server reports that it is ready, so the child cannot start too
    // early.
    ready.get_future().wait();
  }
  ~StandIn() {
    // The flag must be set before join(), which would otherwise wait for a server that was never
    // told to stop.
    stop = true;
    thread.join();
  }
};

TEST(Relay, RefusalReachesTheAgent) {
  StandIn server(ServerMode::Refuse);
  Child child(kBin, {"--dir", server.dir.string()});
  child.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  child.read_lines(1);
  child.close_stdin();
  EXPECT_EQ(child.wait(), 1);
  // The agent and standard error get the same text, built around the reason that the transport
  // defines.
  std::string text = "Orvane refused this connection: " + std::string(devtools::transport::kBadToken);
  EXPECT_EQ(parse_line(child.out(), 0)["error"]["message"], text);
  EXPECT_EQ(child.err(), "orvane-mcp: " + text + "\n");
}

// Only the outcome is checked, not the time taken. A handshake without an answer is reported with
// the same opening words as a refusal.
TEST(Relay, SilentServerTimesOutAfterFiveSeconds) {
  StandIn server(ServerMode::Silent);
  Child child(kBin, {"--dir", server.dir.string()});
  child.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  child.read_lines(1);
  child.close_stdin();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(parse_line(child.out(), 0)["error"]["message"],
            "Orvane refused this connection: Orvane did not answer the handshake");
}

TEST(Relay, LargeMessagesPassUnchanged) {
  StandIn server(ServerMode::Ok);
  Child child(kBin, {"--dir", server.dir.string()});
  child.write(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\"}}\n");
  std::string big(40000, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = "\u00e9"[0];
  // 40000 one-byte letters, then a two-byte and a three-byte character: 40005 bytes of UTF-8 that
  // must come back equal.
  big = json(std::string(40000, 'y') + "\u00e9\u2192").get<std::string>();
  child.write(
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"text\":" +
      json(big).dump() + "}}}\n");
  // Both answers are awaited before standard input is closed; a session that the client ends this
  // way exits with 0.
  child.read_lines(2);
  EXPECT_EQ(parse_line(child.out(), 0)["result"]["serverInfo"]["name"], "orvane-test");
  EXPECT_EQ(parse_line(child.out(), 1)["result"]["content"][0]["text"], big);
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.err(), "");
}

TEST(Relay, AnswersInFlightWhenStdinEndsStillArrive) {
  StandIn server(ServerMode::Slow);
  Child child(kBin, {"--dir", server.dir.string()});
  child.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  // Closed at once, without reading the answer first, so the request is still open when the input
  // ends.
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
}

TEST(Relay, ServerClosingEndsWithClosed) {
  StandIn server(ServerMode::Close);
  Child child(kBin, {"--dir", server.dir.string()});
  // Standard input is left open here, so the exit can only come from the server's side.
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.err(), "orvane-mcp: " + bridge::BridgeError::closed().display() + "\n");
}

}  // namespace
