/*
 * Declares the setup command in the order a call goes through it: parse_args fills Options, run
 * carries them out for each chosen client, apply settles a single file, and main ties these to the
 * standard streams and the exit status. The option types keep what the user typed apart from what
 * was left out, so that defaults can be resolved later, when the Context and the client are known.
 */
#pragma once
// `orvane-mcp setup`: registers the server in coding agents' configurations.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "setup/clients.h"
#include "setup/context.h"

namespace bridge::setup {

// Printed for --help and after a usage error. The client names are spelled out by hand, apart from
// kClients, so a new client has to be added here as well.
inline constexpr std::string_view kUsage =
    "orvane-mcp setup \u2014 add Orvane's MCP server to a coding agent's config.\n"
    "\n"
    "Usage: orvane-mcp setup --client <name>[,<name>\u2026] [--project [DIR] | --global] [--print] [--dry-run] "
    "[--instructions] [--binary PATH]\n"
    "\n"
    "Clients: claude-code, codex, vscode (VS Code / GitHub Copilot agent mode), cursor, windsurf,\n"
    "         antigravity, jetbrains, gemini-cli, skerry, or all-detected.\n"
    "\n"
    "  --project [DIR]  the project's config (default DIR: the current directory)\n"
    "  --global         the user's config, for every project (default when the client has one)\n"
    "  --print          print the snippet and where it goes; write nothing\n"
    "  --dry-run        show the diff; write nothing\n"
    "  --instructions   also add the Orvane section to the project's AGENTS.md (GEMINI.md for gemini-cli)\n"
    "  --binary PATH    register this orvane-mcp instead of the running one\n"
    "  --list           list the clients and their config files\n"
    "\n"
    "Existing configs are merged (other servers are kept), a timestamped backup is written\n"
    "before any change, and re-running is a no-op. Only the binary's path is written.\n";

// Stands for "all" and "all-detected". The search itself happens in run, where a Context is at
// hand.
struct AllDetected {};
// Without a folder the current directory is used, and a relative one is resolved against it.
struct ProjectArg {
  std::optional<std::string> dir;
};
struct GlobalArg {};

// An unset `clients` is accepted only with `list`. An unset `scope` means each client's own
// default. When both are given, `print` wins over `dry_run`, as it is tested first.
struct Options {
  std::optional<std::variant<AllDetected, std::vector<Client>>> clients;
  std::optional<std::variant<ProjectArg, GlobalArg>> scope;
  std::optional<std::string> binary;
  bool print = false;
  bool dry_run = false;
  bool instructions = false;
  bool list = false;
};

// Checks the wording of the arguments only; whether folders or the binary exist is not looked at
// here.
Result<Options> parse_args(const std::vector<std::string>& args);

// Appends every output line to `report`; returns whether every client succeeded.
Result<bool> run(const Options& options, const Context& ctx, std::string& report);

// The outcome line of one file.
Result<std::string> apply(const fs::path& path, const MergeResult& merged, std::optional<std::string_view> existing,
                          bool dry_run, std::chrono::system_clock::time_point now, std::string_view label,
                          const std::optional<fs::path>& confine = std::nullopt);

// The exit status.
int main(const std::vector<std::string>& args);

}  // namespace bridge::setup
