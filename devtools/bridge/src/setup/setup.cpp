/*
 * Drives the setup command from arguments to exit status. main parses the arguments, takes a
 * Context from the process and hands both to run, which settles the clients, the scope and each
 * client's target. For a target that is a file, run reads the old text, has it merged as TOML or
 * JSON, and passes the result to apply, which reports, shows a diff or writes. Output gathers in
 * one report string; a failing client adds an error line and clears the success flag, and the loop
 * goes on with the next.
 */
#include "setup/setup.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/quote.h"
#include "base/unicode.h"
#include "setup/fsops.h"
#include "setup/instructions.h"
#include "setup/tomlmerge.h"

namespace bridge::setup {
namespace {

constexpr std::string_view kServerLabel = "the orvane server entry";
constexpr std::string_view kInstructionsLabel = "the Orvane agent instructions";
// Both merges look the entry up under this key. With a different name, an entry from an earlier
// run would no longer be found and a second one would be added beside it.
constexpr std::string_view kServerName = "orvane";

tl::unexpected<SetupError> usage(std::string message) {
  return tl::unexpected(SetupError::usage(std::move(message)));
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && std::string_view(" \t\n\r\f\v").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Joins the names in kClients order for the error message, so the list there follows the table of
// clients.
std::string client_names() {
  std::string out;
  for (Client c : kClients) out += (out.empty() ? "" : ", ") + std::string(clients::name(c));
  return out;
}

// Advice printed after a client's file was handled without error, which includes a dry run and a
// file that was already up to date. `project` tells whether the project's file or the user's was
// the target.
std::optional<std::string_view> hint(Client c, bool project) {
  switch (c) {
    case Client::ClaudeCode:
      if (project)
        return "Claude Code asks you to approve project servers from .mcp.json the next time you start `claude` there.";
      return std::nullopt;
    case Client::Codex:
      if (project) return "Codex only reads .codex/config.toml in trusted projects.";
      return std::nullopt;
    case Client::Vscode:
      if (project) return "VS Code: start it from the CodeLens in .vscode/mcp.json or MCP: List Servers.";
      return "This is the Copilot Global file (also read by GitHub Copilot CLI); use --project for .vscode/mcp.json.";
    case Client::Cursor:
    case Client::Windsurf:
    case Client::Antigravity:
      return "Reload the MCP servers (or restart the app) to pick it up.";
    case Client::GeminiCli:
      return "Check it with /mcp inside gemini.";
    case Client::Jetbrains:
    case Client::Skerry:
      return std::nullopt;
  }
  // The switch has no default label, so a compiler can warn when a new Client is not handled. This
  // return covers values outside the enumerators.
  return std::nullopt;
}

std::string target_text(const Target& t) {
  return t.kind == Target::Kind::File ? display(t.path) : "printed instructions (no documented file)";
}

// Needs o.clients to be set, since it is dereferenced unchecked. parse_args lets it stay unset
// only together with --list, and run returns for that option before calling here. A named list
// keeps the user's order, detection follows kClients, and the result may be empty.
std::vector<Client> chosen_clients(const Options& o, const Context& ctx) {
  if (const auto* list = std::get_if<std::vector<Client>>(&*o.clients)) return *list;
  std::vector<Client> found;
  for (Client c : kClients)
    if (clients::detect(c, ctx)) found.push_back(c);
  return found;
}

// Writes by length, so percent signs and zero bytes in the text pass through as they are. The
// flush puts the report out before main writes an error to stderr.
void write_stream(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// The instruction-file step of one client.
void instructions_step(Client c, const Options& o, const Context& ctx, const Scope& scope, std::string& report,
                       bool& ok) {
  // Null for the global scope. The file then belongs to the current directory, because these
  // instruction files are per folder even when the server entry is not.
  const Project* project = std::get_if<Project>(&scope);
  fs::path folder = project ? project->dir : ctx.cwd;
  // This client gets its instructions from a plugin, so the step only prints how to install it and
  // touches no file, whatever the other options say.
  if (c == Client::ClaudeCode) {
    report +=
        "Claude Code: install the orvane plugin instead (integrations/claude-code in the Orvane repo):\n"
        "  /plugin marketplace add <orvane repo>/integrations/claude-code\n"
        "  /plugin install orvane@orvane\n";
    return;
  }
  fs::path file = folder / (c == Client::GeminiCli ? "GEMINI.md" : "AGENTS.md");
  // Printing is settled before the file is read, so an unreadable or missing file does not matter
  // here.
  if (o.print) {
    report += fmt::format("Append to {} (between the markers, so it can be refreshed):\n{}\n", display(file),
                          trim_end(instructions::section()));
    return;
  }
  auto existing = fsops::read_existing(file);
  // A read error takes the same path as an error from apply and ends up as one report line. In
  // project scope the project folder is passed as the limit, so a link that leads out of it is
  // refused; the global scope sets no limit.
  Result<std::string> line =
      existing ? apply(file, instructions::merge(*existing, instructions::section()), *existing, o.dry_run, ctx.now,
                       kInstructionsLabel, project ? std::optional<fs::path>(project->dir) : std::nullopt)
               : tl::unexpected(existing.error());
  if (line) {
    report += *line + "\n";
  } else {
    report += "error: " + line.error().display() + "\n";
    // The flag is only cleared, not set to true again, so a later client that succeeds cannot hide
    // this failure.
    ok = false;
  }
}

}  // namespace

// Goes through the arguments once and stops at the first problem. When an option is repeated, the
// later value wins. Rules that involve several options are checked after the loop, so their order
// does not matter.
Result<Options> parse_args(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Splits "--client=codex" at index 8 into a name and a value. Requiring the "--" prefix keeps
    // a stray word that contains '=' whole, so the error message can quote it in full.
    if (size_t eq = name.find('='); eq != std::string::npos && eq >= 2 && name.rfind("--", 0) == 0) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto take_value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      // Moving `i` forward uses up the value, so the loop does not read it as an option of its
      // own.
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (name == "--client") {
      auto value = take_value();
      if (!value) return usage("--client needs a value");
      if (*value == "all" || *value == "all-detected") {
        o.clients = AllDetected{};
        continue;
      }
      std::vector<Client> list;
      std::string_view rest = *value;
      // Takes one piece per comma; on the last one `comma` is npos, and substr then gives the
      // rest. "codex, cursor,,codex" yields codex and cursor: pieces are trimmed, empty ones
      // skipped and repeats dropped, so that no file is handled twice for one client.
      for (;;) {
        size_t comma = rest.find(',');
        std::string_view piece = base::unicode::trim(rest.substr(0, comma));
        if (!piece.empty()) {
          auto c = clients::parse(piece);
          if (!c)
            return usage(
                fmt::format("unknown client {} (one of: {}, all-detected)", base::debug_quoted(piece), client_names()));
          if (std::find(list.begin(), list.end(), *c) == list.end()) list.push_back(*c);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      o.clients = std::move(list);
    } else if (name == "--project") {
      // Giving the same scope twice is accepted; only the opposite one is refused.
      if (o.scope && std::holds_alternative<GlobalArg>(*o.scope)) return usage("use --project or --global, not both");
      ProjectArg p;
      if (inline_value) {
        // The folder is optional, so the next argument is taken only when it does not start with
        // "--". In "--project --print" the folder stays unset and --print is still seen as an
        // option. A folder whose name does start with dashes can be given as "--project=--name".
        p.dir = inline_value;
      } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        p.dir = args[++i];
      }
      o.scope = p;
    } else if (name == "--global") {
      if (o.scope && std::holds_alternative<ProjectArg>(*o.scope)) return usage("use --project or --global, not both");
      o.scope = GlobalArg{};
    } else if (name == "--binary") {
      auto value = take_value();
      if (!value) return usage("--binary needs a path");
      o.binary = value;
    } else if (name == "--print") {
      o.print = true;
    } else if (name == "--dry-run") {
      o.dry_run = true;
    } else if (name == "--instructions") {
      o.instructions = true;
    } else if (name == "--list") {
      o.list = true;
    } else {
      return usage(fmt::format("unknown argument {}", base::debug_quoted(name)));
    }
  }
  // Without --list, run needs at least one client choice. A value such as "," passes the loop but
  // leaves an empty list, which the next check turns into the error for a missing value.
  if (!o.clients && !o.list) return usage("--client is required");
  if (o.clients) {
    if (const auto* list = std::get_if<std::vector<Client>>(&*o.clients); list && list->empty())
      return usage("--client needs a value");
  }
  return o;
}

// Turns a merge result into the one report line for a file. `existing` must be the text the merge
// was computed from: it supplies the old side of the diff and decides between "update" and
// "create". An empty file still counts as existing.
Result<std::string> apply(const fs::path& path, const MergeResult& merged, std::optional<std::string_view> existing,
                          bool dry_run, std::chrono::system_clock::time_point now, std::string_view label,
                          const std::optional<fs::path>& confine) {
  switch (merged.kind) {
    case MergeResult::Kind::Failed:
      return tl::unexpected(SetupError::merge(path, merged.value));
    case MergeResult::Kind::NoChange:
      return fmt::format("{}: {} already up to date; nothing written", display(path), label);
    case MergeResult::Kind::Text:
      break;
  }
  // Tested after the failed and unchanged cases, so a dry run reports those just as a real run
  // would.
  if (dry_run)
    return fmt::format("{}: would {} {} (dry run, nothing written):\n{}", display(path),
                       existing ? "update" : "create it with", label, fsops::diff(path, existing, merged.value));
  // TRY returns a write error from here. A backup path comes back when an old file was saved, and
  // its absence means the file is new.
  auto backup = TRY(fsops::write_with_backup(path, existing.has_value(), merged.value, fsops::timestamp(now), confine));
  if (backup) return fmt::format("{}: wrote {} (backup: {})", display(path), label, display(*backup));
  return fmt::format("{}: created with {}", display(path), label);
}

// An error result means the run could not start at all. Trouble with a single client is written to
// the report and shows only as false.
Result<bool> run(const Options& o, const Context& ctx, std::string& report) {
  // A relative --binary is joined to the current directory, because the client that later starts
  // the server may run in a different folder.
  fs::path program =
      o.binary ? (fs::path(*o.binary).is_absolute() ? fs::path(*o.binary) : ctx.cwd / *o.binary) : ctx.program;
  if (o.list) {
    for (Client c : kClients) {
      report += fmt::format("{}{}\n", clients::name(c), clients::detect(c, ctx) ? "  (detected)" : "");
      report += fmt::format("  project  {}\n", target_text(clients::target(c, Project{"<project>"}, ctx, program)));
      report += fmt::format("  global   {}\n", target_text(clients::target(c, Global{}, ctx, program)));
      std::string links;
      for (auto s : clients::sources(c)) links += (links.empty() ? "" : " , ") + std::string(s);
      report += fmt::format("  source   {}\n", links);
    }
    report += "Locations verified against the official docs on 2026-11-09.\n";
    return true;
  }
  if (!program.is_absolute()) return usage(fmt::format("the orvane-mcp path {} is not absolute", display(program)));
  std::string test = display(program);
  // Only this copy gets forward slashes, so one pair of searches finds "target\debug\" too. The
  // path that is registered keeps its own form.
  std::replace(test.begin(), test.end(), '\\', '/');
  // Passing an error code selects the overload that does not throw. A path that cannot be examined
  // counts as missing, and both checks below only warn, so the path is registered all the same.
  std::error_code ec;
  if (test.find("/target/debug/") != std::string::npos || test.find("/target/release/") != std::string::npos) {
    report += fmt::format(
        "warning: registering a development build ({}); the orvane-mcp inside the installed Orvane app (or --binary) "
        "gives a path that survives rebuilds.\n",
        display(program));
  } else if (!fs::is_regular_file(program, ec)) {
    report += fmt::format("warning: {} does not exist (yet).\n", display(program));
  }

  std::vector<Client> list = chosen_clients(o, ctx);
  // Reached only through detection, as parse_args refuses an empty list. Finding no client is not
  // a failure, so the exit status stays 0.
  if (list.empty()) {
    report += "No supported MCP client detected. Name one with --client (orvane-mcp setup --list).\n";
    return true;
  }
  bool ok = true;
  for (Client c : list) {
    // Worked out anew for each client, because without --project or --global the default depends
    // on the client.
    Scope scope;
    if (o.scope && std::holds_alternative<GlobalArg>(*o.scope)) {
      scope = Global{};
    } else if (o.scope) {
      const auto& dir = std::get<ProjectArg>(*o.scope).dir;
      scope = Project{!dir ? ctx.cwd : fs::path(*dir).is_absolute() ? fs::path(*dir) : ctx.cwd / *dir};
    } else {
      scope = clients::default_scope(c, ctx);
    }
    // Points into `scope` and is valid for this round of the loop only. Null means global.
    const Project* project = std::get_if<Project>(&scope);
    report += fmt::format("== {} ({}) ==\n", clients::name(c), project ? "project " + display(project->dir) : "global");
    Target t = clients::target(c, scope, ctx, program);
    // There is no file to merge into for this kind, so its text is printed even without --print.
    // The instructions step below still runs.
    if (t.kind == Target::Kind::Instructions) {
      report += t.text + "\n";
    } else if (o.print) {
      std::string snippet = t.format == Target::Format::Toml ? clients::snippet_toml(program)
                                                             : clients::snippet_json(t.servers_key, t.stdio, program);
      report += fmt::format("Add to {} (merge with what is there):\n{}\n", display(t.path), trim_end(snippet));
    } else {
      auto existing = fsops::read_existing(t.path);
      // Holds a placeholder error that both branches below overwrite.
      Result<std::string> line = tl::unexpected(SetupError::usage(""));
      if (!existing) {
        line = tl::unexpected(existing.error());
      } else {
        MergeResult merged = t.format == Target::Format::Toml
                                 ? tomlmerge::merge(*existing, kServerName, display(program), {})
                                 : jsonmerge::merge(*existing, t.servers_key, kServerName, clients::entry(t, program));
        line = apply(t.path, merged, *existing, o.dry_run, ctx.now, kServerLabel,
                     project ? std::optional<fs::path>(project->dir) : std::nullopt);
      }
      if (!line) {
        report += "error: " + line.error().display() + "\n";
        ok = false;
        // Also skips the hint and the instructions step, so a client whose entry failed gets no
        // further changes.
        continue;
      }
      report += *line + "\n";
      if (auto h = hint(c, project != nullptr)) report += std::string(*h) + "\n";
    }
    if (o.instructions) instructions_step(c, o, ctx, scope, report, ok);
  }
  return ok;
}

// Returns 0 when all went well, 2 for a usage error and 1 for other errors, including a single
// client that failed.
int main(const std::vector<std::string>& args) {
  // Looked for before parsing, so help is shown even when other arguments are wrong.
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      write_stream(stdout, kUsage);
      return 0;
    }
  }
  auto fail = [](const SetupError& e) {
    if (e.kind() == SetupError::Kind::Usage) {
      write_stream(stderr, "orvane-mcp setup: " + e.display() + "\n\n" + std::string(kUsage) + "\n");
      return 2;
    }
    write_stream(stderr, "orvane-mcp setup: " + e.display() + "\n");
    return 1;
  };
  auto options = parse_args(args);
  if (!options) return fail(options.error());
  auto ctx = Context::from_process();
  if (!ctx) return fail(ctx.error());
  std::string report;
  auto ok = run(*options, *ctx, report);
  // Printed before the result is checked, so whatever run had gathered is not lost on an error.
  write_stream(stdout, report);
  if (!ok) return fail(ok.error());
  return *ok ? 0 : 1;
}

}  // namespace bridge::setup
