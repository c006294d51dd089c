/*
 * Turns the command line into one action and carries it out: setup, usage, version, an argument
 * error, or the relay between an MCP client and the browser. Parsing comes first, so help, version
 * and errors finish before the socket is looked for. For the relay, main_body runs one coroutine
 * on a single-threaded event loop; when connecting fails, that coroutine answers requests with the
 * reason instead. It leaves its outcome in status and report, which are used after the loop has
 * ended and the descriptor flags are back.
 */
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "bridge.h"
#include "setup/setup.h"
#include "std_stream.h"

namespace bridge {

// The first help, version or unknown argument ends the parse and later ones are not looked at. The
// word setup counts only in first place: "--dir /tmp setup" gives Unknown with "setup", and so
// exit status 2.
Command parse_command_line(const std::vector<std::string>& args) {
  Command cmd;
  if (!args.empty() && args[0] == "setup") {
    cmd.kind = Command::Kind::Setup;
    return cmd;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir") {
      if (i + 1 < args.size()) {
        // The next argument is taken as the folder whatever it looks like, and the increment keeps
        // the loop from parsing it again.
        cmd.dir = args[++i];
      } else {
        cmd.dir.reset();
      }
    } else if (a == "-h" || a == "--help") {
      cmd.kind = Command::Kind::Help;
      return cmd;
    } else if (a == "-V" || a == "--version") {
      cmd.kind = Command::Kind::Version;
      return cmd;
    } else {
      cmd.kind = Command::Kind::Unknown;
      cmd.unknown = a;
      return cmd;
    }
  }
  return cmd;
}

namespace {

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main_body(const std::vector<std::string>& args) {
  // A write to a closed pipe or socket fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Command cmd = parse_command_line(args);
  switch (cmd.kind) {
    case Command::Kind::Setup:
      return setup::main(std::vector<std::string>(args.begin() + 1, args.end()));
    case Command::Kind::Help:
      write_stdout(kUsage);
      return 0;
    case Command::Kind::Version:
      write_stdout(kVersionLine);
      return 0;
    case Command::Kind::Unknown:
      write_stderr("orvane-mcp: unknown argument " + cmd.unknown + "\n\n" + std::string(kUsage) + "\n");
      return 2;
    case Command::Kind::Bridge:
      break;
  }
  auto paths = locate(cmd.dir);
  if (!paths) {
    write_stderr("orvane-mcp: cannot find the user's data directory\n");
    return 1;
  }
  // The runtime makes the shared descriptions of stdin and stdout non-blocking; put them back on the way out.
  const int in_flags = ::fcntl(STDIN_FILENO, F_GETFL), out_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  asio::io_context io(1);
  // Stays 1 unless the relay ends because the agent's side closed.
  int status = 1;
  std::string report;
  {
    // The streams have a block of their own so that they are destroyed before the flags are
    // restored below.
    StdStream in(io, STDIN_FILENO);
    StdStream out(io, STDOUT_FILENO);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto stream = co_await connect(*paths);
          if (!stream) {
            std::string failure = stream.error().display();
            co_await serve_unavailable(in.get(), out.get(), failure);
            report = "orvane-mcp: " + failure + "\n";
            status = 1;
          } else if (auto relayed = co_await run(*stream, in.get(), out.get()); !relayed) {
            report = "orvane-mcp: " + relayed.error().display() + "\n";
            status = 1;
          } else {
            status = 0;
          }
          // The result is known: a read still pending on standard input is abandoned.
          io.stop();
        },
        asio::detached);
    io.run();
  }
  // F_GETFL gives -1 for a descriptor that is not open, and then there are no flags to put back.
  if (in_flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, in_flags);
  if (out_flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, out_flags);
  if (!report.empty()) write_stderr(report);
  return status;
}

}  // namespace bridge
