/*
 * Holds what setup knows about each coding agent and turns it into something to write or print. A
 * name goes through parse to a Client, default_scope picks user or project level, and target gives
 * either a config file with its format or a text for the user. For a file, entry builds the JSON
 * value to merge in; the snippet functions run the same merge on an empty start. The functions
 * keep no state: home, environment and current folder come from the Context. A new client needs a
 * case in each switch, a place in the name table and an alias.
 */
#include "setup/clients.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/unicode.h"
#include "devtools/clientcfg/files.h"
#include "setup/tomlmerge.h"

namespace bridge::setup::clients {
namespace {

using devtools::clientcfg::is_dir;
using devtools::clientcfg::is_file;

// Builds a File target in the default Json format; stdio decides whether entry adds the "type"
// member.
Target json_file(fs::path path, std::string key, bool stdio = false) {
  Target t;
  t.path = std::move(path);
  t.servers_key = std::move(key);
  t.stdio = stdio;
  return t;
}

// Leaves servers_key and stdio at their defaults, since both have a meaning only for JSON.
Target toml_file(fs::path path) {
  Target t;
  t.format = Target::Format::Toml;
  t.path = std::move(path);
  return t;
}

// For clients or scopes with no file to edit: the text is the whole result and path stays empty.
Target printed(std::string text) {
  Target t;
  t.kind = Target::Kind::Instructions;
  t.text = std::move(text);
  return t;
}

// CODEX_HOME wins over the home folder, but a blank value counts as unset because var filters it.
// Both detect and target come here, so the folder looked for is the one written to.
fs::path codex_home(const Context& ctx) {
  if (auto v = ctx.var("CODEX_HOME")) return *v;
  return ctx.home / ".codex";
}

}  // namespace

// Trims, lowers ASCII letters and then needs an exact match, so " VS-Code " becomes "vs-code" and
// gives Vscode, while "vs code" gives nothing. Each text from name is also an alias, so a printed
// name can be typed back.
std::optional<Client> parse(std::string_view text) {
  std::string t(base::unicode::trim(text));
  if (t.empty()) return std::nullopt;
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Alias {
    std::string_view text;
    Client client;
  };
  static constexpr Alias kAliases[] = {
      {"claude-code", Client::ClaudeCode},
      {"claude", Client::ClaudeCode},
      {"codex", Client::Codex},
      {"vscode", Client::Vscode},
      {"code", Client::Vscode},
      {"vs-code", Client::Vscode},
      {"copilot", Client::Vscode},
      {"github-copilot", Client::Vscode},
      {"cursor", Client::Cursor},
      {"windsurf", Client::Windsurf},
      {"antigravity", Client::Antigravity},
      {"jetbrains", Client::Jetbrains},
      {"intellij", Client::Jetbrains},
      {"junie", Client::Jetbrains},
      {"gemini-cli", Client::GeminiCli},
      {"gemini", Client::GeminiCli},
      {"skerry", Client::Skerry},
  };
  for (const auto& a : kAliases)
    if (a.text == t) return a.client;
  return std::nullopt;
}

std::string_view name(Client c) {
  // Indexed by the enum value, so the order must be that of Client. An enumerator added without a
  // name here would read past the end of the table.
  static constexpr std::string_view kNames[] = {"claude-code", "codex",     "vscode",     "cursor", "windsurf",
                                                "antigravity", "jetbrains", "gemini-cli", "skerry"};
  return kNames[static_cast<size_t>(c)];
}

std::vector<std::string_view> sources(Client c) {
  switch (c) {
    case Client::ClaudeCode:
      return {"https://docs.anthropic.com/en/docs/claude-code/mcp"};
    case Client::Codex:
      return {"https://github.com/openai/codex/blob/main/docs/config.md"};
    case Client::Vscode:
      return {"https://code.visualstudio.com/docs/copilot/chat/mcp-servers",
              "https://docs.github.com/en/copilot/how-tos/use-copilot-agents/use-copilot-cli"};
    case Client::Cursor:
      return {"https://docs.cursor.com/context/model-context-protocol"};
    case Client::Windsurf:
      return {"https://docs.windsurf.com/windsurf/cascade/mcp"};
    case Client::Antigravity:
      return {"https://antigravity.google/docs/mcp"};
    case Client::Jetbrains:
      return {"https://www.jetbrains.com/help/ai-assistant/mcp.html"};
    case Client::GeminiCli:
      return {"https://github.com/google-gemini/gemini-cli/blob/main/docs/tools/mcp-server.md"};
    case Client::Skerry:
      return {"Skerry: Settings \u2192 Integrations \u2192 MCP"};
  }
  // Reached only for a value outside the enum, since each enumerator returns above.
  return {};
}

// Looks for traces of the client, a settings folder or a command on PATH; one match is enough.
// Nothing is run, so a folder left behind by a removed program still counts.
bool detect(Client c, const Context& ctx) {
  const fs::path& h = ctx.home;
  switch (c) {
    case Client::ClaudeCode:
      return is_dir(h / ".claude") || ctx.on_path("claude");
    case Client::Codex:
      return is_dir(codex_home(ctx)) || ctx.on_path("codex");
    case Client::Vscode:
      return is_dir(h / ".vscode") || is_dir(h / ".copilot") || ctx.on_path("code");
    case Client::Cursor:
      return is_dir(h / ".cursor") || ctx.on_path("cursor");
    case Client::Windsurf:
      return is_dir(h / ".codeium" / "windsurf") || ctx.on_path("windsurf");
    case Client::Antigravity:
      return is_dir(h / ".gemini" / "antigravity") || is_dir(h / ".gemini" / "config") || ctx.on_path("antigravity");
    case Client::Jetbrains:
      // The three places are the macOS, Linux and Windows settings folders, all taken relative to
      // home; no command is looked up on PATH.
      return is_dir(h / "Library" / "Application Support" / "JetBrains") || is_dir(h / ".config" / "JetBrains") ||
             is_dir(h / "AppData" / "Roaming" / "JetBrains");
    case Client::GeminiCli:
      // Tests for the file and not just .gemini, because the Antigravity folders above lie under
      // .gemini too and would make this client appear as well.
      return is_file(h / ".gemini" / "settings.json") || ctx.on_path("gemini");
    case Client::Skerry:
      return is_dir("/Applications/Skerry.app") || is_dir(h / "Applications" / "Skerry.app") || ctx.on_path("skerry");
  }
  return false;
}

// The same client can differ between scopes in path, servers key and entry shape, so the three are
// chosen together here. A Project scope builds on its folder, a Global one on home or the client's
// own variable.
Target target(Client c, const Scope& scope, const Context& ctx, const fs::path& program) {
  const fs::path& h = ctx.home;
  // Null for the Global scope, which is how the cases below tell the two apart.
  const Project* project = std::get_if<Project>(&scope);
  switch (c) {
    case Client::ClaudeCode:
      if (project) return json_file(project->dir / ".mcp.json", "mcpServers", true);
      // This client's user scope is set through its own command, so no file is named. The program
      // path is quoted because the line is meant for a shell, where a space would split it.
      return printed("Run (user scope, every project):\n  claude mcp add --scope user orvane -- " +
                     shell_quote(display(program)));
    case Client::Codex:
      return toml_file(project ? project->dir / ".codex" / "config.toml" : codex_home(ctx) / "config.toml");
    case Client::Vscode:
      // The project file keeps its servers under "servers" and wants a type, while the user-level
      // file below uses "mcpServers" without one. Mixing up the keys would put the entry where the
      // client does not look.
      if (project) return json_file(project->dir / ".vscode" / "mcp.json", "servers", true);
      return json_file(fs::path(ctx.var("COPILOT_HOME").value_or((h / ".copilot").string())) / "mcp-config.json",
                       "mcpServers");
    case Client::Cursor:
      return json_file((project ? project->dir : h) / ".cursor" / "mcp.json", "mcpServers");
    case Client::Windsurf:
      if (project) return printed("Windsurf has no project-level MCP config; use --global.");
      return json_file(h / ".codeium" / "windsurf" / "mcp_config.json", "mcpServers");
    case Client::Antigravity:
      return json_file(
          project ? project->dir / ".agents" / "mcp_config.json" : h / ".gemini" / "config" / "mcp_config.json",
          "mcpServers");
    case Client::Jetbrains:
      return printed(
          "JetBrains AI Assistant keeps MCP servers in the IDE settings, not in a documented file:\n"
          "  Settings | Tools | AI Assistant | Model Context Protocol (MCP) \u2192 Add \u2192 JSON configuration, "
          "paste:\n" +
          indent(snippet_json("mcpServers", false, program), "    ") +
          "\n  and pick the server level (global or this project).");
    case Client::GeminiCli:
      return json_file((project ? project->dir : h) / ".gemini" / "settings.json", "mcpServers");
    case Client::Skerry:
      return printed(
          "Skerry runs other agents (Claude Code, Codex, \u2026) and forwards MCP servers registered in\n"
          "  Settings \u2192 Integrations \u2192 MCP to them. Either register it there with the command\n"
          "    " +
          display(program) +
          "\n  or set up the agent you run inside Skerry, e.g. orvane-mcp setup --client claude-code --project "
          "<worktree>.");
  }
  return printed("");
}

// Prefers the user level wherever target can name a file for it. Jetbrains and Skerry only have a
// text there, so they get the current folder as a project; their text is the same in both scopes.
Scope default_scope(Client c, const Context& ctx) {
  // Needs its own line: the Global target of ClaudeCode is a printed command, so the test below
  // would choose Project.
  if (c == Client::ClaudeCode) return Global{};
  if (target(c, Global{}, ctx, ctx.program).kind == Target::Kind::File) return Global{};
  return Project{ctx.cwd};
}

// For a stdio target and the program /opt/orvane-mcp this gives {"type": "stdio", "command":
// "/opt/orvane-mcp", "args": []}; without stdio the type is left out.
jsonmerge::OJson entry(const Target& t, const fs::path& program) {
  jsonmerge::OJson e = jsonmerge::OJson::object();
  if (t.format == Target::Format::Json && t.stdio) e["type"] = "stdio";
  e["command"] = display(program);
  e["args"] = jsonmerge::OJson::array();
  return e;
}

std::string shell_quote(std::string_view text) {
  return devtools::clientcfg::shell_quote(text);
}

// Puts the prefix before each line, blank ones included, and drops one final newline: "a\nb\n"
// with two spaces becomes "  a\n  b". Callers add the line break that follows themselves.
std::string indent(std::string_view text, std::string_view prefix) {
  std::string out;
  if (text.empty()) return out;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The empty rest after a final newline is not a line of its own; without this stop the result
    // would end in a bare prefix.
    if (nl == std::string_view::npos && line.empty() && !first) break;
    if (!first) out += '\n';
    out += std::string(prefix) + std::string(line);
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Merges into no existing text, so the snippet has the shape a newly created file would get. Any
// result other than Text gives an empty string.
std::string snippet_json(std::string_view servers_key, bool stdio, const fs::path& program) {
  Target t = json_file({}, std::string(servers_key), stdio);
  auto r = jsonmerge::merge(std::nullopt, servers_key, "orvane", entry(t, program));
  return r.kind == MergeResult::Kind::Text ? r.value : std::string();
}

std::string snippet_toml(const fs::path& program) {
  auto r = tomlmerge::merge(std::nullopt, "orvane", display(program), {});
  return r.kind == MergeResult::Kind::Text ? r.value : std::string();
}

}  // namespace bridge::setup::clients
