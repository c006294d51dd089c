#pragma once
// The command line of orvane-mcp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr std::string_view kVersionLine = "orvane-mcp 0.2.1\n";
inline constexpr std::string_view kUsage =
    "orvane-mcp \u2014 connect an MCP client (Claude Code, \u2026) to the running Orvane browser.\n"
    "\n"
    "Usage: orvane-mcp [--dir <socket dir>]\n"
    "       orvane-mcp setup --client <name> [--project [DIR] | --global] [--print] [--dry-run] [--instructions]\n"
    "\n"
    "Orvane must be running with Settings \u2192 Developer \u2192 MCP enabled. Example:\n"
    "  claude mcp add orvane -- orvane-mcp\n";

struct Command {
  enum class Kind { Bridge, Help, Version, Unknown, Setup } kind = Kind::Bridge;
  std::optional<std::string> dir;  // the last --dir value
  std::string unknown;             // the unknown argument
};

Command parse_command_line(const std::vector<std::string>& args);

// The whole program: returns the exit status.
int main_body(const std::vector<std::string>& args);

}  // namespace bridge
