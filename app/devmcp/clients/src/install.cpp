/*
 * Carries an install or uninstall for one client from the command call to the reply.
 * change_command checks the caller, finds the folders and, for an install, the bridge, and awaits
 * change. change inspects the client, then for Claude Code with a known program runs that program
 * and rereads the file to confirm; if the run fails or the file does not show the change, and for
 * the other clients, it plans and writes the file edit itself. run_claude_blocking owns the child
 * process: it spawns it, drains both pipes while polling, enforces the limit and reaps it.
 */
#include "clients/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "devtools/clientcfg/files.h"

extern char** environ;

namespace clients {
namespace {

namespace cfg = devtools::clientcfg;
using Clock = std::chrono::steady_clock;

constexpr size_t kKeepPerStream = 64 * 1024;
constexpr size_t kShownChars = 400;

std::string errno_text(int err = errno) {
  return std::error_code(err, std::system_category()).message();
}

bool left_out_of_child(std::string_view entry) {
  // PATH is dropped because the caller appends its own; two entries of one name would leave the
  // winner to the reader.
  return entry.starts_with("GATEWAY_API_KEY=") || entry.starts_with("ORVANE_TEST_") || entry.starts_with("PATH=");
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  // Steps by whole characters, so the cut does not split one: with n = 1, "é!" gives i = 2 and the
  // result "é".
  for (size_t k = 0; k < n && i < text.size(); ++k) i += base::utf8::decode(text, i).len;
  return std::string(text.substr(0, i));
}

struct Pipe {
  int fd = -1;
  std::string kept;
  bool open() const { return fd >= 0; }
};

// Reads what is there, at most 1 MiB a call so that the clock is looked at
// again; closes the pipe at its end.
void drain(Pipe& p) {
  char buf[16384];
  for (int reads = 0; reads < 64; ++reads) {
    ssize_t n = ::read(p.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read right now, but a writer is still there: the pipe stays open for the next
    // round.
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      ::close(p.fd);
      p.fd = -1;
      return;
    }
    // Bytes past the limit are read and dropped, since a full pipe would block the child. With
    // 60000 kept, room is 65536 - 60000 = 5536 and the rest of a 16384-byte read is lost.
    size_t room = kKeepPerStream - std::min(kKeepPerStream, p.kept.size());
    p.kept.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

void close_pipe(Pipe& p) {
  if (p.open()) ::close(p.fd);
  p.fd = -1;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

std::optional<std::string> path_env() {
  const char* p = std::getenv("PATH");
  return p ? std::optional<std::string>(p) : std::nullopt;
}

// The "orvane" entry of the file at `path`, read with the client's container key.
tl::expected<std::optional<Json>, std::string> entry_in(const fs::path& path, std::string_view key) {
  auto text = read_optional(path);
  if (!text) return tl::unexpected(text.error());
  auto parsed = parse(*text ? std::optional<std::string_view>(**text) : std::nullopt, key);
  // A file that does not parse counts as having no entry; a failed read stays an error.
  if (!parsed) return std::optional<Json>();
  return entry_value(parsed->servers);
}

// Whether the entry read after the program ran is what the plan stands for.
bool holds_plan(const std::optional<Json>& after, Action action, const std::optional<std::string>& bridge) {
  // After a removal the entry must be gone. Otherwise its command must equal the bridge path, so a
  // stale entry left in place does not pass.
  if (action == Action::Removed || action == Action::Absent) return !after;
  if (!after || !after->is_object()) return false;
  auto c = after->find("command");
  return c != after->end() && c->is_string() && bridge && c->get<std::string>() == *bridge;
}

}  // namespace

std::vector<std::string> add_args(std::string_view bridge) {
  // The -- ends the options, so what follows is taken as the command even if it starts with a
  // dash.
  return {"mcp", "add", "--scope", "user", "orvane", "--", std::string(bridge)};
}

std::vector<std::string> remove_args() {
  return {"mcp", "remove", "--scope", "user", "orvane"};
}

std::vector<ClientTarget> targets(const Dirs& dirs, const std::optional<std::string>& bridge) {
  std::vector<ClientTarget> out;
  for (ClientId id : kClientIds) out.push_back(inspect(id, dirs, bridge));
  return out;
}

tl::expected<std::optional<std::string>, std::string> bridge_string(const BridgeLocation& location) {
  // The warning wins over a path: a failed AppImage copy has both, and the path must not be
  // registered then.
  if (location.warning) return tl::unexpected(*location.warning);
  if (!location.path) return std::optional<std::string>();
  return std::optional<std::string>(cfg::display(*location.path));
}

tl::expected<std::string, std::string> search_path(const fs::path& program,
                                                   const std::optional<std::string>& path_value) {
  std::vector<fs::path> dirs{program.parent_path()};
  if (path_value)
    for (auto& d : cfg::absolute_path_dirs(*path_value)) dirs.push_back(d);
  dirs.emplace_back("/opt/homebrew/bin");
  dirs.emplace_back("/usr/local/bin");
  std::string out;
  for (const auto& d : dirs) {
    // PATH has no escape for a colon: /opt/a:b would be searched as /opt/a and b, so the run is
    // refused instead.
    if (d.native().find(':') != std::string::npos)
      return tl::unexpected(fmt::format("the folder {} holds the PATH separator \":\"", cfg::display(d)));
    if (!out.empty()) out += ':';
    out += d.native();
  }
  return out;
}

std::optional<std::string> run_claude_blocking(const fs::path& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  auto path = search_path(program, path_env());
  if (!path) return path.error();
  auto could_not = [](const std::string& why) { return fmt::format("could not run `claude`: {}", why); };

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (!left_out_of_child(*e)) env_store.emplace_back(*e);
  env_store.push_back("PATH=" + *path);
  std::vector<char*> envp;
  // Pointers are taken once the strings are complete; a later push_back could move them and leave
  // envp dangling. The stored strings must outlive the spawn.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{program.native()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child; the duplicates made on 1 and 2
  // do not carry the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return could_not(errno_text());
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    auto err = errno_text();
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return could_not(err);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a prompt meets end of file instead of waiting for an answer.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that the whole group can be killed.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group id, which is why kill(-pid) reaches its
  // descendants in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now; held open, they would keep the reads from meeting
  // end of file.
  Pipe out{out_pipe[0]}, err{err_pipe[0]};
  if (rc != 0) {
    close_pipe(out);
    close_pipe(err);
    return could_not(errno_text(rc));
  }
  ::fcntl(out.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd, F_SETFL, O_NONBLOCK);

  int status = 0;
  bool exited = false;
  const auto deadline = start + limit;
  while (!exited) {
    // WNOHANG keeps the loop free to drain pipes and watch the clock; waiting for the exit first
    // could deadlock with a child blocked on a full pipe.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      break;
    }
    if (w < 0 && errno != EINTR) {
      auto e = errno_text();
      ::kill(-pid, SIGKILL);
      close_pipe(out);
      close_pipe(err);
      return could_not(e);
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    // A closed pipe has fd -1, which poll ignores; with both closed the call just sleeps out its
    // interval.
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Wake at least every 50 ms to see whether the child ended.
    ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 50)));
    for (Pipe* p : {&out, &err})
      if (p->open()) drain(*p);
  }
  // The kill covers the group; the blocking waitpid then reaps the child so that it does not stay
  // a zombie.
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    close_pipe(out);
    close_pipe(err);
    return std::string("`claude` did not finish within 30 s");
  }
  // What the child wrote before it ended; a descendant holding the pipes is not waited for.
  for (Pipe* p : {&out, &err}) {
    if (p->open()) drain(*p);
    close_pipe(*p);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // The 64 KiB cut can fall inside a character, so both streams are sanitized before characters
  // are counted; standard output comes first.
  std::string output = base::utf8::sanitize(out.kept) + base::utf8::sanitize(err.kept);
  return fmt::format("`claude {}` failed: {}", joined(args), first_chars(base::unicode::trim(output), kShownChars));
}

asio::awaitable<std::optional<std::string>> run_claude(fs::path program, std::vector<std::string> args) {
  // The closure owns its arguments, so it needs nothing from the caller while the coroutine is
  // suspended.
  auto work = [program = std::move(program), args = std::move(args)] { return run_claude_blocking(program, args); };
  co_return co_await base::blocking(std::move(work));
}

asio::awaitable<tl::expected<ClientChange, std::string>> change(ClientId target, bool install, Dirs dirs,
                                                                std::optional<std::string> bridge) {
  using Out = tl::expected<ClientChange, std::string>;
  ClientTarget seen = inspect(target, dirs, bridge);
  if (!seen.detected)
    co_return Out(tl::unexpect, fmt::format("{} does not appear to be installed on this machine", seen.name));
  if (seen.error) co_return Out(tl::unexpect, fmt::format("{}: {}", *seen.config_path, *seen.error));
  if (install && !bridge)
    co_return Out(tl::unexpect,
                  "the orvane-mcp bridge was not found next to Orvane, so there is nothing to point the client at");
  const Location loc = locate(target, dirs);
  const std::string_view key = container_key(target);
  std::optional<std::string> note;

  if (target == ClientId::ClaudeCode && seen.cli_path) {
    auto before = entry_in(loc.file, key);
    if (!before) co_return Out(tl::unexpect, before.error());
    std::vector<std::vector<std::string>> commands;
    Action action;
    if (install) {
      // Nothing to run: commands stays empty, and the steps below skip the check and the reported
      // command line.
      if (seen.up_to_date) {
        action = Action::Unchanged;
      } else if (*before) {
        // Remove runs before add; the loop stops at the first failure, so add is not tried after a
        // failed remove.
        commands = {remove_args(), add_args(*bridge)};
        action = Action::Updated;
      } else {
        commands = {add_args(*bridge)};
        action = Action::Added;
      }
    } else if (*before) {
      commands = {remove_args()};
      action = Action::Removed;
    } else {
      action = Action::Absent;
    }
    std::optional<std::string> failure;
    for (const auto& args : commands) {
      failure = co_await run_claude(fs::path(*seen.cli_path), args);
      if (failure) break;
    }
    std::optional<Json> after;
    if (!failure) {
      auto read = entry_in(loc.file, key);
      if (!read) co_return Out(tl::unexpect, read.error());
      after = *read;
      // An exit status of 0 is not taken on trust: the file must show the change.
      if (!commands.empty() && !holds_plan(after, action, bridge))
        failure = fmt::format("`claude {}` reported success but {} does not show the change", joined(commands.back()),
                              cfg::display(loc.file));
    }
    if (!failure) {
      ClientChange c{target, action,       "cli",       cfg::display(loc.file), std::nullopt, *before,
                     after,  std::nullopt, std::nullopt};
      if (!commands.empty()) {
        std::vector<std::string> line{*seen.cli_path};
        line.insert(line.end(), commands.back().begin(), commands.back().end());
        c.cli_command = std::move(line);
      }
      co_return c;
    }
    base::log::warn(kLogTarget, "devmcp: the claude CLI failed; editing ~/.claude.json instead", {{"error", *failure}});
    note = fmt::format("{} \u2014 edited the file instead", *failure);
  }

  // Read again, because a failed run may still have changed the file: if remove worked and add
  // failed, the plan finds no entry and reports Added, not Updated.
  auto text = read_optional(loc.file);
  if (!text) co_return Out(tl::unexpect, text.error());
  auto current = *text ? std::optional<std::string_view>(**text) : std::nullopt;
  // bridge holds a value here for an install, as its absence returned earlier; current points into
  // text, which must stay alive until the plan is made.
  auto plan = install ? plan_install(current, key, entry(target, *bridge)) : plan_uninstall(current, key);
  if (!plan) co_return Out(tl::unexpect, fmt::format("{}: {}", cfg::display(loc.file), plan.error().text()));
  co_return file_change(target, loc.file, *plan, std::move(note));
}

namespace {

constexpr std::string_view kMainOnly = "Developer mode commands are only available to Orvane's main window";

base::Result<ClientId> target_of(const ipc::Args& args) {
  auto v = TRY(args.json("target"));
  auto id = client_from_json(v);
  if (!id) return base::fail(args.invalid("target", "unknown client"));
  return *id;
}

void log_outcome(std::string_view message, ClientId id, const tl::expected<ClientChange, std::string>& r) {
  base::log::info(
      kLogTarget, message,
      {{"client", std::string(variant_name(id))}, {"result", r ? std::string(variant_name(r->action)) : r.error()}});
}

ipc::Reply reply(const tl::expected<ClientChange, std::string>& r) {
  if (!r) return base::fail(r.error());
  return to_json(*r);
}

asio::awaitable<ipc::Reply> targets_command(ipc::Args args) {
  if (args.caller().webview != "main") co_return base::fail(std::string(kMainOnly));
  auto dirs = dirs_or_err();
  if (!dirs) co_return base::fail(dirs.error());
  auto loc = resolve_bridge();
  std::optional<std::string> bridge;
  // The path is used here even when there is a warning, since listing just compares it with the
  // installed command; install goes through bridge_string and refuses.
  if (loc.path) bridge = cfg::display(*loc.path);
  Json out = Json::array();
  for (const auto& t : targets(*dirs, bridge)) out.push_back(to_json(t));
  co_return out;
}

asio::awaitable<ipc::Reply> change_command(ipc::Args args, bool install) {
  if (args.caller().webview != "main") co_return base::fail(std::string(kMainOnly));
  auto id = CO_TRY(target_of(args));
  auto dirs = dirs_or_err();
  if (!dirs) co_return base::fail(dirs.error());
  std::optional<std::string> bridge;
  // Uninstall does not look for the bridge, so an entry can be removed even when the bridge is
  // missing.
  if (install) {
    auto b = bridge_string(resolve_bridge());
    if (!b) co_return base::fail(b.error());
    bridge = *b;
  }
  auto r = co_await change(id, install, *dirs, bridge);
  log_outcome(install ? "devmcp: client install" : "devmcp: client uninstall", id, r);
  co_return reply(r);
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
  // An empty result accepts the value. In the message a string is shown bare and other JSON as its
  // dump, so "vim" gives `vim` and 7 gives `7`.
  table.set_record_check("ClientId", [](const Json& v) -> std::optional<std::string> {
    if (client_from_json(v)) return std::nullopt;
    return fmt::format(
        "unknown variant `{}`, expected one of `claudeCode`, `cursor`, `vscode`, `windsurf`, "
        "`devinDesktop`, `claudeDesktop`",
        v.is_string() ? v.get<std::string>() : v.dump());
  });
  table.bind_async("devmcp_client_targets", targets_command);
  table.bind_async("devmcp_client_install", [](ipc::Args a) { return change_command(std::move(a), true); });
  table.bind_async("devmcp_client_uninstall", [](ipc::Args a) { return change_command(std::move(a), false); });
}

}  // namespace clients
